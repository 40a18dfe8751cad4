// The Linux host's clock and its waits.
#include "platform/linux/run/clock_linux.h"

#include <poll.h>
#include <time.h>

#include "platform/linux/run/wake_setup.h"

namespace {

// Microseconds of CLOCK_MONOTONIC.
uint64_t monotonic_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

constexpr uint32_t SHORT_WAIT_US = 2000;  // waits up to this long end by looking, not by a timer
constexpr uint32_t SPIN_US = 60;          // the part of a short wait spent looking

struct ClockState {
    int input_fd = -1;             // the terminal's input, watched while waiting
    void (*on_input)() = nullptr;  // takes that input
};
ClockState g_clock;

// The clock: waits block on the wake-up event and the terminal's input.
// Reading it costs tens of nanoseconds, so the PC answers the 63 looks
// after a reading with that reading (a microsecond or so old in a burst of
// service points) and reads afresh after every wait.
struct LinuxClock final : HostClock {
    uint64_t now_us() override { return monotonic_us(); }
    int cached_looks() const override { return 63; }

    // Block until a wake-up, terminal input, a signal or max_us. A short
    // wait (a character time-out of a key) sleeps all but its last
    // SPIN_US and looks through the rest, since a sleeping thread wakes
    // tens of microseconds late on a busy machine.
    void wait(uint32_t max_us) override {
        struct pollfd fds[2];
        nfds_t n = 0;
        int wfd = wake_fd();
        if (wfd >= 0) fds[n++] = {wfd, POLLIN, 0};
        if (g_clock.input_fd >= 0) fds[n++] = {g_clock.input_fd, POLLIN, 0};
        const bool short_wait = max_us <= SHORT_WAIT_US;
        const uint64_t end = short_wait ? monotonic_us() + max_us : 0;
        const uint32_t sleep_us = short_wait ? (max_us > SPIN_US ? max_us - SPIN_US : 0) : max_us;
        struct timespec ts = {static_cast<time_t>(sleep_us / 1000000u), static_cast<long>(sleep_us % 1000000u) * 1000};
        int r = ppoll(fds, n, &ts, nullptr);
        if (short_wait) {
            const struct timespec zero = {0, 0};
            while (r == 0 && monotonic_us() < end) r = ppoll(fds, n, &zero, nullptr);
        }
        if (r > 0 && wfd >= 0 && (fds[0].revents & POLLIN)) wake_drain();
        // Keys typed while the door waits go into the keyboard buffer at once,
        // as the keyboard interrupt puts them; a lone ESC also needs its time-out.
        if (g_clock.on_input) g_clock.on_input();
    }
};
LinuxClock g_linux_clock;

}  // namespace

// The one clock of the host.
HostClock& linux_clock() { return g_linux_clock; }

// Watch the terminal's input while waiting.
void clock_watch_input(int fd, void (*on_input)()) {
    g_clock.input_fd = fd;
    g_clock.on_input = on_input;
}
