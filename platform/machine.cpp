// The emulated PC's binding to its host and its service points: the clock,
// the display refresh, the idle wait, and the requests that signals make.
#include "platform/machine.h"

#include <atomic>
#include <cstring>

#include "platform/dos.h"
#include "platform/dospath.h"
#include "platform/pcports.h"
#include "platform/run_end.h"
#include "platform/uart.h"
#include "platform/video.h"

namespace {

constexpr uint64_t US_PER_DAY = 86400ULL * 1000000ULL;
constexpr uint32_t IDLE_MAX_WAIT_US = 55000; // longest single wait with a display, host time: about a tick
constexpr uint32_t IDLE_MAX_QUIET_US = 1100000;  // longest single wait without one: a second and a bit
constexpr uint64_t US_PER_SECOND = 1000000;
constexpr uint64_t KEY_POLL_US = 1000;      // the display's keys are read at most this often
constexpr uint64_t REFRESH_US = 15000;      // the screen is compared at most this often
constexpr uint64_t LINE_FLUSH_US = 2000;    // what the lines hold goes out at least this often

struct MachineState {
    HostClock* clock = nullptr;         // host time; nullptr until bound
    uint64_t start_tod_us = 0;          // time of day at the binding
    HostDisplay* display = nullptr;     // sysop's screen; nullptr when headless
    HostProcess* process = nullptr;     // standard error and programs run; nullptr: none
    PcHooks hooks{};                    // observers of the test doubles
    uint8_t looked = 0;                 // LOOKED_* the program read since its last idle wait
    uint64_t last_key_poll_us = 0;      // host time of the last poll_keys
    bool key_poll_due = true;           // poll keys at the next service point (after a wait)
    uint64_t last_refresh_us = 0;       // host time of the last screen comparison
    uint64_t last_flush_us = 0;         // host time the lines last sent what they held
    uint64_t quiet_until_us = 0;        // host time before which none of the three above is due
    int cached_looks = 0;               // looks a reading answers after itself
    bool shown_valid = false;           // shown_* hold what the display shows
    uint8_t shown[SCREEN_BYTES]{};      // cells as last shown
    int shown_col = 0;                  // cursor column as last shown
    int shown_row = 0;                  // cursor row as last shown
    uint16_t shown_shape = 0;           // cursor shape as last shown
    bool in_service = false;            // pc_service is running (no nesting)
    std::atomic<bool> terminate{false}; // SIGHUP/SIGTERM asked the program to end
    std::atomic<bool> redraw{false};    // the display must be drawn again in full
};

MachineState pc;

}  // namespace

PcCalm pc_quiet;

