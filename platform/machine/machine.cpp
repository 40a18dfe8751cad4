// The service loop of the emulated PC: the service points, the display
// refresh, the idle wait, the requests that signals make, and the I/O side
// (the UARTs and the 8259) that the service points serve.
#include "platform/machine/machine.h"

#include <atomic>
#include <cstring>

#include "platform/base/program_end.h"
#include "platform/base/run_end.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/pic.h"
#include "platform/devices/uart.h"
#include "platform/devices/video.h"
#include "platform/machine/cpu.h"
#include "platform/words/pcio.h"

namespace {

constexpr uint32_t IDLE_MAX_WAIT_US = 1100000;  // longest single wait, host time: a second and a bit
constexpr uint64_t US_PER_SECOND = 1000000;
constexpr uint64_t KEY_POLL_US = 1000;    // the display's keys are read at most this often
constexpr uint64_t REFRESH_US = 15000;    // the screen is compared at most this often
constexpr uint64_t LINE_FLUSH_US = 2000;  // what the lines hold goes out at least this often

struct MachineState {
    uint8_t looked = 0;                  // LOOKED_* the program read since its last idle wait
    uint64_t last_key_poll_us = 0;       // host time of the last poll_keys
    bool key_poll_due = true;            // poll keys at the next service point (after a wait)
    uint64_t last_refresh_us = 0;        // host time of the last screen comparison
    uint64_t last_flush_us = 0;          // host time the lines last sent what they held
    uint64_t chores_due_us = 0;          // host time before which none of the three above is due
    bool shown_valid = false;            // shown_* hold what the display shows
    uint8_t shown[SCREEN_BYTES]{};       // cells as last shown
    int shown_col = 0;                   // cursor column as last shown
    int shown_row = 0;                   // cursor row as last shown
    uint16_t shown_shape = 0;            // cursor shape as last shown
    bool in_service = false;             // pc_service is running (no nesting)
    std::atomic<bool> terminate{false};  // SIGHUP/SIGTERM asked the program to end
    std::atomic<bool> redraw{false};     // the display must be drawn again in full
};

MachineState pc;

}  // namespace

PortNote io_port_note;

