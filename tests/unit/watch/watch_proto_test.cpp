// The watcher protocol: messages cut from a stream however it is split, and
// the door's checks of what a watcher sends.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/linux/watch/watch_proto.h"

namespace {

// Holds its own copy of the payload, so a message can still be compared after the parser has moved
// on to later pieces.
struct Msg {
    uint8_t type;
    std::string payload;
};

// Handed to watch_parse as its callback. ctx must point to a std::vector<Msg>, since the cast
// cannot check it, and messages are appended in the order they are reported.
bool collect(void* ctx, uint8_t type, const uint8_t* p, size_t n) {
    static_cast<std::vector<Msg>*>(ctx)->push_back({type, std::string(reinterpret_cast<const char*>(p), n)});
    return true;
}

// Every message comes out whole, whatever the pieces the stream arrives in.
TEST(WatchProto, MessagesSurviveAnySplit) {
    uint8_t cells[WATCH_CELLS];
    // The cast wraps at 256, and as 7 is odd the pattern runs through all 256 byte values before
    // it repeats. Neighbouring cells differ, so a byte lost or doubled at a split shows up in the
    // comparison below.
    for (size_t i = 0; i < WATCH_CELLS; ++i) cells[i] = static_cast<uint8_t>(i * 7);
    std::string stream;
    watch_put_hello(stream);
    watch_put_frame(stream, cells, 43, 10, 0x2607);
    watch_put(stream, WATCH_BELL);
    watch_put(stream, WATCH_OUTPUT, "ls\r\n", 4);
    // Pieces of 1 cut inside every header and payload, 2, 3 and 7 put the cuts at shifting places,
    // and stream.size() hands over everything in one call.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4000}, stream.size()}) {
        SCOPED_TRACE(piece);
        // One parser lives through all pieces of a stream, since what it has of an unfinished
        // message must carry over to the next call. Each piece size starts with a new one.
        WatchParser p;
        std::vector<Msg> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            // The last piece may be shorter than the others, so the length is capped at what is
            // left.
            size_t n = std::min(piece, stream.size() - at);
            ASSERT_TRUE(watch_parse(p, reinterpret_cast<const uint8_t*>(stream.data()) + at, n, collect, &got));
        }
        // An ASSERT, not an EXPECT, because got[0] to got[3] are indexed below.
        ASSERT_EQ(got.size(), 4u);
        uint8_t version = 0;
        EXPECT_EQ(got[0].type, WATCH_HELLO);
        EXPECT_TRUE(watch_hello_ok(reinterpret_cast<const uint8_t*>(got[0].payload.data()), got[0].payload.size(),
                                   version));
        EXPECT_EQ(version, WATCH_VERSION);
        EXPECT_EQ(got[1].type, WATCH_FRAME);
        // Must stop the test on a mismatch: substr(4) throws when the payload is shorter than 4
        // bytes.
        ASSERT_EQ(got[1].payload.size(), WATCH_FRAME_BYTES);
        // The frame's header is column, row, then the shape with its low byte first: 43 is 2b, 10
        // is 0a, and 0x2607 becomes 07 26. The cells follow from offset 4.
        EXPECT_EQ(got[1].payload.substr(0, 4), std::string("\x2b\x0a\x07\x26", 4));
        EXPECT_EQ(got[1].payload.substr(4), std::string(reinterpret_cast<const char*>(cells), WATCH_CELLS));
        EXPECT_EQ(got[2].type, WATCH_BELL);
        EXPECT_EQ(got[2].payload, "");
        EXPECT_EQ(got[3].payload, "ls\r\n");
    }
}

// Turns each callback into text in one log, so a single string comparison checks the values, the
// number of events and their order.
struct Events : WatchDoorEvents {
    std::string log;
    void key(const PcKey& k) override {
        // Code and scan are written in decimal: the payload 00 40 00 is logged as "key 0,64;", and
        // a third byte of 1 adds " break".
        log += "key " + std::to_string(k.code) + "," + std::to_string(k.scan) + (k.is_break ? " break" : "") + ";";
    }
    void input(const uint8_t* b, size_t n) override {
        log += "input " + std::string(reinterpret_cast<const char*>(b), n) + ";";
    }
    void size(int cols, int rows) override { log += "size " + std::to_string(cols) + "x" + std::to_string(rows) + ";"; }
};

