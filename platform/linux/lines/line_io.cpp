// The I/O thread behind each host line, and the record of settings to put back.
#include "platform/linux/lines/line_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include "platform/linux/fd/fd_io.h"
#include "platform/linux/lines/lines.h"
#include "platform/linux/run/diag.h"
#include "platform/linux/run/wake.h"
#include "platform/words/backend.h"
#include "platform/words/cp437.h"

namespace {

constexpr size_t READ_CHUNK = 4096;  // most bytes taken from the descriptor at once
constexpr int MODEM_POLL_MS = 10;    // how often CTS and DCD are read

// Milliseconds of the steady clock.
uint64_t steady_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Microseconds of the steady clock.
uint64_t steady_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Microseconds of CLOCK_MONOTONIC, the Linux clock's time.
uint64_t monotonic_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// One thing to put back at the end: a descriptor's flags and maybe its terminal settings.
struct RestoreSlot {
    volatile sig_atomic_t active;  // the slot holds something to put back
    int fd;                        // the descriptor
    bool has_tio;                  // tio is to be put back
    struct termios tio;            // terminal settings as they were found
    int flags;                     // file status flags as they were found (-1: leave them)
};

// What the lines changed on descriptors they do not own, for the fatal paths.
struct RestoreTable {
    RestoreSlot slots[8];  // one per changed descriptor
    bool exit_hook;        // line_restore_all is registered with atexit
};
RestoreTable restore;

// The caller's text for lines started from now on.
struct LineText {
    bool keys = true;
    bool out = false;
};
LineText line_text;

// The atexit form of line_restore_all.
void restore_at_exit() { line_restore_all(); }

}  // namespace

// The caller's text for the lines started from now on.
void line_set_text(bool keys, bool out) {
    line_text.keys = keys;
    line_text.out = out;
}

// Note settings to put back; the first note registers the exit hook.
int line_restore_remember(int fd, const struct termios* saved_tio, int saved_flags) {
    if (!restore.exit_hook) {
        restore.exit_hook = true;
        std::atexit(restore_at_exit);
    }
    for (int i = 0; i < 8; ++i) {
        RestoreSlot& s = restore.slots[i];
        if (s.active) continue;
        s.fd = fd;
        s.has_tio = saved_tio != nullptr;
        if (saved_tio) s.tio = *saved_tio;
        s.flags = saved_flags;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        s.active = 1;
        return i;
    }
    return -1;
}

// Drop a note once its line put the settings back itself.
void line_restore_forget(int slot) {
    if (slot < 0 || slot >= 8) return;
    restore.slots[slot].active = 0;
}

// Put back every noted setting; only async-signal-safe calls.
void line_restore_all() {
    for (RestoreSlot& s : restore.slots) {
        if (!s.active) continue;
        if (s.has_tio) tcsetattr(s.fd, TCSANOW, &s.tio);
        if (s.flags != -1) fcntl(s.fd, F_SETFL, s.flags);
        s.active = 0;
    }
}

// Add O_NONBLOCK to on_fd and note how it was found.
void NonblockLoan::take(int on_fd) {
    fd = on_fd;
    saved_flags = fd_set_nonblocking(fd);
    if (saved_flags != -1) slot = line_restore_remember(fd, nullptr, saved_flags);
}

// Put the flags back as found and drop the note.
void NonblockLoan::give_back() {
    if (saved_flags != -1) fcntl(fd, F_SETFL, saved_flags);
    saved_flags = -1;
    line_restore_forget(slot);
    slot = -1;
}

// Start the I/O thread; say in the log why it did not start.
void ThreadedLine::start(const LineIoConfig& cfg, const std::string& what) {
    std::string why;
    working = io.start(cfg, why);
    if (!working) host_diag("line on %s: %s", what.c_str(), why.c_str());
}

// Stop the thread if it still runs.
LineIo::~LineIo() { stop(); }

