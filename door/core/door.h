// Door lifecycle: start-up, configuration, local logon, clock, status lines, exit.
#pragma once
#include <cstdint>
#include "door/core/door_state.h"
#include "platform/words/pstring.h"

void door_start();
void door_exit();
[[noreturn]] void door_halt(uint16_t code);
void read_door_config();
void local_logon();
int16_t minutes_on();
// Seconds since midnight of the time of day now; hundredths are ignored.
int32_t seconds_of_day();
// Seconds from a reference taken with seconds_of_day to now; one midnight
// between them is accounted for.
int32_t seconds_since(int32_t reference);
int16_t minutes_left();
void draw_status(bool clear);
void cursor_hide();
void cursor_restore();

// A copy with a-z turned into A-Z; every other byte unchanged.
ShortString upper_copy(const ShortString& s);

// Start-up error: two BEL bytes, the message (which begins with the byte 0xFE)
// and CR LF on the local standard output, then door_halt(0).
[[noreturn]] void door_startup_error(const ShortString& message);

// Module numbers for the code location of the run-time error report
// ("Runtime error NNN at MMMM:LLLL.": module, source line).
constexpr uint16_t RT_MODULE_CORE = 0x0001;
constexpr uint16_t RT_MODULE_LOGON = 0x0002;
constexpr uint16_t RT_MODULE_SEARCH = 0x0003;
constexpr uint16_t RT_MODULE_SHELL = 0x0004;
