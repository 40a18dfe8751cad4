// A line the door reaches by connecting to a port that the BBS listens on for it.
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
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
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        err = std::string("cannot connect: ") + gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    std::string why = "no address";
    for (struct addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int r;
        do {
            r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        } while (r != 0 && errno == EINTR);
        if (r == 0) break;
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) {
        err = "cannot connect: " + why;
        return nullptr;
    }
    return line_fd_make(fd, true, telnet);
}
