// DOS services of the emulated PC: command line, environment, the run-time
// error report, the time of day, current drive and directory, running a host
// program, and the interrupt vectors.
#include "platform/services/dos.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "platform/base/run_end.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/services/crt.h"
#include "platform/services/dospath.h"

namespace {

struct DosState {
    std::vector<std::string> args;  // the command line, args[0] the program
};

DosState dos;

// The time of day at tod_us into t.
void time_of_day(uint64_t tod, TimeOfDay& t) {
    uint64_t centi = tod / 10000;
    t.hundredths = static_cast<uint16_t>(centi % 100);
    uint64_t secs = centi / 100;
    t.second = static_cast<uint16_t>(secs % 60);
    t.minute = static_cast<uint16_t>(secs / 60 % 60);
    t.hour = static_cast<uint16_t>(secs / 3600);
}

// The host path of the program to run: a DOS path (drive or backslash) goes
// through the drive mapping, anything else is a host path as it stands.
std::string program_path(const ShortString& program) {
    std::string p(program.s, program.len);
    bool dos_style = (p.size() >= 2 && p[1] == ':') || p.find('\\') != std::string::npos;
    if (!dos_style) return p;
    std::string host;
    if (dospath_resolve(program.s, program.len, host) != 0) return std::string();
    return host;
}

}  // namespace

// The command line the host was given.
void pc_set_args(int argc, char** argv) {
    dos.args.clear();
    for (int i = 0; i < argc; ++i) dos.args.emplace_back(argv[i] ? argv[i] : "");
}

// Number of arguments after the program's name.
int dos_param_count() { return dos.args.empty() ? 0 : static_cast<int>(dos.args.size()) - 1; }

// The n-th argument, cut to 255; empty when there is none.
ShortString dos_param_str(int n) {
    if (n < 0 || static_cast<size_t>(n) >= dos.args.size()) return ShortString{};
    return ss_make(dos.args[static_cast<size_t>(n)].c_str());
}

// An environment variable, cut to 255; empty when not set.
ShortString dos_get_env(const char* name) {
    const char* v = pc_hooks().get_env ? pc_hooks().get_env(name) : std::getenv(name);
    return v ? ss_make(v) : ShortString{};
}

// The run-time error report: exit handler, then "Runtime error NNN at SSSS:OOOO."
// and CR LF on standard output; the exit code is the error number.
void dos_run_error(uint16_t code, uint16_t seg, uint16_t ofs) {
    char msg[48];
    int n = std::snprintf(msg, sizeof msg, "Runtime error %03u at %04X:%04X.\r\n", code, seg, ofs);
    run_note_end(RunEnd::run_error, ss_make(msg, static_cast<size_t>(n > 2 ? n - 2 : 0)));
    program_end_begin();
    std_write(msg, static_cast<size_t>(n));
    throw ProgramExit{code};
}

// The current drive, 0 = A:.
uint8_t dos_get_drive() { return dospath_drive(); }

// Select a drive; one without a host directory is not selected.
void dos_set_drive(uint8_t drive) { dospath_select(drive); }

// "C:\DIR\SUB" for a drive's current directory (0 = current, 1 = A:).
ShortString dos_get_dir(uint8_t drive) {
    uint8_t d = drive == 0 ? dospath_drive() : static_cast<uint8_t>(drive - 1);
    if (d >= 26) d = dospath_drive();
    ShortString r;
    char head[3] = {static_cast<char>('A' + d), ':', '\\'};
    ss_assign(r, head, 3);
    std::string dir = dospath_dir(d);
    ss_append(r, dir.data(), dir.size());
    return r;
}

// Change directory after selecting the path's own drive; 3 when the directory
// is not there.
uint16_t dos_chdir(const ShortString& path) {
    if (path.len >= 2 && path.s[1] == ':') {
        char l = path.s[0];
        if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 32);
        if (l >= 'A' && l <= 'Z') dospath_select(static_cast<uint8_t>(l - 'A'));
    }
    std::string host;
    std::string dir;
    uint8_t drive = 0;
    uint16_t err = dospath_resolve_dir(path.s, path.len, host, drive, dir);
    if (err) return err;
    dospath_set_dir(drive, dir);
    return 0;
}

// Run a host program with no arguments in the sysop's terminal and wait for it.
// The host starts it and hands it the terminal; breaks that reached the door
// meanwhile belong to the program and are dropped afterwards.
uint16_t dos_exec(const ShortString& program) {
    HostProcess* process = pc_process();
    if (!process) return DOS_FILE_NOT_FOUND;
    std::string path = program_path(program);
    if (path.empty() || !process->runnable(path.c_str())) return DOS_FILE_NOT_FOUND;
    std::string cwd = dospath_host_cwd(dospath_drive());

    HostDisplay* display = pc_display();
    pc_refresh_now();  // the display hands over the picture as it stands now
    if (display) display->suspend(crt_window_bottom());

    // A display of its own may give the program another terminal, or none.
    const int term = display ? display->program_terminal() : HostDisplay::HOST_OWN_TERMINAL;
    bool started = false;
    if (term != HostDisplay::HOST_NO_TERMINAL) {
        auto tell = [](void* ctx, int pid) {
            if (ctx) static_cast<HostDisplay*>(ctx)->program_started(pid);
        };
        started = process->run(path.c_str(), cwd.c_str(), term, tell, display);
        if (display && term >= 0) display->program_ended();
    }
    if (display) display->resume();
    // A break that came meanwhile (a key, or a SIGINT) was the program's.
    kbd_take_break();
    pc_request_redraw();
    return started ? 0 : DOS_FILE_NOT_FOUND;
}

// DOS service 35h.
InterruptHandler dos_get_int_vec(uint8_t vector) { return cpu_vector(vector); }

// DOS service 25h.
void dos_set_int_vec(uint8_t vector, InterruptHandler handler) { cpu_set_vector(vector, handler); }

// What a vector held when the program started.
InterruptHandler dos_startup_int_vec(uint8_t vector) { return cpu_startup_vector(vector); }

// The current time of day; a service point like every look at the clock.
void dos_get_time(TimeOfDay& t) {
    pc_service_point();
    pc_note_look(LOOKED_TIME);
    time_of_day(pc_tod_us(), t);
}

// The current time of day without its hundredths; a service point too.
void dos_get_time_seconds(TimeOfDay& t) {
    pc_service_point();
    pc_note_look(LOOKED_SECONDS);
    time_of_day(pc_tod_us(), t);
    t.hundredths = 0;
}

// Power-on DOS state: no command line.
void dos_reset() { dos.args.clear(); }
