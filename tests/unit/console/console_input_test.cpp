// Door console input: the key wait with its idle and time limits, the sysop
// keys, keys from the caller, and line input; time and keys come from the fake PC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/console/console.h"
#include "door/core/door.h"
#include "tests/unit/console/console_fixture.h"

using namespace console_test;

namespace {

const std::string IDLE_MESSAGE = "Keyboard input time has expired!";
const std::string TIME_MESSAGE = "Sorry, your time has expired!";
constexpr uint8_t SCAN_UP = 72;  // an extended key without a command

std::vector<int> got_keys;  // keys returned by the runs below
int keys_wanted = 1;        // how many keys get_keys waits for
ShortString got_line;       // the line read_line returned

// Wait for keys_wanted keys, keeping each.
void get_keys() {
    for (int i = 0; i < keys_wanted; ++i) got_keys.push_back(con_get_key());
}

// Read one line.
void read_line() {
    got_line = con_read_line();
}

// Run get_keys for n keys; the exit code, or -1 when they all came.
int run_keys(int n = 1) {
    got_keys.clear();
    keys_wanted = n;
    return fake::run(get_keys);
}

// What the caller receives for a limit message: yellow, an empty line, the message.
std::string limit_bytes(const std::string& message) {
    const std::string yellow = E + "[0;1;33;40m";
    const std::string line_end = E + "[0;37;40m\r\n" + yellow;
    return yellow + line_end + message + line_end;
}

TEST(KeyWait, WaitingKeyIsReturnedEvenWithTheTimeUsedUp) {
    door_reset(false);
    door.time_limit = 0;
    fake::key('x');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'x'});
    EXPECT_EQ(row_text(2), "");
    EXPECT_LT(fake::elapsed_ms(), 1000u);
}

TEST(KeyWait, TimeUsedUpEndsTheDoor) {
    fake::Line* line = door_reset(true);
    door.time_limit = 0;
    EXPECT_EQ(run_keys(), 0);
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(2), TIME_MESSAGE);
    EXPECT_EQ(fake::attr(1, 2), 0x0E);
    EXPECT_EQ(line->take_output().substr(0, limit_bytes(TIME_MESSAGE).size()), limit_bytes(TIME_MESSAGE));
    EXPECT_GE(fake::elapsed_ms(), 1000u);
    EXPECT_LT(fake::elapsed_ms(), 2000u);  // at the first poll, then the pause
}

// One minute left is enough to wait; the door ends when the minute is up.
TEST(KeyWait, LastMinuteOfTheTimeLimit) {
    door_reset(false);
    door.time_limit = 1;
    fake::key_at(59000, 'k');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'k'});

    door_reset(false);
    door.time_limit = 1;
    fake::key_at(61000, 'k');
    EXPECT_EQ(run_keys(), 0);
    EXPECT_EQ(row_text(2), TIME_MESSAGE);
    EXPECT_GE(fake::elapsed_ms(), 61000u);
    EXPECT_LT(fake::elapsed_ms(), 62000u);
}

// Three idle periods of more than 60 seconds each (61, 122 and 183 seconds in)
// end the door, across midnight as well; the message comes after a pause of 1000 ms.
TEST(KeyWait, ThreeIdlePeriodsEndTheDoor) {
    for (const char* start : {"10:00:00", "23:59:50", "23:59:59", "23:58:59", "00:00:00", "23:57:00"}) {
        fake::Line* line = door_reset(true, start);
        EXPECT_EQ(run_keys(), 0) << start;
        EXPECT_EQ(row_text(2), IDLE_MESSAGE) << start;
        EXPECT_EQ(fake::attr(1, 2), 0x0E) << start;
        EXPECT_GE(fake::elapsed_ms(), 184000u) << start;
        EXPECT_LT(fake::elapsed_ms(), 185000u) << start;
        std::string out = line->take_output();
        EXPECT_EQ(out.substr(0, limit_bytes(IDLE_MESSAGE).size()), limit_bytes(IDLE_MESSAGE)) << start;
    }
}

