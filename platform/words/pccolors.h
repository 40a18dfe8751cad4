// The PC's sixteen text colours (the low nibble of a text attribute, and the
// high nibble for the background), and the order ANSI numbers them in.
#pragma once
#include <cstdint>

constexpr uint8_t PC_BLACK = 0;
constexpr uint8_t PC_BLUE = 1;
constexpr uint8_t PC_GREEN = 2;
constexpr uint8_t PC_CYAN = 3;
constexpr uint8_t PC_RED = 4;
constexpr uint8_t PC_MAGENTA = 5;
constexpr uint8_t PC_BROWN = 6;
constexpr uint8_t PC_LIGHT_GRAY = 7;
constexpr uint8_t PC_DARK_GRAY = 8;
constexpr uint8_t PC_LIGHT_BLUE = 9;
constexpr uint8_t PC_LIGHT_GREEN = 10;
constexpr uint8_t PC_LIGHT_CYAN = 11;
constexpr uint8_t PC_LIGHT_RED = 12;
constexpr uint8_t PC_LIGHT_MAGENTA = 13;
constexpr uint8_t PC_YELLOW = 14;
constexpr uint8_t PC_WHITE = 15;

// The bright half of the colours (8-15 as foreground; as background, blink).
constexpr uint8_t PC_BRIGHT = 8;

// The ANSI colour number (SGR 30-37 less 30, and curses' COLOR_*) of each PC
// colour 0-7. Red and blue, and brown and cyan, trade places; trading them
// back is the same table, so it also gives the PC colour of an ANSI number.
constexpr uint8_t PC_ANSI_ORDER[8] = {0, 4, 2, 6, 1, 5, 3, 7};
