// What the emulated PC needs from its host, as small interfaces. The Linux
// bindings (platform/linux) and the test doubles (platform/fake) implement them
// and bind them (platform/run/run.h); the PC's own parts (platform/*/) reach
// the host only through these.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Monotonic host time and the PC's way of giving the processor back.
struct HostClock {
    virtual ~HostClock() = default;
    // Microseconds since an arbitrary start; never goes back.
    virtual uint64_t now_us() = 0;
    // Block until host input may have arrived (a key, a line's bytes or hang-up,
    // a signal) or max_us have passed. A fake clock simply moves on by max_us.
    virtual void wait(uint32_t max_us) = 0;
    // How many looks at the time after a reading the PC may answer with that
    // reading, so that a burst of service points (a byte sent is several)
    // costs one reading of a clock that is dear to read. Every wait ends the
    // burst, and so does a host that moves its clock by hand (pc_end_burst).
    // 0: every look reads the clock.
    virtual int cached_looks() const { return 0; }
};

// The sysop's screen and keyboard.
struct HostDisplay {
    virtual ~HostDisplay() = default;
    // Show the 80x25 cells (char, attr pairs); cursor at 1-based column and row
    // of the screen; cursor_shape as INT 10h keeps it (2000h hides it).
    virtual void show(const uint8_t* cells, int cursor_col, int cursor_row, uint16_t cursor_shape) = 0;
    virtual void bell() = 0;
    // Take what the keyboard sent so far and hand it to kbd_push / kbd_break.
    virtual void poll_keys() = 0;
    // Give the terminal to another program in its ordinary mode, and take it back.
    // The top window_rows rows of the picture (the program's text window: what
    // it wrote before handing over, such as how to come back) stay on the
    // ordinary screen above the other program's output.
    virtual void suspend(int window_rows) = 0;
    virtual void resume() = 0;
    // The host time (HostClock::now_us) by which the display needs a service
    // point although no input came to wake a wait: a lone ESC from the
    // terminal becomes the Esc key after a time-out, output it did not take
    // is tried again. UINT64_MAX when nothing is due: then the PC waits as
    // long as it would without a display.
    virtual uint64_t wake_by_us() { return UINT64_MAX; }
    // True when something is drawn at all (false for the headless display).
    virtual bool visible() const = 0;
    // Where a program the door runs (Alt-D) gets its terminal: a descriptor of
    // the display's own (a pseudo-terminal it relays), HOST_OWN_TERMINAL for the
    // process's standard input and output, or HOST_NO_TERMINAL when there is
    // nobody to use one (the program is then not run).
    virtual int program_terminal() { return HOST_OWN_TERMINAL; }
    // That program started, and was waited for.
    virtual void program_started(int /*pid*/) {}
    virtual void program_ended() {}
    static constexpr int HOST_OWN_TERMINAL = -1;
    static constexpr int HOST_NO_TERMINAL = -2;
};

// The process the PC runs in: its standard error, and the programs it starts
// for the door (DOS EXEC, the sysop's shell) and waits for.
struct HostProcess {
    virtual ~HostProcess() = default;
    // Append text to standard error (a BBS's log catches it there).
    virtual void write_error(const char* s, size_t n) = 0;
    // One line for the sysop, as the host's own diagnostics go (its log).
    virtual void diagnostic(const char* line) = 0;
    // Whether a host path names a program that can be started.
    virtual bool runnable(const char* path) = 0;
    // Run the program at path with no arguments in the host directory cwd
    // (empty: where the process is) and wait for it to end. terminal is where
    // it gets its terminal, as HostDisplay::program_terminal answers (never
    // HOST_NO_TERMINAL): a descriptor, which becomes its controlling terminal
    // and is closed here, or HOST_OWN_TERMINAL, whose foreground it holds
    // while it runs. started(ctx, pid) is told once it runs. True when it
    // was started; its exit code is not looked at.
    virtual bool run(const char* path, const char* cwd, int terminal, void (*started)(void* ctx, int pid),
                     void* ctx) = 0;
};

