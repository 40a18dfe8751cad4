// A local door run of the real program in tmux: logon, menu, About, the sysop's
// keys on the status lines, the limits and every way the run ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string BLOCK = "\xE2\x96\xA0";  // the glyph of byte 0xFE

// A door configuration like the sample BBS's, in a fresh directory.
struct DoorDir {
    // The file gives the BBS type, the drop file directory, two more directory lines and the
    // locked rate, one per line. The member dir is built before this body runs, so the directory
    // exists when the file is written.
    DoorDir() { e2e::write_file(dir.file("door.cfg"), "GAP\nnode1\nfree\nfree\n0\n"); }
    e2e::TempDir dir;
};

// The door's host settings for a local run: no port behind any COM number.
std::map<std::string, std::string> local_env(const std::string& clock_rate = "1") {
    std::map<std::string, std::string> env = e2e::door_env();
    // The rate multiplies the door's clock: "1" is real time, and "60" makes one real second count
    // as a minute, so time limits can be reached within a test.
    env["PEERSCOPE_CLOCK_RATE"] = clock_rate;
    return env;
}

// One text run: row and column, the text and its PC attribute.
struct TextRun {
    // Rows and columns count from 1, so the status lines are rows 24 and 25.
    int row;
    int col;
    const char* text;
    uint8_t attr;
};

// The text of a run's cells on the screen, as many as the run has characters.
std::string text_at(const e2e::Cells& cells, const TextRun& run) {
    std::string shown;
    for (size_t i = 0; i < std::string(run.text).size(); ++i) shown += cells.cell(run.col + static_cast<int>(i), run.row).ch;
    return shown;
}

// Every character of each run at its cell, in its colour. The text first: a
// changed line is told as the first run whose text differs, with its row,
// before any colour; then one failure per run at its first wrong colour.
void expect_cells(e2e::Tmux& t, const std::vector<TextRun>& runs) {
    auto cells = t.cells();
    for (const TextRun& run : runs)
        ASSERT_EQ(text_at(cells, run), run.text) << "row " << run.row << " col " << run.col << "\n" << t.screen_text();
    for (const TextRun& run : runs) {
        std::string text = run.text;
        for (size_t i = 0; i < text.size(); ++i) {
            int col = run.col + static_cast<int>(i);
            const e2e::Cell c = cells.cell(col, run.row);
            // A blank shows only its background; the terminal may report any foreground.
            const uint8_t mask = text[i] == ' ' ? 0xF0 : 0xFF;
            if ((c.pc_attr() & mask) == (run.attr & mask)) continue;
            ADD_FAILURE() << "row " << run.row << " col " << col << " (\"" << text << "\" from col " << run.col
                          << "): attribute " << std::hex << static_cast<int>(c.pc_attr()) << ", not "
                          << static_cast<int>(run.attr);
            break;
        }
    }
}

// Runs split where the colour changes: "<S>" fills columns 30 to 32, so its grey text goes on at
// 33.
const std::vector<TextRun> MENU = {
    {1, 31, "Qel Peerscope 1.0", 0x0F}, {2, 32, "By Qel Software", 0x09},
    {6, 30, "<S>", 0x0E},               {6, 33, "earch for a name", 0x07},
    {7, 30, "<A>", 0x0E},               {7, 33, "bout Qel Peerscope", 0x07},
    {8, 30, "<Q>", 0x0E},               {8, 33, "uit to BBS", 0x07},
    {10, 31, "Command Me: ", 0x0D},
};

// The door started LOCAL in tmux and logged on as Sysop, waiting at the menu.
struct MenuRun {
    explicit MenuRun(const std::string& clock_rate = "1")
        : t({e2e::peerscope_bin(), "door.cfg", "LOCAL"}, local_env(clock_rate), d.dir.path) {}
    // Type the name and wait for the menu; false when it does not come.
    bool log_on() {
        // The name is typed only once the prompt shows. The final wait covers the menu's prompt
        // but not the status lines, so tests that read those wait for them separately.
        if (!t.wait_for_text("Please enter your name:")) return false;
        t.send_text("Sysop");
        t.send_keys({"Enter"});
        return t.wait_for_text("Command Me:");
    }
    // Declared before t because members are built in this order: door.cfg must be on disk before
    // tmux starts the door, and the directory must outlive the session.
    DoorDir d;
    e2e::Tmux t;
};

