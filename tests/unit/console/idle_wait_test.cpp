// The door idling at its key wait with no sysop's screen, a caller on the
// line: it wakes about once a second (it looks at the time in whole seconds
// only), not at every timer tick, and every limit still acts on time; a key
// the caller sends wakes it at once and is answered within the UART's
// character time-out.
#include <gtest/gtest.h>

#include <string>

#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/support/door_test.h"

namespace {

fake::Line* g_caller;   // the case's caller
uint8_t g_key;          // what the key wait returned

// A remote door, headless, with its status lines, at its key wait.
void idle_door() {
    door.com_port = 1;
    door.connect_rate = 19200;
    door.status_enabled = true;
    door.user_name = ss_make("Ada Lovelace");
    crt_init();
    dos_set_exit_handler(door_exit);
    com_open(1);
    io_bind_line(1, g_caller);
    com_set_params(19200, 8, 0, 1);
    TimeOfDay t;
    dos_get_time(t);
    door.start_time = {t.hour, t.minute, t.second, t.hundredths};
    crt_window(1, 1, 80, 23);
    g_key = con_get_key();
}

class IdleWait : public ::testing::Test {
protected:
    void SetUp() override {
        door_test_reset("10:00:00");
        fake::headless();
        g_caller = &caller_;
    }
    fake::Line caller_;
};

TEST_F(IdleWait, TheInactivityLimitEndsTheDoorOnTimeWithAWakeASecond) {
    // Three idle minutes: each period ends when more than 60 seconds have
    // passed (at 61 s), then the limit's message and its one-second pause.
    door.time_limit = 60;
    EXPECT_EQ(fake::run(idle_door), 0);
    EXPECT_GE(fake::elapsed_ms(), 3 * 61000u + 1000);
    EXPECT_LE(fake::elapsed_ms(), 3 * 61000u + 1000 + 100);
    // A wake a tick would be more than 3,300; a wake a second is one per second.
    EXPECT_LE(fake::waits(), 3 * 61 + 1 + 20);
}

TEST_F(IdleWait, TheStatusLineShowsTheMinutesGoingWhileTheDoorIdles) {
    // Each idle period draws the status lines again: after two of them the
    // caller has been on for two minutes of a ten-minute limit. The key comes
    // between two of the door's once-a-second wakes and is answered at the
    // UART's character time-out (four characters at 19200 bit/s: 2.1 ms).
    door.time_limit = 10;
    caller_.feed_at(125500, "k");
    EXPECT_EQ(fake::run(idle_door), -1);
    EXPECT_EQ(g_key, 'k');
    EXPECT_EQ(fake::row(25).substr(65, 14), "Time Left :  8") << fake::row(25);
    EXPECT_GE(fake::elapsed_us(), 125500000u);
    EXPECT_LE(fake::elapsed_us(), 125500000u + 3000) << "the key is answered at once, not at the next wake";
    EXPECT_LE(fake::waits(), 125 + 20);
}

TEST_F(IdleWait, TheTimeLimitEndsTheDoorInTheSecondItRunsOut) {
    door.time_limit = 1;
    EXPECT_EQ(fake::run(idle_door), 0);
    // Out at 60 seconds on; its message's pause is one second more.
    EXPECT_GE(fake::elapsed_ms(), 61000u);
    EXPECT_LE(fake::elapsed_ms(), 61000u + 100);
}

}  // namespace
