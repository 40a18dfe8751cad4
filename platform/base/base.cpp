// The base of the emulated PC: the time base read from the bound clock, the
// time of day, and the timer's tick arithmetic.
#include "platform/base/base.h"

namespace {

constexpr uint64_t US_PER_DAY = 86400ULL * 1000000ULL;
constexpr uint64_t PIT_HZ = 1193180;     // timer input clock
constexpr uint64_t PIT_DIVISOR = 65536;  // one tick per full count

}  // namespace

PcBase pc_base;

// The host time at an emulated time (UINT64_MAX stays UINT64_MAX).
uint64_t pc_host_at(uint64_t emu_us) {
    if (emu_us == UINT64_MAX) return UINT64_MAX;
    if (pc_base.real_rate) return pc_base.bind_host_us + emu_us;
    double host = static_cast<double>(emu_us) / pc_base.rate;
    if (host >= 1.8e19) return UINT64_MAX;
    return pc_base.bind_host_us + static_cast<uint64_t>(host);
}

// A look at host time now, 0 without a clock: a clock that is dear to read is
// read at every few looks only (see HostClock::cached_looks).
uint64_t pc_host_look() {
    if (pc_base.looks_left > 0) {
        --pc_base.looks_left;
        return pc_base.host_us;
    }
    if (!pc_base.clock) return 0;
    pc_base.host_us = pc_base.clock->now_us();
    pc_base.looks_left = pc_base.looks_per_reading;
    return pc_base.host_us;
}

// Emulated microseconds since the clock was bound, read from the clock (or
// answered from the last reading, as every look may be).
uint64_t pc_time_read() {
    if (!pc_base.clock) return 0;
    return pc_emulated_at(pc_host_look());
}

// The time of day: the start time plus emulated time, wrapping at midnight.
uint64_t pc_tod_us() { return pc_tod_at(pc_time_us()); }

// The time of day at an emulated time.
uint64_t pc_tod_at(uint64_t emu_us) {
    uint64_t tod = pc_base.start_tod_us + emu_us;
    return tod < US_PER_DAY ? tod : tod % US_PER_DAY;
}

// Ticks since midnight for a time of day in microseconds (not cut to 16 bits).
uint64_t clock_ticks_of_day(uint64_t tod_us) { return tod_us * PIT_HZ / (PIT_DIVISOR * 1000000ULL); }

// Emulated microseconds from a time of day to the next tick.
uint64_t clock_us_to_next_tick(uint64_t tod_us) {
    uint64_t next = clock_ticks_of_day(tod_us) + 1;
    uint64_t at = (next * PIT_DIVISOR * 1000000ULL + PIT_HZ - 1) / PIT_HZ;
    if (at >= US_PER_DAY) at = US_PER_DAY;
    return at > tod_us ? at - tod_us : 1;
}

// Power-on: nothing bound, no hooks, the time base at zero, not calm.
void base_reset() {
    pc_base.clock = nullptr;
    pc_base.display = nullptr;
    pc_base.process = nullptr;
    pc_base.files = nullptr;
    pc_base.hooks = PcHooks{};
    pc_base.bind_host_us = 0;
    pc_base.host_us = 0;
    pc_base.looks_per_reading = 0;
    pc_base.looks_left = 0;
    pc_base.start_tod_us = 0;
    pc_base.rate = 1.0;
    pc_base.real_rate = true;
    pc_base.empty_polls.store(0);
    pc_stir();
}
