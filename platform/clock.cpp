// Time of day (DOS service 2Ch) and the BIOS timer tick count, both from the
// emulated clock.
#include "platform/clock.h"

#include "platform/machine.h"

namespace {

constexpr uint64_t US_PER_DAY = 86400ULL * 1000000ULL;
constexpr uint64_t PIT_HZ = 1193180;     // timer input clock
constexpr uint64_t PIT_DIVISOR = 65536;  // one tick per full count

struct ClockState {
    bool read_once = false;   // a tick count was read before
    uint16_t last_tick = 0;   // the tick count of the last read
    uint64_t tick_from = 0;   // emulated time that count began at
    uint64_t tick_until = 0;  // emulated time the next count begins
};

ClockState clk;

// The tick count at emulated time emu: the last one while it lasts (a loop
// watching the ticks reads it thousands of times within one).
uint16_t tick_at(uint64_t emu) {
    if (clk.read_once && emu >= clk.tick_from && emu < clk.tick_until) return clk.last_tick;
    uint64_t tod = pc_tod_at(emu);
    clk.tick_from = emu;
    clk.tick_until = emu + clock_us_to_next_tick(tod);
    return static_cast<uint16_t>(clock_ticks_of_day(tod) & 0xFFFF);
}

}  // namespace

// Ticks since midnight for a time of day in microseconds (not cut to 16 bits).
uint64_t clock_ticks_of_day(uint64_t tod_us) { return tod_us * PIT_HZ / (PIT_DIVISOR * 1000000ULL); }

// Emulated microseconds from a time of day to the next tick.
uint64_t clock_us_to_next_tick(uint64_t tod_us) {
    uint64_t next = clock_ticks_of_day(tod_us) + 1;
    uint64_t at = (next * PIT_DIVISOR * 1000000ULL + PIT_HZ - 1) / PIT_HZ;
    if (at >= US_PER_DAY) at = US_PER_DAY;
    return at > tod_us ? at - tod_us : 1;
}

// The time of day at tod_us into t.
static void time_of_day(uint64_t tod, TimeOfDay& t) {
    uint64_t centi = tod / 10000;
    t.hundredths = static_cast<uint16_t>(centi % 100);
    uint64_t secs = centi / 100;
    t.second = static_cast<uint16_t>(secs % 60);
    t.minute = static_cast<uint16_t>(secs / 60 % 60);
    t.hour = static_cast<uint16_t>(secs / 3600);
}

// The current time of day; a service point like every look at the clock.
void dos_get_time(TimeOfDay& t) {
    pc_service_point();
    pc_note_look(LOOKED_TIME);
    time_of_day(pc_tod_us(), t);
}

// The current time of day without its hundredths; a service point too.
void dos_get_time_seconds(TimeOfDay& t) {
    pc_service_point();
    pc_note_look(LOOKED_SECONDS);
    time_of_day(pc_tod_us(), t);
    t.hundredths = 0;
}

// The low 16 bits of the ticks since midnight. A read that finds the same count
// as the last one is an empty poll, so a loop watching the ticks gives the host
// processor back.
uint16_t bios_tick_count() {
    pc_service_point();
    pc_note_look(LOOKED_TICKS);
    uint16_t tick = tick_at(pc_time_us());
    if (clk.read_once && tick == clk.last_tick && pc_idle_until(UINT64_MAX))
        tick = tick_at(pc_time_us());  // what the wait led to
    clk.read_once = true;
    clk.last_tick = tick;
    return tick;
}

// No tick read yet.
void clock_reset() { clk = ClockState{}; }
