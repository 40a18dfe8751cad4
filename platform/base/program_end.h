// The program's end: the exit handler, the halt, and the exception that
// carries the exit code out to pc_run. Below the console, DOS and the service
// loop, which all end the program through here.
#pragma once
#include <cstdint>

// The program ends: thrown by dos_halt and dos_run_error after the exit handler
// ran, caught by pc_run (and by fake::run in tests).
struct ProgramExit {
    int code;
};

// The exit handler: run once by dos_halt and dos_run_error before the program
// ends. It is taken off before it runs, so it never runs twice. nullptr: none.
using ExitHandler = void (*)();
void dos_set_exit_handler(ExitHandler handler);
ExitHandler dos_exit_handler();

// End the program with an exit code, after the exit handler.
[[noreturn]] void dos_halt(uint16_t code);

// The program begins to end: the exit handler runs (once), and from now on
// dos_ending is true. dos_halt and dos_run_error start with this.
void program_end_begin();

// Whether the program has begun to end: the exit handler runs or has run.
bool dos_ending();

// Power-on: no exit handler, not ending.
void program_end_reset();
