// The local ANSI renderer: draws on the local screen what the caller is sent.
#include "door/console/ansi.h"

// Draw every byte of text through the renderer.
void ansi_render(const ShortString& text) {
    (void)text;
}

// Feed one byte to the renderer.
void ansi_render_char(uint8_t b) {
    (void)b;
}

// Take the leading number off text into n; return the rest.
ShortString ansi_take_number(const ShortString& text, int16_t& n) {
    n = 0;
    return text;
}

// Empty accumulator, saved position 1,1.
void ansi_reset() {
}
