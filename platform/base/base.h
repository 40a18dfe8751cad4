// The base of the emulated PC: what every part of it stands on. The emulated
// time base, the calm and its wake-up, the activity count of the idle wait,
// the host services bound, the test doubles' hooks, and the timer's tick
// arithmetic. The devices report here; nothing here calls anything above.
//
// The words used across the PC's files (look, burst, wake count, calm, stir,
// short way, plain, ...) are in the glossary of docs/design.md.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "platform/words/backend.h"

// Observers and sources the test doubles install; nullptr fields: the host's own.
struct PcHooks {
    void (*std_out)(const char* s, size_t n);  // every byte std_write is given
    void (*cursor_shape)(uint16_t shape);      // every shape set through INT 10h
    const char* (*get_env)(const char* name);  // environment lookup; nullptr when unset
};

// The lines whose wake counts the calm watches: at most one per COM port.
constexpr int CALM_LINES = 4;

struct PcBase {
    // The calm.
    std::atomic<bool> calm{false};
    uint64_t calm_until_us = 0;                                 // host time the calm ends at the latest
    int lines = 0;                                              // wake counts watched
    const std::atomic<uint32_t>* wake_counts[CALM_LINES] = {};  // the watched counts
    uint32_t seen[CALM_LINES] = {};                             // where each stood when last looked at
    uint64_t now_us = 0;                                        // emulated time of the last service point
    // The time base.
    uint64_t host_us = 0;       // the clock's last reading
    int looks_left = 0;         // looks that reading still answers
    int looks_per_reading = 0;  // looks a reading answers after itself
    uint64_t bind_host_us = 0;  // host time of the clock's binding
    uint64_t start_tod_us = 0;  // time of day at the binding
    double rate = 1.0;          // emulated time per host time
    bool real_rate = true;      // rate is 1: emulated time is host time
    // The idle wait's count.
    std::atomic<int> empty_polls{0};  // polls in a row that found nothing
    // The host services bound.
    HostClock* clock = nullptr;         // host time; nullptr until bound
    HostDisplay* display = nullptr;     // sysop's screen; nullptr when headless
    HostProcess* process = nullptr;     // standard error and programs run; nullptr: none
    HostVirtualFiles* files = nullptr;  // files the host makes; nullptr: none
    PcHooks hooks{};                    // observers of the test doubles
};
extern PcBase pc_base;

// Something a service point acts on changed: the next one looks again.
// Async-signal-safe.
inline void pc_stir() { pc_base.calm.store(false, std::memory_order_relaxed); }
inline bool pc_is_calm() { return pc_base.calm.load(std::memory_order_relaxed); }

// Whether the watched wake counts stand where they stood when last looked at.
inline bool pc_lines_quiet() {
    for (int i = 0; i < pc_base.lines; i++)
        if (pc_base.wake_counts[i]->load(std::memory_order_acquire) != pc_base.seen[i]) return false;
    return true;
}

// The calm holds at host time host_us: calm, before its end, no wake.
inline bool pc_calm_at(uint64_t host_us) { return pc_is_calm() && host_us < pc_base.calm_until_us && pc_lines_quiet(); }

// Emulated microseconds at a host time.
inline uint64_t pc_emulated_at(uint64_t host_us) {
    uint64_t since = host_us - pc_base.bind_host_us;
    return pc_base.real_rate ? since : static_cast<uint64_t>(static_cast<double>(since) * pc_base.rate);
}
// The host time at an emulated time (UINT64_MAX stays UINT64_MAX).
uint64_t pc_host_at(uint64_t emu_us);

// A look at host time now, 0 without a clock: answered from the last reading
// while the burst lasts, else read.
uint64_t pc_host_look();
// The burst ends: the next look reads the clock.
inline void pc_end_burst() { pc_base.looks_left = 0; }

// Emulated time in microseconds since the clock was bound (runs at the clock
// rate). The UARTs' character times, the tick count and the time of day use
// it. A look answered from the last reading is inline; pc_time_read reads.
uint64_t pc_time_read();
inline uint64_t pc_time_us() {
    if (pc_base.looks_left <= 0) return pc_time_read();
    --pc_base.looks_left;
    return pc_emulated_at(pc_base.host_us);
}

// The time of day, microseconds since midnight; and the same at an emulated time.
uint64_t pc_tod_us();
uint64_t pc_tod_at(uint64_t emu_us);
// Timer ticks since midnight (not cut to 16 bits), and the emulated time from a
// time of day to the next tick.
uint64_t clock_ticks_of_day(uint64_t tod_us);
uint64_t clock_us_to_next_tick(uint64_t tod_us);

// Something happened (a key, a line byte, an interrupt): the next empty poll
// starts a new count.
inline void pc_note_activity() { pc_base.empty_polls.store(0, std::memory_order_relaxed); }

// The bound services, nullptr when none.
inline HostClock* pc_clock() { return pc_base.clock; }
inline HostDisplay* pc_display() { return pc_base.display; }
inline HostProcess* pc_process() { return pc_base.process; }
inline HostVirtualFiles* pc_virtual_files() { return pc_base.files; }
inline const PcHooks& pc_hooks() { return pc_base.hooks; }

// Power-on: nothing bound, no hooks, the time base at zero, not calm.
void base_reset();
