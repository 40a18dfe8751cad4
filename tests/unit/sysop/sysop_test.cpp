// The sysop's chat and shell, and screen replay, on the fake PC.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/console/console.h"
#include "door/core/door.h"
#include "door/serial/com.h"
#include "door/sysop/chat.h"
#include "door/sysop/screen.h"
#include "door/sysop/shell.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/devices/video.h"
#include "tests/support/door_test.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string ESC = "\x1b";

// The door's window as door_start leaves it, in local mode.
void door_window(const char* hhmmss = "10:00:00") {
    // The reset comes first because it sets the clock that dos_get_time reads below, so a start of
    // 23:59:30 is also the door's start time. The window ends at row 23, which keeps rows 24 and
    // 25 of the screen out of the scrolling text.
    door_test_reset(hhmmss);
    crt_window(1, 1, 80, 23);
    crt_set_text_attr(7);
    TimeOfDay t;
    dos_get_time(t);
    door.start_time = StartTime{t.hour, t.minute, t.second, t.hundredths};
}

// Remote mode on a fake line behind COM1.
fake::Line& remote_window() {
    door_window();
    return door_test_caller();
}

// Counts the 0x2000 entries in the list of cursor shapes set so far. Each redraw of the status
// lines adds one, so a test takes the count before and after a run and works with the difference.
int hides() {
    int n = 0;
    for (uint16_t s : fake::cursor_shapes()) n += s == 0x2000;
    return n;
}

}  // namespace

