// The caller's line as a wire, door and emulated UART together on the fake
// host: a key reaches the door at the UART's character time-out whatever the
// rate; a paste longer than the receive ring arrives whole at the wire's pace;
// an XOFF stops the output within a few bytes; the sysop's F9 and the limits
// end the door in the send waits; a limit's message reaches a slow reader
// whole, and a caller who takes nothing holds the end up for one byte's budget.
#include <gtest/gtest.h>

#include <string>

#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/machine/machine.h"
#include "platform/words/pccolors.h"
#include "tests/support/door_test.h"

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Microseconds of one 8N1 character (10 bits) at a speed.
uint64_t char_us(uint32_t baud) { return 10ull * 1000000 / baud; }

// A remote door on COM1 at the given connect and locked rates, as door_start
// sets the port up, with the door window and the start time taken.
fake::Line& remote_door(int32_t connect, int32_t locked) {
    fake::Line& line = fake::line(1);
    door.com_port = 1;
    door.connect_rate = connect;
    door.locked_rate = locked;
    door.time_limit = 60;
    door.ansi_flag = 0;
    crt_init();
    dos_set_exit_handler(door_exit);
    com_open(1);
    com_set_params(locked != 0 ? locked : connect, 8, 0, 1);
    TimeOfDay t;
    dos_get_time(t);
    door.start_time = {t.hour, t.minute, t.second, t.hundredths};
    crt_window(1, 1, 80, 23);
    line.take_output();
    return line;
}

struct RateCase {
    const char* what;
    int32_t connect;   // DOOR.SYS line 2
    int32_t locked;    // door configuration line 5
    uint32_t runs_at;  // the speed the wire runs at (the fake line has none of its own)
};

RateCase g_rate;            // the case the door function runs
uint64_t g_fed_us;          // when the caller's key was sent
uint64_t g_answered_us;     // when the key wait returned it
uint8_t g_key;              // the key it returned

// At the menu's key wait, the caller sends one key.
void key_at_the_wait() {
    fake::Line& line = remote_door(g_rate.connect, g_rate.locked);
    fake::advance_ms(7);
    g_fed_us = fake::elapsed_us();
    line.feed("x");
    g_key = con_get_key();
    g_answered_us = fake::elapsed_us();
}

TEST(Wire, AKeyReachesTheKeyWaitAtTheCharacterTimeOutAtEveryRate) {
    // A key below the FIFO's trigger level is handed over at the time-out,
    // four character times after it came in, at the speed the wire runs at:
    // not at the next timer tick (55 ms). A rate above 115200 gives divisor 0:
    // the line keeps its speed, the fastest a divisor gives when it never had
    // one. A locked rate of 1 gives a divisor cut to 16 bits (49664, 2 bit/s):
    // no wire runs below 50 bit/s, so the door still answers within a second.
    const RateCase cases[] = {
        {"300", 300, 0, 300},
        {"2400", 2400, 0, 2400},
        {"38400", 38400, 0, 38400},
        {"115200", 115200, 0, 115200},
        {"connect 230400", 230400, 0, 115200},
        {"locked 230400", 2400, 230400, 115200},
        {"locked 1", 2400, 1, 50},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.what);
        door_test_reset();
        g_rate = c;
        ASSERT_EQ(fake::run(key_at_the_wait), -1);
        EXPECT_EQ(g_key, 'x');
        const uint64_t timeout = 4 * char_us(c.runs_at);
        EXPECT_GE(g_answered_us - g_fed_us, timeout - timeout / 50);
        EXPECT_LE(g_answered_us - g_fed_us, timeout + char_us(c.runs_at));
    }
}

uint32_t g_baud;          // the rate of the paste case
std::string g_paste;      // what the caller pastes
ShortString g_line_read;  // what the line input returned

// At a line prompt, the caller pastes a long text and Enter at once.
void paste_at_the_prompt() {
    fake::Line& line = remote_door(static_cast<int32_t>(g_baud), 0);
    g_fed_us = fake::elapsed_us();
    line.feed(g_paste + "\r");
    g_line_read = con_read_line();
    g_answered_us = fake::elapsed_us();
}

