// The PC's text console (crt): its byte rules, window, clearing, go-to and video mode.
#include <gtest/gtest.h>

#include <string>

#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/fake/fake_pc.h"
#include "platform/machine/machine.h"
#include "platform/devices/video.h"

namespace {

// The reset before each test leaves a blank screen in attribute 0x07 with the cursor at 1,1; tests
// rely on this for cells they never write.
class Crt : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }
};

// Coordinates count from 1. The go-to is relative to the window while the cursor and cell are on
// the screen, so in window 10,5 a go-to of 7,2 lands at column 10+7-1 = 16, row 5+2-1 = 6.
struct ByteCase {
    const char* what;
    int win[4];         // window left, top, right, bottom
    int gx, gy;         // go-to before writing (window-relative)
    std::string bytes;  // written with crt_write
    int col, row;       // cursor afterwards, screen coordinates
    int cell_col, cell_row;
    char cell;          // character expected there
};

TEST_F(Crt, ByteRules) {
    // The wrap comes as soon as a glyph fills the last column, not when the next one arrives. In
    // window 10..14, go-to 4,1 is column 13: a goes to 13, b to 14 and wraps, c to column 10 of
    // row 6, leaving the cursor at 11.
    const ByteCase cases[] = {
        {"glyph advances", {1, 1, 80, 25}, 5, 3, "A", 6, 3, 5, 3, 'A'},
        {"BEL leaves cursor and cell", {1, 1, 80, 25}, 5, 3, "\a", 5, 3, 5, 3, ' '},
        {"BS moves left and erases nothing", {1, 1, 80, 25}, 5, 3, "AB\b", 6, 3, 6, 3, 'B'},
        {"BS stops at the window's left edge", {10, 5, 30, 10}, 1, 2, "\b\b", 10, 6, 10, 6, ' '},
        {"LF keeps the column", {1, 1, 80, 25}, 5, 3, "x\n", 6, 4, 5, 3, 'x'},
        {"CR goes to the window's left edge", {10, 5, 30, 10}, 7, 2, "ab\r", 10, 6, 16, 6, 'a'},
        {"glyph at the right edge wraps", {10, 5, 14, 10}, 4, 1, "abc", 11, 6, 10, 6, 'c'},
        {"control codes other than 7 8 10 13 are glyphs", {1, 1, 80, 25}, 1, 1, "\x0c\x1b", 3, 1, 2, 1, '\x1b'},
        {"byte 0 is a glyph", {1, 1, 80, 25}, 1, 1, std::string(1, '\0'), 2, 1, 1, 1, '\0'},
        {"CR LF starts the next row", {10, 5, 30, 10}, 5, 1, "ab\r\ncd", 12, 6, 10, 6, 'c'},
    };
    for (const ByteCase& c : cases) {
        // Starting over for each case keeps cells and the window of the previous case from
        // deciding this one.
        fake::reset();
        crt_window(c.win[0], c.win[1], c.win[2], c.win[3]);
        crt_goto_xy(c.gx, c.gy);
        // The length is passed explicitly because the byte 0 case would be empty if read as a C
        // string.
        crt_write(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(fake::cursor_col(), c.col) << c.what;
        EXPECT_EQ(fake::cursor_row(), c.row) << c.what;
        EXPECT_EQ(fake::ch(c.cell_col, c.cell_row), static_cast<uint8_t>(c.cell)) << c.what;
    }
}

TEST_F(Crt, BellSoundsAndDrawsNothing) {
    crt_write("\a\a", 2);
    EXPECT_EQ(fake::bells(), 2);
    EXPECT_EQ(fake::row(1), std::string(80, ' '));
}

TEST_F(Crt, GlyphsTakeTheCurrentAttribute) {
    crt_set_text_attr(0x1E);
    crt_write("Hi", 2);
    EXPECT_EQ(fake::attr(1, 1), 0x1E);
    EXPECT_EQ(fake::attr(2, 1), 0x1E);
    EXPECT_EQ(fake::attr(3, 1), 0x07);
}

// A small window with text on every row, and a frame of '#' around it that
// scrolling must never touch.
class SmallWindow : public Crt {
  protected:
    // This replaces the base SetUp, so it must reset by itself. The frame is drawn while the
    // window is still the whole screen, which makes go-to 9,r a screen position; after crt_window
    // the frame lies out of reach.
    void SetUp() override {
        fake::reset();
        for (int r = 4; r <= 8; ++r) {
            crt_goto_xy(9, r);
            crt_write(r == 4 || r == 8 ? "#######" : "#     #", 7);
        }
        crt_window(10, 5, 14, 7);
        // The window has 5 x 3 = 15 cells and 14 get filled, leaving the cursor on the empty cell
        // 14,7. A fifteenth glyph here would already scroll the text.
        crt_write("aaaaabbbbbcccc", 14);  // three rows, the last one short by one
    }
};

TEST_F(SmallWindow, LineFeedOnTheBottomRowScrollsOnlyTheWindow) {
    crt_set_text_attr(0x4F);
    // The cursor is already on the window's bottom row, so the rows move up: the a row is lost, b
    // goes to row 5 and cccc to row 6.
    crt_write("\n", 1);
    EXPECT_EQ(fake::cols(5, 9, 15), "#bbbbb#");
    EXPECT_EQ(fake::cols(6, 9, 15), "#cccc #");
    EXPECT_EQ(fake::cols(7, 9, 15), "#     #");
    EXPECT_EQ(fake::cols(4, 9, 15), "#######");
    EXPECT_EQ(fake::cols(8, 9, 15), "#######");
    EXPECT_EQ(fake::attr(10, 7), 0x4F);  // the new row is blank in the current attribute
    EXPECT_EQ(fake::attr(14, 7), 0x4F);
    EXPECT_EQ(fake::attr(15, 7), 0x07);
    EXPECT_EQ(fake::cursor_col(), 14);   // LF keeps the column
    EXPECT_EQ(fake::cursor_row(), 7);
}

TEST_F(SmallWindow, WrapAtTheBottomRightScrolls) {
    // The glyph lands at 14,7 and the wrap has no row below to go to, so the window scrolls at
    // once and the cursor ends at the start of the blank bottom row.
    crt_write("c", 1);  // fills the last cell of the window
    EXPECT_EQ(fake::cols(5, 10, 14), "bbbbb");
    EXPECT_EQ(fake::cols(6, 10, 14), "ccccc");
    EXPECT_EQ(fake::cols(7, 10, 14), "     ");
    EXPECT_EQ(fake::cursor_col(), 10);
    EXPECT_EQ(fake::cursor_row(), 7);
    EXPECT_EQ(crt_where_x(), 1);
    EXPECT_EQ(crt_where_y(), 3);
}

TEST_F(SmallWindow, ClearToEndOfLineStopsAtTheWindowEdge) {
    // Window position 2,2 is screen 11,6, so the first b at column 10 stays and columns 11 to 14
    // are blanked, up to the frame at column 15.
    crt_goto_xy(2, 2);
    crt_set_text_attr(0x30);
    crt_clr_eol();
    EXPECT_EQ(fake::cols(6, 9, 15), "#b    #");
    EXPECT_EQ(fake::attr(11, 6), 0x30);
    EXPECT_EQ(fake::attr(15, 6), 0x07);
    EXPECT_EQ(crt_where_x(), 2);
    EXPECT_EQ(crt_where_y(), 2);
}

TEST_F(SmallWindow, ClearWindowBlanksOnlyTheWindow) {
    crt_set_text_attr(0x17);
    crt_clr_scr();
    for (int r = 5; r <= 7; ++r) EXPECT_EQ(fake::cols(r, 9, 15), "#     #");
    EXPECT_EQ(fake::attr(12, 6), 0x17);
    EXPECT_EQ(fake::cursor_col(), 10);
    EXPECT_EQ(fake::cursor_row(), 5);
}

TEST_F(Crt, GoToIsWindowRelativeAndIgnoresTargetsOutside) {
    struct {
        int x, y;
        int col, row;  // screen position afterwards
    } cases[] = {
        {1, 1, 10, 5},       {21, 6, 30, 10},      {22, 1, 12, 6},  // one past the right edge
        {1, 7, 12, 6},       {0, 1, 12, 6},        {1, 0, 12, 6},
        {257, 1, 10, 5},     // 257 taken as 8 bits is 1
        {-255, 256 + 6, 10, 10},  // -255 is 1 and 262 is 6 in 8 bits
        {-1, 1, 12, 6},      // 255: outside
    };
    for (const auto& c : cases) {
        crt_window(10, 5, 30, 10);
        // Moving to screen 12,6 first tells an ignored target, which stays there, from one that
        // reaches the top left at 10,5.
        crt_goto_xy(3, 2);
        crt_goto_xy(c.x, c.y);
        EXPECT_EQ(fake::cursor_col(), c.col) << c.x << "," << c.y;
        EXPECT_EQ(fake::cursor_row(), c.row) << c.x << "," << c.y;
    }
}

TEST_F(Crt, WindowPutsTheCursorAtItsTopLeftAndBadOnesAreIgnored) {
    crt_window(10, 5, 30, 10);
    EXPECT_EQ(fake::cursor_col(), 10);
    EXPECT_EQ(fake::cursor_row(), 5);
    EXPECT_EQ(crt_where_x(), 1);
    EXPECT_EQ(crt_where_y(), 1);
    crt_goto_xy(4, 4);
    // In order: left 0, right past 80, top 0, bottom past 25, left one past right, top one past
    // bottom.
    const int bad[][4] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 0, 80, 25}, {1, 1, 80, 26}, {31, 5, 30, 10}, {1, 9, 80, 8}};
    for (const auto& w : bad) {
        crt_window(w[0], w[1], w[2], w[3]);
        // The cursor stays where go-to 4,4 put it, 10+4-1 = 13 and 5+4-1 = 8; an accepted window
        // would have moved it to its own top left.
        EXPECT_EQ(fake::cursor_col(), 13);
        EXPECT_EQ(fake::cursor_row(), 8);
    }
    crt_goto_xy(21, 6);  // the old window is still in force
    EXPECT_EQ(fake::cursor_col(), 30);
}

