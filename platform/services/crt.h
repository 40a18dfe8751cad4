// The text console: windowed 80x25 text output with a current attribute,
// key input with extended keys, pauses, the break key, standard I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/words/pstring.h"

// Program start: the window is the whole screen, the current attribute is the
// one on the screen at the cursor, and a video mode other than 0-3 or 7 is
// switched to 3. Ctrl-Break ends the program from here on.
void crt_init();

// 7 monochrome text, 3 colour text.
uint8_t crt_video_mode();

// Whether direct screen access waits for the display's retrace.
void crt_set_check_snow(bool on);
bool crt_check_snow();

// The window, in 1-based screen columns and rows; the cursor goes to its top left.
// A rectangle that does not fit the screen or is inside out is ignored.
void crt_window(int left, int top, int right, int bottom);

// The window's bottom row, as a 1-based screen row.
int crt_window_bottom();

// The current text attribute: every character written and every cleared cell takes it.
uint8_t crt_text_attr();
void crt_set_text_attr(uint8_t attr);

// Write one byte at the cursor by the console's byte rules: BEL beeps, BS moves
// left (not past the window's edge, erasing nothing), LF moves down (scrolling
// the window at its bottom row), CR to the left edge, anything else is drawn as
// its code page 437 glyph and the cursor advances, wrapping to the next row.
void crt_write_char(uint8_t b);
void crt_write(const char* s, size_t n);
inline void crt_write(const ShortString& s) { crt_write(s.s, s.len); }

// Blanks in the current attribute over the window; cursor to its top left.
void crt_clr_scr();
// Blanks from the cursor to the window's right edge; the cursor stays.
void crt_clr_eol();

// Window-relative cursor position, 1-based. Each value of go-to is taken as
// 8 bits; a target outside the window is ignored and the cursor stays.
void crt_goto_xy(int x, int y);
int crt_where_x();
int crt_where_y();

// True when a local key is waiting; never waits.
bool crt_key_pressed();
// Waits for a key. An ordinary key gives its code; an extended key gives 0 and
// its scan code at the next read.
uint8_t crt_read_key();
// True when the extended key with this scan code waits in the keyboard
// buffer, first in line or behind other keys; nothing is taken. Never waits.
bool crt_extended_key_waiting(uint8_t scan);

// Waits ms milliseconds of emulated time.
void crt_delay(unsigned ms);

// Standard output: the same byte rules as crt_write_char. Without a display the
// text is also copied to standard error, so a BBS's log catches it.
void std_write(const char* s, size_t n);
inline void std_write(const ShortString& s) { std_write(s.s, s.len); }
inline void std_write(const char* cstr) { std_write(cstr, std::strlen(cstr)); }

// Standard line input on the local keyboard: echoes codes 32 and up, Backspace
// erases the last character, Esc the whole line, Enter ends it (echoed as CR LF);
// at most 126 characters.
void std_read_line(ShortString& out);

// Inside the emulated PC:
void crt_cursor(int& col, int& row);  // cursor, 1-based screen column and row
bool crt_reading_key();               // crt_read_key is waiting for a key
void crt_reset();                     // whole-screen window, attribute 07h