// Make the wake-up event and start the thread with every signal blocked, so
// signals go to the main thread and a write to a gone pipe cannot kill the program.
bool LineIo::start(const LineIoConfig& cfg, std::string& why) {
    if (running()) return true;
    cfg_ = cfg;
    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) {
        why = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    stopping_.store(false);
    want_room_.store(false);
    utf8_keys_ = line_text.keys;
    utf8_out_ = line_text.out;
    // A read may give back what keys_ held besides what it read.
    in_reserve_ = utf8_keys_ ? Utf8Keys::MAX_HELD : 0;
    keys_ = Utf8Keys{};
    enter_ = EnterKeys{};
    last_out_ms_ = steady_ms();
    relay_ = RelayPace{};
    key_us_.store(0);
    out_yet_ = false;
    batch_off_ = 0;
    batch_len_ = 0;
    if (cfg_.telnet) {
        telnet::reset(filter_);
        batch_len_ = telnet::greeting(filter_, batch_);
    }
    if (cfg_.modem_lines) poll_modem();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        why = std::string("thread: ") + e.what();
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (running()) {
        flush();
        return true;
    }
    ::close(event_fd_);
    event_fd_ = -1;
    return false;
}

// Set from a signal handler when a signal ends the run: no line then waits
// for a relay at its end.
static std::atomic<bool> relay_wait_off{false};

