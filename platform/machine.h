// Inside the emulated PC: what its own services share with each other.
// The door never includes this.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "platform/backend.h"
#include "platform/uart.h"

// The program ends: thrown by dos_halt and dos_run_error after the exit handler
// ran, caught by pc_run (and by fake::run in tests).
struct ProgramExit {
    int code;
};

// The bound display, or nullptr when headless.
HostDisplay* pc_display();
// The bound process, or nullptr.
HostProcess* pc_process();

// The I/O side of the PC (ports, UARTs, 8259, vectors; platform/pcports.cpp
// and platform/uart.cpp), driven from the service points:
void io_bind_line(int com, HostLine* line);  // what stands behind COM com
void io_service();                           // move line bytes into UARTs, deliver interrupts
void io_service_at(uint64_t now_us);         // the same at an emulated time already read
void io_reset();                             // power-on state of ports, 8259 and vectors
void io_close_lines();                       // hand every bound line back (program end)
bool io_quiet(uint64_t now_us);              // a service point at that time has nothing to do on the I/O side
uint64_t io_next_event_us();                 // earliest UART event due by time alone; UINT64_MAX none
void io_flush_lines();                       // each bound line sends what it holds, as far as it can now

// What the service points' shortest way looks at, kept by platform/machine.cpp.
// The PC is calm when a service point found nothing to do, and nothing a
// service point acts on has changed since: every change to a UART or the 8259,
// a break and a terminate request end it (pc_stir). While it is calm, a
// service point whose look at the time is answered from the last reading,
// before the calm deadline, with no news from the lines, has nothing to do.
struct PcCalm {
    std::atomic<bool> calm{false};
    uint64_t until_us = 0;      // host time the calm ends at the latest
    uint64_t host_us = 0;       // the clock's last reading
    int cached_left = 0;        // looks that reading still answers
    uint64_t bind_host_us = 0;  // host time of the clock's binding
    double rate = 1.0;          // emulated time per host time
    bool real_rate = true;      // rate is 1: emulated time is host time
    std::atomic<int> empty_polls{0};  // polls in a row that found nothing
};
extern PcCalm pc_quiet;

// Emulated microseconds at a host time.
inline uint64_t pc_emulated_at(uint64_t host_us) {
    uint64_t since = host_us - pc_quiet.bind_host_us;
    return pc_quiet.real_rate ? since : static_cast<uint64_t>(static_cast<double>(since) * pc_quiet.rate);
}

// Emulated time in microseconds since the clock was bound (runs at the clock
// rate). The UARTs' character times, the tick count and the time of day use
// it. A look answered from the last reading is inline; pc_time_read reads.
uint64_t pc_time_read();
inline uint64_t pc_time_us() {
    if (pc_quiet.cached_left <= 0) return pc_time_read();
    --pc_quiet.cached_left;
    return pc_emulated_at(pc_quiet.host_us);
}

// An empty poll: counted inline; after IDLE_POLLS in a row, pc_idle_wait
// shows the screen and blocks on the host clock until input, the next tick or
// the deadline (emulated time), whichever comes first. True when it waited.
constexpr int IDLE_POLLS = 32;
bool pc_idle_wait(uint64_t deadline_us);
inline bool pc_idle_until(uint64_t deadline_us) {
    int polls = pc_quiet.empty_polls.load(std::memory_order_relaxed);
    if (polls < IDLE_POLLS) {
        // Only the main line counts; a thread that notes activity meanwhile
        // also wakes the wait this count may lead to.
        pc_quiet.empty_polls.store(polls + 1, std::memory_order_relaxed);
        return false;
    }
    return pc_idle_wait(deadline_us);
}

// Something a service point acts on changed: the next one looks again.
// Async-signal-safe.
inline void pc_stir() { pc_quiet.calm.store(false, std::memory_order_relaxed); }
inline bool pc_is_calm() { return pc_quiet.calm.load(std::memory_order_relaxed); }