namespace {

// Marks pc_service as running for the lifetime of the object, also when a
// ProgramExit passes through.
struct ServiceGuard {
    ServiceGuard() { pc.in_service = true; }
    ~ServiceGuard() { pc.in_service = false; }
};

// Show the screen when cells, cursor or cursor shape changed (or a redraw was
// asked for); without force only when the last comparison is old enough.
void refresh(bool force, uint64_t now) {
    HostDisplay* display = pc_display();
    if (!display) return;
    if (!force && pc.shown_valid && now - pc.last_refresh_us < REFRESH_US) return;
    pc.last_refresh_us = now;
    const uint8_t* cells = pc_active_video();
    int col = bios_cursor.col + 1;
    int row = bios_cursor.row + 1;
    uint16_t shape = bios_cursor.shape;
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
    display->show(cells, col, row, shape);
}

// The host time at which the next of the PC's timed chores is due: the lines'
// flush, and with a display its keys and the screen comparison.
uint64_t next_periodic_us() {
    uint64_t next = pc.last_flush_us + LINE_FLUSH_US;
    if (pc_display()) {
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
    InterruptHandler h = cpu_vector(0x1B);
    if (!h) return;
    bool was_on = cpu_interrupts_on();
    cpu_set_interrupts(false);
    h();
    if (was_on) pc_sti();
}

// The lines send what they hold when the last time is old enough.
void flush_if_due(uint64_t now) {
    if (now - pc.last_flush_us < LINE_FLUSH_US) return;
    pc.last_flush_us = now;
    io_flush_lines();
}

}  // namespace

// Ask for the program's end at the next service point. Async-signal-safe.
void pc_request_terminate() {
    pc.terminate.store(true, std::memory_order_relaxed);
    pc_stir();
}

// Ask for a full redraw. Async-signal-safe.
void pc_request_redraw() { pc.redraw.store(true, std::memory_order_relaxed); }

// STI, then a service point where a pending interrupt is taken.
void pc_sti() {
    cpu_set_interrupts(true);
    if (pic_request_unmasked()) pc_stir();  // a request may be taken now
    pc_service_point();
}

// A clock was bound: the chores are worked out from it afresh.
void machine_clock_bound() { pc.chores_due_us = 0; }

// A display was bound: the next refresh draws everything, its keys are read.
void machine_display_bound() {
    pc.shown_valid = false;
    pc.key_poll_due = true;
    pc.chores_due_us = 0;
}

// Kept out of line, so that the short way stays short.
[[gnu::noinline]] static void service_at(uint64_t now);
[[gnu::noinline]] static void end_on_request();

// A terminate request waits: the program ends (unless it is ending already).
static inline void end_if_asked() {
    if (pc.terminate.load(std::memory_order_relaxed)) end_on_request();
}

// A service point: keys, lines and interrupts, the break key, the screen, and
// the terminate request. A call from inside a service point does nothing.
void pc_service() {
    if (pc.in_service) return;
    uint64_t now = pc_host_look();
    uint64_t emu = pc_clock() ? pc_emulated_at(now) : 0;
    // The shortest way after a fresh reading of the clock (the PC's own
    // service points take it inline before): calm, and still no wake.
    if (pc_calm_at(now)) {
        pc_base.now_us = emu;
        end_if_asked();
        return;
    }
    // The short way: nothing the PC does by time is due (keys to read, lines
    // to flush, the screen to compare), and the I/O side has nothing to do.
    bool quiet = now < pc.chores_due_us && io_quiet(emu) && !kbd_break_waiting();
    if (!quiet) {
        pc_stir();  // not calm while the service runs (its handlers' service points do nothing)
        service_at(now);
        quiet = now < pc.chores_due_us && io_quiet(emu);
    }
    // Calm from here until the next of those chores or of the UARTs' timed
    // events, unless something is still to be done.
    if (quiet) {
        uint64_t due = pc_host_at(uart_calm.due_us);
        pc_base.calm_until_us = due < pc.chores_due_us ? due : pc.chores_due_us;
        pc_base.calm.store(true);
        // A break or terminate request that came meanwhile is not slept through.
        if (kbd_break_waiting() || pc.terminate.load()) pc_stir();
    } else {
        pc_stir();
    }
    end_if_asked();
}

// The whole service point at host time now.
static void service_at(uint64_t now) {
    {
        ServiceGuard guard;
        HostDisplay* display = pc_display();
        if (display && (pc.key_poll_due || now - pc.last_key_poll_us >= KEY_POLL_US)) {
            pc.key_poll_due = false;
            pc.last_key_poll_us = now;
            display->poll_keys();
        }
        io_service_at(pc_clock() ? pc_emulated_at(now) : 0);
        flush_if_due(now);
        if (kbd_take_break() && !dos_ending()) dispatch_break();
        if (display) refresh(false, now);
    }
    pc.chores_due_us = next_periodic_us();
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
        uint64_t now = pc_host_look();
        io_service_at(pc_clock() ? pc_emulated_at(now) : 0);
        flush_if_due(now);
    }
    end_if_asked();
}

// An empty poll with no deadline of its own.
void pc_idle() { pc_idle_until(UINT64_MAX); }