struct IdleCase {
    const char* start;     // time of day when the wait begins
    uint64_t key_ms;       // when the caller's key arrives
    int result;            // -1: the key is returned; 0: the door ended first
};

const IdleCase IDLE_CASES[] = {
    {"10:00:00", 60500, -1},
    {"10:00:00", 182900, -1},    // two periods so far: 61 s and 122 s
    {"10:00:00", 183900, 0},     // the third ended at 183 s
    {"23:59:50", 182900, -1},    // 23:59:50 to 00:00:50 is 60 s, no period yet
    {"23:59:50", 183900, 0},
    {"23:59:59", 182900, -1},
};

TEST(KeyWait, IdlePeriodsCountOnlyPastSixtySeconds) {
    for (const IdleCase& c : IDLE_CASES) {
        door_reset(false, c.start);
        fake::key_at(c.key_ms, 'k');
        EXPECT_EQ(run_keys(), c.result) << c.start << " +" << c.key_ms;
    }
}

// The two idle periods before a sysop key are forgotten: the wait starts over.
TEST(KeyWait, AnyExtendedKeyStartsTheWaitOver) {
    struct {
        uint8_t scan;
        int16_t limit_after;
    } keys[] = {{SCAN_UP, 60}, {fake::F7, 65}, {fake::HOME, 60}};
    for (const auto& k : keys) {
        door_reset(false);
        fake::ext_at(130000, k.scan);
        fake::key_at(300000, 'z');
        EXPECT_EQ(run_keys(), -1) << int(k.scan);
        EXPECT_EQ(got_keys, std::vector<int>{'z'});
        EXPECT_EQ(door.time_limit, k.limit_after);
    }
    door_reset(false);
    fake::key_at(300000, 'z');
    EXPECT_EQ(run_keys(), 0);
}

TEST(KeyWait, WaitStartRedrawsTheStatusLines) {
    door_reset(false);
    door.user_name = ss_make("Jane Doe");
    fake::key('a');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_NE(row_text(24).find("Jane Doe"), std::string::npos);
}

// F6 taken until the limit is below the minutes used: the next poll without a key ends the door.
TEST(KeyWait, TakingTimeBelowTheMinutesUsedEndsTheDoor) {
    door_reset(false);
    fake::advance_ms(6 * 60 * 1000);
    for (int i = 0; i < 10; ++i) fake::ext(fake::F6);
    fake::key_at(1000, 'q');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(door.time_limit, 10);
    EXPECT_EQ(got_keys, std::vector<int>{'q'});

    door_reset(false);
    fake::advance_ms(6 * 60 * 1000);
    for (int i = 0; i < 11; ++i) fake::ext(fake::F6);
    fake::key_at(1000, 'q');
    EXPECT_EQ(run_keys(), 0);
    EXPECT_EQ(door.time_limit, 5);
    EXPECT_EQ(row_text(2), TIME_MESSAGE);
}

TEST(KeyWait, TakingTimeHasNoLowerBound) {
    door_reset(false);
    door.time_limit = 3;
    fake::ext(fake::F6);
    EXPECT_EQ(run_keys(), 0);
    EXPECT_EQ(door.time_limit, -2);
    EXPECT_EQ(row_text(2), TIME_MESSAGE);
}

TEST(KeyWait, NoMessageInTheColourInForceWithAnsiOff) {
    fake::Line* line = door_reset(true);
    door.ansi_flag = 0;
    door.time_limit = 0;
    crt_set_text_attr(0x1F);
    EXPECT_EQ(run_keys(), 0);
    EXPECT_EQ(row_text(2), TIME_MESSAGE);
    EXPECT_EQ(fake::attr(1, 2), 0x1F);
    EXPECT_EQ(line->take_output().substr(0, TIME_MESSAGE.size() + 4), "\r\n" + TIME_MESSAGE + "\r\n");
}