// The shortest way of a service point: the PC calm, the look at the time
// answered from the last reading and before the calm deadline, no news from
// the lines. True when it was taken (the look counted, the UARTs' time noted).
inline bool pc_service_short() {
    if (!(pc_is_calm() && pc_quiet.cached_left > 0 && pc_quiet.host_us < pc_quiet.until_us && uart_lines_quiet()))
        return false;
    --pc_quiet.cached_left;
    uart_calm.now_us = pc_emulated_at(pc_quiet.host_us);
    return true;
}

// A service point from the PC's own port accesses, tick reads and key tests:
// the shortest way inline, else pc_service.
inline void pc_service_point() {
    if (!pc_service_short()) pc_service();
}

// Set-up by the host before the program runs (platform/linux/host.cpp, and the
// test doubles):
void pc_set_args(int argc, char** argv);          // the command line, argv[0] the program
void pc_set_video_mode(uint8_t mode);             // 3 colour or 7 monochrome, as found at start
void dos_map_drive(char letter, const char* host_dir);  // what a DOS drive letter stands for
// The DOS current directory for a host directory: on C: whenever C: holds it,
// else on the drive with the longest root that does; false when no mapped
// drive holds it (the current directory is then the root of C:).
bool dos_set_cwd_from_host(const char* host_dir);

// Shared between the PC's own services (platform/*.cpp), and read by the test
// doubles:
HostClock* pc_clock();                        // the bound clock, nullptr before binding
void pc_refresh_now();                        // lines send what they hold; the screen is shown if changed
void pc_note_activity();                      // a key or a byte moved: the idle count starts over
void pc_service_lines();                      // a service point of the lines alone, for long work off the screen
// What the program looked at since its last idle wait, which decides when the
// next wait must end at the latest: the tick count or the time of day with its
// hundredths at the next tick, the time of day in whole seconds only at the
// next second.
constexpr uint8_t LOOKED_TICKS = 1;
constexpr uint8_t LOOKED_TIME = 2;
constexpr uint8_t LOOKED_SECONDS = 4;
void pc_note_look(uint8_t what);
uint8_t* pc_active_video();                   // video memory of the current mode
uint8_t pc_video_mode();                      // the current video mode (3 or 7 after crt_init)
uint64_t pc_tod_us();                         // time of day, microseconds since midnight
uint64_t pc_tod_at(uint64_t emu_us);          // the same at an emulated time
void bios_reset_cursor_shape();               // the start shape of the current mode
void video_reset();                           // blank screens, mode 3
void crt_reset();                             // whole-screen window, attribute 07h, cursor home
void crt_cursor(int& col, int& row);          // cursor, 1-based screen column and row
bool crt_reading_key();                       // crt_read_key is waiting for a key
void kbd_reset();                             // empty buffer, no break
bool kbd_waiting();                           // a key is in the buffer
bool kbd_take(uint8_t& code, uint8_t& scan);  // take the oldest key; false when empty
bool kbd_take_break();                        // Ctrl-Break was pressed since the last call
bool kbd_break_waiting();                     // the same, without taking it
bool kbd_holds(uint8_t code, uint8_t scan);   // the buffer holds this key anywhere; it stays
void clock_reset();                           // forget the last tick read
uint64_t clock_ticks_of_day(uint64_t tod_us);   // timer ticks since midnight, not cut to 16 bits
uint64_t clock_us_to_next_tick(uint64_t tod_us);  // emulated time until the next tick
void dos_reset();                             // no exit handler, no arguments, cursor shape of mode 3
bool dos_ending();                            // the program is ending (exit handler running or ran)

// Observers and sources the test doubles install; nullptr fields: the host's own.
struct PcHooks {
    void (*std_out)(const char* s, size_t n);  // every byte std_write is given
    void (*cursor_shape)(uint16_t shape);       // every shape set through INT 10h
    const char* (*get_env)(const char* name);   // environment lookup; nullptr when unset
};
void pc_set_hooks(const PcHooks& hooks);
const PcHooks& pc_hooks();
