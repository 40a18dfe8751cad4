// The caller on standard input and output, as Linux BBSes run native doors.
#include <termios.h>
#include <unistd.h>
#include "platform/linux/lines/line_io.h"

namespace {

// Standard input and output behind a COM port.
struct StdioLine final : ThreadedLine {
    bool raw_in = false;      // standard input is a terminal that was set raw
    struct termios saved_in;  // its settings as found
    int slot_in = -1;         // note for line_restore_all: standard input's settings
    NonblockLoan out;         // O_NONBLOCK on standard output
    bool closed = false;      // close() has put everything back

    // A line dropped without close() still gives the terminal back.
    ~StdioLine() override { close(); }

    // Flush, end the thread, give the terminal its settings back.
    void close() override {
        if (closed) return;
        closed = true;
        io.stop();
        working = false;
        if (raw_in) tcsetattr(STDIN_FILENO, TCSANOW, &saved_in);
        line_restore_forget(slot_in);
        out.give_back();
    }
};

}  // namespace

// Set a terminal on standard input raw, standard output non-blocking, and start the thread.
HostLine* line_stdio_make() {
    auto* line = new StdioLine();
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &line->saved_in) == 0) {
        struct termios t = line->saved_in;
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) {
            line->raw_in = true;
            line->slot_in = line_restore_remember(STDIN_FILENO, &line->saved_in, -1);
        }
    }
    line->out.take(STDOUT_FILENO);
    LineIoConfig cfg;
    cfg.read_fd = STDIN_FILENO;
    cfg.write_fd = STDOUT_FILENO;
    cfg.pty = fd_is_pty_slave(STDOUT_FILENO);
    line->start(cfg, "standard input and output");
    return line;
}
