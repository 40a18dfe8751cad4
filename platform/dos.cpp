// DOS services of the emulated PC: command line, environment, the exit
// handler and the program's end, the run-time error report, current drive and
// directory, running a host program, and the BIOS cursor shape.
#include "platform/dos.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/dospath.h"
#include "platform/machine.h"

namespace {

constexpr uint16_t SHAPE_COLOR = 0x0607;  // underline cursor of the colour adapter
constexpr uint16_t SHAPE_MONO = 0x0B0C;   // underline cursor of the monochrome adapter

struct DosState {
    std::vector<std::string> args;     // the command line, args[0] the program
    ExitHandler handler = nullptr;     // run once when the program ends
    bool ending = false;               // dos_halt or dos_run_error has begun
    uint16_t cursor_shape = SHAPE_COLOR;  // INT 10h cursor shape of page 0
};

DosState dos;

// Run the exit handler once: it is taken off before it runs.
void run_exit_handler() {
    dos.ending = true;
    ExitHandler h = dos.handler;
    dos.handler = nullptr;
    if (h) h();
}

// Whether a host path names a program this process may run.
bool runnable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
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

// Register the exit handler (replacing any other).
void dos_set_exit_handler(ExitHandler handler) { dos.handler = handler; }

// The registered exit handler.
ExitHandler dos_exit_handler() { return dos.handler; }

// End the program: exit handler, then the exit code to pc_run.
void dos_halt(uint16_t code) {
    run_exit_handler();
    throw ProgramExit{code};
}

// The run-time error report: exit handler, then "Runtime error NNN at SSSS:OOOO."
// and CR LF on standard output; the exit code is the error number.
void dos_run_error(uint16_t code, uint16_t seg, uint16_t ofs) {
    run_exit_handler();
    char msg[48];
    int n = std::snprintf(msg, sizeof msg, "Runtime error %03u at %04X:%04X.\r\n", code, seg, ofs);
    std_write(msg, static_cast<size_t>(n));
    throw ProgramExit{code};
}

// Whether the program has begun to end.
bool dos_ending() { return dos.ending; }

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

namespace {

// The sysop's terminal when this process owns its foreground, else -1.
int foreground_terminal() {
    if (::isatty(STDIN_FILENO) != 1) return -1;
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

// Make pgrp the terminal's foreground process group. A process in the
// background would be stopped by SIGTTOU for that; the caller ignores it.
void give_terminal(int tty, pid_t pgrp) {
    if (tty >= 0) while (::tcsetpgrp(tty, pgrp) != 0 && errno == EINTR) {}
}

}  // namespace

// Run a host program with no arguments in the sysop's terminal and wait for it.
// It runs in a process group of its own that holds the terminal's foreground,
// so the terminal's signals (Ctrl-C, Ctrl-\, Ctrl-Z) go to it alone; breaks that
// reached the door meanwhile belong to it too and are dropped afterwards.
uint16_t dos_exec(const ShortString& program) {
    std::string path = program_path(program);
    if (path.empty() || !runnable(path)) return DOS_FILE_NOT_FOUND;
    std::string cwd = dospath_host_cwd(dospath_drive());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return DOS_FILE_NOT_FOUND;

    HostDisplay* display = pc_display();
    pc_refresh_now();  // the display hands over the picture as it stands now
    if (display) display->suspend();
    std::fflush(stdout);
    std::fflush(stderr);

    // A display of its own may give the program another terminal, or none.
    const int term = display ? display->program_terminal() : HostDisplay::HOST_OWN_TERMINAL;
    if (term == HostDisplay::HOST_NO_TERMINAL) {
        ::close(report[0]);
        ::close(report[1]);
        if (display) display->resume();
        kbd_take_break();
        pc_request_redraw();
        return DOS_FILE_NOT_FOUND;
    }

    // The program gets the terminal's foreground when the door has it. The
    // door hands it over and takes it back from the background, so SIGTTOU
    // is ignored meanwhile. Without a terminal of its own (no foreground to
    // hand over) the door ignores the interrupt keys while the program runs.
    const int tty = term >= 0 ? -1 : foreground_terminal();
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    struct sigaction old_ttou {};
    struct sigaction old_int {};
    struct sigaction old_quit {};
    ::sigaction(SIGTTOU, &ign, &old_ttou);
    if (tty < 0) {
        ::sigaction(SIGINT, &ign, &old_int);
        ::sigaction(SIGQUIT, &ign, &old_quit);
    }

    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (term >= 0) {
            // The display's terminal becomes the program's controlling terminal,
            // so closing its other end hangs the program up.
            ::setsid();
            ::ioctl(term, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(term, fd);
        } else if (tty >= 0) {
            // SIGTTOU is still ignored here, as in the door.
            ::setpgid(0, 0);
            give_terminal(tty, ::getpid());
        }
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        const int sigs[] = {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};
        for (int s : sigs) ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) { /* stays where the door is */ }
        // The caller's line and the door's own descriptors stay with the door: a
        // program left running from the shell must not hold the connection open.
        // (The pipe that reports a failed start stays; it closes on exec.)
        unsigned keep = static_cast<unsigned>(report[1]);
        if (keep > 3) ::close_range(3, keep - 1, 0);
        ::close_range(keep + 1, ~0U, 0);
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        ::execv(path.c_str(), argv);
        int e = errno;
        ssize_t w = ::write(report[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(report[1]);
    if (term >= 0) ::close(term);
    bool started = pid > 0;
    if (started && display) display->program_started(pid);
    if (started) {
        // Both sides set the group, so it holds whichever runs first.
        if (tty >= 0) {
            ::setpgid(pid, pid);
            give_terminal(tty, pid);
        }
        int e = 0;
        ssize_t r;
        do r = ::read(report[0], &e, sizeof e); while (r < 0 && errno == EINTR);
        if (r == static_cast<ssize_t>(sizeof e)) started = false;
        int status = 0;
        for (;;) {
            pid_t w = ::waitpid(pid, &status, WUNTRACED);
            if (w < 0 && errno == EINTR) continue;
            // The door cannot keep a stopped program (Ctrl-Z) aside: it goes on.
            if (w == pid && WIFSTOPPED(status)) {
                ::kill(-pid, SIGCONT);
                ::kill(pid, SIGCONT);
                continue;
            }
            break;
        }
    }
    ::close(report[0]);
    if (display && term >= 0) display->program_ended();

    give_terminal(tty, ::getpgrp());
    ::sigaction(SIGTTOU, &old_ttou, nullptr);
    if (tty < 0) {
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
    }
    if (display) display->resume();
    // A break that came meanwhile (a key, or a SIGINT) was the program's.
    kbd_take_break();
    pc_request_redraw();
    return started ? 0 : DOS_FILE_NOT_FOUND;
}

// INT 10h function 03h: the cursor shape.
uint16_t bios_get_cursor_shape() { return dos.cursor_shape; }

// INT 10h function 01h: set the cursor shape (2000h hides it).
void bios_set_cursor_shape(uint16_t shape) {
    dos.cursor_shape = shape;
    if (pc_hooks().cursor_shape) pc_hooks().cursor_shape(shape);
}

// The cursor shape a mode starts with.
void bios_reset_cursor_shape() { dos.cursor_shape = pc_video_mode() == 7 ? SHAPE_MONO : SHAPE_COLOR; }

// Power-on DOS state: no command line, no exit handler, the start cursor shape.
void dos_reset() {
    dos.args.clear();
    dos.handler = nullptr;
    dos.ending = false;
    bios_reset_cursor_shape();
}
