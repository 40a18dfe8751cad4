// The application: main menu, About screen, the choices and the farewell,
// on the local screen and as the caller receives them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/menu.h"
#include "door/core/door.h"
#include "tests/support/door_test.h"
#include "tests/support/temp_dir.h"

namespace {

// One text run expected on the screen: row, first column, text, attribute.
struct TextRun {
    int row;
    int col;
    const char* text;
    uint8_t attr;
};

// The main menu as the door window shows it.
const TextRun MENU[] = {
    {1, 31, "Qel Peerscope 1.0", 0x0F},  {2, 32, "By Qel Software", 0x09},
    {6, 30, "<S>", 0x0E},                {6, 33, "earch for a name", 0x07},
    {7, 30, "<A>", 0x0E},                {7, 33, "bout Qel Peerscope", 0x07},
    {8, 30, "<Q>", 0x0E},                {8, 33, "uit to BBS", 0x07},
    {10, 31, "Command Me: ", 0x0D},
};

// Every run at its place and in its colour, and blanks everywhere else on rows first..last.
void expect_picture(const TextRun* runs, size_t n, int first, int last) {
    std::string rows[26];
    for (int r = first; r <= last; ++r) rows[r] = std::string(80, ' ');
    for (size_t i = 0; i < n; ++i)
        rows[runs[i].row].replace(static_cast<size_t>(runs[i].col - 1), std::strlen(runs[i].text), runs[i].text);
    // The text first: a changed line is told as the first row that differs,
    // before any colour.
    for (int r = first; r <= last; ++r) ASSERT_EQ(fake::row(r), rows[r]) << "row " << r;
    for (size_t i = 0; i < n; ++i) {
        const TextRun& run = runs[i];
        for (size_t k = 0; k < std::strlen(run.text); ++k) {
            int col = run.col + static_cast<int>(k);
            ASSERT_EQ(fake::attr(col, run.row), run.attr) << "row " << run.row << " col " << col;
        }
    }
}

// The SGR sequence of an attribute, as the caller is sent it.
std::string sgr(uint8_t attr) {
    static const char* digit = "04261537";
    std::string s = "\x1b[0";
    if (attr & 0x80) s += ";5";
    if (attr & 0x08) s += ";1";
    s += ";3";
    s += digit[attr & 7];
    s += ";4";
    s += digit[(attr >> 4) & 7];
    return s + "m";
}

// A line as con_writeln sends it while the colour is attr.
std::string line(const std::string& text, uint8_t attr) { return text + sgr(0x07) + "\r\n" + sgr(attr); }

// The main menu as a caller with ANSI receives it.
std::string menu_stream() {
    return "\x1b[2J\x1b[H" + sgr(0x0F) + line("                              Qel Peerscope 1.0", 0x0F) + sgr(0x09) +
           line("                               By Qel Software", 0x09) + sgr(0x0F) + line("", 0x0F) +
           line("", 0x0F) + line("", 0x0F) + sgr(0x0E) + "                             <S>" + sgr(0x07) +
           line("earch for a name", 0x07) + sgr(0x0E) + "                             <A>" + sgr(0x07) +
           line("bout Qel Peerscope", 0x07) + sgr(0x0E) + "                             <Q>" + sgr(0x07) +
           line("uit to BBS", 0x07) + line("", 0x07) + sgr(0x0D) + "                              Command Me: ";
}

// Occurrences of needle in hay.
int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

}  // namespace

class AppTest : public ::testing::Test {
protected:
    // A fresh PC and door, a temporary directory as C:\ and the current directory.
    void SetUp() override {
        door_test_reset("10:00:00");
        dir_ = tmp_.path;
        fake::map_drive('C', dir_);
        fake::set_cwd(dir_);
        write_file("door.cfg", "GAP\r\nnode1\r\n\r\n\r\n0\r\n");
    }

