// A telnet caller who connects to HOST:PORT before the door starts.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include "platform/linux/fd/fd_io.h"
#include "platform/linux/lines/line_io.h"
#include "platform/linux/lines/lines.h"
#include "platform/linux/run/signals.h"
#include "platform/linux/run/wake_setup.h"

// Split HOST:PORT (HOST may be [v6-address]); false when the value has no
// host, no port, or a port that is not 1..65535.
bool split_host_port(const std::string& v, std::string& host, std::string& port) {
    size_t colon;
    if (!v.empty() && v[0] == '[') {
        size_t close = v.find(']');
        if (close == std::string::npos || close + 1 >= v.size() || v[close + 1] != ':') return false;
        host = v.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = v.rfind(':');
        if (colon == std::string::npos) return false;
        host = v.substr(0, colon);
        if (host.find(':') != std::string::npos) return false;
    }
    port = v.substr(colon + 1);
    if (host.empty() || port.empty() || port.size() > 5) return false;
    unsigned long n = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n >= 1 && n <= 65535;
}

// Resolve HOST:PORT and give each address's socket to use() until one takes.
int tcp_socket_for(const std::string& host, const std::string& port, bool passive,
                   const std::function<bool(int fd, const struct addrinfo& a)>& use, std::string& why) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    struct addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        why = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    why = "no address";
    for (struct addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        if (use(fd, *a)) break;
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    return fd;
}

namespace {

int g_notice_fd = -1;  // where the wait for a caller is announced; -1 nowhere

// Write a whole line to the notice descriptor, as far as it takes it.
void notice(const std::string& line) {
    if (g_notice_fd >= 0) fd_write_all(g_notice_fd, line.data(), line.size());
}

// Wait until the listening socket has a caller or a signal asks for the end;
// false for the end.
bool wait_for_caller(int ls) {
    for (;;) {
        if (signals_end_code() >= 0) return false;
        struct pollfd fds[2] = {{ls, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        int r = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (r > 0 && (fds[1].revents & POLLIN)) wake_drain();
        if (signals_end_code() >= 0) return false;
        if (r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) return true;
    }
}

// Bind and listen on the first address that works; -1 with the reason in diag.
int listen_on(const std::string& host, const std::string& port, std::string& diag) {
    std::string why;
    int fd = tcp_socket_for(
        host, port, true,
        [](int s, const struct addrinfo& a) {
            int one = 1;
            setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            return ::bind(s, a.ai_addr, a.ai_addrlen) == 0 && ::listen(s, 1) == 0;
        },
        why);
    if (fd < 0) diag = "telnet listen on " + host + ":" + port + ": " + why;
    return fd;
}

}  // namespace

// Announce the wait for a caller on fd.
void line_set_notice_fd(int fd) { g_notice_fd = fd; }

// Listen, take the first caller, stop listening, and serve that caller with telnet.
HostLine* line_telnet_listen(const std::string& hostport, std::string& err, std::string& diag) {
    std::string host, port;
    if (!split_host_port(hostport, host, port)) {
        err = "is not telnet:listen:HOST:PORT with a port 1-65535";
        return nullptr;
    }
    int ls = listen_on(host, port, diag);
    if (ls < 0) return line_none_make();
    // Readable is no promise that accept finds the caller still there.
    fcntl(ls, F_SETFL, fcntl(ls, F_GETFL) | O_NONBLOCK);
    notice("Waiting for a telnet caller on " + hostport + "\r\n");
    int cfd = -1;
    int accept_errno = 0;
    // A signal ends the wait; the caller of make_host_line then ends the program.
    while (cfd < 0 && wait_for_caller(ls)) {
        cfd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        accept_errno = errno;
        if (cfd < 0 && accept_errno != EINTR && accept_errno != ECONNABORTED && accept_errno != EAGAIN) break;
    }
    if (cfd < 0 && signals_end_code() >= 0) {
        ::close(ls);
        return line_none_make();
    }
    ::close(ls);
    if (cfd < 0) {
        diag = "telnet listen on " + hostport + ": accept: " + std::strerror(accept_errno);
        return line_none_make();
    }
    return line_fd_make(cfd, true, true);
}
