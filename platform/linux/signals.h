// The host's signals: Ctrl-Break, ending, redrawing, and putting the terminal
// back on a crash.
#pragma once

// Install the handlers: SIGINT Ctrl-Break, SIGHUP and SIGTERM end the door,
// SIGWINCH redraws, SIGPIPE ignored, fatal signals give the terminal back.
void signals_install();

// Before the door runs (waiting for a caller): the exit code a signal asked
// for, 0 for SIGHUP or SIGTERM and 255 for SIGINT (Ctrl-Break); -1 for none.
int signals_end_code();

// The first SIGHUP or SIGTERM that came (the signal number), 0 for none.
int signals_end_signal();
