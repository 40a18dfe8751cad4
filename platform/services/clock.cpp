// The BIOS timer tick count at 0040:006Ch, from the emulated clock.
#include "platform/services/clock.h"

#include "platform/base/base.h"
#include "platform/machine/machine.h"

namespace {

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
