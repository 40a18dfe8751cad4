// The BIOS timer tick count of the emulated PC.
#pragma once
#include <cstdint>

// The 16-bit BIOS tick count at 0040:006Ch, about 18.2 ticks a second, wrapping.
// Reading it is a point where a pending interrupt may be taken.
uint16_t bios_tick_count();

// Power-on: no tick read yet (inside the emulated PC).
void clock_reset();
