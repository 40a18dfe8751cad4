// The door console: output to the local screen and the caller, key input from
// both sides under the limits, line input, the sysop key table.
#include "door/console/console.h"

// Write s to the local screen and the caller.
void con_write(const ShortString& s) {
    (void)s;
}

// Write s and CR LF.
void con_writeln(const ShortString& s) {
    (void)s;
}

// Set the text colour on both sides.
void con_set_color(int16_t fg, int16_t bg) {
    (void)fg;
    (void)bg;
}

// Foreground colour of the current attribute.
uint8_t con_fg() {
    return 0;
}

// Background colour of the current attribute.
uint8_t con_bg() {
    return 0;
}

// Clear the screen on both sides.
void con_clear() {
}

// Move the cursor on both sides.
void con_goto(int16_t col, int16_t row) {
    (void)col;
    (void)row;
}

// The SGR sequence for an attribute.
ShortString ansi_attr_code(uint16_t attr) {
    (void)attr;
    return ShortString{};
}

// Read and act on one local key.
uint8_t local_key() {
    return 0;
}

// Wait for a key from either side.
uint8_t con_get_key() {
    return 0;
}

// Read a line from either side.
ShortString con_read_line() {
    return ShortString{};
}