TEST(SysopKeys, LocalKeyTable) {
    door_reset(false);
    fake::key('a');
    fake::key(0xE0);
    fake::ext(fake::F6);
    fake::ext(fake::F7);
    fake::ext(fake::F7);
    fake::ext(SCAN_UP);
    EXPECT_EQ(local_key(), 'a');
    EXPECT_EQ(local_key(), 0xE0);
    EXPECT_EQ(local_key(), 0);
    EXPECT_EQ(door.time_limit, 55);
    EXPECT_EQ(local_key(), 0);
    EXPECT_EQ(local_key(), 0);
    EXPECT_EQ(door.time_limit, 65);
    EXPECT_EQ(local_key(), 0);
    EXPECT_EQ(door.time_limit, 65);
    EXPECT_FALSE(crt_key_pressed());
}

TEST(SysopKeys, HomeSwitchesTheStatusView) {
    door_reset(false);
    fake::ext(fake::HOME);
    EXPECT_EQ(local_key(), 0);
    EXPECT_TRUE(door.help_view);
    EXPECT_NE(row_text(24).find("[F6] Take 5 Minutes"), std::string::npos);
    fake::ext(fake::HOME);
    EXPECT_EQ(local_key(), 0);
    EXPECT_FALSE(door.help_view);
    EXPECT_EQ(row_text(24).find("[F6]"), std::string::npos);
}

TEST(SysopKeys, F9EndsTheDoorWithoutAMessage) {
    fake::Line* line = door_reset(true);
    fake::ext(fake::F9);
    EXPECT_EQ(run_keys(), 0);
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(line->take_output().find("expired"), std::string::npos);
}

TEST(SysopKeys, F10DuringAChatDoesNothing) {
    door_reset(false);
    door.chat_active = true;
    fake::ext(fake::F10);
    fake::key('k');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'k'});
    EXPECT_TRUE(door.chat_active);
    EXPECT_EQ(row_text(1), "");
}

// F10 opens the chat; after the sysop's Esc the interrupted wait goes on.
TEST(SysopKeys, F10OpensTheChat) {
    fake::Line* line = door_reset(true);
    fake::ext(fake::F10);
    fake::key(27);
    fake::key_at(1000, 'k');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'k'});
    EXPECT_FALSE(door.chat_active);
    std::string out = line->take_output();
    EXPECT_NE(out.find("Chat mode entered"), std::string::npos);
    EXPECT_NE(out.find("Chat mode ended"), std::string::npos);
}

// Alt-D runs the sysop's shell (no command interpreter set here); the wait goes on.
TEST(SysopKeys, AltDRunsTheShell) {
    fake::Line* line = door_reset(true);
    fake::ext(fake::ALT_D);
    fake::key_at(1000, 'k');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'k'});
    EXPECT_NE(line->take_output().find("Your sysop has dropped to DOS"), std::string::npos);
}

TEST(RemoteKeys, LostCarrierEndsTheDoorAtTheStartOfAWait) {
    fake::Line* line = door_reset(true);
    fake::key('x');
    line->hang_up();
    EXPECT_EQ(run_keys(), 0);
    EXPECT_TRUE(got_keys.empty());
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(line->take_output().find("expired"), std::string::npos);
}

TEST(RemoteKeys, CallerBytesAreKeysUnchanged) {
    fake::Line* line = door_reset(true);
    line->feed(std::string("\x00\xff\x1b\x08\x03", 5));
    EXPECT_EQ(run_keys(5), -1);
    EXPECT_EQ(got_keys, (std::vector<int>{0, 255, 27, 8, 3}));
}

TEST(RemoteKeys, LocalKeyComesFirst) {
    fake::Line* line = door_reset(true);
    line->feed("R");
    fake::key('L');
    EXPECT_EQ(run_keys(2), -1);
    EXPECT_EQ(got_keys, (std::vector<int>{'L', 'R'}));
}

TEST(RemoteKeys, SysopKeyThenCallerByte) {
    fake::Line* line = door_reset(true);
    line->feed("R");
    fake::ext(fake::F7);
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'R'});
    EXPECT_EQ(door.time_limit, 65);
}

