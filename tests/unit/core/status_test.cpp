// The door's clock and the two status lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "door/core/door.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/devices/video.h"

namespace {

// A lambda can assign this without capturing it because it has static storage. Each run overwrites
// it, so copy it out before the next fake::run.
int16_t result16;  // a result taken inside fake::run

// minutes_on read inside the fake PC.
int16_t read_minutes_on() {
    fake::run([] { result16 = minutes_on(); });
    return result16;
}

// minutes_left read inside the fake PC.
int16_t read_minutes_left() {
    fake::run([] { result16 = minutes_left(); });
    return result16;
}

// Seconds of the day of an hh:mm:ss text.
uint64_t seconds_of(const char* hhmmss) {
    // A field that sscanf cannot parse keeps its 0, so a short text still gives a defined result.
    int h = 0, m = 0, s = 0;
    std::sscanf(hhmmss, "%d:%d:%d", &h, &m, &s);
    // For example, 23:59:30 gives 82800 + 3540 + 30 = 86370.
    return static_cast<uint64_t>(h * 3600 + m * 60 + s);
}

// The door window as door_start leaves it, and the status lines drawn once.
void draw(bool clear) {
    // Static, so the captureless lambda can name it. The assignment stands apart from the
    // declaration because a static initialiser would run on the first call only and freeze the
    // first value of clear.
    static bool clear_arg;
    clear_arg = clear;
    fake::run([] { draw_status(clear_arg); });
}

}  // namespace

TEST(MinutesOn, CountsWholeMinutesWithOneWrapAtMidnight) {
    struct Case {
        const char* start;
        const char* now;
        int16_t minutes;
    } cases[] = {
        {"10:00:00", "10:00:59", 0}, {"10:00:00", "10:01:00", 1},   {"10:00:00", "11:00:00", 60},
        {"23:59:30", "00:00:29", 0}, {"23:59:30", "00:00:30", 1},   {"23:59:30", "23:59:29", 1439},
        {"00:00:00", "23:59:59", 1439},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " -> " + c.now);
        door_test_reset(c.start);
        uint64_t from = seconds_of(c.start), to = seconds_of(c.now);
        // A clock text earlier than the start means the next day. 23:59:30 to 00:00:29 is 29 +
        // 86400 - 86370 = 59 seconds, still 0 minutes; one second more makes the first minute.
        uint64_t step = to >= from ? to - from : to + 86400 - from;
        // Splits the seconds back into fields: 86370 gives 86370 / 3600 = 23, 1439 % 60 = 59 and
        // 86370 % 60 = 30. The start must match the text the clock was reset to, or the time
        // passed would not equal step.
        door.start_time = StartTime{static_cast<uint16_t>(from / 3600), static_cast<uint16_t>(from / 60 % 60),
                                    static_cast<uint16_t>(from % 60), 0};
        fake::advance_ms(step * 1000);
        EXPECT_EQ(read_minutes_on(), c.minutes);
    }
}

TEST(MinutesOn, IgnoresHundredthsOfTheStartTime) {
    door_test_reset("10:00:00");
    // Counted to the hundredth, only 59.01 seconds would have passed after the advance below,
    // giving 0 minutes. The expected 1 shows that the last field takes no part.
    door.start_time = StartTime{10, 0, 0, 99};
    fake::advance_ms(60000);
    EXPECT_EQ(read_minutes_on(), 1);
}

TEST(MinutesLeft, IsTheLimitLessTheMinutesOnAndMayGoNegative) {
    door_test_reset("10:00:00");
    door.start_time = StartTime{10, 0, 0, 0};
    door.time_limit = 60;
    fake::advance_ms(59 * 60000);
    EXPECT_EQ(read_minutes_left(), 1);
    // Advances add up: 59 + 2 = 61 minutes on, so a limit of 60 leaves -1, not a count held at 0.
    fake::advance_ms(2 * 60000);
    EXPECT_EQ(read_minutes_left(), -1);
}

class StatusTest : public ::testing::Test {
protected:
    // A local caller at 10:00:00, the door window on rows 1-23 as after start-up.
    void SetUp() override {
        door_test_reset("10:00:00");
        door.start_time = StartTime{10, 0, 0, 0};
        door.user_name = ss_make("John Smith");
        door.security_level = 100;
        // The window ends at row 23, which leaves rows 24 and 25 outside the area the door writes
        // to.
        fake::run([] { crt_window(1, 1, 80, 23); });
    }
};

