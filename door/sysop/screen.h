// Copies of the local text screen, and replaying a saved screen on both sides.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/devices/video.h"

uint16_t screen_offset(int16_t col, int16_t row);
// Copy a rectangle (1-based, inclusive) between video memory and buf, which holds
// buf_size bytes. Whatever lies outside the screen or the buffer is not copied.
void screen_save(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buf, size_t buf_size);
void screen_restore(int16_t left, int16_t top, int16_t right, int16_t bottom, const uint8_t* buf, size_t buf_size);
// Redraw rows 1-23 of a whole-screen buffer (4000 bytes) on both sides.
void screen_replay(const uint8_t* buf, int16_t col, int16_t row, int16_t fg, int16_t bg);

// What a sysop action keeps of the door's screen while it runs: the cursor,
// the colours in force and every cell.
struct SavedScreen {
    int16_t col;                  // cursor column, window-relative
    int16_t row;                  // cursor row, window-relative
    int16_t fg;                   // foreground in force
    int16_t bg;                   // background in force
    uint8_t cells[SCREEN_BYTES];  // the whole 80x25 screen
};

// Remember the cursor, the colours and the whole screen.
void screen_remember(SavedScreen& saved);
// Replay a remembered screen on both sides and put the cursor back.
inline void screen_bring_back(const SavedScreen& saved) {
    screen_replay(saved.cells, saved.col, saved.row, saved.fg, saved.bg);
}
