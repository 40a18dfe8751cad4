// What every Linux host line shares: a bounded byte queue between one producer
// thread and one consumer thread, the per-line I/O thread that moves bytes
// between a descriptor and the queues, the record of terminal settings to put
// back however the program ends, and the constructors of each line type.
#pragma once
#include <poll.h>
#include <termios.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include "platform/linux/lines/caller_text.h"
#include "platform/linux/lines/telnet.h"
#include "platform/linux/run/wake.h"
#include "platform/words/backend.h"

// A bounded single-producer, single-consumer byte queue. N is a power of two.
// The producer calls push and room, the consumer pop and size; either may call empty.
template <size_t N>
class ByteQueue {
    static_assert((N & (N - 1)) == 0, "queue size must be a power of two");

public:
    // Append up to n bytes; returns how many fitted.
    size_t push(const uint8_t* src, size_t n) {
        size_t head = head_.load(std::memory_order_relaxed);
        size_t tail = tail_.load(std::memory_order_acquire);
        size_t free = N - (head - tail);
        if (n > free) n = free;
        for (size_t i = 0; i < n; ++i) buf_[(head + i) & (N - 1)] = src[i];
        head_.store(head + n, std::memory_order_seq_cst);
        return n;
    }
    // Take up to cap bytes, oldest first; returns how many were taken.
    size_t pop(uint8_t* dst, size_t cap) {
        size_t tail = tail_.load(std::memory_order_relaxed);
        size_t head = head_.load(std::memory_order_acquire);
        size_t n = head - tail;
        if (n > cap) n = cap;
        for (size_t i = 0; i < n; ++i) dst[i] = buf_[(tail + i) & (N - 1)];
        tail_.store(tail + n, std::memory_order_seq_cst);
        return n;
    }
    // Bytes waiting, as the consumer sees them.
    size_t size() const { return head_.load(std::memory_order_seq_cst) - tail_.load(std::memory_order_relaxed); }
    // Free places, as the producer sees them.
    size_t room() const { return N - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_seq_cst)); }
    // True when nothing waits.
    bool empty() const { return head_.load(std::memory_order_seq_cst) == tail_.load(std::memory_order_seq_cst); }

private:
    std::atomic<size_t> head_{0};  // bytes ever pushed
    std::atomic<size_t> tail_{0};  // bytes ever popped
    uint8_t buf_[N];               // the bytes, at position & (N - 1)
};

