// The service loop of the emulated PC: the service points, where the devices
// are served and interrupts delivered, the idle wait, the display refresh, and
// the requests that signals make. It calls only the devices and the base.
// The door never includes this.
#pragma once
#include <cstdint>
#include "platform/base/base.h"
#include "platform/words/backend.h"

// A service point: where a real CPU could take an interrupt. Moves the host
// lines' bytes into the UARTs, latches and delivers interrupts when enabled,
// reads the display's keys and refreshes the display when due, and acts on
// the break key and terminate requests. Calm, it takes the short way
// (pc_service_short). A call from inside a service point does nothing.
void pc_service();

// The shortest way of a service point: the calm holds at the look answered
// from the last reading. True when it was taken (the look counted, the
// emulated time of the service point noted).
inline bool pc_service_short() {
    if (!(pc_base.looks_left > 0 && pc_calm_at(pc_base.host_us))) return false;
    --pc_base.looks_left;
    pc_base.now_us = pc_emulated_at(pc_base.host_us);
    return true;
}

// A service point from the PC's own port accesses, tick reads and key tests:
// the shortest way inline, else pc_service.
inline void pc_service_point() {
    if (!pc_service_short()) pc_service();
}

// A service point away from the screen and keyboard, for long work such as a
// file read: the UARTs and lines only, and the terminate request.
void pc_service_lines();

// An empty poll: counted inline; after IDLE_POLLS in a row, pc_idle_wait
// shows the screen and blocks on the host clock until a wake-up (input, a
// line's wake, a signal), the next tick the program can see change, a UART's
// timed event or the deadline (emulated time), whichever comes first. True
// when it waited.
constexpr int IDLE_POLLS = 32;
bool pc_idle_wait(uint64_t deadline_us);
inline bool pc_idle_until(uint64_t deadline_us) {
    int polls = pc_base.empty_polls.load(std::memory_order_relaxed);
    if (polls < IDLE_POLLS) {
        // Only the main thread counts; a thread that notes activity meanwhile
        // also wakes the wait this count may lead to.
        pc_base.empty_polls.store(polls + 1, std::memory_order_relaxed);
        return false;
    }
    return pc_idle_wait(deadline_us);
}
// An empty poll with no deadline of its own.
void pc_idle();

// What the program looked at since its last idle wait, which decides when the
// next wait must end at the latest: the tick count or the time of day with its
// hundredths at the next tick, the time of day in whole seconds only at the
// next second.
constexpr uint8_t LOOKED_TICKS = 1;
constexpr uint8_t LOOKED_TIME = 2;
constexpr uint8_t LOOKED_SECONDS = 4;
void pc_note_look(uint8_t what);

// Lines send what they hold; the screen is shown if changed (before a wait,
// before another program takes the terminal, and at program end).
void pc_refresh_now();

// SIGHUP, SIGTERM, a line's hang-up: at the next service point the program
// ends as on a lost carrier (exit handler, exit code 0). Async-signal-safe.
void pc_request_terminate();
// SIGWINCH and the like: draw the whole screen again at the next chance.
// Async-signal-safe.
void pc_request_redraw();

// STI: interrupts on, then a service point where a pending one is taken.
void pc_sti();

// The I/O side of the service: the UARTs behind the COM ports and the 8259.
void io_bind_line(int com, HostLine* line);  // what stands behind COM com (1..4); nullptr: nothing
void io_service_at(uint64_t now_us);         // move line bytes into UARTs, deliver interrupts
bool io_quiet(uint64_t now_us);              // a service point at that time has nothing to do on the I/O side
uint64_t io_next_event_us();                 // earliest UART event due by time alone; UINT64_MAX none
void io_flush_lines();                       // each bound line sends what it holds, as far as it can now
void io_close_lines();                       // hand every bound line back (program end)
void io_reset();                             // power-on state of the UARTs, the 8259 and the CPU's interrupts

// The port accesses in a row, for the idle detection of port polls: a second
// read of the same port with the same answer and nothing in between is a poll
// that found nothing, so the PC may idle.
struct PortNote {
    uint16_t last_read_port = 0;        // the previous port read
    uint8_t last_read_value = 0;        // what it gave
    bool last_access_was_read = false;  // no other port access came between
};
extern PortNote io_port_note;
// Note a port read; true when it is such a second read.
inline bool io_note_read(uint16_t port, uint8_t value) {
    PortNote& n = io_port_note;
    bool same = n.last_access_was_read && n.last_read_port == port && n.last_read_value == value;
    n.last_access_was_read = true;
    n.last_read_port = port;
    n.last_read_value = value;
    return same;
}
// Note a port write.
inline void io_note_write() { io_port_note.last_access_was_read = false; }

// A host service was bound (the clock, the display): every timed chore is due
// at the next service point; with the display, the screen is drawn whole.
void machine_clock_bound();
void machine_display_bound();
// Power-on: no chore done yet, no request, nothing shown.
void machine_reset();
