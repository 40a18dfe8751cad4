// Setting up the wake-up event and the diagnostics' destination; used by the
// host's start-up and shut-down and by the Linux clock.
#pragma once
#include <string>

// Make the wake-up event (an eventfd); false when the host has none.
bool wake_init();
// Its descriptor for poll(), or -1.
int wake_fd();
// Take the pending wake-ups off the event, so the next wait blocks again.
void wake_drain();

// Append diagnostics to a file from now on; false with err when it cannot be opened.
bool diag_open_log(const std::string& path, std::string& err);
// Diagnostics kept so far go to standard error, and later ones go there at
// once (unless a log file takes them).
void diag_release();
// Keep diagnostics for later again (the screen is taken).
void diag_keep();
