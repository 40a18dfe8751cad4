// DOS services the door uses: command line, environment, exit and its handler,
// the run-time error report, drives and directories, running a program.
#pragma once
#include <cstdint>
#include "platform/pstring.h"

// Number of command-line arguments and the n-th one (1-based; 0 is the program).
int dos_param_count();
ShortString dos_param_str(int n);

// An environment variable; empty when it is not set.
ShortString dos_get_env(const char* name);

// The exit handler: run once by dos_halt and dos_run_error before the program
// ends. It is taken off before it runs, so it never runs twice. nullptr: none.
using ExitHandler = void (*)();
void dos_set_exit_handler(ExitHandler handler);
ExitHandler dos_exit_handler();

// End the program with an exit code, after the exit handler.
[[noreturn]] void dos_halt(uint16_t code);

// The run-time error report: the exit handler runs, then standard output gets
// "Runtime error NNN at SSSS:OOOO." and CR LF; the exit code is the error number.
// seg and ofs name the place in the code (by convention a module number and a line).
[[noreturn]] void dos_run_error(uint16_t code, uint16_t seg, uint16_t ofs);

// Whether the program has begun to end: the exit handler runs or has run.
bool dos_ending();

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

// DOS error numbers.
constexpr uint16_t DOS_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_ACCESS_DENIED = 5;
constexpr uint16_t DOS_INVALID_HANDLE = 6;
constexpr uint16_t RT_DISK_READ_ERROR = 100;    // a record not there in full
constexpr uint16_t RT_FILE_NOT_OPEN = 103;
constexpr uint16_t RT_INVALID_NUMERIC = 106;    // a number line that is not a number

// BIOS video service INT 10h: function 03h reads the cursor shape of page 0
// (start line << 8 | end line); function 01h sets it. 2000h hides the cursor.
uint16_t bios_get_cursor_shape();
void bios_set_cursor_shape(uint16_t shape);
