// A line the door reaches by connecting to a port that the BBS listens on for it.
#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>
#include "platform/linux/line_io.h"

// Connect to HOST:PORT, trying each address it resolves to, and serve the
// connection (with telnet when asked). The descriptor is the door's own and is
// closed at the end; the BBS's end of the connection then sees it close.
HostLine* line_connect(const std::string& hostport, bool telnet, std::string& err) {
    std::string host, port;
    if (!split_host_port(hostport, host, port)) {
        err = std::string("is not ") + (telnet ? "telnet:" : "") + "connect:HOST:PORT with a port 1-65535";
        return nullptr;
    }
    std::string why;
    int fd = tcp_socket_for(host, port, false, [](int s, const struct addrinfo& a) {
        int r;
        do {
            r = ::connect(s, a.ai_addr, a.ai_addrlen);
        } while (r != 0 && errno == EINTR);
        return r == 0;
    }, why);
    if (fd < 0) {
        err = "cannot connect: " + why;
        return nullptr;
    }
    return line_fd_make(fd, true, telnet);
}
