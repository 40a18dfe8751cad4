// The sysop's terminal end to end: crt_demo in tmux, keys typed by tmux key
// names, glyphs and colours read back from the pane, Ctrl-Break, resizing,
// giving the terminal back, and a settings error.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/e2e/harness.h"

namespace {

// Settings that keep the demo off the host's real serial ports.
std::map<std::string, std::string> demo_env() {
    std::map<std::string, std::string> env = e2e::door_env("none", "");
    env["LANG"] = "C.UTF-8";
    return env;
}

// Poll until a screen row reads exactly text; false after the timeout.
bool wait_row(e2e::Tmux& t, int row, const std::string& text, int timeout_ms = 3000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (t.row(row) == text) return true;
        e2e::pause_ms(20);
    }
    return false;
}

// The demo running in tmux, ready for keys.
struct Demo {
    e2e::Tmux t{{e2e::tool_path("crt_demo")}, demo_env()};
    Demo() { EXPECT_TRUE(t.wait_for_text("Press keys; q ends.")) << t.screen_text(); }
};

// The row where the demo shows the last key's codes.
constexpr int KEY_ROW = 17;

TEST(Frontend, KeysArriveAsPcKeys) {
    Demo d;
    struct Case {
        const char* name;  // tmux key name, or literal text when literal
        bool literal;
        const char* shown;
    } cases[] = {
        {"F1", false, "Key 0,59"},      {"F10", false, "Key 0,68"},   {"F5", false, "Key 0,63"},
        {"F7", false, "Key 0,65"},      {"Home", false, "Key 0,71"},  {"End", false, "Key 0,79"},
        {"Up", false, "Key 0,72"},      {"Down", false, "Key 0,80"},  {"Left", false, "Key 0,75"},
        {"Right", false, "Key 0,77"},   {"PPage", false, "Key 0,73"}, {"NPage", false, "Key 0,81"},
        {"IC", false, "Key 0,82"},      {"DC", false, "Key 0,83"},    {"M-d", false, "Key 0,32"},
        {"Enter", false, "Key 13"},     {"BSpace", false, "Key 8"},   {"Tab", false, "Key 9"},
        {"C-c", false, "Key 3"},        {"Escape", false, "Key 27"},  {"x", true, "Key 120"},
        {"\xc3\xa9", true, "Key 130"},  {"A", true, "Key 65"},
    };
    for (const Case& c : cases) {
        if (c.literal) d.t.send_text(c.name);
        else d.t.send_keys({c.name});
        EXPECT_TRUE(wait_row(d.t, KEY_ROW, c.shown)) << c.name << "\n" << d.t.screen_text();
    }
    // The cursor stands after the text the demo wrote last.
    EXPECT_EQ(d.t.cursor(), std::make_pair(12, KEY_ROW));
    d.t.send_text("q");
    EXPECT_EQ(d.t.wait_exit(), 0);
}

TEST(Frontend, GlyphsAndColours) {
    Demo d;
    const e2e::Rows s = d.t.screen();
    EXPECT_EQ(s.row(1), " Peerscope crt demo  \xe2\x99\xa5 hearts \xe2\x99\xa5");
    // The glyph grid: bytes 0-31 on the third row, 96-127 on the sixth.
    EXPECT_EQ(s.row(3).substr(0, 14), "   \xe2\x98\xba \xe2\x98\xbb \xe2\x99\xa5");
    EXPECT_NE(s.row(3).find("\xe2\x86\x90 \xe2\x88\x9f"), std::string::npos);  // 27 and 28
    EXPECT_EQ(s.row(6).substr(s.row(6).size() - 3), "\xe2\x8c\x82");           // 127
    EXPECT_NE(s.row(10).find("\xe2\x96\xa0"), std::string::npos);               // 254

    const e2e::Cells cells = d.t.cells();
    struct Case {
        int row, col;
        const char* ch;
        uint8_t attr;
    } cases[] = {
        {1, 2, "P", 0x1E},   {1, 22, "\xe2\x99\xa5", 0x0C}, {3, 4, "\xe2\x98\xba", 0x07},
        {12, 1, "F", 0x00},  {12, 4, "F", 0x01},  {12, 28, "F", 0x09}, {12, 46, "F", 0x0F},
        {12, 43, "F", 0x0E}, {13, 13, "B", 0x4F}, {13, 4, "B", 0x1F}, {13, 30, "B", 0x8E},
    };
    for (const Case& c : cases) {
        const e2e::Cell cell = cells.cell(c.col, c.row);
        EXPECT_EQ(cell.ch, c.ch) << c.row << "," << c.col;
        EXPECT_EQ(static_cast<int>(cell.pc_attr()), static_cast<int>(c.attr)) << c.row << "," << c.col;
    }
    EXPECT_TRUE(cells.cell(30, 13).blink);
    d.t.send_text("q");
    EXPECT_EQ(d.t.wait_exit(), 0);
}

// The chosen break key shows ^C and ends the program with exit code 255.
TEST(Frontend, CtrlBackslashIsCtrlBreak) {
    Demo d;
    d.t.send_keys({"C-\\"});
    EXPECT_EQ(d.t.wait_exit(), 255);
    EXPECT_NE(d.t.screen_text().find("^C"), std::string::npos) << d.t.screen_text();
}

