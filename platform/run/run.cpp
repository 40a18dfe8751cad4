// Running the program on the emulated PC and giving back its exit code; the
// binding of the PC to its host, and its power-on.
#include "platform/run/run.h"

#include "platform/base/program_end.h"
#include "platform/base/run_end.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/run/host.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"

// Run the program; a program that simply returns ends as with exit code 0, its
// exit handler included. The screen is brought up to date before returning.
int pc_run(void (*program)()) {
    int code = 0;
    try {
        program();
        dos_halt(0);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    run_note_exit_code(code);
    pc_refresh_now();
    return code;
}

// Bind the host clock; emulated time and the time of day start from here.
void pc_bind_clock(HostClock* clock, uint64_t start_tod_us, double rate) {
    constexpr uint64_t US_PER_DAY = 86400ULL * 1000000ULL;
    pc_base.clock = clock;
    pc_base.bind_host_us = clock ? clock->now_us() : 0;
    pc_base.host_us = pc_base.bind_host_us;
    pc_base.looks_per_reading = clock ? clock->cached_looks() : 0;
    pc_end_burst();
    pc_base.start_tod_us = start_tod_us % US_PER_DAY;
    pc_base.rate = rate > 0 ? rate : 1.0;
    pc_base.real_rate = pc_base.rate == 1.0;
    machine_clock_bound();
    pc_stir();
}

// Bind the sysop's screen and keyboard; the next refresh draws everything.
void pc_bind_display(HostDisplay* display) {
    pc_base.display = display;
    machine_display_bound();
    pc_stir();
}

// Bind the process's standard error and program runs.
void pc_bind_process(HostProcess* process) { pc_base.process = process; }

// Put a host line behind a COM port.
void pc_bind_line(int com, HostLine* line) { io_bind_line(com, line); }

// Bind the files the host makes.
void pc_bind_virtual_files(HostVirtualFiles* files) { pc_base.files = files; }

// Install the test doubles' observers.
void pc_set_hooks(const PcHooks& hooks) { pc_base.hooks = hooks; }

// Power-on: every part of the PC as it is before any host binding.
void pc_reset() {
    io_reset();
    video_reset();
    crt_reset();
    kbd_reset();
    clock_reset();
    dos_reset();
    dospath_reset();
    program_end_reset();
    run_notes_reset();
    base_reset();
    machine_reset();
}
