// pane_run PIDFILE PROGRAM [ARGS...]: runs the program as its only child on the
// same terminal, writes the child's process id to PIDFILE, and once the
// program has ended, sets the terminal's title to
// "pane-run-exit:N" (N its exit code, or 128 + the signal that ended it), then
// waits until it is ended itself.
//
// The end-to-end tests run every program in tmux through this. tmux 3.3 closes
// a pane's terminal as soon as it reaps the pane's process, and drops whatever
// output it had not read yet: a program that draws its last picture and ends at
// once then leaves a blank pane now and then, more often on a loaded machine.
// Here the pane's process outlives the program, and the title comes after the
// program's last byte on the same terminal, so once tmux shows the title it has
// taken in everything the program wrote.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/linux/fd/fd_io.h"

namespace {

// Keys such as Ctrl-C reach the whole foreground group: the program decides
// what they do, this process stays. (A handler, not SIG_IGN, so the program
// starts with the default actions.)
void ignore(int) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pane_run PIDFILE PROGRAM [ARGS...]\n");
        return 2;
    }
    struct sigaction sa = {};
    sa.sa_handler = ignore;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) sigaction(sig, &sa, nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        std::perror("pane_run: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "pane_run: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    // Written whole under another name, then renamed: a reader sees all or nothing.
    const std::string part = std::string(argv[1]) + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
        std::fprintf(f, "%d\n", static_cast<int>(pid));
        std::fclose(f);
        std::rename(part.c_str(), argv[1]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    char title[64];
    int n = std::snprintf(title, sizeof title, "\033]2;pane-run-exit:%d\033\\", code);
    if (n > 0 && !fd_write_all(STDOUT_FILENO, title, static_cast<size_t>(n))) return code;
    for (;;) pause();
}
