// Text video memory of the emulated PC: 80x25 cells of (character, attribute),
// the video mode, and the cursor as the BIOS data area holds it.
#pragma once
#include <cstdint>

constexpr uint16_t VIDEO_SEG_COLOR = 0xB800;  // colour text modes
constexpr uint16_t VIDEO_SEG_MONO = 0xB000;   // monochrome text mode 7
constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_BYTES = SCREEN_COLS * SCREEN_ROWS * 2;  // 4000
constexpr int SCREEN_ROW_BYTES = SCREEN_COLS * 2;            // 160

// The 4000 bytes of video memory at a segment. The segment of the current video
// mode is what the display shows; the other one is memory nobody looks at.
uint8_t* pc_video_memory(uint16_t segment);

// BIOS video service INT 10h: function 03h reads the cursor shape of page 0
// (start line << 8 | end line); function 01h sets it. 2000h hides the cursor.
uint16_t bios_get_cursor_shape();
void bios_set_cursor_shape(uint16_t shape);

// Inside the emulated PC (the door uses the functions above):

// The cursor of page 0 as the BIOS data area holds it: position as a 0-based
// screen column and row (the console keeps it there), and shape.
struct BiosCursor {
    int col;
    int row;
    uint16_t shape;
};
extern BiosCursor bios_cursor;

uint8_t* pc_active_video();            // video memory of the current mode
uint8_t pc_video_mode();               // the current video mode (3 or 7 after crt_init)
void pc_set_video_mode(uint8_t mode);  // 3 colour or 7 monochrome, as found at start
void bios_reset_cursor_shape();        // the start shape of the current mode
void video_reset();                    // blank screens, mode 3, cursor home with the colour shape