TEST(Wire, APasteLongerThanTheRingArrivesWholeAtTheWiresPace) {
    // 2,000 bytes and Enter: twice what the door's receive ring holds. The
    // wire brings one byte per character time and the door echoes each as it
    // comes, so nothing is dropped; the rest waits on the host side.
    g_paste.clear();
    for (int i = 0; i < 2000; ++i) g_paste.push_back(static_cast<char>('a' + i % 26));
    for (uint32_t baud : {2400u, 38400u, 115200u}) {
        SCOPED_TRACE(baud);
        door_test_reset();
        g_baud = baud;
        ASSERT_EQ(fake::run(paste_at_the_prompt), -1);
        EXPECT_EQ(std::string(g_line_read.s, g_line_read.len), g_paste.substr(0, 255));
        std::string echo = fake::line(1).take_output();
        EXPECT_EQ(echo.size(), g_paste.size() + 2);
        EXPECT_TRUE(echo == g_paste + "\r\n") << "every byte echoed, in order, then the line end";
        EXPECT_GE(g_answered_us - g_fed_us, 2000 * char_us(baud)) << "no faster than the wire";
    }
}

// A caller who reads one byte a millisecond, sends XOFF once the 100th byte
// has arrived and XON half a second later.
struct SlowReader : fake::Line {
    uint64_t next_us = 0;       // when the next byte can be taken
    uint64_t xoff_at_us = 0;    // when the XOFF was sent; 0 not yet
    size_t taken_at_xoff = 0;   // bytes taken when it was sent
    size_t taken_at_xon = 0;    // bytes taken when the XON was sent
    bool xon_sent = false;      // the XON was sent

    bool write(uint8_t b) override {
        uint64_t now = pc_time_us();
        if (now < next_us) return false;
        next_us = now + 1000;
        out_ += static_cast<char>(b);
        if (out_.size() == 100) {
            feed(std::string(1, static_cast<char>(XOFF)));
            xoff_at_us = now;
            taken_at_xoff = out_.size();
        }
        return true;
    }
    size_t read(uint8_t* buf, size_t cap) override {
        if (xoff_at_us && !xon_sent && pc_time_us() >= xoff_at_us + 500000) {
            xon_sent = true;
            taken_at_xon = out_.size();
            feed(std::string(1, static_cast<char>(XON)));
        }
        return fake::Line::read(buf, cap);
    }
};

SlowReader* g_reader;  // the caller of the XOFF case

// A long text written while the caller holds the output for half a second.
void held_text() {
    remote_door(38400, 0);
    io_bind_line(1, g_reader);
    con_write(ss_make(std::string(200, 'z').c_str()));
    crt_delay(10);  // the last byte leaves the transmitter
}

TEST(Wire, AnXoffStopsTheOutputWithinAFewBytes) {
    door_test_reset();
    SlowReader reader;
    g_reader = &reader;
    ASSERT_EQ(fake::run(held_text), -1);
    ASSERT_NE(reader.xoff_at_us, 0u);
    EXPECT_TRUE(reader.xon_sent);
    EXPECT_EQ(reader.out_.size(), 200u);
    EXPECT_EQ(reader.out_, std::string(200, 'z')) << "all of it once the XON came";
    EXPECT_GE(fake::elapsed_us(), reader.xoff_at_us + 500000) << "held until the XON";
    // At 38400 bit/s the XOFF is in the door's ring about 1 ms after it was
    // sent (its time-out); a reader taking a byte a millisecond gets 1 or 2 more.
    EXPECT_EQ(reader.taken_at_xoff, 100u);
    EXPECT_LE(reader.taken_at_xon - reader.taken_at_xoff, 3u);
}

// How a caller holds the door's output, and how the door is then ended.
enum class Hold { SENDS_XOFF, NOT_READING, CTS_OFF };
enum class End { SYSOP_F9, KEY_THEN_F9, TERMINATE, TIME_LIMIT, IDLE_LIMIT };

struct HoldCase {
    const char* what;
    Hold hold;
    End end;
    uint64_t end_ms;       // when the end is asked for, or the limit runs out
    int code;              // the exit code
    std::string received;  // every byte the caller got
    bool writing = false;  // a limit runs out while the door writes, not in a key wait
};

HoldCase g_hold;  // the case the door function runs

