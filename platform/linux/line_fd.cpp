// A descriptor the BBS left open for the door: a connected socket (maybe
// speaking telnet), a pipe, or a tty (handed on to the tty line).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/linux/diag.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/line_io.h"

namespace {

// A stream descriptor behind a COM port: carrier while the peer is connected.
struct FdLine final : ThreadedLine {
    int fd = -1;            // the descriptor
    bool owned = false;     // close it at the end (a caller accepted here), else leave it open
    int saved_flags = -1;   // file status flags as found, when O_NONBLOCK was added
    int restore_slot = -1;  // the note for line_restore_all, or -1

    // A line dropped without close() still gives everything back.
    ~FdLine() override { close(); }

    // Flush, end the thread, put the flags back; close the descriptor only when it is ours.
    void close() override {
        if (fd < 0) return;
        io.stop();
        working = false;
        if (saved_flags != -1) fcntl(fd, F_SETFL, saved_flags);
        line_restore_forget(restore_slot);
        restore_slot = -1;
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
    if (!socket) {
        int flags = fd_set_nonblocking(fd);
        if (flags != -1) {
            line->saved_flags = flags;
            line->restore_slot = line_restore_remember(fd, nullptr, flags);
        }
    }
    LineIoConfig cfg;
    cfg.read_fd = fd;
    cfg.write_fd = fd;
    cfg.socket = socket;
    cfg.telnet = telnet;
    std::string why;
    line->working = line->io.start(cfg, why);
    if (!line->working) host_diag("line on descriptor %d: %s", fd, why.c_str());
    return line;
}