// Send what is held while the caller takes bytes, end the thread, and give a
// pseudo-terminal's relay the time it may need.
void LineIo::stop(int stall_ms) {
    if (!running()) return;
    bool all_out = false;  // the kernel took everything: the other side is reading
    for (;;) {
        uint64_t last_out = 0;
        {
            std::lock_guard<BatchLock> hold(out_lock_);
            flush_locked();
            all_out = batch_off_ == batch_len_ && answers_.empty();
            if (out_dead_.load() || all_out) break;
            last_out = last_out_ms_;
        }
        uint64_t now = steady_ms();
        uint64_t deadline = last_out + static_cast<uint64_t>(stall_ms < 0 ? 0 : stall_ms);
        if (now >= deadline) break;
        struct pollfd p = {cfg_.write_fd, POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && !(p.revents & POLLOUT) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    }
    stopping_.store(true);
    kick();
    thread_.join();
    ::close(event_fd_);
    event_fd_ = -1;
    // After the thread, so keys typed meanwhile stay for the BBS; not when
    // the other side stopped reading (what is held could not be written).
    // One wait, bounded as a whole; none when a signal ended the run (the BBS
    // asked the door to go). POLLHUP comes when the other side closes; a
    // signal that comes meanwhile ends the wait too.
    const int wait =
        cfg_.pty && all_out && !gone() && !relay_wait_off.load() ? relay_.wait_ms(steady_us(), key_us_.load()) : 0;
    if (wait <= 0) return;
    struct pollfd p = {cfg_.write_fd, 0, 0};
    ::poll(&p, 1, wait);
}

void line_end_by_signal() { relay_wait_off.store(true); }

// Take the caller's bytes; a reader held up by a full queue is told there is room.
size_t LineIo::read(uint8_t* buf, size_t cap) {
    size_t n = in_.pop(buf, cap);
    if (n > 0 && in_blocked_.load() && in_blocked_.exchange(false)) kick();
    return n;
}

// Add one byte to the batch (doubled for telnet when it is 255); a full batch
// is written first. False when the kernel takes nothing of a full batch.
bool LineIo::write(uint8_t b) {
    if (out_dead_.load()) return true;
    // Bytes above 127 may take more than one place: UTF-8, or a doubled 255.
    size_t need = 1;
    char glyph[4];
    bool wide = false;
    if (b >= 0x80) {
        if (utf8_out_) {
            need = cp437_glyph_utf8(b, glyph);
            wide = true;
        } else if (cfg_.telnet && b == 0xFF) {
            need = 2;
        }
    }
    std::lock_guard<BatchLock> hold(out_lock_);
    if (batch_len_ - batch_off_ + need > BATCH) {
        flush_locked();
        if (out_dead_.load()) return true;
        if (batch_len_ - batch_off_ + need > BATCH) {
            watch_for_room();
            return false;
        }
    }
    if (batch_off_ > 0 && batch_len_ + need > sizeof batch_) {
        std::memmove(batch_, batch_ + batch_off_, batch_len_ - batch_off_);
        batch_len_ -= batch_off_;
        batch_off_ = 0;
    }
    bool first = batch_off_ == batch_len_;
    uint64_t now = first ? steady_ms() : 0;
    if (wide) {
        std::memcpy(batch_ + batch_len_, glyph, need);
        batch_len_ += need;
    } else {
        batch_[batch_len_++] = b;
        if (need == 2) batch_[batch_len_++] = b;
    }
    if (first && (!out_yet_ || now - last_out_ms_ > LATE_MS)) {
        // The first byte after a quiet spell (the echo of a key, the start of
        // an answer) goes out at once; the bytes behind it are gathered again.
        flush_locked();
        if (batch_off_ == batch_len_) return true;
    }
    if (first) {
        batch_since_ms_ = now;
        // The thread writes it if the main thread does not come back to it soon.
        if (!batch_armed_.exchange(true)) kick();
    }
    if (batch_len_ - batch_off_ >= BATCH) flush_locked();
    return true;
}

// Write the batch, and then the telnet answers the thread left, as far as the
// descriptor takes them now.
void LineIo::flush() {
    std::lock_guard<BatchLock> hold(out_lock_);
    flush_locked();
}

// flush, with out_lock_ held.
void LineIo::flush_locked() {
    if (out_dead_.load() || cfg_.write_fd < 0) return;
    for (;;) {
        if (batch_off_ < batch_len_ && !write_out()) return;
        if (answers_.empty()) return;
        batch_off_ = 0;
        batch_len_ = answers_.pop(batch_, sizeof batch_);
    }
}

// Write batch_ until done or the descriptor is full; false when bytes are
// left. A write error other than "try again" means the peer is gone.
bool LineIo::write_out() {
    auto write_once = [this](const uint8_t* p, size_t n) {
        ssize_t w = fd_write_once(cfg_.write_fd, cfg_.socket, p, n);
        if (w > 0) {
            last_out_ms_ = steady_ms();
            if (cfg_.pty) relay_.wrote(steady_us(), static_cast<size_t>(w), key_us_.load(std::memory_order_relaxed));
            out_yet_ = true;
        }
        return w;
    };
    const FdTaken taken = fd_write_taken(write_once, batch_, batch_len_, batch_off_);
    if (taken == FdTaken::full) return false;
    batch_off_ = batch_len_ = 0;
    if (taken == FdTaken::gone) {
        out_dead_.store(true);
        peer_gone();
    }
    return true;
}

// Ask the thread to wake the main thread once the descriptor takes bytes again.
void LineIo::watch_for_room() {
    if (!want_room_.exchange(true)) kick();
}

namespace {

std::atomic<void (*)()> g_on_hang_up{nullptr};  // told once per line when its caller is gone

}  // namespace

// The host's handler of a caller gone for good.
void line_set_hang_up(void (*on_hang_up)()) { g_on_hang_up.store(on_hang_up); }

// The descriptor hung up, ended or failed for good: the caller is gone. The
// host is told once (it ends the program as SIGHUP on a controlling terminal
// would), and the main thread is woken to act on it.
void LineIo::peer_gone() {
    if (!gone_reported_.exchange(true))
        if (void (*tell)() = g_on_hang_up.load()) tell();
    host_wake();
}

// Wake the thread out of poll.
void LineIo::kick() {
    uint64_t one = 1;
    ssize_t r = ::write(event_fd_, &one, sizeof one);
    (void)r;
}

// Read what the descriptor has, as far as the input queue has room, and queue
// it (through the telnet filter when the line speaks telnet; its answers go
// to the main thread, which writes them).
void LineIo::take_input() {
    uint8_t raw[READ_CHUNK];
    size_t cap = in_.room();
    cap = cap > in_reserve_ ? cap - in_reserve_ : 0;
    if (cap > sizeof raw) cap = sizeof raw;
    if (cap == 0) return;
    ssize_t r = cfg_.socket ? ::recv(cfg_.read_fd, raw, cap, MSG_DONTWAIT) : ::read(cfg_.read_fd, raw, cap);
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r <= 0) {
        // End of input, hang-up (EIO) or reset (ECONNRESET): the caller is gone,
        // and a sequence begun passes as it came.
        uint8_t held[Utf8Keys::MAX_HELD];
        push_input(held, keys_.drain(held));
        in_closed_.store(true);
        peer_gone();
        return;
    }
    size_t n = static_cast<size_t>(r);
    if (cfg_.pty) key_us_.store(steady_us(), std::memory_order_relaxed);
    if (cfg_.telnet) {
        uint8_t data[READ_CHUNK];
        uint8_t reply[256];
        size_t reply_len = 0;
        n = telnet::receive(filter_, raw, n, data, reply, sizeof reply, &reply_len);
        // Answers that find no room are dropped: only a flood of requests does that.
        if (reply_len > 0 && !out_dead_.load() && answers_.room() >= reply_len) {
            answers_.push(reply, reply_len);
            host_wake();
        }
        std::memcpy(raw, data, n);
    } else {
        // A line without telnet of its own may have a telnet relay behind it.
        n = enter_.feed(raw, n);
    }
    if (utf8_keys_) {
        uint8_t keys[READ_CHUNK + Utf8Keys::MAX_HELD];
        push_input(keys, keys_.feed(raw, n, keys, steady_ms()));
        return;
    }
    push_input(raw, n);
}

