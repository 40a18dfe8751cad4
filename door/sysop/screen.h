// Copies of the local text screen, and replaying a saved screen on both sides.
#pragma once
#include <cstddef>
#include <cstdint>

uint16_t screen_offset(int16_t col, int16_t row);
// Copy a rectangle (1-based, inclusive) between video memory and buf, which holds
// buf_size bytes. Whatever lies outside the screen or the buffer is not copied.
void screen_save(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buf, size_t buf_size);
void screen_restore(int16_t left, int16_t top, int16_t right, int16_t bottom, const uint8_t* buf, size_t buf_size);
// Redraw rows 1-23 of a whole-screen buffer (4000 bytes) on both sides.
void screen_replay(const uint8_t* buf, int16_t col, int16_t row, int16_t fg, int16_t bg);
