// Binding the emulated PC to its host and its power-on: what a host (the
// Linux binding, the test doubles) calls before the program runs. The set-up
// calls of the parts themselves come with it: the command line (dos.h), the
// video mode found at start (video.h), the drives (dospath.h), the line a drop
// file hands over (handover.h).
#pragma once
#include <cstdint>
#include "platform/base/base.h"
#include "platform/devices/video.h"
#include "platform/services/dos.h"
#include "platform/services/dospath.h"
#include "platform/services/handover.h"
#include "platform/words/backend.h"

// Bind the PC to its host. Any pointer may be null: no display (headless),
// nothing behind a COM port. The clock is required. rate speeds up emulated time;
// start_tod_us is the time of day at the binding, in microseconds since midnight.
void pc_bind_clock(HostClock* clock, uint64_t start_tod_us, double rate);
void pc_bind_display(HostDisplay* display);
// Without a process bound, nothing reaches standard error and no program runs.
void pc_bind_process(HostProcess* process);
void pc_bind_line(int com /*1..4*/, HostLine* line);
// Files the host makes (nullptr: none; every path is opened on disk).
void pc_bind_virtual_files(HostVirtualFiles* files);

// Install the test doubles' observers.
void pc_set_hooks(const PcHooks& hooks);

// Reset the whole emulated PC to power-on (tests).
void pc_reset();