TEST(LocalDoor, LogonPromptAsksAgainForAnEmptyName) {
    MenuRun m;
    ASSERT_TRUE(m.t.wait_for_text("Please enter your name:")) << m.t.screen_text();
    EXPECT_EQ(m.t.row(1), BLOCK + " Local Logon");
    EXPECT_EQ(m.t.row(2), BLOCK + " Please enter your name:");
    m.t.send_keys({"Enter"});
    // The position matters: the first prompt is still on row 2, so a plain text search would
    // succeed before the door had answered the Enter.
    ASSERT_TRUE(m.t.wait_text_at(3, 1, BLOCK + " Please enter your name:")) << m.t.screen_text();
    EXPECT_FALSE(m.t.dead());
    m.t.send_text("Sysop");
    m.t.send_keys({"Enter"});
    ASSERT_TRUE(m.t.wait_for_text("Command Me:")) << m.t.screen_text();
}

TEST(LocalDoor, MenuPictureStatusLinesAndCursor) {
    MenuRun m;
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    ASSERT_TRUE(m.t.wait_text_at(24, 32, "Use Qel Software!")) << m.t.screen_text();
    expect_cells(m.t, MENU);
    for (int r : {3, 4, 5, 9}) EXPECT_EQ(m.t.row(r), "") << "row " << r;
    // The pair is column, row. "Command Me: " starts at column 31 and is 12 characters long, which
    // leaves the cursor at 31 + 12 = 43.
    EXPECT_EQ(m.t.cursor(), std::make_pair(43, 10));
    expect_cells(m.t, {{24, 1, " Sysop ", 0x70},
                       {24, 32, "Use Qel Software!", 0x70},
                       {24, 66, "Time On  :   0 ", 0x70},
                       {25, 1, " Security Level: 0 ", 0x70},
                       {25, 33, "[HOME] For Help", 0x70},
                       {25, 52, "(LOCAL)", 0x70},
                       {25, 66, "Time Left : 60", 0x70}});
}

// Terminals with 8 colours and 64 colour pairs (xterm, the Linux console) show
// the colours, bright foregrounds as bold colours.
class LocalDoorEightColours : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Terms, LocalDoorEightColours, ::testing::Values("xterm", "linux"));

