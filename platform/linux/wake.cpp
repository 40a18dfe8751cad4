// Waking the main line, and the platform's diagnostics.
#include "platform/linux/wake.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/linux/wake_setup.h"

namespace {

// Where a diagnostic goes.
enum class DiagMode { KEEP, STDERR, LOG };

// Most bytes of diagnostics kept while the screen is taken.
constexpr size_t DIAG_KEEP_MAX = 64 * 1024;

struct WakeState {
    std::atomic<int> event_fd{-1};  // the eventfd a wait polls; -1 before wake_init
    std::mutex diag_lock;           // diagnostics come from reader threads too
    DiagMode mode = DiagMode::KEEP; // where diagnostics go now
    int log_fd = -1;                // PEERSCOPE_LOG, open for appending
    std::string kept;               // diagnostics waiting for standard error
    bool dropped = false;           // some were dropped because kept was full
};
WakeState g_wake;

// Write all of a buffer to a descriptor.
void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Hand the kept diagnostics to standard error.
void flush_kept() {
    if (!g_wake.kept.empty()) write_all(2, g_wake.kept.data(), g_wake.kept.size());
    if (g_wake.dropped) {
        const char note[] = "peerscope: (further diagnostics were dropped)\n";
        write_all(2, note, sizeof note - 1);
    }
    g_wake.kept.clear();
    g_wake.kept.shrink_to_fit();
    g_wake.dropped = false;
}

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

// Take the pending wake-ups off the event.
void wake_drain() {
    int fd = wake_fd();
    if (fd < 0) return;
    uint64_t n;
    while (::read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
    }
}

// Make a wait of the Linux clock return now; async-signal-safe.
void host_wake() {
    int fd = wake_fd();
    if (fd < 0) return;
    int saved = errno;
    uint64_t one = 1;
    ssize_t r = ::write(fd, &one, sizeof one);
    (void)r;
    errno = saved;
}

// Append diagnostics to a file from now on.
bool diag_open_log(const std::string& path, std::string& err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> hold(g_wake.diag_lock);
    if (g_wake.log_fd >= 0) ::close(g_wake.log_fd);
    g_wake.log_fd = fd;
    g_wake.mode = DiagMode::LOG;
    return true;
}

// Kept diagnostics to standard error, and later ones at once.
void diag_release() {
    std::lock_guard<std::mutex> hold(g_wake.diag_lock);
    flush_kept();
    if (g_wake.mode == DiagMode::KEEP) g_wake.mode = DiagMode::STDERR;
}

// Keep diagnostics for later again.
void diag_keep() {
    std::lock_guard<std::mutex> hold(g_wake.diag_lock);
    if (g_wake.mode == DiagMode::STDERR) g_wake.mode = DiagMode::KEEP;
}

// One diagnostic line: to the log with the time, or to standard error now or later.
void host_diag(const char* fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // One line each: line ends inside the message become blanks.
    for (char* p = msg; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';

    std::lock_guard<std::mutex> hold(g_wake.diag_lock);
    if (g_wake.mode == DiagMode::LOG) {
        char line[1100];
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        int n = std::snprintf(line, sizeof line, "%s peerscope[%d]: %s\n", stamp, static_cast<int>(getpid()), msg);
        if (n > 0) write_all(g_wake.log_fd, line, std::strlen(line));
        return;
    }
    std::string line = std::string("peerscope: ") + msg + "\n";
    if (g_wake.mode == DiagMode::STDERR) {
        write_all(2, line.data(), line.size());
        return;
    }
    if (g_wake.kept.size() + line.size() > DIAG_KEEP_MAX) {
        g_wake.dropped = true;
        return;
    }
    g_wake.kept += line;
}