TEST(RemoteKeys, LocalModeNeverReadsTheRing) {
    door_reset(false);
    fake::Line& line = fake::line(1);
    com_open(1);
    line.feed("R");
    fake::key_at(1000, 'L');
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'L'});
    door.connect_rate = 2400;  // the caller's byte is still there for a remote wait
    EXPECT_EQ(run_keys(), -1);
    EXPECT_EQ(got_keys, std::vector<int>{'R'});
}

struct LineCase {
    std::string keys;       // what the caller types
    std::string line;       // the result
    std::string echo;       // what the caller receives before the line end
    const char* local;      // row 1 of the local screen afterwards (nullptr: not checked)
};

const LineCase LINE_CASES[] = {
    {"abc\r", "abc", "abc", "abc"},
    {"\r", "", "", ""},
    // An erase goes to the caller as BS, blank, BS (BS alone only moves the
    // cursor on many terminals); the local screen is the same.
    {"\x08\x08" "ab\x08" "c\r", "ac", "ab\b \b" "c", "ac"},
    {"a\x08\x08\x08" "b\r", "b", "a\b \b" "b", "b"},
    // DEL edits as BS does (the Backspace key of many terminals sends it).
    {"a\x7f\r", "", "a\b \b", ""},
    {"jonex\x7f" "s\r", "jones", "jonex\b \b" "s", "jones"},
    {"\x7f\x08\x7f" "a\x7f\x7f" "b\r", "b", "a\b \b" "b", "b"},
    {"\x01\x03\x1a\r", "\x01\x03\x1a", "\x01\x03\x1a", "\x01\x03\x1a"},
    {std::string(256, 'x') + "\r", std::string(255, 'x'), std::string(256, 'x'), nullptr},
    {std::string(300, 'x') + "\x08\r", std::string(254, 'x'), std::string(300, 'x') + "\b \b", nullptr},
    // In column 1 (the line wrapped) the local screen erases nothing, and the
    // caller gets the lone BS, which erases nothing there either.
    {std::string(80, 'x') + "\x08\r", std::string(79, 'x'), std::string(80, 'x') + "\b", nullptr},
};

TEST(LineInput, EditingEchoAndLength) {
    const std::string line_end = E + "[0;37;40m\r\n" + E + "[0;37;40m";
    for (const LineCase& c : LINE_CASES) {
        fake::Line* line = door_reset(true);
        line->feed(c.keys);
        EXPECT_EQ(fake::run(read_line), -1);
        EXPECT_EQ(str(got_line), c.line);
        EXPECT_EQ(line->take_output(), c.echo + line_end);
        if (c.local) {
            EXPECT_EQ(row_text(1), c.local);
        }
    }
}

TEST(LineInput, LocalKeysMakeTheLineToo) {
    door_reset(false);
    fake::text("ab\x08\x08\x08" "cd\r");
    EXPECT_EQ(fake::run(read_line), -1);
    EXPECT_EQ(str(got_line), "cd");
    EXPECT_EQ(row_text(1), "cd");
}

TEST(LineInput, EnterOnAnEmptyLineWritesOneLineEnd) {
    door_reset(false);
    crt_goto_xy(5, 3);
    fake::key('\r');
    EXPECT_EQ(fake::run(read_line), -1);
    EXPECT_EQ(got_line.len, 0);
    EXPECT_EQ(fake::cursor_col(), 1);
    EXPECT_EQ(fake::cursor_row(), 4);
}

TEST(LineInput, CallerTypesTheLine) {
    fake::Line* line = door_reset(true);
    crt_set_text_attr(0x0E);
    line->feed("hi\x08" "o\r");
    EXPECT_EQ(fake::run(read_line), -1);
    EXPECT_EQ(str(got_line), "ho");
    EXPECT_EQ(row_text(1), "ho");
    EXPECT_EQ(fake::attr(1, 1), 0x0E);
    EXPECT_EQ(line->take_output(), "hi\b \b" "o" + E + "[0;37;40m\r\n" + E + "[0;1;33;40m");
}

}  // namespace
