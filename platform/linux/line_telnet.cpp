// A telnet caller who connects to HOST:PORT before the door starts.
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include "platform/linux/line_reader.h"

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

namespace {

// Bind and listen on the first address that works; -1 with the reason in diag.
int listen_on(const std::string& host, const std::string& port, std::string& diag) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        diag = "telnet listen on " + host + ":" + port + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    std::string why = "no address";
    for (struct addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) break;
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) diag = "telnet listen on " + host + ":" + port + ": " + why;
    return fd;
}

}  // namespace

// Listen, take the first caller, stop listening, and serve that caller with telnet.
HostLine* line_telnet_listen(const std::string& hostport, std::string& err, std::string& diag) {
    std::string host, port;
    if (!split_host_port(hostport, host, port)) {
        err = "is not telnet:listen:HOST:PORT with a port 1-65535";
        return nullptr;
    }
    int ls = listen_on(host, port, diag);
    if (ls < 0) return line_none_make();
    int cfd;
    do {
        cfd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    } while (cfd < 0 && (errno == EINTR || errno == ECONNABORTED));
    int accept_errno = errno;
    ::close(ls);
    if (cfd < 0) {
        diag = "telnet listen on " + hostport + ": accept: " + std::strerror(accept_errno);
        return line_none_make();
    }
    return line_fd_make(cfd, true, true);
}
