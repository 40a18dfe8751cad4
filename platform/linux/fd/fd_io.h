// Descriptor helpers, shared by the Linux pieces and the tools beside the door:
// the non-blocking flag, a write of what a descriptor takes now, and a write
// of it all. A descriptor the host borrows (the BBS's socket or pipe, standard
// output, a tty handed over) is made non-blocking for the line's thread and
// put back as it was found when the line is given back.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>

// Add O_NONBLOCK to fd. The file status flags as found, to put back with
// fcntl(fd, F_SETFL, flags), when it was added here; -1 when it was on
// already or cannot be set (nothing to put back).
inline int fd_set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK)) return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? flags : -1;
}

// How a write of what a descriptor takes ended.
enum class FdTaken {
    all,   // every byte is written
    full,  // the descriptor takes no more now (EAGAIN): the rest waits for room
    gone,  // a write failed for good, errno says why (0 bytes written counts so too)
};

// Write bytes [at, n) of data as far as the descriptor takes them now, again
// after a signal; at moves past what was written. write_once is the one
// write: ssize_t(const uint8_t* p, size_t k), -1 with errno as write(2) sets it.
template <typename WriteOnce>
FdTaken fd_write_taken(WriteOnce&& write_once, const void* data, size_t n, size_t& at) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (at < n) {
        ssize_t w = write_once(p + at, n - at);
        if (w > 0) {
            at += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return FdTaken::full;
        return FdTaken::gone;
    }
    return FdTaken::all;
}

// One write to fd: a socket by send(2), which never waits and raises no
// SIGPIPE; any other descriptor by write(2), as its own flags say.
inline ssize_t fd_write_once(int fd, bool socket, const void* p, size_t n) {
    return socket ? ::send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, p, n);
}

// fd_write_taken on fd itself, by fd_write_once.
inline FdTaken fd_write_taken(int fd, bool socket, const void* data, size_t n, size_t& at) {
    return fd_write_taken([fd, socket](const uint8_t* p, size_t k) { return fd_write_once(fd, socket, p, k); }, data, n,
                          at);
}

// Write all n bytes to a blocking descriptor, again after a signal; false when
// it takes no more (the rest is dropped).
inline bool fd_write_all(int fd, const void* data, size_t n) {
    size_t at = 0;
    return fd_write_taken(fd, false, data, n, at) == FdTaken::all;
}
