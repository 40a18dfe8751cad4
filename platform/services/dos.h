// DOS services the door uses: command line, environment, exit and its handler,
// the run-time error report, the time of day, drives and directories, running
// a program, and the interrupt vectors.
#pragma once
#include <cstdint>
#include "platform/base/program_end.h"
#include "platform/words/doserror.h"
#include "platform/words/interrupt.h"
#include "platform/words/pstring.h"

// Number of command-line arguments and the n-th one (1-based; 0 is the program).
int dos_param_count();
ShortString dos_param_str(int n);

// An environment variable; empty when it is not set.
ShortString dos_get_env(const char* name);

// The exit handler, dos_halt and dos_ending: platform/base/program_end.h.

// The run-time error report: the exit handler runs, then standard output gets
// "Runtime error NNN at SSSS:OOOO." and CR LF; the exit code is the error number.
// seg and ofs name the place in the code (by convention a module number and a line).
[[noreturn]] void dos_run_error(uint16_t code, uint16_t seg, uint16_t ofs);

// Current drive, 0 = A: (service 19h); select a drive (service 0Eh).
uint8_t dos_get_drive();
void dos_set_drive(uint8_t drive);

// Full path of a drive's current directory, "C:\DIR\SUB" (drive 0 = current,
// 1 = A:); "C:\" at the root or when it cannot be told.
ShortString dos_get_dir(uint8_t drive);

// Change directory, selecting the path's own drive first when it names one.
// Returns a DOS error number, 0 on success.
uint16_t dos_chdir(const ShortString& path);

// Run a host program with an empty command line in the sysop's terminal, in its
// ordinary mode, and wait for it. Returns a DOS error number, 0 when it ran.
uint16_t dos_exec(const ShortString& program);

// DOS services 35h and 25h: the interrupt vectors.
InterruptHandler dos_get_int_vec(uint8_t vector);
void dos_set_int_vec(uint8_t vector, InterruptHandler handler);
// The value a vector held when the program started, before the run time or the
// door installed anything of its own.
InterruptHandler dos_startup_int_vec(uint8_t vector);

// DOS service 2Ch: the time of day.
struct TimeOfDay {
    uint16_t hour;        // 0..23
    uint16_t minute;      // 0..59
    uint16_t second;      // 0..59
    uint16_t hundredths;  // 0..99
};

// The current time of day; a point where a pending interrupt may be taken.
void dos_get_time(TimeOfDay& t);

// The current time of day in whole seconds (hundredths read as 0), for a
// program that looks at nothing finer. The PC's idle waits then need not end
// before the second changes.
void dos_get_time_seconds(TimeOfDay& t);

// Inside the emulated PC: set-up by the host and power-on.
void pc_set_args(int argc, char** argv);  // the command line, argv[0] the program
void dos_reset();                         // no command line