// Each row1 is 79 characters long, so the typed character meets the cursor in column 80. chat_put
// then looks back for a blank in columns 2 to 79: if there is one, the word after it moves down
// with the new character, otherwise the character fills column 80 and the cursor wraps.
TEST(ChatPut, WordMovesToNextRowAtColumn80) {
    struct Case {
        const char* name;
        std::string row1;       // written before the new character; cursor ends in column 80
        char typed;
        std::string want_row1;  // the whole row afterwards
        int want_row;           // where the typed character lands
        int want_col;
        std::string want_text;  // the text there, from column 1
    };
    std::string a73(73, 'a'), a78(78, 'a'), a79(79, 'a');
    // In the first case the blank is in column 74 and "hello" in 75 to 79; the word is erased and
    // "hellox" starts row 2. In the last case there is no letter to move: the blank written in
    // place of the word fills column 80 and wraps to row 2, and the line end after it goes on to
    // row 3.
    Case cases[] = {
        {"blank at 74, five-letter word", a73 + " hello", 'x', a73 + std::string(7, ' '), 2, 1, "hellox"},
        {"no blank in 2-79: split", a79, 'b', a79 + "b", 2, 1, ""},
        {"blank in column 1 does not count", " " + std::string(78, 'a'), 'b', " " + std::string(78, 'a') + "b", 2,
         1, ""},
        {"blank at 79: empty row left", a78 + " ", 'x', a78 + "  ", 3, 1, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        door_window();
        con_write(ss_make(c.row1.data(), c.row1.size()));
        ASSERT_EQ(crt_where_x(), 80);
        chat_put(static_cast<uint8_t>(c.typed));
        EXPECT_EQ(fake::row(1), c.want_row1);
        // An empty want_text marks a split: the typed character stayed in row 1, already compared
        // above, so only the cursor is left to check.
        if (!c.want_text.empty()) {
            EXPECT_EQ(fake::cols(c.want_row, 1, static_cast<int>(c.want_text.size())), c.want_text);
            EXPECT_EQ(fake::cursor_col(), static_cast<int>(c.want_text.size()) + 1);
            EXPECT_EQ(fake::cursor_row(), c.want_row);
        } else {
            EXPECT_EQ(fake::cursor_row(), c.want_row);
            EXPECT_EQ(fake::cursor_col(), c.want_col);
        }
    }
}

// The caller's terminal knows nothing of the wrap, so the move has to be spelled out in bytes:
// five times BS, blank, BS for "hello", one blank, the line end, then the word again with the new
// letter. The output is emptied before chat_put so that the comparison can be exact.
TEST(ChatPut, WrappedWordIsResentToTheCaller) {
    fake::Line& line = remote_window();
    std::string a73(73, 'a');
    con_write(ss_make((a73 + " hello").c_str()));
    line.take_output();
    chat_put('x');
    std::string erase;
    for (int i = 0; i < 5; ++i) erase += "\b \b";
    EXPECT_EQ(line.take_output(), erase + " " + ESC + "[0;37;40m\r\n" + ESC + "[0;37;40mhellox");
}

TEST(ChatMode, BlankTypedInColumn80IsWrittenDirectly) {
    door_window();
    con_write(ss_make(std::string(79, 'a').c_str()));
    // The keys are queued before the run and read in this order; the Esc at the end is what lets
    // chat_mode return.
    fake::key(' ');
    fake::key('z');
    fake::key(27);
    // Watch the screen before the replay puts the old one back: stop at Esc's replay by
    // checking the chat through the caller's bytes instead.
    fake::Line& line = fake::line(1);
    door.connect_rate = 2400;
    com_open(1);
    line.take_output();
    // A result of -1 means the function returned by itself. When the door ends inside it, run
    // gives the exit code instead, such as 0 on a lost carrier or 3 on a runtime error.
    EXPECT_EQ(fake::run(chat_mode), -1);
    std::string out = line.take_output();
    // The blank goes out on its own, then the z: no erase, no word moved.
    EXPECT_NE(out.find(ESC + "[0;1;37;40m " + ESC + "[0;1;37;40mz"), std::string::npos) << out;
    EXPECT_EQ(out.find("\b \b"), std::string::npos);
}

TEST(ChatMode, BothSidesInTheirColoursEnterTwoLineEndsEscEnds) {
    fake::Line& line = remote_window();
    con_set_color(7, 0);
    con_write("menu");
    line.take_output();
    fake::key('h');
    fake::key(13);
    line.feed("yo\x1b");
    // The sysop's Esc comes 100 ms later, so that the caller's bytes are taken before the chat
    // ends.
    fake::key_at(100, 27);
    EXPECT_EQ(fake::run(chat_mode), -1);
    std::string out = line.take_output();
    const std::string white = ESC + "[0;1;37;40m", cyan = ESC + "[0;1;36;40m", magenta = ESC + "[0;1;35;40m";
    EXPECT_EQ(out.find(magenta + ESC + "[0;37;40m\r\n"), 0u) << out;
    EXPECT_NE(out.find("Chat mode entered.........."), std::string::npos);
    EXPECT_NE(out.find(white + "h"), std::string::npos);
    EXPECT_NE(out.find(cyan + "y"), std::string::npos);
    EXPECT_NE(out.find(cyan + "\x1b"), std::string::npos) << "the caller's Esc is written, not obeyed";
    // Enter: two line ends, each in light grey and back to white.
    EXPECT_NE(out.find(white + ESC + "[0;37;40m\r\n" + white + ESC + "[0;37;40m\r\n" + white), std::string::npos);
    EXPECT_NE(out.find("Chat mode ended.........."), std::string::npos);
    EXPECT_FALSE(door.chat_active);
    // The screen from before the chat is back, cursor where it was.
    EXPECT_EQ(fake::cols(1, 1, 4), "menu");
    EXPECT_EQ(fake::cursor_col(), 5);
    EXPECT_EQ(fake::cursor_row(), 1);
}

// A Backspace from either side erases on the caller's screen as on the
// sysop's: BS, blank, BS (BS alone only moves the cursor on many terminals).
TEST(ChatMode, BackspaceFromEitherSideErasesOnTheCallersScreenToo) {
    fake::Line& line = remote_window();
    fake::text("ab\b");
    line.feed("\b");
    fake::key_at(100, 27);
    EXPECT_EQ(fake::run(chat_mode), -1);
    std::string out = line.take_output();
    const std::string white = ESC + "[0;1;37;40m", cyan = ESC + "[0;1;36;40m";
    EXPECT_NE(out.find(white + "a" + white + "b" + white + "\b \b" + cyan + "\b \b"), std::string::npos) << out;
}

// Only one Esc is queued. A second chat started by F10 would use it up and leave the outer one
// waiting, so the plain return shows that none was started.
TEST(ChatMode, F10InsideChatDoesNothing) {
    door_window();
    fake::ext(fake::F10);
    fake::key('q');
    fake::key(27);
    EXPECT_EQ(fake::run(chat_mode), -1);
    EXPECT_FALSE(door.chat_active);
}

TEST(ChatMode, CarrierLossEndsTheDoor) {
    fake::Line& line = remote_window();
    line.hang_up();
    EXPECT_EQ(fake::run(chat_mode), 0);
}

// The count starts again after each refresh, so the second is due after 122 seconds, not 121. From
// 23:59:30 the clock reads about 00:00:31 at the Esc, a smaller time of day than at the start, and
// the elapsed time must still come out as 61 seconds.
TEST(ChatMode, StatusRefreshAfter61SecondsAlsoAcrossMidnight) {
    struct Case {
        const char* start;
        uint64_t esc_at_ms;
        int refreshes;
    };
    Case cases[] = {
        {"10:00:00", 60900, 0},
        {"10:00:00", 61100, 1},
        {"10:00:00", 121900, 1},
        {"10:00:00", 122100, 2},
        {"23:59:30", 61100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " Esc at " + std::to_string(c.esc_at_ms));
        door_window(c.start);
        fake::key_at(c.esc_at_ms, 27);
        int before = hides();
        EXPECT_EQ(fake::run(chat_mode), -1);
        // The replay's clear draws the status lines once more.
        EXPECT_EQ(hides() - before, c.refreshes + 1);
    }
}

namespace {

// A whole-screen buffer of blanks in attr, with a few cells set.
void blank_screen(uint8_t* buf, uint8_t attr) {
    // A cell is two bytes, the character and then its attribute, hence the step of two.
    for (int i = 0; i < SCREEN_BYTES; i += 2) {
        buf[i] = ' ';
        buf[i + 1] = attr;
    }
}

}  // namespace

// Attribute 0x1E is yellow (14) on blue (1). The replay writes 22 full rows and 78 columns of row
// 23, 1838 cells, of which "AB" takes two. The closing blank and BS use column 79 and leave column
// 80 alone, where a character would scroll the window. The last sequence gives the row before the
// column, so column 10, row 5 becomes 5;10.
TEST(ScreenReplay, ColourSequencePerChangeAndFinalGoto) {
    fake::Line& line = remote_window();
    static uint8_t buf[SCREEN_BYTES];
    blank_screen(buf, 0x07);
    buf[0] = 'A';
    buf[1] = 0x1E;
    buf[2] = 'B';
    buf[3] = 0x1E;
    screen_replay(buf, 10, 5, 14, 1);
    std::string out = line.take_output();
    std::string want = ESC + "[0;1;33;44m" + ESC + "[2J" + ESC + "[H" + ESC + "[0;1;33;44mAB" + ESC + "[0;37;40m" +
                       std::string(22 * 80 + 78 - 2, ' ') + ESC + "[0;1;33;44m \b" + ESC + "[5;10H";
    EXPECT_EQ(out, want);
    EXPECT_EQ(fake::cursor_col(), 10);
    EXPECT_EQ(fake::cursor_row(), 5);
    EXPECT_EQ(fake::attr(1, 1), 0x1E);
    EXPECT_EQ(fake::attr(3, 1), 0x07);
    EXPECT_EQ(fake::ch(1, 1), 'A');
}

// The replay compares each attribute with the one before it and begins as if 0 were in force. The
// two leading blanks therefore follow the clear with no sequence, and the first one comes with the
// "C" in the third cell (bytes 4 and 5).
TEST(ScreenReplay, FirstCellOfAttributeZeroGetsNoSequence) {
    fake::Line& line = remote_window();
    static uint8_t buf[SCREEN_BYTES];
    blank_screen(buf, 0x00);
    buf[4] = 'C';
    buf[5] = 0x0F;
    screen_replay(buf, 1, 1, 7, 0);
    std::string out = line.take_output();
    std::string head = ESC + "[0;37;40m" + ESC + "[2J" + ESC + "[H";
    ASSERT_EQ(out.substr(0, head.size()), head);
    std::string cells = "  " + ESC + "[0;1;37;40mC";
    EXPECT_EQ(out.substr(head.size(), cells.size()), cells);
}

// A form feed takes the place of the clear sequence, and no cursor move follows the cells. The
// cursor therefore stays where the closing blank and BS put it, in column 79 of row 23, instead of
// going to column 10, row 5.
TEST(ScreenReplay, AnsiOffSendsNoSequencesAndLeavesCursorAt79) {
    fake::Line& line = remote_window();
    door.ansi_flag = 0;
    static uint8_t buf[SCREEN_BYTES];
    blank_screen(buf, 0x1E);
    buf[0] = 'Z';
    screen_replay(buf, 10, 5, 14, 1);
    std::string out = line.take_output();
    EXPECT_EQ(out, "\x0c" "Z" + std::string(22 * 80 + 78 - 1, ' ') + " \b");
    EXPECT_EQ(fake::cursor_row(), 23);
    EXPECT_EQ(fake::cursor_col(), 79);
    EXPECT_EQ(fake::attr(1, 1), 0x07) << "written in the colour in force locally";
}

TEST(ScreenCopy, RectanglesOutsideTheScreenOrInsideOutCopyNothingOutside) {
    door_window();
    uint8_t* video = pc_video_memory(door.video_seg);
    // Each byte holds the low eight bits of its own offset, so a copied byte shows where it came
    // from and an untouched one is recognised later.
    for (int i = 0; i < SCREEN_BYTES; ++i) video[i] = static_cast<uint8_t>(i);
    uint8_t buf[64];
    std::memset(buf, 0xAA, sizeof buf);
    screen_save(5, 3, 4, 3, buf, sizeof buf);  // inside out
    screen_save(1, 26, 80, 30, buf, sizeof buf);  // below the screen
    for (uint8_t b : buf) ASSERT_EQ(b, 0xAA);

    // The rectangle is four cells wide, eight bytes, but only columns 79 and 80 exist. Four bytes
    // are copied, from offsets 3996 to 3999, and buf[4] keeps its filler.
    screen_save(79, 25, 82, 25, buf, 8);  // runs off the right edge: two cells on screen
    EXPECT_EQ(buf[0], video[screen_offset(79, 25)]);
    EXPECT_EQ(buf[3], video[screen_offset(80, 25) + 1]);
    EXPECT_EQ(buf[4], 0xAA);

    uint8_t big[SCREEN_BYTES];
    std::memset(big, 'x', sizeof big);
    // Ten bytes are five cells: offsets 0 to 9 are written, and offset 10 still holds the 10 from
    // the fill above.
    screen_restore(1, 1, 80, 25, big, 10);  // buffer smaller than the rectangle: only what it holds
    EXPECT_EQ(video[9], 'x');
    EXPECT_EQ(video[10], 10);
    EXPECT_EQ(screen_offset(80, 25), 3998);
}

TEST(SysopShell, WithoutComspecTheScreenComesBackAtOnce) {
    fake::Line& line = remote_window();
    con_set_color(10, 0);
    con_write("hello");
    // Emptied here so that a "hello" found after the notice can only come from the replay.
    line.take_output();
    EXPECT_EQ(fake::run(sysop_shell), -1);
    std::string out = line.take_output();
    size_t notice = out.find("Your sysop has dropped to DOS.....");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_NE(out.find(ESC + "[2J", notice), std::string::npos);
    EXPECT_NE(out.find("hello", notice), std::string::npos);
    EXPECT_EQ(fake::cols(1, 1, 5), "hello");
    EXPECT_EQ(fake::attr(1, 1), 0x0A);
    EXPECT_EQ(fake::cursor_col(), 6);
    EXPECT_EQ(con_fg(), 10);
}

TEST(SysopShell, RunsComspecInTheSysopsTerminal) {
    door_window();
    fake::add_program("/bin/the-shell");
    fake::set_env("COMSPEC", "/bin/the-shell");
    EXPECT_EQ(fake::run(sysop_shell), -1);
    EXPECT_EQ(fake::programs_run(), std::vector<std::string>{"/bin/the-shell"});
}

// The shell's program removes the directory the door was started in, so the way back to it fails
// with error 3, path not found, which is also the exit code. The message is compared only up to
// the colon, leaving the offset open.
TEST(SysopShell, DirectoryRemovedDuringShellEndsWithRuntimeError) {
    TempDir tmp;
    std::string sub = tmp.at("sub");
    tmp.dir("sub");
    door_window();
    fake::set_cwd(sub);
    // The program's callback captures nothing, so the path reaches it through a static string.
    static std::string gone;
    gone = sub;
    fake::add_program("/bin/the-shell", [] { rmdir(gone.c_str()); });
    fake::set_env("COMSPEC", "/bin/the-shell");
    EXPECT_EQ(fake::run(sysop_shell), 3);
    EXPECT_NE(fake::std_out().find("Runtime error 003 at 0004:"), std::string::npos) << fake::std_out();
}
