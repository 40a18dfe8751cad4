// The emulated PC's binding to its host and its service points.
#include "platform/machine.h"

static HostDisplay* g_stub_display = nullptr;

void pc_bind_clock(HostClock*, uint64_t, double) {}
void pc_bind_display(HostDisplay* d) { g_stub_display = d; }
void pc_bind_line(int com, HostLine* line) { io_bind_line(com, line); }
void pc_request_terminate() {}
void pc_request_redraw() {}
void pc_service() {}
void pc_idle() {}
void pc_reset() { io_reset(); }
uint64_t pc_time_us() { return 0; }
HostDisplay* pc_display() { return g_stub_display; }
void pc_set_args(int, char**) {}
void pc_set_video_mode(uint8_t) {}