TEST_F(StatusTest, InfoViewPlacesEveryTextAtItsColumn) {
    door.status_title = ss_make("Use Qel Software!");
    fake::advance_ms(7 * 60000);
    draw(true);
    // Columns here count from 1. The time text is 14 characters wide, so from column 66 it ends in
    // column 79 and column 80 stays blank.
    EXPECT_EQ(fake::row(24), row_with({{2, "John Smith "}, {32, "Use Qel Software!"}, {66, "Time On  :   7"}}));
    EXPECT_EQ(fake::row(25), row_with({{2, "Security Level: 100"}, {33, "[HOME] For Help"}, {52, "(LOCAL)"},
                                       {66, "Time Left : 53"}}));
    // Covers all 160 cells, blanks between the texts included. ASSERT ends the test at the first
    // wrong cell instead of reporting each one.
    for (int r = 24; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(fake::attr(c, r), 0x70) << "col " << c << " row " << r;
}

TEST_F(StatusTest, RateTextIsCentredOnColumn55) {
    struct Case {
        int32_t rate;
        int col;
        const char* text;
    } cases[] = {{0, 52, "(LOCAL)"}, {2400, 52, "(2400)"}, {115200, 51, "(115200)"}, {300, 53, "(300)"}};
    // The start column is 55 less half the length, rounded down: "(115200)" has 8 characters and
    // starts at 51, "(300)" has 5 and starts at 53. A rate of 0 shows as "(LOCAL)".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        door.connect_rate = c.rate;
        draw(true);
        std::string row = fake::row(25);
        EXPECT_EQ(row.substr(static_cast<size_t>(c.col - 1), std::strlen(c.text)), c.text);
        // Index col - 2 is the column just before the text, so a text that began further left is
        // caught here.
        EXPECT_EQ(row[static_cast<size_t>(c.col - 2)], ' ');
    }
}

TEST_F(StatusTest, TitleIsCentredOnColumn40AndAnEmptyTitleWritesNothing) {
    struct Case {
        const char* title;
        int col;
    } cases[] = {{"Use Qel Software!", 32}, {"AB", 39}, {"ABC", 39}, {"X", 40}};
    // The start is 40 less half the length, rounded down: 17 characters start at 40 - 8 = 32, and
    // both 2 and 3 characters start at 39.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        door.status_title = ss_make(c.title);
        draw(true);
        EXPECT_EQ(fake::row(24).substr(static_cast<size_t>(c.col - 1), std::strlen(c.title)), c.title);
    }
    door.status_title = ss_make("");
    draw(true);
    // Columns 14 to 65: the gap between the name with its trailing space, which ends in column 12,
    // and the time text at column 66.
    EXPECT_EQ(fake::row(24).substr(13, 52), std::string(52, ' '));
}

