// One log line per interval, the rest counted.
#include "platform/linux/run/log_limit.h"

// A line after its interval is over opens the next one.
bool log_limit_take(LogLimit& l, uint64_t now_ms) {
    if (l.window_end == 0 || now_ms >= l.window_end) {
        l.window_end = now_ms + l.interval_ms;
        return true;
    }
    ++l.held;
    return false;
}

uint64_t log_limit_due(LogLimit& l, uint64_t now_ms, bool at_end) {
    if (l.held == 0 || (!at_end && now_ms < l.window_end)) return 0;
    const uint64_t n = l.held;
    l.held = 0;
    return n;
}

uint64_t log_limit_deadline(const LogLimit& l) { return l.held ? l.window_end : 0; }
