// The door console: output to the local screen and the caller, key input from
// both sides under the limits, line input, the sysop key table.
#pragma once
#include <cstdint>
#include "platform/words/pstring.h"

void con_write(const ShortString& s);
inline void con_write(const char* cstr) { con_write(ss_make(cstr)); }
void con_writeln(const ShortString& s);
inline void con_writeln(const char* cstr) { con_writeln(ss_make(cstr)); }
void con_set_color(int16_t fg, int16_t bg);
uint8_t con_fg();
uint8_t con_bg();
void con_clear();
void con_goto(int16_t col, int16_t row);
ShortString ansi_attr_code(uint16_t attr);
uint8_t local_key();
uint8_t con_get_key();
ShortString con_read_line();
// Echo the erase of the character left of the cursor on both sides (Backspace).
void con_echo_erase();

// The limits of a wait in which no key comes: the idle periods, counted from
// the wait's start, and the time limit. Each poll redraws the status lines at
// every idle period and ends the door with the limit's message at the third,
// or when the time is used up. The key wait and the send path's XOFF wait
// keep one each.
struct LimitWatch {
    int32_t reference;  // seconds of the day the current idle period began
    int16_t strikes;    // idle periods so far
};
void limit_watch_start(LimitWatch& watch);
void limit_watch_poll(LimitWatch& watch);
