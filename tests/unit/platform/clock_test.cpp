// The time of day and the BIOS tick count: one emulated clock at a rate.
#include <gtest/gtest.h>

#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/fake/fake_pc.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"

namespace {

// A host clock the test moves by hand; waits move it too.
struct HandClock : HostClock {
    uint64_t now = 5'000'000;  // host time does not start at zero
    uint64_t now_us() override { return now; }
    void wait(uint32_t max_us) override { now += max_us; }
};

// Seconds of the day that dos_get_time reports.
uint32_t seconds_now() {
    TimeOfDay t{};
    dos_get_time(t);
    return t.hour * 3600u + t.minute * 60u + t.second;
}

TEST(Clock, TimeOfDayStartsAtTheGivenTimeAndRunsOn) {
    fake::reset("13:45:30");
    TimeOfDay t{};
    dos_get_time(t);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 30);
    EXPECT_EQ(t.hundredths, 0);
    fake::advance_ms(14'470);
    dos_get_time(t);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 44);
    EXPECT_EQ(t.hundredths, 47);
}

TEST(Clock, MidnightWrapsToZero) {
    fake::reset("23:59:59");
    fake::advance_ms(999);
    EXPECT_EQ(seconds_now(), 86399u);
    fake::advance_ms(1);
    EXPECT_EQ(seconds_now(), 0u);
    fake::advance_ms(30'000);
    EXPECT_EQ(seconds_now(), 30u);
    EXPECT_EQ(bios_tick_count(), 30u * 1193180 / 65536);
}

TEST(Clock, TicksCountFromMidnightInSixteenBits) {
    struct {
        const char* at;
        uint16_t ticks;
    } cases[] = {
        {"00:00:00", 0},    {"00:00:01", 18},   {"00:01:00", 1092},
        {"00:59:59", 65525}, {"01:00:00", 7},   // 65543 wraps past 65535
        {"10:00:00", 73},   {"23:59:59", 157},  // 1573021 in 16 bits
    };
    for (const auto& c : cases) {
        fake::reset(c.at);
        EXPECT_EQ(bios_tick_count(), c.ticks) << c.at;
    }
}

TEST(Clock, TicksRunAboutEighteenASecond) {
    fake::reset("00:00:00");
    fake::advance_ms(10'000);
    EXPECT_EQ(bios_tick_count(), 182);
    fake::reset("00:59:59");
    uint16_t before = bios_tick_count();
    fake::advance_ms(1'000);
    EXPECT_EQ(static_cast<uint16_t>(bios_tick_count() - before), 18);  // across the 16-bit wrap
}

TEST(Clock, RateSpeedsUpEverything) {
    fake::reset();
    HandClock hand;
    pc_bind_clock(&hand, 12ULL * 3600 * 1'000'000, 60.0);
    EXPECT_EQ(pc_time_us(), 0u);
    hand.now += 1'000'000;  // one host second is a minute
    EXPECT_EQ(pc_time_us(), 60'000'000u);
    EXPECT_EQ(seconds_now(), 12u * 3600 + 60);
    EXPECT_EQ(bios_tick_count(), static_cast<uint16_t>((12ULL * 3600 + 60) * 1193180 / 65536));
}

TEST(Clock, PausesRunAtTheRate) {
    fake::reset();
    HandClock hand;
    pc_bind_clock(&hand, 0, 10.0);
    uint64_t host_before = hand.now;
    uint64_t emu_before = pc_time_us();
    crt_delay(1000);
    EXPECT_GE(pc_time_us() - emu_before, 1'000'000u);
    EXPECT_LE(pc_time_us() - emu_before, 1'001'000u);
    EXPECT_LE(hand.now - host_before, 100'100u);  // a tenth of the host time
}

TEST(Clock, ReadingTicksIsAServicePointThatGivesTheProcessorBack) {
    fake::reset("00:00:00");
    // A loop that only watches the ticks still sees them move on: reads that
    // find the same count let the clock wait.
    uint16_t start = bios_tick_count();
    int reads = 0;
    uint16_t now = start;
    while ((now = bios_tick_count()) == start && reads < 100000) ++reads;
    uint64_t waited = fake::elapsed_ms();
    EXPECT_LT(reads, 100000);
    EXPECT_EQ(now, static_cast<uint16_t>(start + 1));
    EXPECT_LE(waited, 60u);
}

}  // namespace