// SIGINT is Ctrl-Break too; SIGTERM ends as a lost carrier does, with 0.
TEST(Frontend, Signals) {
    {
        Demo d;
        ASSERT_GT(d.t.pid(), 0);
        ::kill(d.t.pid(), SIGINT);
        EXPECT_EQ(d.t.wait_exit(), 255);
    }
    Demo d;
    ::kill(d.t.pid(), SIGTERM);
    EXPECT_EQ(d.t.wait_exit(), 0);
    EXPECT_TRUE(d.t.wait_for_text("Peerscope crt demo"));
}

// After the end the terminal is in its ordinary mode with the last picture readable.
TEST(Frontend, LastPictureStaysAfterExit) {
    Demo d;
    d.t.send_keys({"F9"});
    ASSERT_TRUE(wait_row(d.t, KEY_ROW, "Key 0,67"));
    d.t.send_text("q");
    ASSERT_EQ(d.t.wait_exit(), 0);
    const e2e::Rows s = d.t.screen();
    EXPECT_EQ(s.row(1), " Peerscope crt demo  \xe2\x99\xa5 hearts \xe2\x99\xa5") << d.t.screen_text();
    EXPECT_EQ(s.row(KEY_ROW), "Key 113");
    EXPECT_EQ(s.row(19), "Bye from crt demo");
    EXPECT_EQ(d.t.cell(2, 1).pc_attr(), 0x1E);
}

// The terminal's mode after the run is the one it had before.
TEST(Frontend, TerminalModeGivenBack) {
    e2e::TempDir dir;
    std::string script = "stty -g > " + e2e::quote(dir.file("before")) + "; " + e2e::quote(e2e::tool_path("crt_demo")) +
                         "; stty -g > " + e2e::quote(dir.file("after"));
    e2e::Tmux t(e2e::sh(script), demo_env());
    ASSERT_TRUE(t.wait_for_text("Press keys; q ends."));
    t.send_text("q");
    ASSERT_EQ(t.wait_exit(), 0);
    std::string before = e2e::read_file(dir.file("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(e2e::read_file(dir.file("after")), before);
}

// A crash (a SIGSEGV), or a signal whose default action ends the program (SIGQUIT,
// SIGUSR1, SIGPWR, a real-time signal), still gives the terminal's mode back
// before the program dies.
class FrontendEnd : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Signals, FrontendEnd, ::testing::Values(SIGSEGV, SIGQUIT, SIGUSR1, SIGPWR, SIGRTMIN + 3));

TEST_P(FrontendEnd, DeadlySignalGivesTerminalBack) {
    e2e::TempDir dir;
    std::string script = "stty -g > " + e2e::quote(dir.file("before")) + "; " + e2e::quote(e2e::tool_path("crt_demo")) +
                         "; echo $? > " + e2e::quote(dir.file("status")) + "; stty -g > " + e2e::quote(dir.file("after"));
    e2e::Tmux t(e2e::sh(script), demo_env());
    ASSERT_TRUE(t.wait_for_text("Press keys; q ends."));
    // The demo is the shell's only child.
    std::string shell = std::to_string(t.pid());
    int demo = std::atoi(e2e::read_file("/proc/" + shell + "/task/" + shell + "/children").c_str());
    ASSERT_GT(demo, 0);
    ::kill(demo, GetParam());
    ASSERT_EQ(t.wait_exit(), 0);
    // 128 + the signal plainly; a sanitizer build reports a SIGSEGV its own way.
    EXPECT_NE(e2e::read_file(dir.file("status")), "0\n");
    std::string before = e2e::read_file(dir.file("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(e2e::read_file(dir.file("after")), before);
}

// A small terminal shows what fits and says so; back at 80x25 all is redrawn.
TEST(Frontend, ResizeRedraws) {
    Demo d;
    d.t.resize(40, 10);
    EXPECT_TRUE(wait_row(d.t, 10, "Peerscope needs 80x25; showing 40x10")) << d.t.screen_text();
    EXPECT_EQ(d.t.row(1), " Peerscope crt demo  \xe2\x99\xa5 hearts \xe2\x99\xa5");
    d.t.resize(80, 25);
    EXPECT_TRUE(wait_row(d.t, 12, "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF")) << d.t.screen_text();
    EXPECT_EQ(d.t.row(10).find("Peerscope needs"), std::string::npos);
    d.t.send_keys({"F1"});
    EXPECT_TRUE(wait_row(d.t, KEY_ROW, "Key 0,59"));
    d.t.send_text("q");
    EXPECT_EQ(d.t.wait_exit(), 0);
}

// A setting that makes no sense: one line on standard error and exit code 1.
TEST(Frontend, SettingsErrorStopsBeforeStart) {
    std::map<std::string, std::string> env = demo_env();
    env["PEERSCOPE_CLOCK_RATE"] = "0";
    e2e::RunResult r = e2e::run({e2e::tool_path("crt_demo")}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "peerscope: PEERSCOPE_CLOCK_RATE: '0' is not a number of 1 or more\n");
    EXPECT_EQ(r.out, "");

    // In the terminal too: the screen is never taken.
    e2e::Tmux t(e2e::sh(e2e::quote(e2e::tool_path("crt_demo")) + " 2>&1"), env);
    EXPECT_EQ(t.wait_exit(), 1);
    EXPECT_EQ(t.row(1), "peerscope: PEERSCOPE_CLOCK_RATE: '0' is not a number of 1 or more");
}

// Without a display nothing is drawn; the wait for a key runs out.
TEST(Frontend, HeadlessWaitEnds) {
    std::map<std::string, std::string> env = demo_env();
    env["PEERSCOPE_DISPLAY"] = "none";
    e2e::RunResult r = e2e::run({e2e::tool_path("crt_demo"), "wait", "1"}, env, "qqq");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
