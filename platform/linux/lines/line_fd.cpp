// A descriptor the BBS left open for the door: a connected socket (maybe
// speaking telnet), a pipe, or a tty (handed on to the tty line).
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "platform/linux/lines/line_io.h"

namespace {

// A stream descriptor behind a COM port: carrier while the peer is connected.
struct FdLine final : ThreadedLine {
    int fd = -1;         // the descriptor
    bool owned = false;  // close it at the end (a caller accepted here), else leave it open
    NonblockLoan loan;   // O_NONBLOCK on a descriptor that is no socket

    // A line dropped without close() still gives everything back.
    ~FdLine() override { close(); }

    // Flush, end the thread, put the flags back; close the descriptor only when it is ours.
    void close() override {
        if (fd < 0) return;
        io.stop();
        working = false;
        loan.give_back();
        if (owned) ::close(fd);
        fd = -1;
    }
};

}  // namespace

// A line on fd: sockets are used with per-call non-blocking flags; any other
// descriptor is made non-blocking for the run and put back at the end.
HostLine* line_fd_make(int fd, bool owned, bool telnet) {
    if (!telnet && isatty(fd)) return line_tty_fd(fd);
    auto* line = new FdLine();
    line->fd = fd;
    line->owned = owned;
    struct stat st;
    bool socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    if (!socket) line->loan.take(fd);
    LineIoConfig cfg;
    cfg.read_fd = fd;
    cfg.write_fd = fd;
    cfg.socket = socket;
    cfg.telnet = telnet;
    line->start(cfg, "descriptor " + std::to_string(fd));
    return line;
}
