// The Linux host's clock: CLOCK_MONOTONIC time, and waits that block in poll()
// until host input may have arrived.
#pragma once
#include "platform/words/backend.h"

// The one clock of the host.
HostClock& linux_clock();

// Also wake a wait when fd (the terminal's input) is readable, and then call
// on_input on the main thread to take it. fd -1: no such input.
void clock_watch_input(int fd, void (*on_input)());
