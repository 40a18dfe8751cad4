// Text video memory of the emulated PC: 80x25 cells of (character, attribute).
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