    // Write a file in the temporary directory, making its folder.
    void write_file(const std::string& name, const std::string& bytes) {
        std::filesystem::path p = std::filesystem::path(dir_) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Local logon as Sysop, then the given keys.
    void local(const std::string& keys) {
        fake::set_args({"door.cfg", "LOCAL"});
        fake::text("Sysop\r" + keys);
    }

    // A caller on COM1 at 2400 bit/s from DOOR.SYS, with or without ANSI.
    fake::Line& remote(bool ansi) {
        fake::Line& l = fake::line(1);
        std::string sys = "COM1:\r\n2400\r\n";
        for (int i = 3; i <= 9; ++i) sys += "x\r\n";
        sys += "Jane Caller\r\nCity\r\nPhone\r\nx\r\nx\r\n50\r\nx\r\nx\r\nx\r\n45\r\n";
        sys += ansi ? "GR\r\n" : "NG\r\n";
        write_file("node1/door.sys", sys);
        fake::set_args({"door.cfg"});
        return l;
    }

    TempDir tmp_;      // the temporary directory
    std::string dir_;  // its host path
};

TEST_F(AppTest, MenuPictureAndCursorAtTheCommandPrompt) {
    local("q");
    EXPECT_EQ(fake::run([] {
        door_start();
        door.status_title = ss_make("Use Qel Software!");
        menu_choose();
    }), -1);
    expect_picture(MENU, std::size(MENU), 1, 23);
    EXPECT_EQ(fake::cursor_row(), 10);
    EXPECT_EQ(fake::cursor_col(), 43);
    // The clear of the menu brings the title onto status row 1.
    EXPECT_EQ(fake::row(24).substr(31, 17), "Use Qel Software!");
}

TEST_F(AppTest, QuitSaysSeeYaAndEndsWithCodeZero) {
    local("Q");
    EXPECT_EQ(fake::run(app_main), 0);
    TextRun farewell[std::size(MENU) + 2];
    std::copy(std::begin(MENU), std::end(MENU), farewell);
    farewell[std::size(MENU)] = {10, 43, "Quit", 0x0E};
    farewell[std::size(MENU) + 1] = {12, 1, "          See Ya!", 0x0F};
    expect_picture(farewell, std::size(farewell), 1, 23);
    // Two empty lines after the farewell; door_exit leaves the cursor on the cleared status rows.
    EXPECT_EQ(fake::row(24), std::string(80, ' '));
    EXPECT_EQ(fake::row(25), std::string(80, ' '));
    EXPECT_EQ(fake::attr(40, 24), 0x07);
    EXPECT_EQ(fake::cursor_row(), 24);
    EXPECT_EQ(fake::cursor_col(), 1);
}

TEST_F(AppTest, FarewellPausesAQuarterSecond) {
    local("q");
    uint64_t before = fake::elapsed_ms();
    EXPECT_EQ(fake::run(app_main), 0);
    EXPECT_GE(fake::elapsed_ms() - before, 250u);
    EXPECT_LT(fake::elapsed_ms() - before, 1000u);
}

TEST_F(AppTest, AboutScreenPictureAndCursor) {
    local("x");
    EXPECT_EQ(fake::run([] {
        door_start();
        about_screen();
    }), -1);
    const TextRun about[] = {
        {3, 9, "Qel Peerscope ", 0x0D},
        {3, 23, "is a small utility which helps users to locate", 0x07},
        {4, 9, "each other when writing messages on the BBS.  By entering a", 0x07},
        {5, 9, "first name, a last name, or even just a few letters within a", 0x07},
        {6, 9, "user's name, Peerscope will locate all names which contain", 0x07},
        {7, 9, "those letters. Nothing to it!", 0x07},
        {10, 25, "Press a key to continue...", 0x09},
    };
    expect_picture(about, std::size(about), 1, 23);
    EXPECT_EQ(fake::cursor_row(), 10);
    EXPECT_EQ(fake::cursor_col(), 51);
}

TEST_F(AppTest, UnknownKeysAndSysopKeysLeaveTheMenuWaiting) {
    // X, a digit, Enter and F7 at the prompt: the menu stays, Quit still works.
    fake::set_args({"door.cfg", "LOCAL"});
    fake::text("Sysop\rX5\r");
    fake::ext(fake::F7);
    fake::key('q');
    EXPECT_EQ(fake::run(app_main), 0);
    TextRun farewell[std::size(MENU) + 1];
    std::copy(std::begin(MENU), std::end(MENU), farewell);
    farewell[std::size(MENU)] = {10, 43, "Quit", 0x0E};
    expect_picture(farewell, std::size(farewell), 1, 11);
    EXPECT_EQ(door.time_limit, 65);
}

TEST_F(AppTest, AboutAndBackToTheMenu) {
    local("a zq");
    EXPECT_EQ(fake::run(app_main), 0);
    TextRun farewell[std::size(MENU) + 1];
    std::copy(std::begin(MENU), std::end(MENU), farewell);
    farewell[std::size(MENU)] = {10, 43, "Quit", 0x0E};
    expect_picture(farewell, std::size(farewell), 1, 11);
}

TEST_F(AppTest, IdleAtTheMenuEndsTheDoorAfterThreeMinutes) {
    local("");
    uint64_t before = fake::elapsed_ms();
    EXPECT_EQ(fake::run(app_main), 0);
    EXPECT_GE(fake::elapsed_ms() - before, 183000u);
    EXPECT_LT(fake::elapsed_ms() - before, 190000u);
    EXPECT_EQ(fake::row(11).substr(0, 32), "Keyboard input time has expired!");
}

TEST_F(AppTest, CallerReceivesTheMenuAndARedrawForAnyOtherKey) {
    fake::Line& l = remote(true);
    l.feed("xQ");
    EXPECT_EQ(fake::run(app_main), 0);
    std::string sent = l.take_output();
    std::string menu = menu_stream();
    EXPECT_EQ(count_of(sent, menu), 2);
    std::string tail = menu + sgr(0x0E) + line("Quit", 0x0E) + line("", 0x0E) + sgr(0x0F) +
                       line("          See Ya!", 0x0F) + line("", 0x0F) + line("", 0x0F) + sgr(0x07);
    ASSERT_GE(sent.size(), tail.size());
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    EXPECT_EQ(sent.rfind(menu + menu, 0), 0u) << "nothing before the first menu, the second right after it";
}

TEST_F(AppTest, CallerWithoutAnsiGetsFormFeedsAndNoSequences) {
    fake::Line& l = remote(false);
    l.feed("aZq");
    EXPECT_EQ(fake::run(app_main), 0);
    std::string sent = l.take_output();
    EXPECT_EQ(sent.find('\x1b'), std::string::npos);
    EXPECT_EQ(count_of(sent, "\x0c"), 3);
    EXPECT_NE(sent.find("Command Me: About\r\n"), std::string::npos);
    EXPECT_NE(sent.find("Press a key to continue..."), std::string::npos);
    EXPECT_NE(sent.find("Command Me: Quit\r\n\r\n          See Ya!\r\n\r\n\r\n"), std::string::npos);
}

TEST_F(AppTest, SearchIsEchoedAndTheMenuComesBack) {
    fake::Line& l = remote(true);
    write_file("qeldir.cfg", "Qel Peerscope\r\nC:\\BBS\r\n");
    write_file("BBS/MWORK/USERS.DAT", "");
    // A search text the users file cannot match, a key for the closing pause, then Quit.
    l.feed("S");
    l.feed("zzz\r");
    l.feed(" ");
    l.feed("q");
    EXPECT_EQ(fake::run(app_main), 0);
    std::string sent = l.take_output();
    std::string menu = menu_stream();
    size_t echo = sent.find(menu + sgr(0x0E) + line("Search", 0x0E));
    ASSERT_NE(echo, std::string::npos);
    EXPECT_NE(sent.find(menu, echo + menu.size()), std::string::npos) << "the menu again after the search";
}
