// The host lines behind the COM ports, chosen from a PEERSCOPE_COMn value.
#include "platform/linux/lines/lines.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include "platform/linux/lines/line_io.h"

namespace {

// A line with nothing behind it: no carrier, no CTS, bytes vanish.
struct NoLine final : HostLine {
    // Nothing ever arrives.
    size_t read(uint8_t*, size_t) override { return 0; }
    // Every byte vanishes at once.
    bool write(uint8_t) override { return true; }
    // No carrier: no modem is there. CTS reads on, so what the door sends
    // vanishes at once instead of each byte waiting out its send budget (about
    // a second a byte); the door then ends at its first key wait, as without a port.
    bool carrier() override { return false; }
    bool cts() override { return true; }
    // No wires to drive and no speed to set.
    void set_control(bool, bool) override {}
    void set_format(uint32_t, int, char, int) override {}
    // Nothing to give back.
    void close() override {}
};

// True when text starts with prefix.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A value of the form "fd:N" or "telnet:fd:N", taken apart.
struct FdValue {
    bool is_fd = false;   // the value has one of the two forms
    bool telnet = false;  // the telnet form
    std::string digits;   // N as written
    int fd = -1;          // N as a descriptor number (up to ten decimal digits, within int); -1 when it is not one
};

// Take a value apart as "fd:N" or "telnet:fd:N".
FdValue fd_value(const std::string& value) {
    FdValue v;
    if (starts_with(value, "fd:")) {
        v.digits = value.substr(3);
    } else if (starts_with(value, "telnet:fd:")) {
        v.digits = value.substr(10);
        v.telnet = true;
    } else {
        return v;
    }
    v.is_fd = true;
    if (v.digits.empty() || v.digits.size() > 10) return v;
    long long n = 0;
    for (char c : v.digits) {
        if (c < '0' || c > '9') return v;
        n = n * 10 + (c - '0');
    }
    if (n <= INT_MAX) v.fd = static_cast<int>(n);
    return v;
}

// The line on the descriptor an "fd:N" value names; nullptr with err when N
// is no number or no open descriptor.
HostLine* fd_line(const FdValue& v, std::string& err) {
    if (v.fd < 0) {
        err = "does not name a descriptor number (fd:N)";
        return nullptr;
    }
    if (fcntl(v.fd, F_GETFD) == -1) {
        err = "names descriptor " + v.digits + ", which is not open";
        return nullptr;
    }
    return line_fd_make(v.fd, false, v.telnet);
}

}  // namespace

// Nothing behind the port.
HostLine* line_none_make() { return new NoLine(); }

// Make the line a setting's value names.
HostLine* make_host_line(const std::string& value, std::string& err, std::string& diag) {
    if (value == "none") return line_none_make();
    if (value == "stdio") return line_stdio_make();
    if (FdValue fd = fd_value(value); fd.is_fd) return fd_line(fd, err);
    if (starts_with(value, "telnet:listen:")) return line_telnet_listen(value.substr(14), err, diag);
    if (starts_with(value, "connect:")) return line_connect(value.substr(8), false, err);
    if (starts_with(value, "telnet:connect:")) return line_connect(value.substr(15), true, err);
    // A device path has a slash in it; any other word is a mistake.
    if (value.find('/') != std::string::npos && !starts_with(value, "telnet:")) return line_tty_path(value);
    err =
        "is not a tty device path, fd:N, stdio, telnet:fd:N, telnet:listen:HOST:PORT, connect:HOST:PORT, "
        "telnet:connect:HOST:PORT or none";
    return nullptr;
}

// True when the value puts the line on standard input or output: stdio, or
// descriptor 0 or 1 (plain or telnet), which the sysop's screen needs itself.
bool line_uses_stdio(const std::string& value) {
    if (value == "stdio") return true;
    FdValue fd = fd_value(value);
    return fd.fd == 0 || fd.fd == 1;
}

// A handle of the BBS's: its own descriptor from 3 up; 0 and -1 stand for
// standard input and output (1 and 2 alone never carry a caller).
HandleKind handle_kind(int32_t handle, bool (*usable)(int fd)) {
    if (handle >= 3) return usable(handle) ? HandleKind::descriptor : HandleKind::none;
    if (handle == 0 || handle == -1) return usable(STDIN_FILENO) ? HandleKind::stdio : HandleKind::none;
    return HandleKind::none;
}

// Open, and a socket or a terminal: what a caller can be on.
bool fd_is_socket_or_tty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISSOCK(st.st_mode)) return socket_fault(fd) == nullptr;
    return isatty(fd) == 1;
}

// What keeps a socket from carrying a caller: it listens, is no stream, or is
// connected to nobody. nullptr for a connected stream socket.
const char* socket_fault(int fd) {
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) == 0 && value != 0)
        return "is a listening socket, not a connection";
    len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) == 0 && value != SOCK_STREAM)
        return value == SOCK_DGRAM ? "is a datagram socket, not a connection" : "is not a stream socket";
    struct sockaddr_storage peer;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0) return "is a socket connected to nobody";
    return nullptr;
}

// The line a resolved handle names.
HostLine* make_handle_line(HandleKind kind, int32_t handle) {
    if (kind == HandleKind::stdio) return line_stdio_make();
    return line_fd_make(handle, false, false);
}
