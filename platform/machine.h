// Inside the emulated PC: what its own services share with each other.
// The door never includes this.
#pragma once
#include <cstdint>
#include "platform/backend.h"

// The program ends: thrown by dos_halt and dos_run_error after the exit handler
// ran, caught by pc_run (and by fake::run in tests).
struct ProgramExit {
    int code;
};

// Emulated time in microseconds since the clock was bound (runs at the clock
// rate). The UARTs' character times, the tick count and the time of day use it.
uint64_t pc_time_us();

// The bound display, or nullptr when headless.
HostDisplay* pc_display();

// The I/O side of the PC (ports, UARTs, 8259, vectors; platform/pcports.cpp
// and platform/uart.cpp), driven from the service points:
void io_bind_line(int com, HostLine* line);  // what stands behind COM com
void io_service();                           // move line bytes into UARTs, deliver interrupts
void io_reset();                             // power-on state of ports, 8259 and vectors
void io_close_lines();                       // hand every bound line back (program end)

// Set-up by the host before the program runs (platform/linux/host.cpp, and the
// test doubles):
void pc_set_args(int argc, char** argv);          // the command line, argv[0] the program
void pc_set_video_mode(uint8_t mode);             // 3 colour or 7 monochrome, as found at start
void dos_map_drive(char letter, const char* host_dir);  // what a DOS drive letter stands for
// The DOS current drive and directory for a host directory; false when no
// mapped drive contains it (the current directory is then the root of C:).
bool dos_set_cwd_from_host(const char* host_dir);