TEST_F(Crt, InitTakesTheAttributeUnderTheCursor) {
    crt_goto_xy(7, 3);
    // A cell is two bytes, character then attribute, hence the final + 1. Writing to memory
    // directly changes the attribute of 7,3 without touching the console's current one.
    pc_video_memory(VIDEO_SEG_COLOR)[(3 - 1) * SCREEN_ROW_BYTES + (7 - 1) * 2 + 1] = 0x5A;
    crt_window(2, 2, 40, 20);  // crt_init makes it the whole screen again
    // Setting the window moves the cursor to 2,2, so the go-to below must bring it back to the
    // changed cell: 2+6-1 = 7, 2+2-1 = 3.
    crt_goto_xy(6, 2);
    crt_init();
    EXPECT_EQ(crt_text_attr(), 0x5A);
    // Position 80,25 can only be reached if the window is the whole screen again; in the window
    // set above the go-to would be ignored.
    crt_goto_xy(80, 25);
    EXPECT_EQ(fake::cursor_col(), 80);
    EXPECT_EQ(fake::cursor_row(), 25);
}

TEST_F(Crt, VideoModes) {
    struct {
        int found;
        uint8_t reported;
        uint16_t segment;  // where the console writes
        uint16_t shape;    // cursor shape at start
    } cases[] = {
        {3, 3, VIDEO_SEG_COLOR, 0x0607}, {7, 7, VIDEO_SEG_MONO, 0x0B0C},
        {0, 3, VIDEO_SEG_COLOR, 0x0607}, {5, 3, VIDEO_SEG_COLOR, 0x0607},
        {0x13, 3, VIDEO_SEG_COLOR, 0x0607},
    };
    for (const auto& c : cases) {
        fake::reset();
        // The mode has to be set between the reset and crt_init, which takes its reported mode,
        // segment and cursor shape from what it finds.
        fake::set_video_mode(c.found);
        crt_init();
        EXPECT_EQ(crt_video_mode(), c.reported) << c.found;
        EXPECT_EQ(bios_get_cursor_shape(), c.shape) << c.found;
        crt_write("M", 1);
        EXPECT_EQ(pc_video_memory(c.segment)[0], 'M') << c.found;
        EXPECT_EQ(fake::ch(1, 1), 'M') << c.found;
        // The other segment must still be blank, which shows that the glyph went to one screen
        // memory and not to both.
        uint16_t other = c.segment == VIDEO_SEG_MONO ? VIDEO_SEG_COLOR : VIDEO_SEG_MONO;
        EXPECT_EQ(pc_video_memory(other)[0], ' ') << c.found;
    }
}

