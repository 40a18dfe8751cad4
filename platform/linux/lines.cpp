// The host lines behind the COM ports, chosen from a PEERSCOPE_COMn value.
#include "platform/linux/lines.h"

#include <climits>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/linux/line_io.h"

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

// A descriptor number: decimal digits only, within int. -1 when it is not one.
int parse_fd(const std::string& digits) {
    if (digits.empty() || digits.size() > 10) return -1;
    long long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n > INT_MAX ? -1 : static_cast<int>(n);
}

// The line on descriptor N of "fd:N" or "telnet:fd:N"; nullptr with err when
// N is no number or no open descriptor.
HostLine* fd_line(const std::string& digits, bool telnet, std::string& err) {
    int fd = parse_fd(digits);
    if (fd < 0) {
        err = "does not name a descriptor number (fd:N)";
        return nullptr;
    }
    if (fcntl(fd, F_GETFD) == -1) {
        err = "names descriptor " + digits + ", which is not open";
        return nullptr;
    }
    return line_fd_make(fd, false, telnet);
}

}  // namespace

// Nothing behind the port.
HostLine* line_none_make() { return new NoLine(); }

// Make the line a setting's value names.
HostLine* make_host_line(const std::string& value, std::string& err, std::string& diag) {
    if (value == "none") return line_none_make();
    if (value == "stdio") return line_stdio_make();
    if (starts_with(value, "fd:")) return fd_line(value.substr(3), false, err);
    if (starts_with(value, "telnet:fd:")) return fd_line(value.substr(10), true, err);
    if (starts_with(value, "telnet:listen:")) return line_telnet_listen(value.substr(14), err, diag);
    if (starts_with(value, "connect:")) return line_connect(value.substr(8), false, err);
    if (starts_with(value, "telnet:connect:")) return line_connect(value.substr(15), true, err);
    // A device path has a slash in it; any other word is a mistake.
    if (value.find('/') != std::string::npos && !starts_with(value, "telnet:")) return line_tty_path(value);
    err = "is not a tty device path, fd:N, stdio, telnet:fd:N, telnet:listen:HOST:PORT, connect:HOST:PORT, "
          "telnet:connect:HOST:PORT or none";
    return nullptr;
}

// True when the value puts the line on standard input or output: stdio, or
// descriptor 0 or 1 (plain or telnet), which the sysop's screen needs itself.
bool line_uses_stdio(const std::string& value) {
    if (value == "stdio") return true;
    std::string n;
    if (starts_with(value, "fd:")) n = value.substr(3);
    else if (starts_with(value, "telnet:fd:")) n = value.substr(10);
    else return false;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return false;
    size_t first = n.find_first_not_of('0');
    return first == std::string::npos || (first == n.size() - 1 && n[first] == '1');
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
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0)
        return "is a socket connected to nobody";
    return nullptr;
}

// The line a resolved handle names.
HostLine* make_handle_line(HandleKind kind, int32_t handle) {
    if (kind == HandleKind::stdio) return line_stdio_make();
    return line_fd_make(handle, false, false);
}