// The payload's size is passed on, so zero bytes survive, but only if the caller builds the string
// with an explicit length. A bare literal would end at its first zero byte.
std::string msg(uint8_t type, const std::string& payload) {
    std::string s;
    watch_put(s, type, payload.data(), payload.size());
    return s;
}

std::string hello() {
    std::string s;
    watch_put_hello(s);
    return s;
}

// What a watcher may send, and what makes the door drop it.
TEST(WatchProto, TheDoorTakesOnlyWhatTheProtocolAllows) {
    // On a failing stream, events lists what was reported before the fault: the key ahead of the
    // unknown '?' message is still expected. Sizes are two 16-bit numbers, low byte first, so 84
    // 00 2b 00 is 132x43, while 00 00 19 00 is refused for its zero columns. The huge length must
    // be refused from its three bytes alone, with no payload behind them.
    struct Case {
        const char* name;
        std::string stream;
        bool ok;
        std::string events;
        std::string why;
    } cases[] = {
        {"keys, typing, a size", hello() + msg(WATCH_KEY, std::string("\0\x40\0", 3)) +
                                     msg(WATCH_KEY, std::string("\0\0\1", 3)) + msg(WATCH_INPUT, "ls\r") +
                                     msg(WATCH_SIZE, std::string("\x84\0\x2b\0", 4)),
         true, "key 0,64;key 0,0 break;input ls\r;size 132x43;", ""},
        {"nothing before HELLO", msg(WATCH_KEY, std::string("a\x1e\0", 3)), false, "",
         "it does not speak the watcher protocol"},
        {"text instead of HELLO", "GET / HTTP/1.0\r\n\r\n", false, "", "it does not speak the watcher protocol"},
        {"another version", msg(WATCH_HELLO, "PSWP\x02"), false, "",
         "it speaks version 2 of the watcher protocol, this door 1"},
        {"a short key", hello() + msg(WATCH_KEY, "a"), false, "", "it sent a malformed key"},
        {"unknown key flags", hello() + msg(WATCH_KEY, "a\x1e\x02"), false, "", "it sent a malformed key"},
        {"an impossible size", hello() + msg(WATCH_SIZE, std::string("\0\0\x19\0", 4)), false, "",
         "it sent an impossible size"},
        {"a door's message", hello() + msg(WATCH_FRAME, "x"), false, "", "it sent a message the door does not know"},
        {"a huge length", hello() + std::string("I\xff\xff", 3), false, "",
         "it sent a message longer than the protocol allows"},
        {"keys before the fault count", hello() + msg(WATCH_KEY, std::string("a\x1e\0", 3)) + msg('?', ""), false, "key 97,30;",
         "it sent a message the door does not know"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchDoorIn in;
        // The state is set up anew for each case, so a stream that broke it cannot affect the
        // next.
        watch_door_init(in);
        Events ev;
        bool ok = watch_door_take(in, reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size(), ev);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(ev.log, c.events);
        EXPECT_EQ(std::string(in.why), c.why);
        if (!ok) {
            // Once broken, nothing more is taken.
            std::string more = msg(WATCH_INPUT, "x");
            // The extra message is well formed, so its refusal can come only from the state left
            // in the broken connection.
            EXPECT_FALSE(watch_door_take(in, reinterpret_cast<const uint8_t*>(more.data()), more.size(), ev));
            EXPECT_EQ(ev.log, c.events);
        }
    }
}

// What the watcher makes of a door's messages.
struct DoorSide : WatchWatcherEvents {
    std::string log;
    void frame(const uint8_t* cells, int col, int row, uint16_t shape) override {
        // Logs just the first two cell bytes, enough to show that the pointer is past the header.
        // The shape is in decimal, so 0x0607 reads 1543.
        log += "frame " + std::to_string(col) + "," + std::to_string(row) + " " + std::to_string(shape) + " " +
               std::string(reinterpret_cast<const char*>(cells), 2) + ";";
    }
    void bell() override { log += "bell;"; }
    void shell(int rows) override { log += "shell " + std::to_string(rows) + ";"; }
    void output(const uint8_t* b, size_t n) override {
        log += "output " + std::string(reinterpret_cast<const char*>(b), n) + ";";
    }
    void ended() override { log += "ended;"; }
};

std::string frame(uint8_t col, uint8_t row) {
    // The casts are needed because braces refuse a narrowing from uint8_t to char; a row of 200
    // keeps its bit pattern. The last two bytes are the shape 0x0607, low byte first.
    std::string p = {static_cast<char>(col), static_cast<char>(row), 0x07, 0x06};
    p += std::string(WATCH_CELLS, 'A');
    return msg(WATCH_FRAME, p);
}

// What a door may send, how the watcher ends, and that no text of the door's
// reaches the terminal with a byte that is not printable.
TEST(WatchProto, TheWatcherTakesOnlyWhatTheProtocolAllows) {
    // A stream can end in two ways: by BYE, with bye set and refusal empty, or by a refusal text
    // with bye false. Out-of-range values do not end it: cursor 0,200 becomes 1,25, and 99 shell
    // rows become 25. In a refusal each unprintable byte turns into one "?", so the two bytes of
    // an accented letter plus CR and LF give four.
    struct Case {
        const char* name;
        std::string stream;
        bool more;            // the stream goes on
        std::string events;
        std::string refusal;
        bool bye;
    } cases[] = {
        {"a screen, a bell, a program", hello() + frame(31, 10) + msg(WATCH_BELL, "") + msg(WATCH_SHELL, "\x14") +
                                            msg(WATCH_OUTPUT, "$ ") + msg(WATCH_ENDED, ""),
         true, "frame 31,10 1543 AA;bell;shell 20;output $ ;ended;", "", false},
        {"a cursor off the screen is put on its edge", hello() + frame(0, 200), true, "frame 1,25 1543 AA;", "", false},
        {"a SHELL without rows, or too many", hello() + msg(WATCH_SHELL, "") + msg(WATCH_SHELL, "\x63"), true,
         "shell 25;shell 25;", "", false},
        {"a screen of the wrong size and an unknown message are passed over",
         hello() + msg(WATCH_FRAME, "xy") + msg('?', "later") + msg(WATCH_BELL, ""), true, "bell;", "", false},
        {"BYE ends it", hello() + msg(WATCH_BELL, "") + msg(WATCH_BYE, "") + msg(WATCH_BELL, ""), false, "bell;", "",
         true},
        {"a refusal's escape sequences are not passed on",
         msg(WATCH_REFUSED, "\x1b]2;owned\x07no \x1b[2J\xc3\xa9\r\n"), false, "", "?]2;owned?no ?[2J????", false},
        {"a refusal without a reason", msg(WATCH_REFUSED, ""), false, "", "the door refused without a reason", false},
        {"a long refusal is cut", msg(WATCH_REFUSED, std::string(300, 'x')), false, "", std::string(200, 'x').append("..."),
         false},
        {"text instead of HELLO", "SSH-2.0-OpenSSH\r\n", false, "", "it does not speak the watcher protocol", false},
        {"another version", msg(WATCH_HELLO, "PSWP\x07"), false, "",
         "the door speaks version 7 of the watcher protocol, this watcher 1", false},
        {"a huge length", hello() + std::string("F\xff\xff", 3), false, "",
         "the door sent a message longer than the protocol allows", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and a byte at a time: the same.
        for (size_t step : {c.stream.size(), size_t{1}}) {
            WatchWatcherIn in;
            watch_watcher_init(in);
            DoorSide ev;
            bool more = true;
            // Stops at the first false, so when fed by single bytes nothing after BYE is sent. Fed
            // whole, the bell behind BYE is in the same call, and the watcher itself must leave it
            // unreported.
            for (size_t at = 0; at < c.stream.size() && more; at += step)
                more = watch_watcher_take(in, reinterpret_cast<const uint8_t*>(c.stream.data()) + at,
                                          std::min(step, c.stream.size() - at), ev);
            EXPECT_EQ(more, c.more);
            EXPECT_EQ(ev.log, c.events);
            EXPECT_EQ(in.refusal, c.refusal);
            EXPECT_EQ(in.bye, c.bye);
            if (!more) {
                const std::string bell = msg(WATCH_BELL, "");
                // An ended watcher must refuse even a valid bell and report nothing, after BYE
                // just as after a fault.
                EXPECT_FALSE(watch_watcher_take(in, reinterpret_cast<const uint8_t*>(bell.data()), bell.size(), ev));
                EXPECT_EQ(ev.log, c.events);
            }
        }
    }
}

}  // namespace
