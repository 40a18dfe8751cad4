// The platform's diagnostics: one line each, appended to PEERSCOPE_LOG with
// the time, or kept while the screen is taken and handed to standard error
// once it is given back.
#include "platform/linux/run/diag.h"
#include "platform/linux/fd/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Where a diagnostic goes.
enum class DiagMode { KEEP, STDERR, LOG };

// Most bytes of diagnostics kept while the screen is taken.
constexpr size_t DIAG_KEEP_MAX = size_t{64} * 1024;

struct DiagState {
    std::mutex lock;                 // diagnostics come from reader threads too
    DiagMode mode = DiagMode::KEEP;  // where diagnostics go now
    int log_fd = -1;                 // PEERSCOPE_LOG, open for appending
    std::string kept;                // diagnostics waiting for standard error
    bool dropped = false;            // some were dropped because kept was full
};
DiagState g_diag;

// Hand the kept diagnostics to standard error.
void flush_kept() {
    if (!g_diag.kept.empty()) fd_write_all(2, g_diag.kept.data(), g_diag.kept.size());
    if (g_diag.dropped) {
        const char note[] = "peerscope: (further diagnostics were dropped)\n";
        fd_write_all(2, note, sizeof note - 1);
    }
    g_diag.kept.clear();
    g_diag.kept.shrink_to_fit();
    g_diag.dropped = false;
}

// One line with the time and the process id to the log file; the lock is held.
void write_log_line(const char* msg) {
    char line[1100];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    int n = std::snprintf(line, sizeof line, "%s peerscope[%d]: %s\n", stamp, static_cast<int>(getpid()), msg);
    if (n > 0) fd_write_all(g_diag.log_fd, line, std::strlen(line));
}

// The message of a format, on one line: line ends inside it become blanks.
void format_line(char* msg, size_t size, const char* fmt, va_list ap) {
    std::vsnprintf(msg, size, fmt, ap);
    for (char* p = msg; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
}

}  // namespace

// Append diagnostics to a file from now on.
bool diag_open_log(const std::string& path, std::string& err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> hold(g_diag.lock);
    if (g_diag.log_fd >= 0) ::close(g_diag.log_fd);
    g_diag.log_fd = fd;
    g_diag.mode = DiagMode::LOG;
    return true;
}

// Kept diagnostics to standard error, and later ones at once.
void diag_release() {
    std::lock_guard<std::mutex> hold(g_diag.lock);
    flush_kept();
    if (g_diag.mode == DiagMode::KEEP) g_diag.mode = DiagMode::STDERR;
}

// One diagnostic line: to the log with the time, or to standard error now or later.
void host_diag(const char* fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    format_line(msg, sizeof msg, fmt, ap);
    va_end(ap);

    std::lock_guard<std::mutex> hold(g_diag.lock);
    if (g_diag.mode == DiagMode::LOG) {
        write_log_line(msg);
        return;
    }
    std::string line = std::string("peerscope: ") + msg + "\n";
    if (g_diag.mode == DiagMode::STDERR) {
        fd_write_all(2, line.data(), line.size());
        return;
    }
    if (g_diag.kept.size() + line.size() > DIAG_KEEP_MAX) {
        g_diag.dropped = true;
        return;
    }
    g_diag.kept += line;
}

// One line for the log file alone.
void host_log(const char* fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    format_line(msg, sizeof msg, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> hold(g_diag.lock);
    if (g_diag.mode == DiagMode::LOG) write_log_line(msg);
}

// Whether diagnostics go to a log file.
bool diag_has_log() {
    std::lock_guard<std::mutex> hold(g_diag.lock);
    return g_diag.mode == DiagMode::LOG;
}
