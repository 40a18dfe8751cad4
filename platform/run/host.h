// Start-up and shut-down of the emulated PC on its host. Only the program's
// entry uses this; the door sees the PC through the other platform headers.
#pragma once

// What the command line asks before any run: --help or -h (usage, every
// setting), --version or -V, or --check (every file and setting a run needs,
// one line each; nothing is written and no line opened). The exit code for
// it, or -1 when the door is to run (host_start then).
int host_command(int argc, char** argv);

// Read the host settings from the environment and the settings file, bind the display, the keyboard,
// the COM ports, the drives and the clock, and keep the command line for
// dos_param_str. On a setting that makes no sense: one line on standard error
// naming the variable and the value (in PEERSCOPE_LOG too, as the run's end),
// and a result of 1. Otherwise 0.
int host_start(int argc, char** argv);

// Give everything back: the terminal as it was found (the last picture left
// readable), the lines with their settings put back. Tells PEERSCOPE_LOG how
// the run ended, from what the program noted (platform/base/run_end.h). Safe to call twice.
void host_stop();

// The exit code the program ended with, after dos_halt or dos_run_error threw.
// The program's entry runs the door inside pc_run, which returns that code.
int pc_run(void (*program)());
