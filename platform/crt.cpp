// The text console.
#include "platform/crt.h"

// Keeps no console state: output and settings are dropped, and queries give constants, so a cursor
// move never shows in crt_where_x.
void crt_init() {}
uint8_t crt_video_mode() { return 3; }
void crt_set_check_snow(bool) {}
bool crt_check_snow() { return false; }
void crt_window(int, int, int, int) {}
uint8_t crt_text_attr() { return 7; }
void crt_set_text_attr(uint8_t) {}
void crt_write_char(uint8_t) {}
void crt_write(const char*, size_t) {}
void crt_clr_scr() {}
void crt_clr_eol() {}
void crt_goto_xy(int, int) {}
int crt_where_x() { return 1; }
int crt_where_y() { return 1; }
bool crt_key_pressed() { return false; }
// Returns 13 (carriage return) without waiting, even while crt_key_pressed says false.
uint8_t crt_read_key() { return 13; }
void crt_delay(unsigned) {}
void std_write(const char*, size_t) {}
// Only the length is cleared; the old bytes stay in out.
void std_read_line(ShortString& out) { out.len = 0; }