TEST_P(LocalDoorEightColours, MenuInColour) {
    DoorDir d;
    std::string term = GetParam();
    // TERM is set inside the pane's shell command because tmux gives its panes a TERM of its own.
    // With exec the door replaces the shell, so the exit status read at the end is the door's.
    e2e::Tmux t(e2e::sh("TERM=" + term + " exec " + e2e::quote(e2e::peerscope_bin()) + " door.cfg LOCAL"), local_env(),
                d.dir.path);
    ASSERT_TRUE(t.wait_for_text("Please enter your name:")) << t.screen_text();
    t.send_text("Sysop");
    t.send_keys({"Enter"});
    ASSERT_TRUE(t.wait_text_at(24, 32, "Use Qel Software!")) << t.screen_text();
    expect_cells(t, MENU);
    auto cells = t.cells();
    // These are the menu's colours in terminal numbering, which swaps the PC's red and blue bits:
    // 0x09, bright blue, becomes colour 4 with bold, and 0x0E, yellow, becomes 3 with bold.
    struct Case {
        int row, col;
        int fg;     // the terminal colour: one of the 8, never a bright one
        bool bold;  // bright
    } cases[] = {
        {1, 31, 7, true}, {2, 32, 4, true}, {6, 30, 3, true}, {6, 33, 7, false}, {10, 31, 5, true},
    };
    for (const Case& c : cases) {
        const e2e::Cell cell = cells.cell(c.col, c.row);
        // A foreground of -1 means the terminal's default colour, which counts as grey, 7.
        EXPECT_EQ(cell.fg == -1 ? 7 : cell.fg, c.fg) << term << " row " << c.row << " col " << c.col;
        EXPECT_EQ(cell.bold, c.bold) << term << " row " << c.row << " col " << c.col;
    }
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

TEST(LocalDoor, OtherKeysRedrawTheMenuAndAboutComesBack) {
    MenuRun m;
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    m.t.send_text("X");
    // A fixed pause, since the redrawn menu looks just like the one before it and offers no new
    // text to wait for.
    e2e::pause_ms(300);
    expect_cells(m.t, MENU);
    EXPECT_EQ(m.t.cursor(), std::make_pair(43, 10));
    EXPECT_FALSE(m.t.dead());

    m.t.send_text("a");
    ASSERT_TRUE(m.t.wait_for_text("Press a key to continue...")) << m.t.screen_text();
    expect_cells(m.t, {{3, 9, "Qel Peerscope ", 0x0D},
                       {3, 23, "is a small utility which helps users to locate", 0x07},
                       {4, 9, "each other when writing messages on the BBS.  By entering a", 0x07},
                       {7, 9, "those letters. Nothing to it!", 0x07},
                       {10, 25, "Press a key to continue...", 0x09}});
    // The 26 characters of the message start at column 25, so the cursor rests at 25 + 26 = 51.
    EXPECT_EQ(m.t.cursor(), std::make_pair(51, 10));
    m.t.send_text("z");
    // On the About page row 10 holds "Press a key to continue...", so this match can't come before
    // the menu has replaced it.
    ASSERT_TRUE(m.t.wait_text_at(10, 31, "Command Me: ")) << m.t.screen_text();
    expect_cells(m.t, MENU);
}

TEST(LocalDoor, QuitSaysSeeYaAndEndsWithCodeZero) {
    MenuRun m;
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    m.t.send_text("q");
    ASSERT_EQ(m.t.wait_exit(), 0) << m.t.screen_text();
    // "Quit" appears at column 43, where the cursor stood waiting for the key.
    expect_cells(m.t, {{10, 31, "Command Me: ", 0x0D}, {10, 43, "Quit", 0x0E}, {12, 11, "See Ya!", 0x0F}});
    EXPECT_EQ(m.t.row(11), "");
    // The status lines must be gone after the end, while the caller's part of the screen stays.
    EXPECT_EQ(m.t.row(24), "");
    EXPECT_EQ(m.t.row(25), "");
}

TEST(LocalDoor, F7ThenF6MoveTimeLeft) {
    MenuRun m;
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    ASSERT_TRUE(m.t.wait_text_at(25, 66, "Time Left : 60")) << m.t.screen_text();
    m.t.send_keys({"F7"});
    // This wait must come before F6 is sent: without it, the wait for 60 below could match the
    // value from before either key.
    ASSERT_TRUE(m.t.wait_text_at(25, 66, "Time Left : 65")) << m.t.screen_text();
    m.t.send_keys({"F6"});
    ASSERT_TRUE(m.t.wait_text_at(25, 66, "Time Left : 60")) << m.t.screen_text();
    // Redrawing the status line must put the cursor back at the menu's prompt.
    EXPECT_EQ(m.t.cursor(), std::make_pair(43, 10));
}

TEST(LocalDoor, HomeTwiceSwitchesToHelpAndBack) {
    MenuRun m;
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    m.t.send_keys({"Home"});
    ASSERT_TRUE(m.t.wait_text_at(24, 2, "[F6] Take 5 Minutes")) << m.t.screen_text();
    EXPECT_EQ(m.t.row(24), e2e::placed({{2, "[F6] Take 5 Minutes"}, {30, "[ALT]+[D] Drop To DOS"}, {65, "[F9] Quit Door"}}));
    EXPECT_EQ(m.t.row(25), e2e::placed({{2, "[F7] Give 5 Minutes"}, {30, "[F10] Chat Mode"}}));
    // The row comparison above sees only text; this checks that the bar's background reaches the
    // right edge, columns 71 to 80.
    expect_cells(m.t, {{25, 71, "          ", 0x70}});
    m.t.send_keys({"Home"});
    ASSERT_TRUE(m.t.wait_text_at(25, 33, "[HOME] For Help")) << m.t.screen_text();
    // " Sysop " fills columns 1 to 7 and the title starts at 32, so the gap checked below is 32 -
    // 8 = 24 blanks from column 8.
    EXPECT_TRUE(m.t.text_at(24, 1, " Sysop "));
    // The help texts were cleared first: the columns between the name and the title are blank.
    EXPECT_TRUE(m.t.text_at(24, 8, std::string(24, ' ')));
    EXPECT_EQ(m.t.cursor(), std::make_pair(43, 10));
}

TEST(LocalDoor, F9EndsWithCodeZero) {
    MenuRun m;
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    m.t.send_keys({"F9"});
    ASSERT_EQ(m.t.wait_exit(), 0) << m.t.screen_text();
    EXPECT_EQ(m.t.row(24), "");
    expect_cells(m.t, MENU);
}

TEST(LocalDoor, IdleCallerIsSentAwayAfterThreeMinutes) {
    MenuRun m("60");  // a minute of the door's clock passes each second
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    // Three minutes at 60 times real time take about three seconds; the 20 seconds allowed leave
    // room for a slow machine.
    ASSERT_TRUE(m.t.wait_for_text("Keyboard input time has expired!", 20000)) << m.t.screen_text();
    EXPECT_EQ(m.t.wait_exit(), 0);
    expect_cells(m.t, {{11, 1, "Keyboard input time has expired!", 0x0E}});
}

TEST(LocalDoor, CtrlBreakEndsWithCode255) {
    MenuRun m;
    ASSERT_TRUE(m.log_on()) << m.t.screen_text();
    // tmux's name for Ctrl+\, the key that stands for Ctrl-Break here.
    m.t.send_keys({"C-\\"});
    ASSERT_EQ(m.t.wait_exit(), 255) << m.t.screen_text();
    EXPECT_NE(m.t.screen_text().find("^C"), std::string::npos) << m.t.screen_text();
}

TEST(LocalDoor, StartupErrorsStayReadableAfterTheEnd) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, BLOCK + " ERROR: Config file name not specified on command line!"},
        {{"Nowhere.cfg", "LOCAL"}, BLOCK + " ERROR: Unable to open file 'Nowhere.cfg'!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        DoorDir d;
        std::vector<std::string> argv = {e2e::peerscope_bin()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        e2e::Tmux t(argv, local_env(), d.dir.path);
        // The door ends with code 0 even on these errors, so the message on row 1 is what tells
        // them from a normal run.
        ASSERT_EQ(t.wait_exit(), 0) << t.screen_text();
        EXPECT_EQ(t.row(1), c.message) << t.screen_text();
    }
}

TEST(LocalDoor, ConfigurationErrorWithoutADisplayGoesToStandardError) {
    DoorDir d;
    // The fifth line is the locked rate, and "abc" is not a number there.
    e2e::write_file(d.dir.file("bad.cfg"), "GAP\r\nnode1\r\n\r\n\r\nabc\r\n");
    auto env = local_env();
    env["PEERSCOPE_DISPLAY"] = "none";
    // The shell changes directory first because bad.cfg is named without a path.
    e2e::RunResult r = e2e::run(e2e::sh("cd " + e2e::quote(d.dir.path) + " && exec " +
                                        e2e::quote(e2e::peerscope_bin()) + " bad.cfg LOCAL"),
                                env);
    EXPECT_EQ(r.status, 0);
    // A search, not a comparison, because other text such as the leading block glyph may come
    // before the message.
    EXPECT_NE(r.err.find(" Error in configuration file 'bad.cfg'!"), std::string::npos) << r.err;
}

}  // namespace
