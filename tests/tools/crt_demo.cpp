// crt_demo [wait SECONDS]: a small program on the emulated PC that draws
// coloured text and every code page 437 glyph, then shows the code of each key
// pressed until "q" (or, with wait, waits that long for one key, polling the
// keyboard and the tick count as the door does, then ends).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/run/host.h"
#include "platform/devices/video.h"

namespace {

struct DemoState {
    int wait_seconds;  // 0: show keys until q; else wait this long for one key
};
DemoState g_demo;

// Write a C string at a screen position in an attribute.
void put_text(int col, int row, uint8_t attr, const char* text) {
    crt_goto_xy(col, row);
    crt_set_text_attr(attr);
    crt_write(text, std::strlen(text));
}

// Every byte 0-255 as its glyph, in 8 rows of 32, written into video memory.
void draw_glyphs(int top) {
    uint8_t* vm = pc_video_memory(crt_video_mode() == 7 ? VIDEO_SEG_MONO : VIDEO_SEG_COLOR);
    for (int b = 0; b < 256; ++b) {
        int row = top - 1 + b / 32;
        int col = 1 + (b % 32) * 2;
        vm[(row * SCREEN_COLS + col) * 2] = static_cast<uint8_t>(b);
        vm[(row * SCREEN_COLS + col) * 2 + 1] = 0x07;
    }
}

// The colour samples: 16 foregrounds on black, 8 backgrounds, and blink.
void draw_colours(int row) {
    for (int fg = 0; fg < 16; ++fg) {
        char s[4];
        std::snprintf(s, sizeof s, "F%X", fg);
        put_text(1 + fg * 3, row, static_cast<uint8_t>(fg), s);
    }
    for (int bg = 0; bg < 8; ++bg) {
        char s[4];
        std::snprintf(s, sizeof s, "B%d", bg);
        put_text(1 + bg * 3, row + 1, static_cast<uint8_t>(bg << 4 | 0x0F), s);
    }
    put_text(30, row + 1, 0x8E, "Blink");
}

// Show one key's codes on the key line.
void show_key(uint8_t code, uint8_t scan, bool extended) {
    char s[40];
    if (extended) std::snprintf(s, sizeof s, "Key 0,%u   ", scan);
    else std::snprintf(s, sizeof s, "Key %u     ", code);
    put_text(1, 17, 0x0A, s);
}

// Read one key and show it; false when it was q.
bool take_key() {
    uint8_t c = crt_read_key();
    if (c == 0) {
        show_key(0, crt_read_key(), true);
        return true;
    }
    show_key(c, 0, false);
    return c != 'q';
}

// The demo itself.
void demo() {
    crt_init();
    crt_set_text_attr(0x07);
    crt_clr_scr();
    put_text(1, 1, 0x1E, " Peerscope crt demo ");
    put_text(22, 1, 0x0C, "\x03 hearts \x03");
    draw_glyphs(3);
    draw_colours(12);
    if (g_demo.wait_seconds > 0) {
        put_text(1, 15, 0x07, "Waiting for a key");
        // Wait as the door does: a busy poll of the keyboard and the tick count.
        uint32_t ticks = static_cast<uint32_t>(g_demo.wait_seconds * 182 / 10);
        uint16_t start = bios_tick_count();
        while (!crt_key_pressed()) {
            if (static_cast<uint16_t>(bios_tick_count() - start) >= ticks) {
                put_text(1, 16, 0x07, "Timed out");
                return;
            }
        }
        take_key();
        return;
    }
    put_text(1, 15, 0x07, "Press keys; q ends.");
    while (take_key()) {
    }
    put_text(1, 19, 0x0F, "Bye from crt demo");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "wait") == 0) g_demo.wait_seconds = std::atoi(argv[2]);
    int rc = host_start(argc, argv);
    if (rc != 0) return rc;
    rc = pc_run(demo);
    host_stop();
    return rc;
}
