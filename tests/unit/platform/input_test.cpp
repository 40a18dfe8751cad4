// Line input, the break key, the terminate request and the exit handler.
#include <gtest/gtest.h>

#include <string>

#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/fake/fake_pc.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/services/pcports.h"

namespace {

ShortString g_line;       // what the last line input gave
int g_handler_runs = 0;   // how often the exit handler ran

// Read one line into g_line.
void read_one_line() { std_read_line(g_line); }

// An exit handler that counts its runs and leaves a mark on standard output.
void counting_handler() {
    ++g_handler_runs;
    std_write("[exit]");
}

class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        g_line.len = 0;
        g_handler_runs = 0;
    }
};

// The buffer's count, and the keys dropped when the keyboard they came from
// is gone: a Ctrl-Break stays, and keys pushed afterwards are taken as ever.
TEST_F(Input, KeysInTheBufferAreCountedAndCanBeDropped) {
    EXPECT_EQ(kbd_count(), 0u);
    kbd_push('a', 0x1E);
    kbd_push('b', 0x30);
    kbd_break();
    EXPECT_EQ(kbd_count(), 2u);
    kbd_drop_keys();
    EXPECT_EQ(kbd_count(), 0u);
    EXPECT_FALSE(kbd_waiting());
    EXPECT_TRUE(kbd_break_waiting());
    kbd_push('c', 0x2E);
    uint8_t code = 0, scan = 0;
    ASSERT_TRUE(kbd_take(code, scan));
    EXPECT_EQ(code, 'c');
    EXPECT_EQ(kbd_count(), 0u);
    EXPECT_TRUE(kbd_take_break());
}

TEST_F(Input, LineEditing) {
    struct {
        const char* what;
        std::string keys;
        std::string line;    // result
        std::string screen;  // row 1, first 10 columns
    } cases[] = {
        {"plain", "abc\r", "abc", "abc       "},
        {"backspace erases the last character", "abc\b\bd\r", "ad", "ad        "},
        {"backspace on an empty line", "\b\bab\r", "ab", "ab        "},
        {"esc erases the whole line", "abc\x1bxy\r", "xy", "xy        "},
        {"control codes are not taken", "a\x01\tb\r", "ab", "ab        "},
        {"blanks are characters", "  \r", "  ", "          "},
        {"empty line", "\r", "", "          "},
        // A full buffer drops the key: kept, the 257th would take the first one's slot.
        {"the 257th key is lost", "a" + std::string(254, '\x01') + "\r" + "z", "a", "a         "},
    };
    for (const auto& c : cases) {
        fake::reset();
        fake::text(c.keys);
        EXPECT_EQ(fake::run(read_one_line), -1) << c.what;
        EXPECT_EQ(std::string(g_line.s, g_line.len), c.line) << c.what;
        EXPECT_EQ(fake::row(1).substr(0, 10), c.screen) << c.what;
        EXPECT_EQ(fake::cursor_col(), 1) << c.what;  // Enter echoed as CR LF
        EXPECT_EQ(fake::cursor_row(), 2) << c.what;
    }
}

TEST_F(Input, ExtendedKeysAreIgnored) {
    fake::key('a');
    fake::ext(fake::HOME);
    fake::key('b');
    fake::key('\r');
    EXPECT_EQ(fake::run(read_one_line), -1);
    EXPECT_EQ(std::string(g_line.s, g_line.len), "ab");
}

TEST_F(Input, AtMost126Characters) {
    fake::text(std::string(130, 'x') + "\b" + "\r");
    EXPECT_EQ(fake::run(read_one_line), -1);
    EXPECT_EQ(g_line.len, 125);  // 126 taken, the extra ones dropped, then one erased
    EXPECT_EQ(fake::ch(80, 1), 'x');
    EXPECT_EQ(fake::ch(45, 2), 'x');
    EXPECT_EQ(fake::ch(46, 2), ' ');
}

TEST_F(Input, KeysArriveWhileWaiting) {
    fake::key_at(1000, 'o');
    fake::key_at(1500, 'k');
    fake::key_at(2000, '\r');
    EXPECT_EQ(fake::run(read_one_line), -1);
    EXPECT_EQ(std::string(g_line.s, g_line.len), "ok");
    EXPECT_GE(fake::elapsed_ms(), 2000u);
    EXPECT_LE(fake::elapsed_ms(), 2010u);  // a waiting console answers within a few ms
}

TEST_F(Input, WaitingWithNoKeyScriptedEnds) {
    EXPECT_EQ(fake::run(read_one_line), -2);
}

