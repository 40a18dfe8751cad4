// Running a program for the door on Linux, and the process's standard error.
#include "platform/linux/run/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/fd/fd_io.h"
#include "platform/linux/run/diag.h"

namespace {

// Standard error is the caller's line (process_caller_on_stdio): nothing is written there.
bool g_error_is_caller = false;

// Whether two descriptors lead to the same file, terminal or pipe.
bool same_file(int a, int b) {
    struct stat sa;
    struct stat sb;
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The sysop's terminal when this process owns its foreground, else -1.
int foreground_terminal() {
    if (::isatty(STDIN_FILENO) != 1) return -1;
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

// Make pgrp the terminal's foreground process group. A process in the
// background would be stopped by SIGTTOU for that; the caller ignores it.
void give_terminal(int tty, pid_t pgrp) {
    if (tty >= 0)
        while (::tcsetpgrp(tty, pgrp) != 0 && errno == EINTR) {}
}

// The child's side: its terminal, default signals, the directory, only the
// descriptors it should have, then the program. Never returns.
[[noreturn]] void start_child(const char* path, const char* cwd, int terminal, int tty, int report) {
    if (terminal >= 0) {
        // The display's terminal becomes the program's controlling terminal,
        // so closing its other end hangs the program up.
        ::setsid();
        ::ioctl(terminal, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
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
    if (cwd[0] != '\0' && ::chdir(cwd) != 0) { /* stays where the door is */
    }
    // The caller's line and the door's own descriptors stay with the door: a
    // program left running from the shell must not hold the connection open.
    // (The pipe that reports a failed start stays; it closes on exec.)
    unsigned keep = static_cast<unsigned>(report);
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0U, 0);
    char* const argv[] = {const_cast<char*>(path), nullptr};
    ::execv(path, argv);
    int e = errno;
    ssize_t w = ::write(report, &e, sizeof e);
    (void)w;
    ::_exit(127);
}

// Wait for the program's end. The door cannot keep a stopped program (Ctrl-Z)
// aside: it goes on.
void wait_for(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t w = ::waitpid(pid, &status, WUNTRACED);
        if (w < 0 && errno == EINTR) continue;
        if (w == pid && WIFSTOPPED(status)) {
            ::kill(-pid, SIGCONT);
            ::kill(pid, SIGCONT);
            continue;
        }
        return;
    }
}

struct LinuxProcess final : HostProcess {
    void write_error(const char* s, size_t n) override {
        if (!g_error_is_caller) fd_write_all(STDERR_FILENO, s, n);
    }
    void diagnostic(const char* line) override { host_diag("%s", line); }

    bool runnable(const char* path) override {
        struct stat st;
        if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        return ::access(path, X_OK) == 0;
    }

    // The program runs in a process group of its own that holds the terminal's
    // foreground, so the terminal's signals (Ctrl-C, Ctrl-\, Ctrl-Z) go to it
    // alone. Without a terminal of its own to hand over, the door ignores the
    // interrupt keys while it runs.
    bool run(const char* path, const char* cwd, int terminal, void (*started)(void*, int), void* ctx) override {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            if (terminal >= 0) ::close(terminal);
            return false;
        }
        std::fflush(stdout);
        std::fflush(stderr);

        // The door hands the foreground over and takes it back from the
        // background, so SIGTTOU is ignored meanwhile.
        const int tty = terminal >= 0 ? -1 : foreground_terminal();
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
            start_child(path, cwd, terminal, tty, report[1]);
        }
        ::close(report[1]);
        if (terminal >= 0) ::close(terminal);
        bool ran = pid > 0;
        if (ran) {
            if (started) started(ctx, pid);
            // Both sides set the group, so it holds whichever runs first.
            if (tty >= 0) {
                ::setpgid(pid, pid);
                give_terminal(tty, pid);
            }
            int e = 0;
            ssize_t r;
            do r = ::read(report[0], &e, sizeof e);
            while (r < 0 && errno == EINTR);
            if (r == static_cast<ssize_t>(sizeof e)) ran = false;
            wait_for(pid);
        }
        ::close(report[0]);

        give_terminal(tty, ::getpgrp());
        ::sigaction(SIGTTOU, &old_ttou, nullptr);
        if (tty < 0) {
            ::sigaction(SIGINT, &old_int, nullptr);
            ::sigaction(SIGQUIT, &old_quit, nullptr);
        }
        return ran;
    }
};

}  // namespace

HostProcess& linux_process() {
    static LinuxProcess process;
    return process;
}

// Standard error is the caller's line when it is the file standard input or output is.
void process_caller_on_stdio() {
    if (same_file(STDERR_FILENO, STDOUT_FILENO) || same_file(STDERR_FILENO, STDIN_FILENO)) g_error_is_caller = true;
}
