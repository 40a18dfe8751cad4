// Time of day (DOS service 2Ch) and the BIOS timer tick count, from one clock.
#pragma once
#include <cstdint>

struct TimeOfDay {
    uint16_t hour;        // 0..23
    uint16_t minute;      // 0..59
    uint16_t second;      // 0..59
    uint16_t hundredths;  // 0..99
};

// The current time of day.
void dos_get_time(TimeOfDay& t);

// The current time of day in whole seconds (hundredths read as 0), for a
// program that looks at nothing finer. The PC's idle waits then need not end
// before the second changes.
void dos_get_time_seconds(TimeOfDay& t);

// The 16-bit BIOS tick count at 0040:006Ch, about 18.2 ticks a second, wrapping.
// Reading it is a point where a pending interrupt may be taken.
uint16_t bios_tick_count();