// Initialise the console, then wait for keys forever.
void read_keys_forever() {
    crt_init();
    for (;;) crt_read_key();
}

TEST_F(Input, BreakWhileWaitingForAKey) {
    dos_set_exit_handler(counting_handler);
    crt_goto_xy(5, 3);
    fake::break_at(300);
    EXPECT_EQ(fake::run(read_keys_forever), 255);
    EXPECT_EQ(g_handler_runs, 1);
    EXPECT_EQ(fake::std_out(), "^C\r\n[exit]");
    EXPECT_EQ(fake::row(3).substr(4, 2), "^C");
    EXPECT_EQ(dos_exit_handler(), nullptr);
}

// Break, a service point, then a screen write.
void break_then_write() {
    crt_init();
    kbd_break();
    EXPECT_TRUE(crt_key_pressed());  // the break is waiting to be acted on
    crt_write("hello", 5);
}

TEST_F(Input, BreakIsActedOnAtTheNextScreenWrite) {
    dos_set_exit_handler(counting_handler);
    EXPECT_EQ(fake::run(break_then_write), 255);
    EXPECT_EQ(g_handler_runs, 1);
    EXPECT_EQ(fake::row(1).substr(0, 2), "^C");
    EXPECT_EQ(fake::row(1).find("hello"), std::string::npos);
}

// The door's shell puts the start-up vectors back; a break then does nothing.
void break_with_vectors_swapped() {
    crt_init();
    InterruptHandler mine = dos_get_int_vec(0x1B);
    dos_set_int_vec(0x1B, dos_startup_int_vec(0x1B));
    dos_set_int_vec(0x23, dos_startup_int_vec(0x23));
    EXPECT_EQ(crt_read_key(), 'x');  // the break came first and did nothing
    dos_set_int_vec(0x1B, mine);
    crt_write("still here", 10);
}

TEST_F(Input, BreakDoesNothingWhileTheStartUpVectorsAreBack) {
    fake::break_at(10);
    fake::key_at(20, 'x');
    EXPECT_EQ(fake::run(break_with_vectors_swapped), -1);
    EXPECT_EQ(fake::row(1).substr(0, 10), "still here");
}

TEST_F(Input, BreakDoesNothingBeforeTheConsoleIsSetUp) {
    fake::break_at(10);
    fake::key_at(20, 'y');
    EXPECT_EQ(fake::run([] { EXPECT_EQ(crt_read_key(), 'y'); }), -1);
}

// An exit handler that presses Ctrl-Break and writes: the program is ending,
// so nothing comes of it.
void handler_with_break() {
    ++g_handler_runs;
    kbd_break();
    crt_key_pressed();
    std_write("bye");
}

TEST_F(Input, NoBreakWhileTheProgramIsEnding) {
    dos_set_exit_handler(handler_with_break);
    EXPECT_EQ(fake::run([] {
                  crt_init();
                  dos_halt(0);
              }),
              0);
    EXPECT_EQ(g_handler_runs, 1);
    EXPECT_EQ(fake::std_out(), "bye");
}

TEST_F(Input, ExitHandlerRunsOnceAndIsTakenOff) {
    dos_set_exit_handler(counting_handler);
    EXPECT_EQ(dos_exit_handler(), counting_handler);
    EXPECT_EQ(fake::run([] { dos_halt(7); }), 7);
    EXPECT_EQ(g_handler_runs, 1);
    EXPECT_EQ(dos_exit_handler(), nullptr);
    EXPECT_EQ(fake::run([] { dos_halt(0); }), 0);
    EXPECT_EQ(g_handler_runs, 1);
}

// An exit handler that asks for the end again while it runs.
void handler_requesting_end() {
    ++g_handler_runs;
    pc_request_terminate();
    crt_key_pressed();
}

TEST_F(Input, TerminateRequestEndsAtTheNextServicePointWithCodeZero) {
    dos_set_exit_handler(handler_requesting_end);
    EXPECT_EQ(fake::run([] {
                  crt_init();
                  pc_request_terminate();
                  crt_key_pressed();
                  ADD_FAILURE() << "still running after the terminate request";
              }),
              0);
    EXPECT_EQ(g_handler_runs, 1);
}

TEST_F(Input, TerminateRequestEndsAWaitForAKey) {
    dos_set_exit_handler(counting_handler);
    pc_request_terminate();
    EXPECT_EQ(fake::run(read_keys_forever), 0);
    EXPECT_EQ(g_handler_runs, 1);
}

}  // namespace