namespace {

// A look at host time now, 0 without a clock: a clock that is dear to read is
// read at every few looks only (see HostClock::cached_looks).
uint64_t host_now() {
    if (pc_quiet.cached_left > 0) {
        --pc_quiet.cached_left;
        return pc_quiet.host_us;
    }
    if (!pc.clock) return 0;
    pc_quiet.host_us = pc.clock->now_us();
    pc_quiet.cached_left = pc.cached_looks;
    return pc_quiet.host_us;
}

// Marks pc_service as running for the lifetime of the object, also when a
// ProgramExit passes through.
struct ServiceGuard {
    ServiceGuard() { pc.in_service = true; }
    ~ServiceGuard() { pc.in_service = false; }
};

// Show the screen when cells, cursor or cursor shape changed (or a redraw was
// asked for); without force only when the last comparison is old enough.
void refresh(bool force, uint64_t now) {
    if (!pc.display) return;
    if (!force && pc.shown_valid && now - pc.last_refresh_us < REFRESH_US) return;
    pc.last_refresh_us = now;
    const uint8_t* cells = pc_active_video();
    int col = 0;
    int row = 0;
    crt_cursor(col, row);
    uint16_t shape = bios_get_cursor_shape();
    bool redraw = pc.redraw.exchange(false);
    if (!redraw && pc.shown_valid && col == pc.shown_col && row == pc.shown_row && shape == pc.shown_shape &&
        std::memcmp(cells, pc.shown, SCREEN_BYTES) == 0)
        return;
    std::memcpy(pc.shown, cells, SCREEN_BYTES);
    pc.shown_col = col;
    pc.shown_row = row;
    pc.shown_shape = shape;
    pc.shown_valid = true;
    // What the caller was sent goes out before the sysop's screen is drawn, so
    // the caller never waits for the sysop's side.
    io_flush_lines();
    pc.last_flush_us = now;
    pc.display->show(cells, col, row, shape);
}

// The host time at which the next of the PC's timed chores is due: the lines'
// flush, and with a display its keys and the screen comparison.
uint64_t next_periodic_us() {
    uint64_t next = pc.last_flush_us + LINE_FLUSH_US;
    if (pc.display) {
        uint64_t keys = pc.key_poll_due ? 0 : pc.last_key_poll_us + KEY_POLL_US;
        uint64_t draw = pc.shown_valid ? pc.last_refresh_us + REFRESH_US : 0;
        if (keys < next) next = keys;
        if (draw < next) next = draw;
    }
    return next;
}

// Call the handler in vector 1Bh as the keyboard interrupt would, with
// interrupts disabled.
void dispatch_break() {
    InterruptHandler h = dos_get_int_vec(0x1B);
    if (!h) return;
    bool was_on = pc_interrupts_enabled();
    pc_disable_interrupts();
    h();
    if (was_on) pc_enable_interrupts();
}

}  // namespace

// Bind the host clock; emulated time and the time of day start from here.
void pc_bind_clock(HostClock* clock, uint64_t start_tod_us, double rate) {
    pc.clock = clock;
    pc_quiet.bind_host_us = clock ? clock->now_us() : 0;
    pc_quiet.host_us = pc_quiet.bind_host_us;
    pc.cached_looks = clock ? clock->cached_looks() : 0;
    pc_quiet.cached_left = 0;
    pc.start_tod_us = start_tod_us % US_PER_DAY;
    pc_quiet.rate = rate > 0 ? rate : 1.0;
    pc_quiet.real_rate = pc_quiet.rate == 1.0;
    pc.quiet_until_us = 0;
    pc_stir();
}

// Bind the sysop's screen and keyboard; the next refresh draws everything.
void pc_bind_display(HostDisplay* display) {
    pc.display = display;
    pc.shown_valid = false;
    pc.key_poll_due = true;
    pc.quiet_until_us = 0;
    pc_stir();
}

// Bind the process's standard error and program runs.
void pc_bind_process(HostProcess* process) { pc.process = process; }

// Put a host line behind a COM port.
void pc_bind_line(int com, HostLine* line) { io_bind_line(com, line); }

// Ask for the program's end at the next service point. Async-signal-safe.
void pc_request_terminate() {
    pc.terminate.store(true, std::memory_order_relaxed);
    pc_stir();
}

// Ask for a full redraw. Async-signal-safe.
void pc_request_redraw() { pc.redraw.store(true, std::memory_order_relaxed); }

// The host time at an emulated time (UINT64_MAX stays UINT64_MAX).
static uint64_t host_at(uint64_t emu_us) {
    if (emu_us == UINT64_MAX) return UINT64_MAX;
    if (pc_quiet.real_rate) return pc_quiet.bind_host_us + emu_us;
    double host = static_cast<double>(emu_us) / pc_quiet.rate;
    if (host >= 1.8e19) return UINT64_MAX;
    return pc_quiet.bind_host_us + static_cast<uint64_t>(host);
}

// Emulated microseconds since the clock was bound, read from the clock (or
// answered from the last reading, as every look may be).
uint64_t pc_time_read() {
    if (!pc.clock) return 0;
    return pc_emulated_at(host_now());
}

// The time of day: the start time plus emulated time, wrapping at midnight.
uint64_t pc_tod_us() { return pc_tod_at(pc_time_us()); }

// The time of day at an emulated time.
uint64_t pc_tod_at(uint64_t emu_us) {
    uint64_t tod = pc.start_tod_us + emu_us;
    return tod < US_PER_DAY ? tod : tod % US_PER_DAY;
}