// A line that stops taking bytes (its reader stopped reading) and, for the
// SIGTERM case, gets the signal at a set time.
struct StuckReader : fake::Line {
    bool write(uint8_t b) override {
        if (g_hold.end == End::TERMINATE && fake::elapsed_ms() >= g_hold.end_ms) pc_request_terminate();
        if (g_hold.hold == Hold::NOT_READING) return false;
        return fake::Line::write(b);
    }
};
StuckReader* g_stuck;  // the line of the hold cases

// A door with ANSI on (the exit handler then sends a colour reset) whose
// caller holds its output while it writes. A limit runs out in the key wait,
// or, behind an XOFF, in the wait for XON while the door writes.
void held_door() {
    remote_door(2400, 0);
    door.ansi_flag = 1;
    io_bind_line(1, g_stuck);
    if (g_hold.end == End::SYSOP_F9) fake::ext_at(g_hold.end_ms - fake::elapsed_ms(), fake::F9);
    if (g_hold.end == End::KEY_THEN_F9) {
        fake::key_at(g_hold.end_ms - 100 - fake::elapsed_ms(), 'a');
        fake::ext_at(g_hold.end_ms - fake::elapsed_ms(), fake::F9);
    }
    if (g_hold.hold == Hold::SENDS_XOFF) {
        g_stuck->feed(std::string(1, static_cast<char>(XOFF)));
        crt_delay(20);
    }
    if (g_hold.hold == Hold::CTS_OFF) g_stuck->set_cts(false);
    if (g_hold.end == End::TIME_LIMIT) door.time_limit = 1;
    bool limit = g_hold.end == End::TIME_LIMIT || g_hold.end == End::IDLE_LIMIT;
    if (limit && g_hold.hold != Hold::SENDS_XOFF && !g_hold.writing) con_get_key();
    for (int i = 0; i < 100; ++i) con_write(ss_make("Held back by the caller. "));
}

const std::string YELLOW = "\x1b[0;1;33;40m";
const std::string GREY = "\x1b[0;37;40m";
// A limit's message as the caller gets it: an empty line and the message, in yellow.
std::string limit_message(const std::string& text) {
    return YELLOW + GREY + "\r\n" + YELLOW + text + GREY + "\r\n" + YELLOW;
}

TEST(Wire, TheSysopsF9AndAnyEndActInTheSendWaitsAndTheEndWaitsForNothing) {
    // Held in the pause wait (XOFF, no XON), the CTS wait (CTS held off) or
    // the budget wait (the caller no longer reads: a second per byte), the
    // door still ends at once on the sysop's F9 (even with a key typed before
    // it) or a SIGTERM; a limit that runs out while the caller takes nothing
    // ends it one second after its message began, the idle and the time limit
    // also in the wait for an XON. A caller who takes nothing holds up one
    // byte of the message for its budget; then nothing waits: what cannot go
    // out at once (the rest of the message, the exit handler's colour reset)
    // is dropped, and an XOFF no longer holds a byte back.
    const HoldCase cases[] = {
        {"F9 in the pause wait", Hold::SENDS_XOFF, End::SYSOP_F9, 2500, 0, GREY},
        {"F9 behind a key, in the pause wait", Hold::SENDS_XOFF, End::KEY_THEN_F9, 2500, 0, GREY},
        {"F9 in the budget wait", Hold::NOT_READING, End::SYSOP_F9, 2500, 0, ""},
        {"F9 in the CTS wait", Hold::CTS_OFF, End::SYSOP_F9, 2500, 0, ""},
        {"SIGTERM in the budget wait", Hold::NOT_READING, End::TERMINATE, 2500, 0, ""},
        {"time limit, the caller not reading", Hold::NOT_READING, End::TIME_LIMIT, 60000, 0, ""},
        {"time limit, CTS held off", Hold::CTS_OFF, End::TIME_LIMIT, 60000, 0, ""},
        {"time limit in the pause wait", Hold::SENDS_XOFF, End::TIME_LIMIT, 60000, 0,
         limit_message("Sorry, your time has expired!") + GREY},
        {"idle limit in the pause wait", Hold::SENDS_XOFF, End::IDLE_LIMIT, 3 * 61000, 0,
         limit_message("Keyboard input time has expired!") + GREY},
        // A caller who takes nothing while the door writes: once the first
        // byte ran out of its budget the limits act in the send waits too.
        // The idle periods count whole seconds of the clock from then (about
        // a second in), so the third ends a little later than in a wait
        // that began at once.
        {"time limit while writing, the caller not reading", Hold::NOT_READING, End::TIME_LIMIT, 60000, 0, "",
         true},
        {"time limit while writing, CTS held off", Hold::CTS_OFF, End::TIME_LIMIT, 60000, 0, "", true},
        {"idle limit while writing, the caller not reading", Hold::NOT_READING, End::IDLE_LIMIT, 3 * 61000 + 60,
         0, "", true},
        {"idle limit while writing, CTS held off", Hold::CTS_OFF, End::IDLE_LIMIT, 3 * 61000 + 60, 0, "", true},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.what);
        door_test_reset();
        StuckReader line;
        g_stuck = &line;
        g_hold = c;
        EXPECT_EQ(fake::run(held_door), c.code);
        EXPECT_FALSE(com.open) << "the exit handler ran";
        EXPECT_EQ(line.take_output(), c.received);
        bool limit = c.end == End::TIME_LIMIT || c.end == End::IDLE_LIMIT;
        uint64_t end_ms = c.end_ms + (limit ? 1000 : 0);  // the message's pause
        EXPECT_GE(fake::elapsed_ms(), end_ms - (limit ? 60 : 0));
        EXPECT_LE(fake::elapsed_ms(), end_ms + 120) << "ended at once, two ticks at most";
    }
}

