// Waking the main thread: an eventfd a wait of the Linux clock polls.
#include "platform/linux/run/wake.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/linux/run/wake_setup.h"

namespace {

// A cache line of its own: the main thread reads the count at every service
// point, the lines' threads write it.
struct alignas(64) WakeState {
    std::atomic<int> event_fd{-1};   // the eventfd a wait polls; -1 before wake_init
    std::atomic<uint32_t> wakes{1};  // wakes asked for, from 1 (0 is skipped on wrapping)
};
WakeState g_wake;

}  // namespace

// Make the wake-up event.
bool wake_init() {
    if (g_wake.event_fd.load() >= 0) return true;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return false;
    g_wake.event_fd.store(fd);
    return true;
}

// The wake-up event's descriptor.
int wake_fd() { return g_wake.event_fd.load(std::memory_order_relaxed); }

// Take the pending wake-ups off the event: one read takes the whole count.
void wake_drain() {
    int fd = wake_fd();
    if (fd < 0) return;
    uint64_t n;
    ssize_t r = ::read(fd, &n, sizeof n);
    (void)r;
}

// Make a wait of the Linux clock return now; async-signal-safe.
void host_wake() {
    if (g_wake.wakes.fetch_add(1) == UINT32_MAX) g_wake.wakes.fetch_add(1);
    int fd = wake_fd();
    if (fd < 0) return;
    int saved = errno;
    uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
    errno = saved;
}


// Where the count of wakes asked for is kept; never 0.
const std::atomic<uint32_t>* host_wake_counter() { return &g_wake.wakes; }
