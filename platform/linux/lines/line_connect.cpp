// A line the door reaches by connecting to a port that the BBS listens on for it.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>

#include "platform/linux/lines/line_io.h"
#include "platform/linux/lines/lines.h"
#include "platform/linux/run/signals.h"
#include "platform/linux/run/wake_setup.h"

namespace {

int g_connect_timeout_s = 10;  // how long a connection may take to be made

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How one attempt to connect came out.
enum class Attempt { connected, failed, timed_out, signalled };

// Connect s without blocking, then wait for the answer until the deadline, or
// until SIGTERM, SIGHUP or SIGINT asks for the end (their handlers wake the
// wake descriptor). A port whose accept queue is full never answers; without
// this wait the kernel would retry for two minutes and more.
Attempt connect_until(int s, const struct addrinfo& a, int64_t deadline_ms) {
    if (signals_end_code() >= 0) return Attempt::signalled;
    const int flags = fcntl(s, F_GETFL);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    if (::connect(s, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return Attempt::failed;
        for (;;) {
            if (signals_end_code() >= 0) return Attempt::signalled;
            const int64_t left = deadline_ms - monotonic_ms();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return Attempt::timed_out;
            }
            struct pollfd fds[2] = {{s, POLLOUT, 0}, {wake_fd(), POLLIN, 0}};
            const int r = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left < 1000 ? left : 1000));
            if (r > 0 && (fds[1].revents & POLLIN)) wake_drain();
            if (r > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) break;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
            errno = so_error ? so_error : errno;
            return Attempt::failed;
        }
    }
    fcntl(s, F_SETFL, flags);
    return Attempt::connected;
}

}  // namespace

void line_set_connect_timeout(int seconds) { g_connect_timeout_s = seconds; }

// Connect to HOST:PORT, trying each address it resolves to within the time-out,
// and serve the connection (with telnet when asked). The descriptor is the
// door's own and is closed at the end; the BBS's end of the connection then
// sees it close. A signal that ends the door meanwhile gives a line with
// nothing behind it, and the start-up then ends with that signal's exit code.
HostLine* line_connect(const std::string& hostport, bool telnet, std::string& err) {
    std::string host, port;
    if (!split_host_port(hostport, host, port)) {
        err = std::string("is not ") + (telnet ? "telnet:" : "") + "connect:HOST:PORT with a port 1-65535";
        return nullptr;
    }
    std::string why;
    const int64_t deadline = monotonic_ms() + static_cast<int64_t>(g_connect_timeout_s) * 1000;
    Attempt last = Attempt::failed;
    int fd = tcp_socket_for(
        host, port, false,
        [&](int s, const struct addrinfo& a) {
            if (last == Attempt::signalled || last == Attempt::timed_out) return false;
            last = connect_until(s, a, deadline);
            return last == Attempt::connected;
        },
        why);
    if (fd >= 0) return line_fd_make(fd, true, telnet);
    if (last == Attempt::signalled || signals_end_code() >= 0) return line_none_make();
    if (last == Attempt::timed_out) {
        err = "cannot connect: no answer within " + std::to_string(g_connect_timeout_s) +
              " s (PEERSCOPE_CONNECT_TIMEOUT)";
        return nullptr;
    }
    err = "cannot connect: " + why;
    return nullptr;
}
