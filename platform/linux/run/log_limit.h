// Log lines of one kind held to one per interval, for lines that whoever can
// reach the door can make it write (refused watcher connections): the first
// line is logged at once, those in the interval after it are only counted,
// and the count is logged when the interval is over.
#pragma once
#include <cstdint>

struct LogLimit {
    uint64_t interval_ms = 10000;  // how long one logged line stands for the others
    uint64_t window_end = 0;       // the end of the interval under way (0: none yet)
    uint64_t held = 0;             // lines counted, not logged, in that interval
};

// Whether a line that comes at now_ms is logged (true) or only counted. Ask
// log_limit_due first, so a count of the interval before is told before it.
bool log_limit_take(LogLimit& l, uint64_t now_ms);

// The lines counted whose interval is over at now_ms, or all counted ones
// when the end has come (at_end); the count then starts again at 0.
uint64_t log_limit_due(LogLimit& l, uint64_t now_ms, bool at_end = false);

// When log_limit_due next has a count to give (0: none is held).
uint64_t log_limit_deadline(const LogLimit& l);
