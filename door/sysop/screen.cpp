// Screen copies and replay (to be written).
#include "door/sysop/screen.h"

uint16_t screen_offset(int16_t col, int16_t row) { return static_cast<uint16_t>((row - 1) * 160 + (col - 1) * 2); }
void screen_save(int16_t, int16_t, int16_t, int16_t, uint8_t*, size_t) {}
void screen_restore(int16_t, int16_t, int16_t, int16_t, const uint8_t*, size_t) {}
void screen_replay(const uint8_t*, int16_t, int16_t, int16_t, int16_t) {}
