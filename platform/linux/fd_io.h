// Descriptor helpers: the non-blocking flag and a blocking write of it all.
// A descriptor the host borrows (the BBS's socket or pipe, standard output, a
// tty handed over) is made non-blocking for the line's thread and put back as
// it was found when the line is given back.
#pragma once
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

// Add O_NONBLOCK to fd. The file status flags as found, to put back with
// fcntl(fd, F_SETFL, flags), when it was added here; -1 when it was on
// already or cannot be set (nothing to put back).
inline int fd_set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK)) return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? flags : -1;
}

// Write all n bytes to a blocking descriptor, again after a signal; false when
// it takes no more (the rest is dropped).
inline bool fd_write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
