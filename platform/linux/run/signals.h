// The host's signals: Ctrl-Break, ending, redrawing, and putting the terminal
// back on a crash.
#pragma once

// What the host does on a signal, each called from the signal handler (so
// async-signal-safe); nullptr: nothing beyond what the handler does itself.
struct SignalActions {
    void (*on_break)();   // SIGINT: Ctrl-Break
    void (*on_end)();     // SIGHUP, SIGTERM: the door ends as on a lost carrier
    void (*on_redraw)();  // SIGWINCH, SIGCONT: everything drawn again
};

// Install the handlers: SIGINT Ctrl-Break, SIGHUP and SIGTERM end the door,
// SIGWINCH redraws, SIGPIPE ignored, fatal signals give the terminal back.
void signals_install(const SignalActions& actions);

// Before the door runs (waiting for a caller): the exit code a signal asked
// for, 0 for SIGHUP or SIGTERM and 255 for SIGINT (Ctrl-Break); -1 for none.
int signals_end_code();

// The first SIGHUP or SIGTERM that came (the signal number), 0 for none.
int signals_end_signal();