// After a few dozen empty polls in a row: show the screen and block on the
// host clock until input, the next tick or the deadline, whichever comes first.
bool pc_idle_wait(uint64_t deadline_us) {
    HostClock* clock = pc_clock();
    if (!clock || pc.in_service) return false;
    pc_end_burst();  // a wait is worked out from the clock as it is now
    io_flush_lines();
    pc.last_flush_us = pc_host_look();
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
    double host_wait = static_cast<double>(emu_wait) / pc_base.rate;
    uint32_t wait_us = IDLE_MAX_WAIT_US;
    if (host_wait < IDLE_MAX_WAIT_US) wait_us = static_cast<uint32_t>(host_wait + 0.999);
    // A display's input wakes the wait by itself; only what it decides by
    // time alone (a lone ESC from the sysop's terminal becomes the Esc key
    // after a time-out) ends the wait early.
    if (HostDisplay* display = pc_display()) {
        uint64_t due = display->wake_by_us();
        if (due != UINT64_MAX) {
            uint64_t left = due > pc.last_flush_us ? due - pc.last_flush_us : 0;
            if (left < wait_us) wait_us = static_cast<uint32_t>(left);
        }
    }
    if (wait_us == 0) wait_us = 1;
    clock->wait(wait_us);
    pc_end_burst();  // time has passed: the next look reads the clock
    pc.looked = 0;
    pc.key_poll_due = true;
    pc.chores_due_us = 0;
    pc_stir();
    return true;
}

// The program read the tick count or the time of day.
void pc_note_look(uint8_t what) { pc.looked |= what; }

// Power-on: no chore done yet, no request, nothing shown.
void machine_reset() {
    pc.looked = 0;
    pc.last_key_poll_us = 0;
    pc.key_poll_due = true;
    pc.last_refresh_us = 0;
    pc.last_flush_us = 0;
    pc.chores_due_us = 0;
    pc.shown_valid = false;
    pc.in_service = false;
    pc.terminate.store(false);
    pc.redraw.store(false);
    pc_stir();
}

// Bring both sides up to date now: the lines send what they hold for their
// callers, and the screen is shown if anything changed (before a wait, before
// another program takes the terminal, and at program end).
void pc_refresh_now() {
    io_flush_lines();
    refresh(true, pc_host_look());
}

// Put a line behind COM com (1..4), or nothing (nullptr).
void io_bind_line(int com, HostLine* line) {
    if (com < 1 || com > 4) return;
    if (Uart* u = uart_at(COM_PORTS[com - 1].base)) uart_bind(*u, line);
}

// The earliest emulated time at which a UART has something to do by time alone.
uint64_t io_next_event_us() { return uart_next_event_in_use_us(); }

// Each bound line sends what it holds for its caller, as far as it can now.
void io_flush_lines() {
    for (const ComPort& w : COM_PORTS)
        if (Uart* u = uart_at(w.base))
            if (HostLine* line = uart_line(*u)) {
                line->flush();
                uart_look_again(*u);  // the flush may have made room for a byte the line refused
            }
}

// Move the lines' bytes into the UARTs, latch their interrupt edges, and take
// the interrupts that are due; never inside a handler or with interrupts off.
// The UARTs the program never touched are left alone: their lines' bytes wait
// on the host side.
void io_service_at(uint64_t now) {
    pic_latch_outputs(uart_service(now));
    if (cpu_interrupt_due()) cpu_take_interrupts();
}

// Whether a service point at emulated time now has nothing to do on the I/O
// side: the UARTs quiet, their outputs latched, and no interrupt the CPU
// would take now.
bool io_quiet(uint64_t now) {
    if (!uart_quiet(now) || !pic_outputs_latched(uart_irq_outputs())) return false;
    return !cpu_interrupt_due();
}

// Power-on: every UART reset and unwired, the 8259 masked as a BIOS leaves it,
// interrupts on, the vector table at its start-up values.
void io_reset() {
    for (const ComPort& w : COM_PORTS) {
        if (Uart* u = uart_at(w.base)) {
            uart_bind(*u, nullptr);
            uart_reset(*u);
        }
    }
    pic_reset();
    cpu_reset();
    io_port_note = PortNote{};
    pc_stir();
}

// Hand every bound line back at program end; the UARTs are left with nothing behind them.
void io_close_lines() {
    for (const ComPort& w : COM_PORTS) {
        Uart* u = uart_at(w.base);
        if (!u || !uart_line(*u)) continue;
        HostLine* line = uart_line(*u);
        uart_bind(*u, nullptr);
        line->close();
    }
}
