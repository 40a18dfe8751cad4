// Text video memory of the emulated PC.
#include "platform/video.h"

static uint8_t g_stub_mem[SCREEN_BYTES];

// The 4000 bytes of video memory at a segment.
uint8_t* pc_video_memory(uint16_t) { return g_stub_mem; }
