// Copies between the local text screen and buffers, and replaying a saved
// screen through the door console so the caller's screen is rebuilt as well.
#include "door/sysop/screen.h"

#include <cstring>

#include "door/console/console.h"
#include "door/core/door_state.h"
#include "platform/devices/video.h"
#include "platform/services/crt.h"

// Byte offset of a cell in video memory.
uint16_t screen_offset(int16_t col, int16_t row) {
    return static_cast<uint16_t>((row - 1) * SCREEN_ROW_BYTES + (col - 1) * 2);
}

// Copy the rectangle between video memory and buf, in the buffer's layout for
// the rectangle as asked; cells off the screen or past buf_size are skipped, so
// a rectangle partly outside the screen or inside out never reaches past either.
static void screen_copy(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buf, size_t buf_size,
                        bool to_screen) {
    if (left > right || top > bottom) return;
    uint8_t* video = pc_video_memory(door.video_seg);
    long width = static_cast<long>(right) - left + 1;
    for (long row = top; row <= bottom; ++row) {
        if (row < 1 || row > SCREEN_ROWS) continue;
        long first = left < 1 ? 1 : left;
        long last = right > SCREEN_COLS ? SCREEN_COLS : right;
        if (first > last) return;
        long buf_at = ((row - top) * width + (first - left)) * 2;
        if (buf_at < 0 || static_cast<size_t>(buf_at) >= buf_size) return;
        size_t bytes = static_cast<size_t>(last - first + 1) * 2;
        if (bytes > buf_size - static_cast<size_t>(buf_at)) bytes = buf_size - static_cast<size_t>(buf_at);
        uint8_t* cell = video + (row - 1) * SCREEN_ROW_BYTES + (first - 1) * 2;
        if (to_screen) {
            std::memcpy(cell, buf + buf_at, bytes);
        } else {
            std::memcpy(buf + buf_at, cell, bytes);
        }
    }
}

// Copy a rectangle of the screen into buf.
void screen_save(int16_t left, int16_t top, int16_t right, int16_t bottom, uint8_t* buf, size_t buf_size) {
    screen_copy(left, top, right, bottom, buf, buf_size, false);
}

// Copy buf back into a rectangle of the screen.
void screen_restore(int16_t left, int16_t top, int16_t right, int16_t bottom, const uint8_t* buf, size_t buf_size) {
    screen_copy(left, top, right, bottom, const_cast<uint8_t*>(buf), buf_size, true);
}

// Redraw rows 1-23 of a whole-screen buffer on both sides, one colour sequence
// per change of attribute. Row 23 stops after column 78 so the window never
// scrolls; the cursor then stands in column 79 until the final go-to.
void screen_replay(const uint8_t* buf, int16_t col, int16_t row, int16_t fg, int16_t bg) {
    con_set_color(fg, bg);
    con_clear();
    uint8_t last_attr = 0;
    for (int r = 1; r <= 23; ++r) {
        int last_col = r == 23 ? 78 : 80;
        for (int c = 1; c <= last_col; ++c) {
            const uint8_t* cell = buf + (static_cast<ptrdiff_t>(r - 1) * 80 + (c - 1)) * 2;
            if (door.ansi_flag && cell[1] != last_attr) {
                last_attr = cell[1];
                con_write(ansi_attr_code(last_attr));
            }
            con_write(ss_char(static_cast<char>(cell[0])));
        }
    }
    con_set_color(fg, bg);
    con_write(" \b");
    con_goto(col, row);
}

// Remember the cursor, the colours in force and the whole screen.
void screen_remember(SavedScreen& saved) {
    saved.col = static_cast<int16_t>(crt_where_x());
    saved.row = static_cast<int16_t>(crt_where_y());
    saved.fg = con_fg();
    saved.bg = con_bg();
    screen_save(1, 1, 80, 25, saved.cells, sizeof saved.cells);
}
