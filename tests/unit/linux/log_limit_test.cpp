// One log line per interval for the lines anyone may cause, the rest counted.
#include <gtest/gtest.h>

#include "platform/linux/run/log_limit.h"

namespace {

// Lines at given moments: which are logged, and the counts told when asked at
// the moments given.
TEST(LogLimit, TheFirstLineThenACountPerInterval) {
    LogLimit l;
    l.interval_ms = 10000;
    struct Step {
        uint64_t at;       // ms
        char what;         // 'L' a line comes, 'D' the count is asked for, 'E' the end
        uint64_t expect;   // L: 1 logged, 0 counted; D, E: the count given
        uint64_t deadline; // log_limit_deadline afterwards
    } steps[] = {
        {1000, 'L', 1, 0},       // the first: logged, an interval starts
        {1001, 'L', 0, 11000},   // counted
        {5000, 'L', 0, 11000},
        {10999, 'D', 0, 11000},  // not over yet
        {10999, 'L', 0, 11000},
        {11000, 'D', 3, 0},      // over: three held back
        {11000, 'D', 0, 0},      // told once
        {11500, 'L', 1, 0},      // the next opens a new interval
        {12000, 'L', 0, 21500},
        {30000, 'D', 1, 0},      // long after: the count first, as the caller asks for it
        {30000, 'L', 1, 0},      // before each line; then the line is logged
        {30001, 'L', 0, 40000},
        {30002, 'E', 1, 0},      // at the end the count is told at once
        {30003, 'E', 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.at) + s.what);
        if (s.what == 'L') {
            EXPECT_EQ(log_limit_take(l, s.at), s.expect == 1);
        } else {
            EXPECT_EQ(log_limit_due(l, s.at, s.what == 'E'), s.expect);
        }
        EXPECT_EQ(log_limit_deadline(l), s.deadline);
    }
}

// A flood of a million lines in one interval costs one line and one count.
TEST(LogLimit, AFloodIsOneLineAndOneCount) {
    LogLimit l;
    int logged = 0;
    for (uint64_t i = 0; i < 1000000; ++i) logged += log_limit_take(l, 5000 + i / 1000) ? 1 : 0;
    EXPECT_EQ(logged, 1);
    EXPECT_EQ(log_limit_due(l, 6000), 0u);
    EXPECT_EQ(log_limit_due(l, 15000), 999999u);
}

}  // namespace
