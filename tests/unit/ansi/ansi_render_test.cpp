// The local ANSI renderer against the screen it draws: text, cursor and
// attributes after byte strings, rendered into the door's window of rows 1-23.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "door/console/ansi.h"
#include "platform/services/crt.h"
#include "tests/support/door_test.h"

namespace {

// A fresh PC with the door window in place, the cursor at its top left.
void window_reset() {
    door_test_reset();
    // The window bounds decide what the tests below expect: row 23 is the lowest row a sequence
    // can reach and the row where a line feed scrolls, while rows 24 and 25 hold the status lines.
    crt_window(1, 1, 80, 23);
    crt_set_text_attr(0x07);
}

// Hand bytes to the renderer, in calls of at most 255 bytes.
void render(const std::string& bytes) {
    // The renderer has to keep its state between calls: ESC [ with 300 digits and "mok" is 305
    // bytes, so it goes out as 255 and then 50 and breaks in the middle of the digits. An empty
    // string makes no call.
    for (size_t at = 0; at < bytes.size(); at += SHORT_MAX)
        ansi_render(ss_make(bytes.data() + at, std::min(SHORT_MAX, bytes.size() - at)));
}

// A screen row without its trailing blanks.
std::string row_text(int r) {
    std::string s = fake::row(r);
    // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole string is
    // erased and the result is "". Blanks drawn at the end of a row therefore cannot be told from
    // untouched cells.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// This has to stand above the tables: they build their strings from it during static
// initialization, which runs in order of definition within a file.
const std::string E = "\x1b";

struct ScreenCase {
    const char* name;
    std::string before;               // drawn straight on the console from 1,1
    int col, row;                     // cursor when the renderer starts
    std::vector<std::string> chunks;  // each handed to ansi_render in its own call
    // No other row is read. A stray glyph elsewhere still fails the case, because drawing it would
    // move the cursor away from the expected place.
    int check_row;                    // the row whose text is compared
    std::string text;                 // expected text of that row
    int cur_col, cur_row;             // expected cursor
};

const std::string HELLO = "hello";
const std::string TEN = "abcdefghij";

// A move is done whole or not at all: ESC [30;1H from 10,10 keeps the column too. Targets are cut
// to 8 bits before the range check, so 259;261 becomes row 3, column 5, and 258 steps right from
// column 5 give 263 - 256 = 7. Step counts wrap at 16 bits first, so 65537 is one step. Where
// bytes of a broken sequence are drawn, the cursor counts them: "[2J" after "hello" goes from
// column 6 to 9.
const ScreenCase SCREEN_CASES[] = {
    // Cursor position.
    {"row only", "", 10, 10, {E + "[5H"}, 1, "", 1, 5},
    {"row and column", "", 1, 1, {E + "[5;10H"}, 1, "", 10, 5},
    {"home with H", "", 10, 10, {E + "[H"}, 1, "", 1, 1},
    {"home with F", "", 10, 10, {E + "[F"}, 1, "", 1, 1},
    {"row with F", "", 10, 10, {E + "[7;3F"}, 1, "", 3, 7},
    {"semicolon without column does not move", "", 10, 10, {E + "[5;H"}, 1, "", 10, 10},
    {"row beyond the window does not move", "", 10, 10, {E + "[30;1H"}, 1, "", 10, 10},
    {"row 24 is outside the door window", "", 10, 10, {E + "[24;1H"}, 1, "", 10, 10},
    {"row 0 does not move", "", 10, 10, {E + "[0;5H"}, 1, "", 10, 10},
    {"column 81 does not move", "", 10, 10, {E + "[3;81H"}, 1, "", 10, 10},
    {"numbers after the column are ignored", "", 1, 1, {E + "[4;6;9H"}, 1, "", 6, 4},
    {"target taken as 8 bits", "", 1, 1, {E + "[259;261H"}, 1, "", 5, 3},
    {"leading semicolon drops the sequence", "", 1, 1, {E + "[;5H"}, 1, "5H", 3, 1},
    // Relative moves.
    {"up in row 1 does not move", "", 5, 1, {E + "[A"}, 1, "", 5, 1},
    {"up one", "", 5, 4, {E + "[A"}, 1, "", 5, 3},
    {"up three", "", 5, 6, {E + "[3A"}, 1, "", 5, 3},
    {"left three from column 2 does not move", "", 2, 4, {E + "[3D"}, 1, "", 2, 4},
    {"down two from row 3", "", 4, 3, {E + "[2B"}, 1, "", 4, 5},
    {"down in row 23 does not move", "", 4, 23, {E + "[B"}, 1, "", 4, 23},
    {"right one", "", 4, 3, {E + "[C"}, 1, "", 5, 3},
    {"right past column 80 does not move", "", 78, 3, {E + "[3C"}, 1, "", 78, 3},
    {"left one", "", 4, 3, {E + "[D"}, 1, "", 3, 3},
    {"zero steps leave the cursor", "", 4, 3, {E + "[0A", E + "[0C"}, 1, "", 4, 3},
    {"steps wrap at 16 bits", "", 4, 3, {E + "[65537B"}, 1, "", 4, 4},
    {"relative target taken as 8 bits", "", 5, 3, {E + "[258C"}, 1, "", 7, 3},
    {"K, s and u after parameters do nothing", HELLO, 3, 1, {E + "[3K" + E + "[5s" + E + "[2u"}, 1, HELLO, 3, 1},
    // Saved position.
    {"restore before any save goes home", "", 10, 10, {E + "[u"}, 1, "", 1, 1},
    {"save and restore", "", 7, 4, {E + "[s", E + "[12;40H", E + "[u"}, 1, "", 7, 4},
    // Clearing.
    {"clear window", HELLO, 6, 1, {E + "[2J"}, 1, "", 1, 1},
    {"J without 2 does nothing", HELLO, 6, 1, {E + "[J" + E + "[0J" + E + "[1J" + E + "[3J"}, 1, HELLO, 6, 1},
    {"clear to end of line", HELLO, 3, 1, {E + "[K"}, 1, "he", 3, 1},
    {"form feed clears", HELLO, 6, 1, {"\x0c"}, 1, "", 1, 1},
    // Sequences split across calls.
    {"ESC alone, then the rest", HELLO, 6, 1, {E, "[2J"}, 1, "", 1, 1},
    {"split among parameters", "", 1, 1, {E + "[", "1", "0;2", "0H"}, 1, "", 20, 10},
    {"split after the semicolon", "", 1, 1, {E + "[5;", "10H"}, 1, "", 10, 5},
    // ESC in the middle of things.
    {"ESC inside parameters ends the sequence", HELLO, 6, 1, {E + "[5" + E + "[2J"}, 1, "hello[2J", 9, 1},
    {"ESC right after ESC [ is dropped", HELLO, 6, 1, {E + "[" + E + "[2J"}, 1, "hello[2J", 9, 1},
    {"ESC and a letter are two glyphs", "", 1, 1, {E + "x"}, 1, E + "x", 3, 1},
    {"ESC ESC draws one ESC, the second starts a sequence", HELLO, 6, 1, {E + E + "[2J"}, 1, "", 1, 1},
    {"ESC ESC letter draws both ESCs", "", 1, 1, {E + E + "x"}, 1, E + E + "x", 4, 1},
    {"control bytes after ESC are glyphs", "", 1, 1, {E + std::string(1, '\0'), E + "\t", E + "\x0c", E + "\x7f"},
     1, E + std::string(1, '\0') + E + "\t" + E + "\x0c" + E + "\x7f", 9, 1},
    {"BS after ESC only moves left", HELLO, 6, 1, {E + "\x08"}, 1, HELLO + E, 6, 1},
    {"unknown letter after ESC [ is dropped", "", 1, 1, {E + "[zok"}, 1, "ok", 3, 1},
    {"semicolon or m right after ESC [ is dropped", "", 1, 1, {E + "[;ok" + E + "[mx"}, 1, "okx", 4, 1},
    {"unknown final byte after parameters is consumed", "", 1, 1, {E + "[12zok"}, 1, "ok", 3, 1},
    {"control byte as final byte is consumed", "", 1, 1, {E + "[12\x0cok"}, 1, "ok", 3, 1},
    // Control bytes in the idle state.
    {"tab from column 1", "", 1, 1, {"\t"}, 1, "", 9, 1},
    {"tab from column 8", "", 8, 1, {"\t"}, 1, "", 9, 1},
    {"tab from column 9", "", 9, 1, {"\t"}, 1, "", 17, 1},
    {"tab from column 74 ends the row", std::string(73, 'x'), 74, 1, {"\t"}, 1, std::string(73, 'x'), 1, 2},
    {"tab overwrites with blanks", TEN, 2, 1, {"\t"}, 1, "a       ij", 9, 1},
    {"backspace in column 1", "", 1, 2, {"\x08"}, 1, "", 1, 2},
    {"DEL in column 1", "", 1, 2, {"\x7f"}, 1, "", 1, 2},
    {"backspace in column 10", TEN, 10, 1, {"\x08"}, 1, "abcdefgh j", 9, 1},
    {"DEL in column 10", TEN, 10, 1, {"\x7f"}, 1, "abcdefgh j", 9, 1},
    {"byte 0 is ignored", "", 1, 1, {std::string("a\0b", 3)}, 1, "ab", 3, 1},
    {"bell does not move", "", 4, 2, {"\x07"}, 2, "", 4, 2},
    {"CR and LF move", "", 1, 1, {"ab\r\ncd"}, 2, "cd", 3, 2},
    {"high bytes are glyphs", "", 1, 1, {"\xfe\xb3"}, 1, "\xfe\xb3", 3, 1},
    // The accumulator keeps 255 characters.
    {"300 digits then m, back to idle", "", 1, 1, {E + "[" + std::string(300, '0') + "mok"}, 1, "ok", 3, 1},
    {"300 digits then H, back to idle", "", 1, 1, {E + "[" + std::string(300, '0') + "Hok"}, 1, "ok", 3, 1},
};

// Readable names for failing cases.
void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenCases : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenCases, TextAndCursor) {
    const ScreenCase& c = GetParam();
    window_reset();
    // The starting text bypasses the renderer, so a case does not depend on the code under test
    // for its own setup.
    crt_write(c.before.data(), c.before.size());
    // This comes after the write, which leaves the cursor behind the text it drew.
    crt_goto_xy(c.col, c.row);
    // One call per chunk is what tests a sequence split between calls; joining the chunks would
    // lose that.
    for (const std::string& chunk : c.chunks) render(chunk);
    EXPECT_EQ(row_text(c.check_row), c.text);
    EXPECT_EQ(fake::cursor_col(), c.cur_col);
    EXPECT_EQ(fake::cursor_row(), c.cur_row);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// "row only" becomes "row_only". Two case names that differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Renderer, ScreenCases, ::testing::ValuesIn(SCREEN_CASES),
                         [](const ::testing::TestParamInfo<ScreenCase>& param) {
                             std::string n;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             for (const char* p = param.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

struct SgrCase {
    // A PC text attribute: bit 7 is blink, bits 4-6 the background, bit 3 bright, and bits 0-2 the
    // foreground.
    uint8_t before;
    std::string seq;
    uint8_t after;
};

// Parameters apply from left to right. For 0;1;33;44 the attribute goes 07, 0F, 0E, 1E: a new
// foreground keeps the bright bit. ANSI and the PC number red and blue the other way round, so 31
// gives 4 and 34 gives 1. An empty parameter next to a semicolon counts as 0, so 1;;5 from 1E goes
// 1E, 07, 87, yet a bare ESC [m changes nothing.
const SgrCase SGR_CASES[] = {
    {0x07, E + "[0;1;33;44m", 0x1E},
    {0x07, E + "[0;5;1;37;40m", 0x8F},
    {0x0C, E + "[37m", 0x0F},
    {0x9F, E + "[40m", 0x8F},
    {0x1E, E + "[m", 0x1E},
    {0x1E, E + "[0m", 0x07},
    {0x1E, E + "[1;m", 0x07},
    {0x1E, E + "[1;;5m", 0x87},
    {0x17, E + "[1m", 0x1F},
    {0x1E, E + "[5m", 0x9E},
    {0x07, E + "[31m", 0x04},
    {0x07, E + "[34m", 0x01},
    {0x07, E + "[33m", 0x06},
    {0x07, E + "[36m", 0x03},
    {0x8F, E + "[30m", 0x88},
    {0x07, E + "[41m", 0x47},
    {0x07, E + "[46m", 0x37},
    {0x07, E + "[43;32m", 0x62},
    {0x1E, E + "[2m", 0x1E},
    {0x1E, E + "[38m", 0x1E},
    {0x1E, E + "[48m", 0x1E},
    {0x1E, E + "[39;49;4;7;8m", 0x1E},
    {0x07, E + "[65566m", 0x00},                              // 65566 wraps to 30
    {0x07, E + "[" + std::string(300, '0') + "m", 0x07},       // reset, from the kept digits
    // 251 zeros, ";1" and ";5": only the first 253 parameter characters are kept.
    {0x1E, E + "[" + std::string(251, '0') + ";1;5m", 0x0F},
};

// Without its ESC the sequence prints as plain text and cannot recolour the terminal that shows
// the failure. The int conversion prints the attribute as a number, not as a character.
void PrintTo(const SgrCase& c, std::ostream* os) {
    *os << "attribute " << int(c.before) << " with " << c.seq.substr(1);
}

class SgrCases : public ::testing::TestWithParam<SgrCase> {};

TEST_P(SgrCases, AttributeAfterSequence) {
    const SgrCase& c = GetParam();
    window_reset();
    // Must follow window_reset, which sets the attribute to 07.
    crt_set_text_attr(c.before);
    // The "x" in the same call shows that the sequence has ended and that the new attribute is
    // used for drawing, not just stored.
    render(c.seq + "x");
    EXPECT_EQ(crt_text_attr(), c.after);
    // The fake screen takes the column first, then the row.
    EXPECT_EQ(fake::ch(1, 1), 'x');
    EXPECT_EQ(fake::attr(1, 1), c.after);
}

INSTANTIATE_TEST_SUITE_P(Renderer, SgrCases, ::testing::ValuesIn(SGR_CASES));

TEST(Renderer, ClearLeavesStatusRows) {
    window_reset();
    // The window is opened to all 25 rows for a moment, since text cannot be placed on rows 24 and
    // 25 through the door window.
    crt_window(1, 1, 80, 25);
    crt_goto_xy(1, 24);
    crt_write(ss_make("status one"));
    crt_goto_xy(1, 25);
    crt_write(ss_make("status two"));
    crt_window(1, 1, 80, 23);
    crt_write(ss_make("door text"));
    // Text on the last window row shows that the clear reaches the bottom edge as well as the top.
    crt_goto_xy(1, 23);
    crt_write(ss_make("last door row"));
    // Changed after the text is drawn in 07, so the cell checked below proves that clearing fills
    // with the attribute in force at that time.
    crt_set_text_attr(0x1E);
    render(E + "[2J");
    for (int r = 1; r <= 23; ++r) EXPECT_EQ(row_text(r), "") << "row " << r;
    EXPECT_EQ(fake::attr(40, 12), 0x1E);
    EXPECT_EQ(row_text(24), "status one");
    EXPECT_EQ(row_text(25), "status two");
    EXPECT_EQ(fake::cursor_col(), 1);
    EXPECT_EQ(fake::cursor_row(), 1);
}

TEST(Renderer, ErasedAndTabbedCellsTakeTheCurrentAttribute) {
    window_reset();
    render("abcdefghij");
    crt_set_text_attr(0x1E);
    // Ten letters leave the cursor in column 11, so the backspace blanks column 10 and stops
    // there. Column 9 must keep its old 07.
    render("\x08");
    EXPECT_EQ(fake::ch(10, 1), ' ');
    EXPECT_EQ(fake::attr(10, 1), 0x1E);
    EXPECT_EQ(fake::attr(9, 1), 0x07);
    crt_goto_xy(1, 2);
    // From column 1 the tab blanks columns 1 to 8 and stops at column 9, hence the loop bounds
    // below.
    render("\t");
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(fake::attr(c, 2), 0x1E) << "column " << c;
}

TEST(Renderer, LineFeedAtTheBottomScrollsOnlyTheWindow) {
    window_reset();
    crt_window(1, 1, 80, 25);
    crt_goto_xy(1, 24);
    crt_write(ss_make("status"));
    crt_window(1, 1, 80, 23);
    render("top");
    // The line feed comes on row 23, so the window moves up by one: "bottom" ends on row 22, row
    // 23 is blank, and the cursor stays on row 23.
    render(E + "[23;1H" + "bottom\r\n");
    EXPECT_EQ(row_text(22), "bottom");
    EXPECT_EQ(row_text(23), "");
    EXPECT_EQ(row_text(24), "status");
    EXPECT_EQ(fake::cursor_row(), 23);
}

TEST(Renderer, BellSounds) {
    window_reset();
    render("\x07");
    EXPECT_EQ(fake::bells(), 1);
    render(E + "\x07");  // after ESC the bell goes to the console unchanged
    // The count runs on from the first bell, so 2 means one more sound.
    EXPECT_EQ(fake::bells(), 2);
}

TEST(Renderer, UnfinishedSequenceWaitsForItsNextByte) {
    window_reset();
    render(E + "[1");
    render(";3");
    // The bytes held so far must not appear as text.
    EXPECT_EQ(row_text(1), "");
    render("1m");
    render("r");
    // The three pieces join to 1;31: from 07, bright gives 0F and red gives 0C.
    EXPECT_EQ(fake::attr(1, 1), 0x0C);
    EXPECT_EQ(row_text(1), "r");
}

TEST(Renderer, SavedPositionOutlivesOtherSequences) {
    window_reset();
    crt_goto_xy(30, 12);
    render(E + "[s");
    // Clearing, text, colours and a cursor move each use the renderer between save and restore,
    // and none may overwrite the saved 30,12.
    render(E + "[2J" + "text" + E + "[0;1;33;44m" + E + "[5;5H");
    render(E + "[u*");
    EXPECT_EQ(fake::ch(30, 12), '*');
    // The restored column 30 plus the one star drawn there.
    EXPECT_EQ(fake::cursor_col(), 31);
    EXPECT_EQ(fake::cursor_row(), 12);
}

struct NumberCase {
    std::string text;
    int16_t n;
    std::string rest;
};

// The value wraps modulo 65536 and is read as signed: 32768 becomes -32768, and 99999999999 leaves
// 59391, which is -6145. Digits beyond the range are still consumed, so the rest begins at the
// first non-digit.
const NumberCase NUMBER_CASES[] = {
    {"12;5H", 12, ";5H"},
    {"H", 0, "H"},
    {"", 0, ""},
    {"007m", 7, "m"},
    {"32767m", 32767, "m"},
    {"32768m", -32768, "m"},
    {"65535m", -1, "m"},
    {"65536m", 0, "m"},
    {"99999999999m", static_cast<int16_t>(99999999999LL % 65536), "m"},
    {"42", 42, ""},
};

TEST(Renderer, TakeNumber) {
    for (const NumberCase& c : NUMBER_CASES) {
        // A start value other than 0 shows that text without digits sets the number to 0 and does
        // not leave it untouched.
        int16_t n = 123;
        ShortString rest = ansi_take_number(ss_make(c.text.data(), c.text.size()), n);
        EXPECT_EQ(n, c.n) << c.text;
        EXPECT_EQ(std::string(rest.s, rest.len), c.rest) << c.text;
    }
}

}  // namespace