// Queue the caller's bytes for the main thread. The room was there: the read
// took no more than the queue's room less the reserve for held bytes.
void LineIo::push_input(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    // Noted before the bytes are queued, so a reader never finds a byte that
    // came after the note.
    in_at_us_.store(monotonic_us(), std::memory_order_release);
    in_.push(bytes, n);
    host_wake();
}

// A UTF-8 sequence begun and not finished in time passes as it came.
void LineIo::expire_keys() {
    if (!keys_.holding()) return;
    uint8_t held[Utf8Keys::MAX_HELD];
    push_input(held, keys_.expire(steady_ms(), held));
}

// Read CTS and DCD; a change wakes the main thread. A device that fails the
// read (unplugged) reads as all lines off.
void LineIo::poll_modem() {
    modem_read_ms_ = steady_ms();
    int bits = 0;
    if (ioctl(cfg_.read_fd, TIOCMGET, &bits) != 0) bits = 0;
    int old = modem_.exchange(bits);
    if (((old ^ bits) & (TIOCM_CD | TIOCM_CTS)) != 0 || old == -1) host_wake();
}

// Whether the thread reads the descriptor now: not once the caller's side has
// ended, nor while the input queue is full (the main thread's next read that
// makes room wakes the thread).
bool LineIo::reading_now() {
    if (in_closed_.load() || cfg_.read_fd < 0) return false;
    if (in_.room() > in_reserve_) return true;
    // Re-check after raising the flag, so a read that made room in between
    // cannot be missed.
    in_blocked_.store(true);
    if (in_.room() <= in_reserve_) return false;
    in_blocked_.store(false);
    return true;
}

