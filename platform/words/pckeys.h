// The PC keyboard's scan codes (the second byte of an extended key, and the
// high byte of every key in the BIOS keyboard buffer), named once for the key
// decoder, the console, the door's sysop keys and the fake PC.
#pragma once
#include <cstdint>

constexpr uint8_t SCAN_ESC = 1;
constexpr uint8_t SCAN_CTRL_AT = 3;  // Ctrl-@ (and Ctrl-Space): the 2 key's code, as an extended key
constexpr uint8_t SCAN_BACKSPACE = 14;
constexpr uint8_t SCAN_ENTER = 28;
constexpr uint8_t SCAN_ALT_D = 32;  // the D key's code: Alt-D gives 0 and it

// Function keys: F1-F10 in a row, F11 and F12 added later at 133 and 134.
constexpr uint8_t SCAN_F1 = 59;
constexpr uint8_t SCAN_F2 = 60;
constexpr uint8_t SCAN_F3 = 61;
constexpr uint8_t SCAN_F4 = 62;
constexpr uint8_t SCAN_F5 = 63;
constexpr uint8_t SCAN_F6 = 64;
constexpr uint8_t SCAN_F7 = 65;
constexpr uint8_t SCAN_F8 = 66;
constexpr uint8_t SCAN_F9 = 67;
constexpr uint8_t SCAN_F10 = 68;
constexpr uint8_t SCAN_F11 = 133;
constexpr uint8_t SCAN_F12 = 134;

// The cursor and editing keys.
constexpr uint8_t SCAN_HOME = 71;
constexpr uint8_t SCAN_UP = 72;
constexpr uint8_t SCAN_PGUP = 73;
constexpr uint8_t SCAN_LEFT = 75;
constexpr uint8_t SCAN_RIGHT = 77;
constexpr uint8_t SCAN_END = 79;
constexpr uint8_t SCAN_DOWN = 80;
constexpr uint8_t SCAN_PGDN = 81;
constexpr uint8_t SCAN_INS = 82;
constexpr uint8_t SCAN_DEL = 83;

// Alt with the top row: 1-9, 0, - and = give these (the keys' own codes are taken).
constexpr uint8_t SCAN_ALT_1 = 120;
constexpr uint8_t SCAN_ALT_2 = 121;
constexpr uint8_t SCAN_ALT_3 = 122;
constexpr uint8_t SCAN_ALT_4 = 123;
constexpr uint8_t SCAN_ALT_5 = 124;
constexpr uint8_t SCAN_ALT_6 = 125;
constexpr uint8_t SCAN_ALT_7 = 126;
constexpr uint8_t SCAN_ALT_8 = 127;
constexpr uint8_t SCAN_ALT_9 = 128;
constexpr uint8_t SCAN_ALT_0 = 129;
constexpr uint8_t SCAN_ALT_MINUS = 130;
constexpr uint8_t SCAN_ALT_EQUALS = 131;