// The lock on a line's batch. The main thread takes it for every byte; the
// line's thread only tries it, for a batch the main thread left alone. So it
// is taken with one atomic exchange, and a main thread that finds the thread
// in the middle of its write gives the processor up until it is done.
class BatchLock {
public:
    bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
    void lock() {
        while (!try_lock()) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// The other side of a pseudo-terminal is a relay (a BBS's pump) that may stop
// reading as soon as the door has exited, and the door's end cannot see what
// it has not read yet (TIOCOUTQ on a slave is always 0). So the door counts
// what a relay of BYTES_PER_S would still have to read of what it wrote since
// the caller's last key (which the caller typed, so the door takes it, having
// seen what came before), and gives it that long at the end, at most
// MAX_WAIT_MS. Times are microseconds of the steady clock.
struct RelayPace {
    static constexpr uint64_t BYTES_PER_S = 500;
    static constexpr int MAX_WAIT_MS = 2000;
    uint64_t backlog = 0;   // bytes the relay may not have read at since_us
    uint64_t since_us = 0;  // when the backlog was counted

    // What may be left of the backlog at now_us, the caller's last key having come at key_us.
    uint64_t left(uint64_t now_us, uint64_t key_us) const {
        if (key_us > since_us) return 0;
        const uint64_t taken = (now_us > since_us ? now_us - since_us : 0) * BYTES_PER_S / 1000000;
        return taken >= backlog ? 0 : backlog - taken;
    }
    // n more bytes written at now_us.
    void wrote(uint64_t now_us, size_t n, uint64_t key_us) {
        backlog = left(now_us, key_us) + n;
        since_us = now_us;
    }
    // How long the relay may still need at now_us, in milliseconds.
    int wait_ms(uint64_t now_us, uint64_t key_us) const {
        const uint64_t ms = (left(now_us, key_us) * 1000 + BYTES_PER_S - 1) / BYTES_PER_S;
        return ms > static_cast<uint64_t>(MAX_WAIT_MS) ? MAX_WAIT_MS : static_cast<int>(ms);
    }
};

// How a line's I/O thread reaches its descriptors.
struct LineIoConfig {
    int read_fd = -1;          // where the caller's bytes come from
    int write_fd = -1;         // where the door's bytes go (may equal read_fd)
    bool socket = false;       // use recv/send with MSG_DONTWAIT and MSG_NOSIGNAL
    bool telnet = false;       // the descriptor speaks telnet
    bool modem_lines = false;  // read CTS and DCD with TIOCMGET about every 10 ms
    bool pty = false;          // write_fd is a pseudo-terminal's slave: see LineIo::stop
};

// One line's descriptors: the caller's bytes come through an I/O thread, the
// door's bytes go out from the main thread itself.
//
// Input: the thread reads the caller's bytes as they arrive (with UTF-8
// letters made PC bytes and, without telnet, CR NUL and CR LF made one CR,
// caller_text.h) into a bounded queue; when it is full the thread stops reading, so the kernel holds the
// rest and the peer is throttled, and nothing is lost.
//
// Output: the main thread gathers the door's bytes in a small batch (escaped
// for telnet) and writes it without blocking when it is full, when the PC is
// about to wait and every few milliseconds (flush); the first byte after a
// quiet spell (the line's first, or one after LATE_MS without any) is written
// at once, so an echo or the start of an answer is not held. A batch the main thread
// leaves alone (the door computes without service points) is written by the
// thread once its first byte is a millisecond old. What the kernel does not
// take stays in the batch and the transmitter reads busy; the thread watches
// the descriptor and wakes the main thread when there is room again. So the
// host never holds more than one batch ahead of what the kernel took, and an
// XOFF stops the flow within a few bytes. Telnet answers the thread makes go
// out with the next flush, or with the thread's.
class LineIo {
public:
    static constexpr size_t IN_SIZE = size_t{64} * 1024;  // caller -> door
    // Door -> caller: bytes gathered before a write. Each write costs the
    // kernel and the caller's side a wake-up, so a batch is a few lines of
    // text; it is also all the host holds ahead of what the kernel took.
    static constexpr size_t BATCH = 256;
    static constexpr int LATE_MS = 1;  // a batch this old is written by the thread
    // At the end, what is still held goes out for as long as the caller takes
    // bytes; it is given up once no byte has gone out for this long.
    static constexpr int STALL_MS = 3000;

    LineIo() = default;
    LineIo(const LineIo&) = delete;
    LineIo& operator=(const LineIo&) = delete;
    ~LineIo();

    // Start the thread on the descriptors; false with the reason when the
    // thread or its wake-up event cannot be made.
    bool start(const LineIoConfig& cfg, std::string& why);
    // Send what is held while bytes keep going out (giving up once none has
    // for stall_ms, or at a hang-up), then end the thread; on a
    // pseudo-terminal whose other side is still there and took everything,
    // then wait once as long as its RelayPace says (a signal or a hang-up ends
    // the wait; none after line_end_by_signal). Main thread.
    void stop(int stall_ms = STALL_MS);
    bool running() const { return thread_.joinable(); }

    // Take up to cap of the caller's bytes; never blocks.
    size_t read(uint8_t* buf, size_t cap);
    // The monotonic clock's microseconds when the thread last queued the
    // caller's bytes (0 before any): no byte in the queue came later.
    uint64_t input_at_us() const { return in_at_us_.load(std::memory_order_acquire); }
    // One byte for the caller (above 127 as its two or three UTF-8 bytes when
    // line_set_text asked for it): false when the batch is full and the kernel
    // takes nothing now (the transmitter is busy; the main thread is woken when
    // room comes); true, and the byte is swallowed, once the peer is gone.
    bool write(uint8_t b);
    // Write what the batch holds (and waiting telnet answers), as far as the
    // kernel takes it now. Main thread.
    void flush();

    // The caller's side ended (end of input, hang-up, reset). Bytes that came
    // before it can still be read, as from a UART after a modem dropped DCD.
    bool input_ended() const { return in_closed_.load(); }
    // Writing failed for good (the peer is gone).
    bool output_dead() const { return out_dead_.load(); }
    // Either of the two: the carrier of a line without modem lines.
    bool gone() const { return input_ended() || output_dead(); }
    // The last TIOCMGET result, or -1 when the device has no modem lines.
    int modem_bits() const { return modem_.load(); }

private:
    // What the thread polls, and where in it the input and the output are.
    struct PollSet {
        struct pollfd fds[3];
        int count = 0;
        int read_at = -1;   // the input's entry, or -1 when not reading
        int write_at = -1;  // the entry watched for room, or -1
    };

    void run();
    bool reading_now();
    bool write_late_batch(uint64_t now);
    PollSet poll_set(bool reading) const;
    int poll_timeout(uint64_t now, bool late_wait) const;
    void dispatch(const PollSet& set, int ready);
    void kick();
    void peer_gone();
    bool write_out();
    void push_input(const uint8_t* bytes, size_t n);
    void expire_keys();
    void flush_locked();
    void watch_for_room();
    void take_input();
    void poll_modem();

    LineIoConfig cfg_;                        // the descriptors and how to use them
    std::thread thread_;                      // the I/O thread
    int event_fd_ = -1;                       // wakes the thread: room wanted, input queue drained, stop
    std::atomic<bool> stopping_{false};       // stop asked: the thread ends
    std::atomic<bool> in_blocked_{false};     // the thread stopped reading because the input queue was full
    std::atomic<bool> want_room_{false};      // the main thread waits for the descriptor to take bytes again
    std::atomic<bool> in_closed_{false};      // the caller's side ended
    std::atomic<bool> out_dead_{false};       // writing failed for good
    std::atomic<int> modem_{-1};              // TIOCM_* bits, -1 for none
    std::atomic<bool> gone_reported_{false};  // the end of the caller was passed on to the host
    std::atomic<uint64_t> in_at_us_{0};       // when the caller's bytes were last queued (monotonic µs)
    ByteQueue<IN_SIZE> in_;                   // caller -> door
    ByteQueue<256> answers_;                  // telnet answers, thread -> main thread
    std::atomic<bool> batch_armed_{false};    // the thread writes the batch once it is old
    // Output state, under out_lock_ (the main thread, and the thread for a late batch).
    BatchLock out_lock_;               // guards what follows
    uint8_t batch_[2 * BATCH + 256];   // bytes for the descriptor (escaped, answers too), not yet written
    size_t batch_off_ = 0;             // first byte of batch_ not yet written
    size_t batch_len_ = 0;             // end of the bytes in batch_
    uint64_t batch_since_ms_ = 0;      // when the oldest byte of the batch came (steady clock)
    uint64_t last_out_ms_ = 0;         // when a byte last went out (steady clock)
    RelayPace relay_;                  // pty: what a slow relay may not have read yet
    std::atomic<uint64_t> key_us_{0};  // pty: when the caller's bytes last came (steady clock)
    bool out_yet_ = false;             // a byte went out since the start
    // Thread-only state.
    uint64_t modem_read_ms_ = 0;  // when TIOCMGET ran last (steady clock)
    telnet::Filter filter_;       // telnet state, when cfg_.telnet
    Utf8Keys keys_;               // the caller's UTF-8 letters, when utf8_keys_
    EnterKeys enter_;             // a relay's CR NUL and CR LF as one Enter, when not cfg_.telnet
    // The caller's text, fixed at start.
    bool utf8_keys_ = true;  // UTF-8 letters typed become PC bytes
    bool utf8_out_ = false;  // bytes above 127 go out as UTF-8
    size_t in_reserve_ = 0;  // input places kept for bytes keys_ holds
};

// A line whose bytes go through one I/O thread and that has no modem wires (a
// socket, a pipe, standard input and output): the caller is there while the
// thread runs and the peer has not gone; CTS stays on, so bytes for a gone
// peer are swallowed at once; DTR, RTS, speed and format mean nothing.
struct ThreadedLine : HostLine {
    bool working = false;  // the I/O thread runs; false after close or a failed start
    LineIo io;             // the thread and the queues

    // The caller's bytes, oldest first, and when they last came.
    size_t read(uint8_t* buf, size_t cap) override { return working ? io.read(buf, cap) : 0; }
    uint64_t input_at_us() override { return working ? io.input_at_us() : 0; }
    // A byte for the caller; swallowed when nothing works behind the port.
    bool write(uint8_t b) override { return working ? io.write(b) : true; }
    // What the line holds for the caller goes out as far as it can now.
    void flush() override {
        if (working) io.flush();
    }
    // DCD: the thread runs and the peer is still there.
    bool carrier() override { return working && !io.gone(); }
    bool cts() override { return true; }
    // Every change the line's thread makes (input, room, a hang-up) is announced with a wake.
    const std::atomic<uint32_t>* wake_count() override { return host_wake_counter(); }
    void set_control(bool, bool) override {}
    void set_format(uint32_t, int, char, int) override {}

    // Start the thread on cfg; a failure is said in the log as "line on WHAT: why".
    void start(const LineIoConfig& cfg, const std::string& what);
};

// O_NONBLOCK added to a descriptor the line borrows, for its run: put back as
// found by give_back, or by line_restore_all however the program ends.
struct NonblockLoan {
    int fd = -1;           // the descriptor
    int saved_flags = -1;  // its file status flags as found, when O_NONBLOCK was added here
    int slot = -1;         // the note for line_restore_all, or -1

    // Add O_NONBLOCK to fd (nothing to put back when it was on already).
    void take(int on_fd);
    // Put the flags back as found and drop the note.
    void give_back();
};

// Terminal settings and descriptor flags to put back at the end. Each line
// registers what it changed and unregisters it when it put it back itself.
// Returns a slot number for line_restore_forget, or -1 when the table is full.
int line_restore_remember(int fd, const struct termios* saved_tio, int saved_flags);
void line_restore_forget(int slot);

// The constructors of each line type, one file each.
// line_fd.cpp: a descriptor the BBS gave (socket, pipe or tty); telnet on it
// when asked. owned: close it at the end (a caller accepted by listen).
HostLine* line_fd_make(int fd, bool owned, bool telnet);
// line_tty.cpp: a tty device by path, opened when the door first programs it.
HostLine* line_tty_path(const std::string& path);
// line_tty.cpp: a tty descriptor the BBS gave; set up now, never closed.
HostLine* line_tty_fd(int fd);
// line_io.cpp: true when fd is the slave side of a pseudo-terminal.
bool fd_is_pty_slave(int fd);
// line_stdio.cpp: the caller on standard input and output.
HostLine* line_stdio_make();
// line_telnet.cpp: wait for one telnet caller on HOST:PORT; nullptr with err
// for a value that makes no sense, a line with nothing behind it and diag when
// the address cannot be used.
HostLine* line_telnet_listen(const std::string& hostport, std::string& err, std::string& diag);
// line_telnet.cpp: split HOST:PORT (HOST may be [v6-address]); false when
// there is no host, no port, or a port that is not 1..65535.
bool split_host_port(const std::string& v, std::string& host, std::string& port);
struct addrinfo;
// line_telnet.cpp: resolve HOST:PORT for a stream socket (passive: to listen
// on) and hand each address's new socket to use() until it returns true; that
// descriptor, or -1 with the last reason in why.
int tcp_socket_for(const std::string& host, const std::string& port, bool passive,
                   const std::function<bool(int fd, const struct addrinfo& a)>& use, std::string& why);
// line_connect.cpp: connect to HOST:PORT now; nullptr with err for a value
// that makes no sense or a connection that cannot be made.
HostLine* line_connect(const std::string& hostport, bool telnet, std::string& err);
// lines.cpp: nothing behind the port.
HostLine* line_none_make();