TEST_F(Crt, SnowCheckIsKept) {
    crt_set_check_snow(true);
    EXPECT_TRUE(crt_check_snow());
    crt_set_check_snow(false);
    EXPECT_FALSE(crt_check_snow());
}

TEST_F(Crt, StandardOutputFollowsTheSameRulesAndIsRecorded) {
    crt_window(1, 1, 80, 25);
    // The backspace returns to column 2 and c overwrites b, so the screen shows ac, while the
    // record keeps the bytes as sent, backspace included.
    std_write("ab\bc\r\nd");
    EXPECT_EQ(fake::cols(1, 1, 3), "ac ");
    EXPECT_EQ(fake::cols(2, 1, 2), "d ");
    EXPECT_EQ(fake::std_out(), "ab\bc\r\nd");
}

TEST_F(Crt, ExtendedKeyReadsAsZeroThenScan) {
    fake::ext(fake::F7);
    fake::key('q');
    EXPECT_TRUE(crt_key_pressed());
    // The zero announces an extended key, and a second read fetches its scan code. The ordinary
    // key queued after it must not slip in between the two.
    EXPECT_EQ(crt_read_key(), 0);
    EXPECT_TRUE(crt_key_pressed());  // the scan code is still waiting
    EXPECT_EQ(crt_read_key(), fake::F7);
    EXPECT_EQ(crt_read_key(), 'q');
    EXPECT_FALSE(crt_key_pressed());
}

TEST_F(Crt, DelayWaitsEmulatedTime) {
    for (unsigned ms : {0u, 1u, 250u, 1000u, 60000u}) {
        uint64_t before = fake::elapsed_ms();
        crt_delay(ms);
        // The emulated clock must move by exactly the delay, with zero not waiting at all.
        EXPECT_EQ(fake::elapsed_ms() - before, ms);
    }
}

}  // namespace