// The bound display, or nullptr.
HostDisplay* pc_display() { return pc.display; }

// The bound process, or nullptr.
HostProcess* pc_process() { return pc.process; }

// Kept out of line, so that the short way stays short.
[[gnu::noinline]] static void service_at(uint64_t now);
[[gnu::noinline]] static void end_on_request();

// A service point: keys, lines and interrupts, the break key, the screen, and
// the terminate request. A call from inside a service point does nothing.
void pc_service() {
    if (pc.in_service) return;
    uint64_t now = host_now();
    uint64_t emu = pc.clock ? pc_emulated_at(now) : 0;
    // The shortest way after a fresh reading of the clock (the PC's own
    // service points take it inline before): calm, and still no news.
    if (pc_quiet.calm.load(std::memory_order_relaxed) && now < pc_quiet.until_us && uart_lines_quiet()) {
        uart_calm.now_us = emu;
        if (pc.terminate.load(std::memory_order_relaxed)) end_on_request();
        return;
    }
    // The short way: nothing the PC does by time is due (keys to read, lines
    // to flush, the screen to compare), and the I/O side has nothing to do.
    bool quiet = now < pc.quiet_until_us && io_quiet(emu) && !kbd_break_waiting();
    if (!quiet) {
        pc_stir();  // not calm while the service runs (its handlers' service points do nothing)
        service_at(now);
        quiet = now < pc.quiet_until_us && io_quiet(emu);
    }
    // Calm from here until the next of those chores or of the UARTs' timed
    // events, unless something is still to be done.
    if (quiet) {
        uint64_t due = host_at(uart_calm.due_us);
        pc_quiet.until_us = due < pc.quiet_until_us ? due : pc.quiet_until_us;
        pc_quiet.calm.store(true);
        // A break or terminate request that came meanwhile is not slept through.
        if (kbd_break_waiting() || pc.terminate.load()) pc_stir();
    } else {
        pc_stir();
    }
    if (pc.terminate.load(std::memory_order_relaxed)) end_on_request();
}

// The whole service point at host time now.
static void service_at(uint64_t now) {
    {
        ServiceGuard guard;
        if (pc.display && (pc.key_poll_due || now - pc.last_key_poll_us >= KEY_POLL_US)) {
            pc.key_poll_due = false;
            pc.last_key_poll_us = now;
            pc.display->poll_keys();
        }
        io_service_at(pc.clock ? pc_emulated_at(now) : 0);
        if (now - pc.last_flush_us >= LINE_FLUSH_US) {
            pc.last_flush_us = now;
            io_flush_lines();
        }
        if (kbd_take_break() && !dos_ending()) dispatch_break();
        if (pc.display) refresh(false, now);
    }
    pc.quiet_until_us = next_periodic_us();
}

// A terminate request ends the program (unless it is ending already). The
// exit handler runs outside the service guard so its own port accesses are served.
static void end_on_request() {
    if (dos_ending()) return;
    pc.terminate.store(false);
    run_note_end(RunEnd::terminate_request);
    dos_halt(0);
}

// A service point away from the screen and keyboard, for long work such as a
// file read: the UARTs and lines go on as the hardware would on its own (what
// the program sent reaches the caller, what the caller sends is taken in), and
// a terminate request ends the program. Nothing is drawn or polled on the
// sysop's terminal, since a file read may come before it is settled (a drop
// file may hand standard I/O to the caller).
void pc_service_lines() {
    if (pc.in_service) return;
    {
        ServiceGuard guard;
        uint64_t now = host_now();
        io_service_at(pc.clock ? pc_emulated_at(now) : 0);
        if (now - pc.last_flush_us >= LINE_FLUSH_US) {
            pc.last_flush_us = now;
            io_flush_lines();
        }
    }
    if (pc.terminate.load(std::memory_order_relaxed) && !dos_ending()) {
        pc.terminate.store(false);
        run_note_end(RunEnd::terminate_request);
        dos_halt(0);
    }
}