// The host end of one COM port: what stands behind the emulated UART's wires.
struct HostLine {
    virtual ~HostLine() = default;
    // Take up to cap bytes the caller sent; never blocks. Returns the count.
    virtual size_t read(uint8_t* buf, size_t cap) = 0;
    // The host time (HostClock::now_us) at which the line last took bytes in
    // from the caller, so the UART can count its character time-out from
    // there rather than from the service point that read them; never before
    // the bytes read so far came. 0 when the line does not know (the bytes
    // then arrive when they are read).
    virtual uint64_t input_at_us() { return 0; }
    // Hand one byte to the line; false when the line cannot take it now
    // (the transmitter then reads as busy). A gone peer swallows bytes.
    virtual bool write(uint8_t b) = 0;
    // Modem status inputs.
    virtual bool carrier() = 0;  // DCD
    virtual bool cts() = 0;      // CTS
    // Modem control outputs.
    virtual void set_control(bool dtr, bool rts) = 0;
    // Speed and format from the divisor latch and line control register.
    virtual void set_format(uint32_t baud, int data_bits, char parity /*N,E,O,M,S*/, int stop_bits) = 0;
    // Send what the line holds for the caller as far as it can now, without
    // waiting: the PC calls it before it waits and every few milliseconds.
    virtual void flush() {}
    // The speed in bit/s the line really runs at, when it has one of its own (a
    // tty: the nearest speed it offers); 0 when it has none (a socket, a pipe).
    // The UART's character times follow it.
    virtual uint32_t speed() { return 0; }
    // The line's wake count: where to read a count that moves whenever the
    // line may have something new for the UART (a byte in, room for a byte
    // out, carrier or CTS changed, the peer gone); it stays valid while the
    // line is bound. The Linux lines all hand the host's one count of wakes
    // of the main thread (host_wake_counter), which every such change moves.
    // nullptr from a line that cannot tell, which is then looked at at every
    // service point. While the count stands still, and nothing else changed or
    // came due, the UART has nothing to do.
    virtual const std::atomic<uint32_t>* wake_count() { return nullptr; }
    // The port is handed back: put settings back, keep DTR as it is, no hang-up.
    virtual void close() = 0;
};

// A file the host makes at the moment the program opens it, in place of a
// file on disk: bytes the host makes on a thread of its own while the PC goes
// on serving its lines, read only. The bytes come in order, and a reader
// telling it how far it has read lets the host give back those behind it, so
// a file read from start to end costs memory of a few blocks at any size.
// Dropping
// it (at the close, or when the program ends while it is being made) stops
// the making.
enum class MadeBytes : uint8_t {
    some,   // bytes copied (got of them, 0 only when n was 0)
    end,    // the offset is at or past the end of the file, all of it made
    later,  // not made that far yet: look again after a wait
    fault,  // never there: the making failed after the open, or the bytes
            // lie behind what the file keeps
};
struct HostVirtualFile {
    virtual ~HostVirtualFile() = default;
    // True once the open may end: the making failed, or the first bytes or
    // all of them are made. Never blocks.
    virtual bool ready() = 0;
    // Once ready: 0 when the file opens, else the DOS error number the open fails with.
    virtual uint16_t error() = 0;
    // Up to n of the bytes made from offset at on, copied to buf; never
    // blocks. n 0 asks whether a byte at at is made (some) or ever will be.
    virtual MadeBytes read(uint64_t at, uint8_t* buf, size_t n, size_t& got) = 0;
    // The bytes before offset at will not be read again: the file may give them back.
    virtual void read_past(uint64_t at) = 0;
};

// The files the host makes, asked for by name at every open.
struct HostVirtualFiles {
    virtual ~HostVirtualFiles() = default;
    // The file of a DOS path, given as its names from the root of its drive
    // in upper case ({"SBBS", "MWORK", "USERS.DAT"}), its making begun; a new
    // one at every open. nullptr when the host makes no file of that name:
    // the path is then opened on disk.
    virtual HostVirtualFile* open(const std::vector<std::string>& names) = 0;
};

// The host's part of pc_com_handover (platform/services/handover.h): decide what a
// handle from a drop file stands for and bind that line behind the COM port
// (with pc_bind_line), or leave the host's own setting for it in place. False
// when the handle names nothing usable. Without one bound no handle is usable.
using HostHandover = bool (*)(int com, int32_t handle);