// A batch the main thread left is written once it is LATE_MS old; what the
// kernel does not take then waits for room like any other. True while a
// batch is still to be written that way (the poll ends in time for it).
bool LineIo::write_late_batch(uint64_t now) {
    if (!batch_armed_.load() || want_room_.load()) return false;
    std::unique_lock<BatchLock> hold(out_lock_, std::try_to_lock);
    if (hold.owns_lock()) {
        if (batch_off_ == batch_len_ && answers_.empty()) {
            batch_armed_.store(false);
        } else if (now >= batch_since_ms_ + LATE_MS) {
            flush_locked();
            if (batch_off_ == batch_len_ && answers_.empty()) batch_armed_.store(false);
            else if (!out_dead_.load()) want_room_.store(true);
        }
    }
    return batch_armed_.load() && !want_room_.load();
}

// The descriptors to poll: the wake-up event first, then the input when
// reading, and the output when the main thread waits for room (one entry when
// both are the same descriptor).
LineIo::PollSet LineIo::poll_set(bool reading) const {
    PollSet set;
    set.fds[set.count++] = {event_fd_, POLLIN, 0};
    if (reading) {
        set.read_at = set.count;
        set.fds[set.count++] = {cfg_.read_fd, static_cast<short>(POLLIN | (cfg_.socket ? POLLRDHUP : 0)), 0};
    }
    bool room = want_room_.load() && !out_dead_.load() && cfg_.write_fd >= 0;
    if (room) {
        if (set.read_at >= 0 && cfg_.write_fd == cfg_.read_fd) {
            set.write_at = set.read_at;
            set.fds[set.read_at].events |= POLLOUT;
        } else {
            set.write_at = set.count;
            set.fds[set.count++] = {cfg_.write_fd, POLLOUT, 0};
        }
    }
    return set;
}

// How long the poll may sleep: until the next modem read, and no longer than
// LATE_MS while a late batch waits; -1 for as long as nothing comes.
int LineIo::poll_timeout(uint64_t now, bool late_wait) const {
    int timeout = -1;
    if (cfg_.modem_lines) {
        uint64_t next = modem_read_ms_ + MODEM_POLL_MS;
        timeout = next > now ? static_cast<int>(next - now) : 0;
    }
    if (late_wait && (timeout < 0 || timeout > LATE_MS)) timeout = LATE_MS;
    if (keys_.holding()) {
        const uint64_t due = keys_.due_ms();
        const int until = due > now ? static_cast<int>(due - now) : 0;
        if (timeout < 0 || timeout > until) timeout = until;
    }
    return timeout;
}

// Act on what the poll found: drain the wake-up event, wake the main thread on
// room (or a hang-up, which its next write finds), take input, read the modem.
void LineIo::dispatch(const PollSet& set, int ready) {
    if (ready > 0 && (set.fds[0].revents & POLLIN)) {
        uint64_t count;
        ssize_t r = ::read(event_fd_, &count, sizeof count);
        (void)r;
    }
    if (ready > 0 && set.write_at >= 0 && (set.fds[set.write_at].revents & (POLLOUT | POLLHUP | POLLERR))) {
        want_room_.store(false);
        host_wake();
    }
    if (ready > 0 && set.read_at >= 0 && (set.fds[set.read_at].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)))
        take_input();
    if (cfg_.modem_lines && steady_ms() >= modem_read_ms_ + MODEM_POLL_MS) poll_modem();
}

// The thread: read what arrives, write a batch the main thread left, watch for
// room when the main thread asks, read the modem lines; sleep in poll between.
void LineIo::run() {
    while (!stopping_.load()) {
        uint64_t now = steady_ms();
        bool reading = reading_now();
        bool late_wait = write_late_batch(now);
        PollSet set = poll_set(reading);
        int ready = ::poll(set.fds, static_cast<nfds_t>(set.count), poll_timeout(now, late_wait));
        if (ready < 0 && errno != EINTR) {
            // poll itself failed: nothing sensible is left to do on this line.
            in_closed_.store(true);
            out_dead_.store(true);
            peer_gone();
            return;
        }
        dispatch(set, ready);
        expire_keys();
    }
}

// A Unix 98 pseudo-terminal's slave: a character device of majors 136 to 143.
bool fd_is_pty_slave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}
