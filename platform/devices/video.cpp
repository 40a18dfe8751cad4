// Text video memory of the emulated PC: one 80x25 buffer for the colour
// adapter (B800h) and one for the monochrome adapter (B000h), the mode, and
// the cursor as the BIOS keeps it.
#include "platform/devices/video.h"

#include "platform/base/base.h"

namespace {

constexpr uint16_t SHAPE_COLOR = 0x0607;  // underline cursor of the colour adapter
constexpr uint16_t SHAPE_MONO = 0x0B0C;   // underline cursor of the monochrome adapter

struct VideoState {
    uint8_t color[SCREEN_BYTES];  // cells at B800h
    uint8_t mono[SCREEN_BYTES];   // cells at B000h
    uint8_t mode;                 // current BIOS video mode
};

// Fill a buffer with blanks in light grey on black.
constexpr void blank(uint8_t* cells) {
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        cells[i] = ' ';
        cells[i + 1] = 0x07;
    }
}

// The state at power-on, built at compile time so it holds before any code runs.
constexpr VideoState power_on() {
    VideoState v{};
    blank(v.color);
    blank(v.mono);
    v.mode = 3;
    return v;
}

constinit VideoState video = power_on();

}  // namespace

constinit BiosCursor bios_cursor = {0, 0, SHAPE_COLOR};

// The 4000 bytes at B800h or B000h; nullptr for any other segment.
uint8_t* pc_video_memory(uint16_t segment) {
    if (segment == VIDEO_SEG_COLOR) return video.color;
    if (segment == VIDEO_SEG_MONO) return video.mono;
    return nullptr;
}

// The buffer the display shows: B000h in mode 7, B800h otherwise.
uint8_t* pc_active_video() { return video.mode == 7 ? video.mono : video.color; }

// The current BIOS video mode.
uint8_t pc_video_mode() { return video.mode; }

// The mode the host found the display in; crt_init later fixes unusable ones.
void pc_set_video_mode(uint8_t mode) {
    video.mode = mode;
    bios_reset_cursor_shape();
}

// INT 10h function 03h: the cursor shape.
uint16_t bios_get_cursor_shape() { return bios_cursor.shape; }

// INT 10h function 01h: set the cursor shape (2000h hides it).
void bios_set_cursor_shape(uint16_t shape) {
    bios_cursor.shape = shape;
    if (pc_hooks().cursor_shape) pc_hooks().cursor_shape(shape);
}

// The cursor shape a mode starts with.
void bios_reset_cursor_shape() { bios_cursor.shape = video.mode == 7 ? SHAPE_MONO : SHAPE_COLOR; }

// Power-on: both screens blank, colour text mode, the cursor home.
void video_reset() {
    video = power_on();
    bios_cursor = BiosCursor{0, 0, SHAPE_COLOR};
}
