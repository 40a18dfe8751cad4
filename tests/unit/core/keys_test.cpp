// The status lines as the sysop's keys redraw them during a key wait.
#include "core_fixture.h"
#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/services/crt.h"

namespace {

// Status lines drawn as at start-up, a mark in column 1 of both status rows
// (a column neither view writes), then one key wait.
void draw_mark_and_wait() {
    crt_window(1, 1, 80, 23);
    draw_status(true);
    crt_window(1, 24, 80, 25);
    crt_write_char('#');
    crt_goto_xy(1, 2);
    crt_write_char('#');
    crt_window(1, 1, 80, 23);
    con_get_key();
}

}  // namespace

class StatusKeysTest : public ::testing::Test {
protected:
    // A local caller who started at 10:00:00 with 60 minutes.
    void SetUp() override {
        door_test_reset("10:00:00");
        door.start_time = StartTime{10, 0, 0, 0};
        door.user_name = ss_make("Sysop");
    }
};

TEST_F(StatusKeysTest, F7RaisesTimeLeftWithoutClearingTheRows) {
    fake::ext(fake::F7);
    fake::key('a');
    fake::run(draw_mark_and_wait);
    EXPECT_EQ(door.time_limit, 65);
    EXPECT_EQ(fake::row(25).substr(65, 14), "Time Left : 65");
    EXPECT_EQ(fake::ch(1, 24), '#');
    EXPECT_EQ(fake::ch(1, 25), '#');
}

TEST_F(StatusKeysTest, F6TakesFiveMinutesWithoutClearingTheRows) {
    fake::ext(fake::F6);
    fake::key('a');
    fake::run(draw_mark_and_wait);
    EXPECT_EQ(fake::row(25).substr(65, 14), "Time Left : 55");
    EXPECT_EQ(fake::ch(1, 25), '#');
}

TEST_F(StatusKeysTest, HomeTwiceShowsHelpThenInfoClearingEachTime) {
    fake::ext(fake::HOME);
    fake::key('a');
    fake::run(draw_mark_and_wait);
    EXPECT_TRUE(door.help_view);
    EXPECT_EQ(fake::row(24), row_with({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}}));
    EXPECT_EQ(fake::row(25), row_with({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));

    fake::ext(fake::HOME);
    fake::key('a');
    fake::run(draw_mark_and_wait);
    EXPECT_FALSE(door.help_view);
    EXPECT_EQ(fake::row(24), row_with({{2, "Sysop "}, {66, "Time On  :   0"}}));
    EXPECT_EQ(fake::row(25), row_with({{2, "Security Level: 0"}, {33, "[HOME] For Help"}, {52, "(LOCAL)"},
                                       {66, "Time Left : 60"}}));
}