TEST_F(StatusTest, MinuteCountsAreRightAlignedInColumns77To79) {
    struct Case {
        int16_t limit;
        uint64_t minutes_on;
        const char* on;
        const char* left;
    } cases[] = {
        {60, 0, "  0", " 60"}, {60, 61, " 61", " -1"}, {60, 63, " 63", " -3"}, {5, 0, "  0", "  5"},
        {999, 0, "  0", "999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        // Starting afresh keeps the 61 minutes of one case from adding to the 63 of the next. The
        // start time and window are then set again as in SetUp.
        door_test_reset("10:00:00");
        door.start_time = StartTime{10, 0, 0, 0};
        door.time_limit = c.limit;
        fake::run([] { crt_window(1, 1, 80, 23); });
        fake::advance_ms(c.minutes_on * 60000);
        draw(true);
        EXPECT_EQ(fake::row(24).substr(65), std::string("Time On  : ") + c.on + " ");
        EXPECT_EQ(fake::row(25).substr(65), std::string("Time Left :") + c.left + " ");
    }
}

TEST_F(StatusTest, WideCountsMoveLeftAndNeverScrollTheStatusRows) {
    // Written from column 66, a four-digit count would reach column 80 of row 25,
    // where the console wraps and scrolls the status rows; it ends in column 79 instead.
    struct Case {
        int16_t limit;
        uint64_t minutes_on;
        // The label takes 11 columns and column 80 stays blank, so "1440" moves the label's start
        // to column 65 and "-32768" moves it to 63. The last case is the lowest int16_t, with 0
        // minutes on so that the subtraction stays in range.
        const char* left;
    } cases[] = {{1440, 0, "Time Left :1440 "}, {-50, 60, "Time Left :-110 "}, {-32768, 0, "Time Left :-32768 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        door_test_reset("10:00:00");
        door.start_time = StartTime{10, 0, 0, 0};
        door.time_limit = c.limit;
        door.user_name = ss_make("Sysop");
        fake::run([] { crt_window(1, 1, 80, 23); });
        fake::advance_ms(c.minutes_on * 60000);
        draw(true);
        // Had the rows scrolled, the text of row 25 would stand here in place of the name.
        EXPECT_EQ(fake::row(24).substr(0, 7), " Sysop ");
        EXPECT_EQ(fake::row(25).substr(80 - std::strlen(c.left)), c.left);
        EXPECT_EQ(fake::row(25).substr(1, 16), "Security Level: ");
    }
}

TEST_F(StatusTest, LongNameAndTitleStayOnTheirRow) {
    // Both texts are longer than the 80 columns of a row, so neither fits even from column 1.
    door.user_name = ss_make(std::string(200, 'N').c_str());
    door.status_title = ss_make(std::string(100, 'T').c_str());
    draw(true);
    // The title, drawn after the name, starts in column 1 and runs to column 80.
    EXPECT_EQ(fake::row(24), std::string(65, 'T') + "Time On  :   0T");
    // Text running past column 80 of row 24 would have landed at the start of this row.
    EXPECT_EQ(fake::row(25).substr(1, 19), "Security Level: 100");
    EXPECT_EQ(fake::row(25).substr(65), "Time Left : 60 ");
    EXPECT_EQ(fake::cursor_row(), 1);
}

TEST_F(StatusTest, HelpViewShowsTheSysopKeys) {
    door.help_view = true;
    draw(true);
    EXPECT_EQ(fake::row(24), row_with({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}}));
    EXPECT_EQ(fake::row(25), row_with({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
    // The help view writes no text in this cell, so its attribute shows that clearing colours the
    // row to its end.
    EXPECT_EQ(fake::attr(80, 25), 0x70);
}

TEST_F(StatusTest, ClearBlanksTheRowsFirstAndNoClearWritesOverThem) {
    draw(true);
    door.help_view = true;
    draw(false);
    // Without clearing, the info view shows through where the help view writes nothing.
    EXPECT_EQ(fake::row(25).substr(51, 7), "(LOCAL)");
    EXPECT_EQ(fake::row(25).substr(65, 11), "Time Left :");
    // The same view drawn with clearing leaves only its own two texts: the rate at column 52 and
    // the time at column 66 are gone.
    draw(true);
    EXPECT_EQ(fake::row(25), row_with({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
}

TEST_F(StatusTest, KeepsTheCursorWindowAndAttributeOfTheDoorWindow) {
    fake::run([] {
        crt_goto_xy(10, 5);
        // Differs from the 0x70 of the status rows, so an attribute left behind by the drawing
        // would show.
        crt_set_text_attr(0x1E);
    });
    draw(true);
    EXPECT_EQ(fake::cursor_col(), 10);
    EXPECT_EQ(fake::cursor_row(), 5);
    EXPECT_EQ(crt_text_attr(), 0x1E);
    // The window is rows 1-23 again: a character written goes to row 5, column 10.
    fake::run([] { crt_write_char('Z'); });
    EXPECT_EQ(fake::ch(10, 5), 'Z');
    EXPECT_EQ(fake::attr(10, 5), 0x1E);
}

TEST_F(StatusTest, CursorShapeIsReadOnceAndAlwaysRestored) {
    std::vector<uint16_t> before = fake::cursor_shapes();
    uint16_t original = 0;
    // The shape passes through a signed 16-bit variable; casting back to uint16_t gives the same
    // 16 bits.
    fake::run([] { result16 = static_cast<int16_t>(bios_get_cursor_shape()); });
    original = static_cast<uint16_t>(result16);
    draw(true);
    EXPECT_EQ(door.cursor_shape, static_cast<int16_t>(original));
    // Changes the shape after the first draw has stored it. The later draws still put the stored
    // one back, which shows that they do not read it again.
    fake::run([] { bios_set_cursor_shape(0x0F0F); });
    draw(false);
    draw(false);
    std::vector<uint16_t> shapes = fake::cursor_shapes();
    // Drops the shapes logged before this test's own calls, so that only those made from the first
    // draw on are compared.
    shapes.erase(shapes.begin(), shapes.begin() + static_cast<long>(before.size()));
    // Each draw logs a pair, 0x2000 and then the stored shape. The lone 0x0F0F between the first
    // pair and the other two is the test's own call.
    std::vector<uint16_t> expected = {0x2000, original, 0x0F0F, 0x2000, original, 0x2000, original};
    EXPECT_EQ(shapes, expected);
}

TEST_F(StatusTest, DisabledStatusLinesDrawNothing) {
    door.status_enabled = false;
    size_t shapes = fake::cursor_shapes().size();
    draw(true);
    EXPECT_EQ(fake::row(24), std::string(80, ' '));
    EXPECT_EQ(fake::row(25), std::string(80, ' '));
    EXPECT_EQ(fake::cursor_shapes().size(), shapes);
    // Still -1: with the status lines disabled, the draw did not store a cursor shape either.
    EXPECT_EQ(door.cursor_shape, -1);
}
