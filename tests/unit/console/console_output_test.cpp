// Door console output: what the local screen shows and the caller receives
// for text, line ends, colours, clearing and cursor moves.
#include <gtest/gtest.h>

#include <string>

#include "door/console/ansi.h"
#include "door/console/console.h"
#include "tests/unit/console/console_fixture.h"

using namespace console_test;

namespace {

// Drives the console calls on a fake PC and compares the bytes that reach the caller's line with
// what the local screen holds afterwards. Tests start with door_reset, before they set a colour,
// cursor or flag; with true it returns the line to read back, with false the door runs locally.
// take_output also empties the line, so consecutive checks see just the bytes sent since the one
// before. Screen positions are 1-based, column before row.
struct ColorCase {
    int16_t fg, bg;
    std::string seq;
    uint8_t attr;
};

// The attribute is bg * 16 + fg. In the sequence 0 resets, 5 goes with a background of 8 or more
// and 1 with a foreground of 8 or more; the low three bits pick the colour, and the two numberings
// swap red and blue. For 3 on 12 that is 0xC3: 12 - 8 = 4 is PC red, hence 5 and 41, and cyan 3
// gives 36.
const ColorCase COLOR_CASES[] = {
    {14, 0, E + "[0;1;33;40m", 0x0E},
    {7, 0, E + "[0;37;40m", 0x07},
    {14, 1, E + "[0;1;33;44m", 0x1E},
    {15, 8, E + "[0;5;1;37;40m", 0x8F},
    {0, 7, E + "[0;30;47m", 0x70},
    {3, 12, E + "[0;5;36;41m", 0xC3},
    {9, 2, E + "[0;1;34;42m", 0x29},
    {6, 5, E + "[0;33;45m", 0x56},
};

TEST(ConsoleOutput, SetColorSendsTheSequenceAndSetsTheAttribute) {
    for (const ColorCase& c : COLOR_CASES) {
        fake::Line* line = door_reset(true);
        con_set_color(c.fg, c.bg);
        EXPECT_EQ(line->take_output(), c.seq) << c.fg << "," << c.bg;
        EXPECT_EQ(crt_text_attr(), c.attr) << c.fg << "," << c.bg;
        EXPECT_EQ(con_fg(), c.attr & 0x0F);
        EXPECT_EQ(con_bg(), c.attr >> 4);
        // The local renderer consumes the sequence, so none of its characters may appear on the
        // screen.
        EXPECT_EQ(row_text(1), "");
    }
}

TEST(ConsoleOutput, AttrCodeExamples) {
    EXPECT_EQ(str(ansi_attr_code(0x07)), E + "[0;37;40m");
    EXPECT_EQ(str(ansi_attr_code(0x1E)), E + "[0;1;33;44m");
    EXPECT_EQ(str(ansi_attr_code(0x8F)), E + "[0;5;1;37;40m");
    EXPECT_EQ(str(ansi_attr_code(0x00)), E + "[0;30;40m");
    EXPECT_EQ(str(ansi_attr_code(0xFF)), E + "[0;5;1;37;47m");
    EXPECT_EQ(str(ansi_attr_code(0x107)), E + "[0;37;40m");  // only the low 8 bits count
}

// Every attribute survives the trip through its SGR sequence and the renderer,
// whatever attribute was in force before.
TEST(ConsoleOutput, AttrCodeRoundTripsThroughTheRenderer) {
    door_reset(false);
    for (int a = 0; a < 256; ++a) {
        // 255 - a flips all eight bits of a, so a bit that the sequence failed to set or reset
        // would keep its old value and fail the comparison.
        crt_set_text_attr(static_cast<uint8_t>(255 - a));
        ansi_render(ansi_attr_code(static_cast<uint16_t>(a)));
        ASSERT_EQ(crt_text_attr(), a);
    }
    EXPECT_EQ(row_text(1), "");
}

TEST(ConsoleOutput, FgAndBgReadTheCurrentAttribute) {
    door_reset(false);
    crt_set_text_attr(0x9E);
    EXPECT_EQ(con_fg(), 14);
    EXPECT_EQ(con_bg(), 9);
}

TEST(ConsoleOutput, WriteSendsExactlyTheBytes) {
    fake::Line* line = door_reset(true);
    // The explicit length 4 keeps the zero byte, which would otherwise end the string.
    const std::string bytes = std::string("a\0b\xff", 4) + E + "[2J" + "cd" + E + "[5;10H";
    con_write(ss_make(bytes.data(), bytes.size()));
    EXPECT_EQ(line->take_output(), bytes);
    // The local ESC [2J wipes what came before it and homes the cursor, so "cd" starts row 1.
    EXPECT_EQ(row_text(1), "cd");
    EXPECT_EQ(fake::cursor_col(), 10);
    EXPECT_EQ(fake::cursor_row(), 5);
}

TEST(ConsoleOutput, WriteSendsWithTheAnsiFlagOff) {
    fake::Line* line = door_reset(true);
    // The flag does not filter con_write: sequences inside the text still go out unchanged.
    door.ansi_flag = 0;
    con_write(ss(E + "[1;31mred"));
    EXPECT_EQ(line->take_output(), E + "[1;31mred");
}

TEST(ConsoleOutput, WritelnRestoresBlinkingBrightWhite) {
    fake::Line* line = door_reset(true);
    crt_set_text_attr(0x8F);
    con_writeln("hi");
    // The line end is sent in grey on black and the old colour comes after it, so a row scrolled
    // in by the line end does not take the text's background.
    EXPECT_EQ(line->take_output(), "hi" + E + "[0;37;40m\r\n" + E + "[0;5;1;37;40m");
    EXPECT_EQ(crt_text_attr(), 0x8F);
    EXPECT_EQ(fake::attr(1, 1), 0x8F);
    EXPECT_EQ(fake::attr(2, 1), 0x8F);
    EXPECT_EQ(fake::cursor_col(), 1);
    EXPECT_EQ(fake::cursor_row(), 2);
}

// The colour to restore is read after the text, so a colour set by the text stays.
TEST(ConsoleOutput, WritelnKeepsTheColourTheTextSet) {
    fake::Line* line = door_reset(true);
    con_writeln(ss(E + "[0;1;31;44mx"));
    EXPECT_EQ(line->take_output(), E + "[0;1;31;44mx" + E + "[0;37;40m\r\n" + E + "[0;1;31;44m");
    EXPECT_EQ(crt_text_attr(), 0x1C);
}

TEST(ConsoleOutput, WritelnScrollsInTheLineEndColour) {
    door_reset(false);
    crt_set_text_attr(0x1E);
    // Row 23 is the last of the window, so the line end scrolls "last" up to row 22.
    crt_goto_xy(1, 23);
    con_writeln("last");
    EXPECT_EQ(row_text(22), "last");
    EXPECT_EQ(fake::attr(1, 23), 0x07);  // the new row is blank in colour 7 on 0
    EXPECT_EQ(crt_text_attr(), 0x1E);
}

TEST(ConsoleOutput, GotoSequences) {
    fake::Line* line = door_reset(true);
    con_goto(1, 1);
    EXPECT_EQ(line->take_output(), E + "[1;1H");
    con_goto(10, 5);
    EXPECT_EQ(line->take_output(), E + "[5;10H");
    EXPECT_EQ(fake::cursor_col(), 10);
    EXPECT_EQ(fake::cursor_row(), 5);
    con_goto(80, 23);
    EXPECT_EQ(line->take_output(), E + "[23;80H");
    EXPECT_EQ(fake::cursor_col(), 80);
    EXPECT_EQ(fake::cursor_row(), 23);
    // Values off the screen are sent as given, without clamping.
    con_goto(-3, 120);
    EXPECT_EQ(line->take_output(), E + "[120;-3H");
}

// The clear is followed by a cursor home, for terminals whose ESC [2J leaves
// the cursor where it was; the local picture is the one ESC [2J alone gives.
TEST(ConsoleOutput, ClearSendsEscTwoJThenHomeAndClearsTheWindow) {
    fake::Line* line = door_reset(true);
    con_goto(40, 12);
    con_write("some text");
    // Drops the bytes of the set-up calls, so that the next check sees those of con_clear alone.
    line->take_output();
    con_clear();
    EXPECT_EQ(line->take_output(), E + "[2J" + E + "[H");
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(fake::cursor_col(), 1);
    EXPECT_EQ(fake::cursor_row(), 1);
}

TEST(ConsoleOutput, ClearRedrawsTheStatusLines) {
    door_reset(false);
    door.user_name = ss_make("Jane Doe");
    con_clear();
    EXPECT_NE(row_text(24).find("Jane Doe"), std::string::npos);
    EXPECT_NE(row_text(25).find("Time Left"), std::string::npos);
    EXPECT_EQ(fake::cursor_col(), 1);
    EXPECT_EQ(fake::cursor_row(), 1);
}

TEST(ConsoleOutput, AnsiFlagOff) {
    fake::Line* line = door_reset(true);
    door.ansi_flag = 0;
    crt_set_text_attr(0x1E);
    con_write("text");
    line->take_output();

    con_set_color(14, 0);
    EXPECT_EQ(line->take_output(), "");
    EXPECT_EQ(crt_text_attr(), 0x1E);

    con_goto(10, 5);
    EXPECT_EQ(line->take_output(), "");
    // "text" left the cursor at column 5; with the flag off the move is dropped on both sides, so
    // the local screen stays in step with the caller's.
    EXPECT_EQ(fake::cursor_col(), 5);
    EXPECT_EQ(fake::cursor_row(), 1);

    con_writeln("hi");
    EXPECT_EQ(line->take_output(), "hi\r\n");
    EXPECT_EQ(row_text(1), "texthi");
    EXPECT_EQ(fake::attr(5, 1), 0x1E);

    con_clear();
    // Without ANSI the clear goes out as a form feed, while the local window is cleared as usual.
    EXPECT_EQ(line->take_output(), "\x0c");
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(fake::cursor_row(), 1);
}

TEST(ConsoleOutput, LocalModeSendsNothing) {
    door_reset(false);
    fake::Line* line = &fake::line(1);
    // The port is opened although the door is local, so the silence checked below does not come
    // from a closed port.
    com_open(1);
    con_write("text");
    con_writeln("line");
    con_set_color(14, 1);
    con_goto(3, 3);
    con_clear();
    EXPECT_EQ(line->take_output(), "");
    EXPECT_EQ(crt_text_attr(), 0x1E);
}

}  // namespace
