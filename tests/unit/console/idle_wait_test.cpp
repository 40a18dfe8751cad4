// The door idling at its key wait with no sysop's screen, a caller on the
// line: it wakes about once a second (it looks at the time in whole seconds
// only), not at every timer tick, and every limit still acts on time; a key
// the caller sends wakes it at once and is answered within the UART's
// character time-out. With a sysop's terminal it wakes no more often, except
// to decide a lone Esc.
#include <gtest/gtest.h>

#include <string>

#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/words/pckeys.h"
#include "platform/run/run.h"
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

// The sysop's terminal as the PC sees it: bytes the sysop types come in at a
// set time (a wait ends then, as terminal input ends a real one). A lone ESC
// is the Esc key once ESC_WAIT_US passed with nothing after it, as the
// terminal's key decoder has it, and the display asks for a wake then; ESC [ A
// is the cursor-up key at once.
constexpr uint64_t ESC_WAIT_US = 50000;
struct SysopTerminal : HostDisplay {
    std::string typed;             // bytes the sysop types at typed_at_us
    uint64_t typed_at_us = 0;      // fake host time they come in
    uint64_t esc_since_us = 0;     // a lone ESC came then; 0: none is pending
    int polls = 0;                 // key polls so far

    void poll_keys() override {
        ++polls;
        const uint64_t now = pc_clock()->now_us();
        if (!typed.empty() && now >= typed_at_us) {
            if (typed == "\x1b") esc_since_us = now;
            if (typed == "\x1b[A") kbd_push(0, SCAN_UP);
            typed.clear();
        }
        if (esc_since_us && now - esc_since_us >= ESC_WAIT_US) {
            esc_since_us = 0;
            kbd_push(27, SCAN_ESC);
        }
    }
    uint64_t wake_by_us() override {
        if (!typed.empty()) return typed_at_us;
        return esc_since_us ? esc_since_us + ESC_WAIT_US : UINT64_MAX;
    }
    void show(const uint8_t*, int, int, uint16_t) override {}
    void bell() override {}
    void suspend(int) override {}
    void resume() override {}
    bool visible() const override { return true; }
};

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

TEST_F(IdleWait, AWatchedIdleDoorWakesNoMoreThanAHeadlessOne) {
    door.time_limit = 60;
    EXPECT_EQ(fake::run(idle_door), 0);
    const int headless = fake::waits();
    const uint64_t headless_ms = fake::elapsed_ms();

    door_test_reset("10:00:00");
    SysopTerminal term;
    pc_bind_display(&term);
    door.time_limit = 60;
    EXPECT_EQ(fake::run(idle_door), 0);
    EXPECT_EQ(fake::elapsed_ms(), headless_ms) << "the limits act at the same time";
    EXPECT_LE(fake::waits(), headless);
    EXPECT_GE(term.polls, 3 * 61) << "the sysop's keys are still read at every wake";
}

TEST_F(IdleWait, ALoneEscFromTheSysopIsDecidedOnTime) {
    // The sysop presses Esc alone 2.5 s into a wait: 50 ms later it is the Esc
    // key, not at the next second's wake.
    SysopTerminal term;
    term.typed = "\x1b";
    term.typed_at_us = 2500000;
    pc_bind_display(&term);
    door.time_limit = 60;
    g_key = 0;
    EXPECT_EQ(fake::run(idle_door), -1);
    EXPECT_EQ(g_key, 27);
    EXPECT_GE(fake::elapsed_us(), 2500000 + ESC_WAIT_US);
    EXPECT_LE(fake::elapsed_us(), 2500000 + ESC_WAIT_US + 1000);
    EXPECT_LE(fake::waits(), 2 + 10) << "a wake a second, and one for the Esc";
}

TEST_F(IdleWait, AnEscThatBeginsASequenceIsNoEsc) {
    // The cursor-up key's sequence, typed at once: no Esc reaches the door, and
    // the door idles on to its inactivity limit, waking as headless does (the
    // sysop's key starts the idle period over: 2.5 s more, a few wakes).
    door.time_limit = 60;
    EXPECT_EQ(fake::run(idle_door), 0);
    const int headless = fake::waits();
    door_test_reset("10:00:00");
    SysopTerminal term;
    term.typed = "\x1b[A";
    term.typed_at_us = 2500000;
    pc_bind_display(&term);
    door.time_limit = 60;
    g_key = 0;
    EXPECT_EQ(fake::run(idle_door), 0);
    EXPECT_EQ(g_key, 0);
    EXPECT_LE(fake::waits(), headless + 4);
}

TEST_F(IdleWait, TheTimeLimitEndsTheDoorInTheSecondItRunsOut) {
    door.time_limit = 1;
    EXPECT_EQ(fake::run(idle_door), 0);
    // Out at 60 seconds on; its message's pause is one second more.
    EXPECT_GE(fake::elapsed_ms(), 61000u);
    EXPECT_LE(fake::elapsed_ms(), 61000u + 100);
}

}  // namespace