// An empty poll with no deadline of its own.
void pc_idle() { pc_idle_until(UINT64_MAX); }

// After a few dozen empty polls in a row: show the screen and block on the
// host clock until input, the next tick or the deadline, whichever comes first.
bool pc_idle_wait(uint64_t deadline_us) {
    if (!pc.clock || pc.in_service) return false;
    pc_quiet.cached_left = 0;  // a wait is worked out from the clock as it is now
    io_flush_lines();
    pc.last_flush_us = host_now();
    refresh(true, pc.last_flush_us);
    uint64_t emu_now = pc_time_us();
    // A byte waiting below the FIFO's trigger level is handed over after its
    // character time-out: the wait ends then, so a caller's key is not held.
    uint64_t io_due = io_next_event_us();
    if (io_due < deadline_us) deadline_us = io_due;
    if (deadline_us <= emu_now) return false;
    // Nothing the program sees changes by time alone before the next tick (it
    // read the tick count or the time with its hundredths, or nothing that
    // says) or, when it read the time in whole seconds only, the next second.
    uint64_t tod = pc_tod_us();
    uint64_t emu_wait = clock_us_to_next_tick(tod);
    if (pc.looked == LOOKED_SECONDS) emu_wait = US_PER_SECOND - tod % US_PER_SECOND;
    if (deadline_us - emu_now < emu_wait) emu_wait = deadline_us - emu_now;
    double host_wait = static_cast<double>(emu_wait) / pc_quiet.rate;
    // The sysop's terminal keeps its waits within a tick: a lone ESC from it
    // becomes the Esc key after a time-out that needs a wake of its own.
    uint32_t max_wait = pc.display ? IDLE_MAX_WAIT_US : IDLE_MAX_QUIET_US;
    uint32_t wait_us = max_wait;
    if (host_wait < max_wait) wait_us = static_cast<uint32_t>(host_wait + 0.999);
    if (wait_us == 0) wait_us = 1;
    pc.clock->wait(wait_us);
    pc_quiet.cached_left = 0;  // time has passed: the next look reads the clock
    pc.looked = 0;
    pc.key_poll_due = true;
    pc.quiet_until_us = 0;
    pc_stir();
    return true;
}

// The program read the tick count or the time of day.
void pc_note_look(uint8_t what) { pc.looked |= what; }

// Something happened (a key, a line byte): the next empty poll starts a new count.
void pc_note_activity() { pc_quiet.empty_polls.store(0, std::memory_order_relaxed); }

// Install the test doubles' observers.
void pc_set_hooks(const PcHooks& hooks) { pc.hooks = hooks; }

// The installed observers.
const PcHooks& pc_hooks() { return pc.hooks; }

// Power-on: every part of the PC as it is before any host binding.
void pc_reset() {
    io_reset();
    video_reset();
    crt_reset();
    kbd_reset();
    clock_reset();
    dos_reset();
    dospath_reset();
    pc.clock = nullptr;
    pc_quiet.bind_host_us = 0;
    pc_quiet.host_us = 0;
    pc.cached_looks = 0;
    pc_quiet.cached_left = 0;
    pc.start_tod_us = 0;
    pc_quiet.rate = 1.0;
    pc_quiet.real_rate = true;
    pc.display = nullptr;
    pc.process = nullptr;
    pc.hooks = PcHooks{};
    pc_quiet.empty_polls.store(0);
    pc.looked = 0;
    pc.last_key_poll_us = 0;
    pc.key_poll_due = true;
    pc.last_refresh_us = 0;
    pc.last_flush_us = 0;
    pc.quiet_until_us = 0;
    pc_stir();
    pc.shown_valid = false;
    pc.in_service = false;
    pc.terminate.store(false);
    pc.redraw.store(false);
}

// Bring both sides up to date now: the lines send what they hold for their
// callers, and the screen is shown if anything changed (before a wait, before
// another program takes the terminal, and at program end).
void pc_refresh_now() {
    io_flush_lines();
    refresh(true, host_now());
}

// The bound clock.
HostClock* pc_clock() { return pc.clock; }
