// The caller's text on a real host line: UTF-8 letters typed arrive as the
// PC's bytes, also when split between reads; a lone lead byte arrives as it
// came once its time is up; the door's output goes as UTF-8 when asked, with
// no 255 left to double on a telnet line.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/linux/lines/caller_text.h"
#include "platform/linux/lines/lines.h"
#include "tests/unit/lines/fd_wait.h"

namespace {

using fd_wait::eventually;
using fd_wait::read_fd;

// A line on one end of a socket pair, the caller on the other, with the
// caller's text as given for the lines started meanwhile.
struct TextPair {
    int sv[2] = {-1, -1};
    std::unique_ptr<HostLine> line;

    TextPair(bool keys, bool out, bool telnet = false) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        line_set_text(keys, out);
        std::string err, diag;
        line.reset(make_host_line((telnet ? "telnet:fd:" : "fd:") + std::to_string(sv[0]), err, diag));
        line_set_text(true, false);
        if (telnet) read_fd(sv[1], 15);  // the line's greeting
    }
    ~TextPair() {
        if (line) line->close();
        ::close(sv[0]);
        ::close(sv[1]);
    }
    void caller_sends(const std::string& s) { ASSERT_EQ(::write(sv[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // What the door reads until n bytes came (or the deadline).
    std::string door_reads(size_t n) {
        std::string got;
        eventually([&] {
            uint8_t buf[256];
            size_t k = line->read(buf, sizeof buf);
            got.append(reinterpret_cast<char*>(buf), k);
            return got.size() >= n;
        });
        return got;
    }
    void door_sends(const std::string& s) {
        for (char c : s) ASSERT_TRUE(eventually([&] { return line->write(static_cast<uint8_t>(c)); }));
        line->flush();
    }
};

// A raw line may have a telnet relay behind it: Enter as CR NUL or CR LF
// reaches the door as one CR, also when the pair is split between reads.
TEST(TextLine, ARelaysCrNulAndCrLfArriveAsOneEnter) {
    TextPair p(true, false);
    p.caller_sends(std::string("ab\r\0", 4));
    EXPECT_EQ(p.door_reads(3), "ab\r");
    p.caller_sends("son\r");
    EXPECT_EQ(p.door_reads(4), "son\r");
    p.caller_sends(std::string("\0y\r", 3));
    EXPECT_EQ(p.door_reads(2), "y\r");
    p.caller_sends("\nz");
    EXPECT_EQ(p.door_reads(1), "z");
}

TEST(TextLine, Utf8LettersArriveAsThePcsBytesAlsoWhenSplit) {
    TextPair p(true, false);
    p.caller_sends("j\xC3\xB6r \xC2\xBD");
    EXPECT_EQ(p.door_reads(6), "j\x94r \xC2\xBD");
    p.caller_sends("J\xC3");
    EXPECT_EQ(p.door_reads(1), "J");
    p.caller_sends("\xB6");
    EXPECT_EQ(p.door_reads(1), "\x94");
}

TEST(TextLine, ALoneLeadByteArrivesOnceItsTimeIsUp) {
    TextPair p(true, false);
    const auto t0 = std::chrono::steady_clock::now();
    p.caller_sends("\xC4");
    EXPECT_EQ(p.door_reads(1), "\xC4");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(Utf8Keys::HOLD_MS));
}

TEST(TextLine, AHangUpHandsOverWhatWasHeld) {
    TextPair p(true, false);
    p.caller_sends("a\xE2\x81");
    ::shutdown(p.sv[1], SHUT_WR);
    EXPECT_EQ(p.door_reads(3), "a\xE2\x81");
    EXPECT_TRUE(eventually([&] { return !p.line->carrier(); }));
}

TEST(TextLine, WithTheSettingOffEveryByteArrivesAsItCame) {
    TextPair p(false, false);
    p.caller_sends("j\xC3\xB6r");
    EXPECT_EQ(p.door_reads(4), "j\xC3\xB6r");
}

TEST(TextLine, TheDoorsOutputAsUtf8) {
    TextPair p(true, true);
    // ASCII and control codes as they are; o with diaeresis, a line, the blank at 255.
    p.door_sends("x\x1b[0m\x94\xC4\xFF\r\n");
    EXPECT_EQ(read_fd(p.sv[1], 14), "x\x1b[0m\xC3\xB6\xE2\x94\x80\xC2\xA0\r\n");
}

TEST(TextLine, OnTelnetNoByteIsLeftToDouble) {
    TextPair p(true, true, true);
    p.door_sends("\xFF" "a");
    EXPECT_EQ(read_fd(p.sv[1], 3), "\xC2\xA0" "a");
}

TEST(TextLine, WithoutUtf8OutputTelnetStillDoubles255) {
    TextPair p(true, false, true);
    p.door_sends("\xFF" "a");
    EXPECT_EQ(read_fd(p.sv[1], 3), "\xFF\xFF" "a");
}

}  // namespace
