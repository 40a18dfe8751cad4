// Waiting on conditions and descriptors in the host lines' tests: each wait
// ends when what it waits for holds, or at a generous deadline.
#pragma once

#include <chrono>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace fd_wait {

using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(10);

// Wait until cond holds or the deadline passes; true when it held.
inline bool eventually(const std::function<bool()>& cond) {
    auto end = Clock::now() + DEADLINE;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// Read from a descriptor until n bytes came, it ended, or the deadline passed.
inline std::string read_fd(int fd, size_t n) {
    std::string got;
    auto end = Clock::now() + DEADLINE;
    while (got.size() < n && Clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

}  // namespace fd_wait