// A caller who reads a byte a millisecond from a full kernel buffer of 1 KB:
// behind it the transmitter reads busy until the reader takes the next byte.
struct BackedUpReader : fake::Line {
    size_t taken = 0;      // bytes the reader has read
    uint64_t next_us = 0;  // when it reads the next one

    // The reader reads on as time passes, while there is anything to read.
    void catch_up(uint64_t now) {
        while (taken < out_.size() && next_us <= now) {
            ++taken;
            next_us += 1000;
        }
        if (taken == out_.size() && next_us < now) next_us = now;
    }
    bool write(uint8_t b) override {
        catch_up(pc_time_us());
        if (out_.size() - taken >= 1024) return false;
        out_ += static_cast<char>(b);
        return true;
    }
    // The caller types 20 keys at 55 seconds, each of which draws the menu
    // again.
    size_t read(uint8_t* buf, size_t cap) override {
        if (!typed && fake::elapsed_ms() >= 55000) {
            typed = true;
            feed(std::string(20, 'x'));
        }
        return fake::Line::read(buf, cap);
    }
    bool typed = false;  // the keys were typed
};
BackedUpReader* g_backed;  // the caller of the slow reader case

// A menu of about a kilobyte drawn again at every key, under a one-minute limit.
void menu_door() {
    remote_door(38400, 0);
    door.ansi_flag = 1;
    door.time_limit = 1;
    io_bind_line(1, g_backed);
    for (;;) {
        for (int i = 0; i < 12; ++i) {
            con_set_color(PC_WHITE, PC_BLACK);
            con_writeln("                              <S>earch for a name");
        }
        con_write("                              Command Me: ");
        con_get_key();
    }
}

TEST(Wire, ASlowReaderBehindAFullBufferGetsTheTimeLimitsMessageWhole) {
    // 20 menus are 21 KB, twenty seconds at the reader's pace: the time runs
    // out while the door still writes, and at the next key wait the buffer
    // is full. The message then waits for room as any output does, within
    // each byte's budget, and arrives whole, then the colour reset; the door
    // ends a second after the message, as always.
    door_test_reset();
    BackedUpReader reader;
    g_backed = &reader;
    EXPECT_EQ(fake::run(menu_door), 0);
    const std::string prompt = "Command Me: ";
    const size_t first = reader.out_.find(prompt);
    ASSERT_NE(first, std::string::npos);
    const std::string menu = reader.out_.substr(0, first + prompt.size());
    std::string want;
    for (int i = 0; i < 21; ++i) want += menu;
    want += limit_message("Sorry, your time has expired!") + GREY;
    EXPECT_EQ(reader.out_.size(), want.size()) << "nothing dropped";
    EXPECT_TRUE(reader.out_ == want) << "the menus, the message and the colour reset, whole: ..."
                                     << reader.out_.substr(reader.out_.size() > 120 ? reader.out_.size() - 120 : 0);
    EXPECT_GE(fake::elapsed_ms(), 55000u + 20000u) << "the limit came while the menus were on their way";
}

}  // namespace
