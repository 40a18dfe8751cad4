// The Linux host lines on real descriptors: socket pairs, loopback TCP,
// pseudo-terminals and pipes. Waits are on conditions with a generous deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "platform/linux/lines/line_io.h"
#include "platform/linux/lines/lines.h"
#include "tests/support/free_port.h"
#include "tests/unit/lines/fd_wait.h"

namespace {

using fd_wait::Clock;
using fd_wait::DEADLINE;
using fd_wait::eventually;
using fd_wait::read_fd;

// A line made from a setting that must be valid.
std::unique_ptr<HostLine> make(const std::string& value) {
    std::string err, diag;
    HostLine* l = make_host_line(value, err, diag);
    EXPECT_NE(l, nullptr) << value << ": " << err;
    EXPECT_EQ(err, "") << value;
    return std::unique_ptr<HostLine>(l);
}

// Read from the line until n bytes came or the deadline passed.
std::string read_line(HostLine& line, size_t n) {
    std::string got;
    eventually([&] {
        uint8_t buf[4096];
        size_t k = line.read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), k);
        line.flush();  // as the PC does every few milliseconds: telnet answers go out
        return got.size() >= n;
    });
    return got;
}

// Hand every byte to the line, retrying while the transmitter is busy, then
// let it send what it holds, as the PC does before it waits.
bool write_line(HostLine& line, const std::string& s) {
    for (char c : s) {
        if (!eventually([&] { return line.write(static_cast<uint8_t>(c)); })) return false;
    }
    line.flush();
    return true;
}

// Write all of s to a descriptor.
void write_fd(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        ASSERT_GT(w, 0);
        done += static_cast<size_t>(w);
    }
}

// A long text whose bytes show their position, all 256 values included.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// A connected loopback TCP pair: the door's end and the caller's end.
struct TcpPair {
    int door = -1;
    int caller = -1;
    TcpPair() {
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(ls, 1);
        socklen_t len = sizeof a;
        getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
        caller = socket(AF_INET, SOCK_STREAM, 0);
        connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a);
        door = accept(ls, nullptr, nullptr);
        ::close(ls);
    }
    ~TcpPair() {
        if (door >= 0) ::close(door);
        if (caller >= 0) ::close(caller);
    }
};

// Bytes as a string.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

const std::string GREETING = B({255, 251, 1, 255, 251, 3, 255, 253, 3, 255, 251, 0, 255, 253, 0});

// ---- settings ----

TEST(LineSettings, ValuesThatMakeNoSenseAreSettingsErrors) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string closed = std::to_string(fds[0]);
    const char* values[] = {
        "", "fd:", "fd:abc", "fd:-1", "fd:3x", "fd:99999999999", "telnet:fd:", "telnet:fd:abc",
        "telnet:listen:host-without-port", "telnet:listen:127.0.0.1:", "telnet:listen::2323",
        "telnet:listen:127.0.0.1:0", "telnet:listen:127.0.0.1:65536", "telnet:listen:127.0.0.1:23x",
        "telnet:listen:[::1]", "telnet:listen:::1:2323", "telnet:", "telnet:/dev/tty", "ttyS0", "COM1",
    };
    for (const char* v : values) {
        std::string err, diag;
        EXPECT_EQ(make_host_line(v, err, diag), nullptr) << v;
        EXPECT_NE(err, "") << v;
    }
    for (const std::string& v : {"fd:" + closed, "telnet:fd:" + closed}) {
        std::string err, diag;
        EXPECT_EQ(make_host_line(v, err, diag), nullptr) << v;
        EXPECT_NE(err.find("not open"), std::string::npos) << v << ": " << err;
    }
}

// stdio and descriptors 0 and 1 are the sysop's terminal when there is one.
TEST(LineSettings, StdioAndDescriptorsZeroAndOneUseStandardInputAndOutput) {
    for (const char* v : {"stdio", "fd:0", "fd:1", "fd:00", "telnet:fd:0", "telnet:fd:1"})
        EXPECT_TRUE(line_uses_stdio(v)) << v;
    // More than ten digits name no descriptor (the line refuses them), zeros or not.
    for (const char* v : {"none", "fd:2", "fd:10", "fd:01x", "fd:", "telnet:fd:3", "/dev/stdin", "STDIO", "", "fd:00000000001"})
        EXPECT_FALSE(line_uses_stdio(v)) << v;
}

TEST(LineSettings, NoneHasNothingBehindIt) {
    auto line = make("none");
    line->set_control(true, true);
    line->set_format(9600, 8, 'N', 1);
    EXPECT_FALSE(line->carrier());
    EXPECT_TRUE(line->cts()) << "bytes vanish at once rather than wait for a wire";
    EXPECT_TRUE(line->write('x'));
    uint8_t b;
    EXPECT_EQ(line->read(&b, 1), 0u);
    line->close();
}

TEST(LineSettings, ABindThatFailsGivesAnEmptyLineAndAReason) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 1), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    std::string err, diag;
    std::unique_ptr<HostLine> line(
        make_host_line("telnet:listen:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), err, diag));
    ::close(s);
    ASSERT_NE(line, nullptr) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(diag, "");
    EXPECT_FALSE(line->carrier());
}

// ---- fd:N on sockets ----

TEST(FdLine, BytesArriveInOrderAndNoneAreLostBeyondTheQueue) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("fd:" + std::to_string(sv[0]));
    EXPECT_TRUE(line->carrier());
    EXPECT_TRUE(line->cts());
    // Four times the line's queue: the kernel and the blocked writer hold the rest.
    const std::string sent = pattern(256 * 1024);
    std::thread caller([&] { write_fd(sv[1], sent); });
    std::string got = read_line(*line, sent.size());
    caller.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "bytes reordered or changed";
    line->close();
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(FdLine, TheDoorsBytesReachThePeerUnchanged) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("fd:" + std::to_string(sv[0]));
    const std::string sent = pattern(20000);
    std::string got;
    std::thread caller([&] { got = read_fd(sv[1], sent.size()); });
    EXPECT_TRUE(write_line(*line, sent));
    caller.join();
    EXPECT_TRUE(got == sent);
    line->close();
    ::close(sv[0]);
    ::close(sv[1]);
}

// A socket pair with the smallest kernel buffers: the door's end sends into
// little, the caller's end takes little.
void small_pair(int sv[2]) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 1;  // the kernel rounds it up to its minimum
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// Bytes waiting for the reader at fd.
int queued_at(int fd) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

TEST(FdLine, TheHostHoldsOnlyAFewBytesAheadOfWhatTheKernelTook) {
    // The door's line, its caller not reading: bytes are taken while the
    // kernel takes them, then only a few more. That is all an XOFF sent now
    // lets through.
    int sv[2];
    small_pair(sv);
    auto line = make("fd:" + std::to_string(sv[0]));
    size_t accepted = 0;
    int quiet = 0;  // looks in a row in which nothing moved
    int kernel = 0;
    ASSERT_TRUE(eventually([&] {
        bool moved = false;
        while (line->write('d')) {
            ++accepted;
            moved = true;
        }
        line->flush();
        int now = queued_at(sv[1]);
        if (now != kernel) moved = true;
        kernel = now;
        quiet = moved ? 0 : quiet + 1;
        return quiet >= 50;
    }));
    ASSERT_GT(kernel, 0);
    EXPECT_LE(accepted, static_cast<size_t>(kernel) + LineIo::BATCH) << "held on the host side";
    // Everything accepted still arrives once the caller reads (and the PC
    // writes what the line holds, as it does before it waits).
    std::string got = read_fd(sv[1], static_cast<size_t>(kernel));
    line->flush();
    got += read_fd(sv[1], accepted - got.size());
    EXPECT_EQ(got, std::string(accepted, 'd'));
    line->close();
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(FdLine, BytesTheDoorLeavesInTheBatchGoOutWithoutAFlush) {
    // The door writes a line and then computes without a service point (a
    // long search): the line's thread writes what it holds by itself.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("fd:" + std::to_string(sv[0]));
    for (char c : std::string("   ----")) ASSERT_TRUE(line->write(static_cast<uint8_t>(c)));
    EXPECT_EQ(read_fd(sv[1], 7), "   ----");
    line->close();
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(FdLine, TheFirstByteOfAQuietLineGoesOutAtOnce) {
    // The echo of a key, or the first byte of an answer: in the kernel when
    // write returns, not held for a batch, a flush or the thread.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("fd:" + std::to_string(sv[0]));
    ASSERT_TRUE(line->write('k'));
    EXPECT_EQ(queued_at(sv[1]), 1);
    // The bytes behind it still arrive, in order.
    for (char c : std::string("ey")) ASSERT_TRUE(line->write(static_cast<uint8_t>(c)));
    line->flush();
    EXPECT_EQ(read_fd(sv[1], 3), "key");
    line->close();
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(FdLine, CloseSendsWhatWasQueuedAndLeavesTheDescriptorOpen) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("fd:" + std::to_string(sv[0]));
    ASSERT_TRUE(write_line(*line, "Goodbye\r\n"));
    line->close();
    EXPECT_NE(fcntl(sv[0], F_GETFD), -1) << "the door closed a descriptor it was given";
    EXPECT_EQ(read_fd(sv[1], 9), "Goodbye\r\n");
    ::close(sv[0]);
    ::close(sv[1]);
}

// How often the host was told that a line's caller is gone.
std::atomic<int> hang_ups{0};
void count_hang_up() { ++hang_ups; }

TEST(FdLine, PeerCloseIsLostCarrierAndItsLastBytesStillArrive) {
    hang_ups = 0;
    line_set_hang_up(count_hang_up);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("fd:" + std::to_string(sv[0]));
    write_fd(sv[1], "bye");
    ::close(sv[1]);
    // Carrier drops at once, as a modem's DCD does; what came before is kept.
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    EXPECT_EQ(read_line(*line, 3), "bye");
    // The host hears of it once, however often the line finds the peer gone.
    EXPECT_TRUE(eventually([&] { return hang_ups.load() > 0; }));
    EXPECT_TRUE(line->write('x'));
    line->flush();
    line->close();
    EXPECT_EQ(hang_ups.load(), 1);
    line_set_hang_up(nullptr);
    ::close(sv[0]);
}

TEST(FdLine, ResetIsLostCarrier) {
    TcpPair p;
    auto line = make("fd:" + std::to_string(p.door));
    EXPECT_TRUE(line->carrier());
    struct linger lg = {1, 0};
    setsockopt(p.caller, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(p.caller);
    p.caller = -1;
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    EXPECT_TRUE(line->write('x'));  // swallowed
    line->close();
}

TEST(FdLine, HalfCloseIsLostCarrierButTheFarewellStillGoesOut) {
    TcpPair p;
    auto line = make("fd:" + std::to_string(p.door));
    shutdown(p.caller, SHUT_WR);
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    ASSERT_TRUE(write_line(*line, "farewell"));
    line->close();
    EXPECT_EQ(read_fd(p.caller, 8), "farewell");
}

TEST(FdLine, WritesAfterThePeerHasGoneNeverKillTheProgram) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("fd:" + std::to_string(sv[0]));
    ::close(sv[1]);
    // SIGPIPE keeps its default action here: a write that raised it would end the test program.
    size_t accepted = 0;
    for (int i = 0; i < 200000; ++i) accepted += line->write('z') ? 1u : 0u;
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    EXPECT_TRUE(eventually([&] { return line->write('z'); }));
    EXPECT_GT(accepted, 0u);
    line->close();
    ::close(sv[0]);
}

TEST(FdLine, APipeIsMadeNonBlockingOnlyForTheRun) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int before = fcntl(fds[0], F_GETFL);
    auto line = make("fd:" + std::to_string(fds[0]));
    write_fd(fds[1], "abc");
    EXPECT_EQ(read_line(*line, 3), "abc");
    ::close(fds[1]);
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    line->close();
    EXPECT_EQ(fcntl(fds[0], F_GETFL), before);
    ::close(fds[0]);
}

// ---- telnet ----

TEST(TelnetLine, NegotiatesFirstThenFiltersBothWays) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = make("telnet:fd:" + std::to_string(sv[0]));
    EXPECT_EQ(read_fd(sv[1], GREETING.size()), GREETING);
    // The caller: an option we refuse, an escaped 255, CR LF, CR NUL.
    write_fd(sv[1], B({255, 253, 24, 'a', 255, 255, '\r', '\n', 'b', '\r', 0, 'c'}));
    EXPECT_EQ(read_line(*line, 6), B({'a', 255, '\r', 'b', '\r', 'c'}));
    EXPECT_EQ(read_fd(sv[1], 3), B({255, 252, 24}));
    ASSERT_TRUE(write_line(*line, B({'x', 255, 'y'})));
    EXPECT_EQ(read_fd(sv[1], 4), B({'x', 255, 255, 'y'}));
    line->close();
    EXPECT_NE(fcntl(sv[0], F_GETFD), -1);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(TelnetLine, ListenTakesOneCallerAndStopsListening) {
    int port = free_port();
    int caller = -1;
    std::thread dial([&] {
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        eventually([&] {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                caller = s;
                return true;
            }
            ::close(s);
            return false;
        });
    });
    auto line = make("telnet:listen:127.0.0.1:" + std::to_string(port));
    dial.join();
    ASSERT_GE(caller, 0);
    EXPECT_EQ(read_fd(caller, GREETING.size()), GREETING);
    EXPECT_TRUE(line->carrier());
    write_fd(caller, "Q\r\n");
    EXPECT_EQ(read_line(*line, 2), "Q\r");
    // Nobody listens any more.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    ::close(caller);
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    line->close();
}

// ---- what a pseudo-terminal's relay may not have read yet ----

TEST(RelayPace, WhatCameAfterTheCallersLastKeyDrainsAtTheRelaysPaceAndTheWaitIsBounded) {
    // The relay is taken to read 500 bytes a second; times in milliseconds.
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, size_t>> writes;  // (when, bytes)
        uint64_t key;                                     // when the caller's last key came (0: none)
        uint64_t at;                                      // when the door ends
        int wait_ms;
    };
    const Case cases[] = {
        {"nothing written", {}, 0, 5000, 0},
        {"a farewell just written", {{1000, 100}}, 0, 1000, 200},
        {"half of it read meanwhile", {{1000, 100}}, 0, 1100, 100},
        {"all of it read", {{1000, 100}}, 0, 1200, 0},
        {"long ago", {{1000, 100}}, 0, 60000, 0},
        {"what was not read adds up", {{0, 100}, {100, 100}}, 0, 100, 300},
        {"a burst faster than the relay", {{0, 400}, {10, 400}, {20, 400}}, 0, 20, 2000},
        {"at most two seconds", {{1, 100000}}, 0, 1, 2000},
        {"a screen the caller answered", {{1000, 2000}, {1500, 100}}, 1400, 1500, 200},
        {"a key after the last write", {{1000, 2000}}, 1400, 1500, 0},
        {"a write as the key comes still counts", {{1000, 2000}, {1400, 100}}, 1400, 1400, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelayPace pace;
        // Each write sees the key once it has come; the pace counts in microseconds.
        for (const auto& [when, n] : c.writes) pace.wrote(when * 1000, n, c.key <= when ? c.key * 1000 : 0);
        EXPECT_EQ(pace.wait_ms(c.at * 1000, c.key * 1000), c.wait_ms);
    }
}

// ---- a tty by path: a pseudo-terminal the test owns ----

// A pseudo-terminal pair; the line opens the slave by its name.
struct Pty {
    int master = -1;
    std::string slave_name;
    Pty() {
        int slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        slave_name = name;
        ::close(slave);  // the line holds the only slave descriptor
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
};

TEST(TtyLine, NothingIsOpenedUntilTheDoorProgramsThePort) {
    auto line = make("/nonexistent-dir/ttyX");
    EXPECT_FALSE(line->carrier());
    EXPECT_TRUE(line->cts());
    line->set_control(true, true);  // the open fails: nothing behind, the reason to diagnostics
    EXPECT_FALSE(line->carrier());
    EXPECT_TRUE(line->write('a'));
    line->close();
}

TEST(TtyLine, APseudoTerminalIsRawBothWays) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    auto line = make(pty.slave_name);
    line->set_control(true, true);
    line->set_format(2400, 8, 'N', 1);
    EXPECT_TRUE(line->carrier());
    EXPECT_TRUE(line->cts());
    // XON, XOFF, Ctrl-C, LF, CR and 255 reach the door as bytes (LF before
    // CR: a LF right after a CR ends an Enter pair and is dropped).
    const std::string in = B({0x11, 0x13, 0x03, '\n', '\r', 0x7F, 255, 'k'});
    write_fd(pty.master, in);
    EXPECT_EQ(read_line(*line, in.size()), in);
    // LF is not turned into CR LF on the way out.
    ASSERT_TRUE(write_line(*line, "a\nb\r\n"));
    EXPECT_EQ(read_fd(pty.master, 5), "a\nb\r\n");
}

TEST(TtyLine, ClosingTheMasterIsLostCarrier) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    auto line = make(pty.slave_name);
    line->set_control(true, true);
    ASSERT_TRUE(line->carrier());
    ::close(pty.master);
    pty.master = -1;
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    // Writing into the hung-up pty neither blocks nor kills.
    for (int i = 0; i < 10000; ++i) line->write('x');
    EXPECT_TRUE(eventually([&] { return line->write('x'); }));
    line->close();
}

TEST(TtyLine, CloseGivesTheSettingsBack) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    int watch = ::open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watch, 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(watch, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    auto line = make(pty.slave_name);
    line->set_format(9600, 7, 'E', 2);
    struct termios during;
    tcgetattr(watch, &during);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(during.c_iflag & (IXON | IXOFF | ICRNL));
    EXPECT_TRUE(during.c_cflag & CLOCAL);
    EXPECT_FALSE(during.c_cflag & (HUPCL | CRTSCTS));
    // A pty keeps speed and stop bits; it forces 8 data bits and no parity itself.
    EXPECT_TRUE(during.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600));
    line->close();
    struct termios after;
    tcgetattr(watch, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
    ::close(watch);
}

TEST(TtyLine, ARateWithoutATermiosSpeedGetsTheNearestOne) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    int watch = ::open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(watch, 0);
    auto line = make(pty.slave_name);
    const struct {
        uint32_t baud;
        speed_t speed;
    } cases[] = {{14400, B19200}, {28800, B38400}, {38400, B38400}, {115200, B115200}, {300, B300}};
    for (const auto& c : cases) {
        line->set_format(c.baud, 8, 'N', 1);
        struct termios t;
        tcgetattr(watch, &t);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
    }
    // Rate 0 (a divisor of 0) keeps the speed rather than hanging up.
    line->set_format(0, 8, 'N', 1);
    struct termios t;
    tcgetattr(watch, &t);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B300));
    line->close();
    ::close(watch);
}

TEST(TtyLine, ATtyDescriptorGivenIsRawForTheRunAndStaysOpen) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    int given = ::open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(given, 0);
    struct termios before, during, after;
    tcgetattr(given, &before);
    int flags_before = fcntl(given, F_GETFL);
    auto line = make("fd:" + std::to_string(given));
    tcgetattr(given, &during);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(line->carrier());
    write_fd(pty.master, B({0x13, 'z'}));
    EXPECT_EQ(read_line(*line, 2), B({0x13, 'z'}));
    line->close();
    EXPECT_NE(fcntl(given, F_GETFD), -1) << "the door closed a descriptor it was given";
    EXPECT_EQ(fcntl(given, F_GETFL), flags_before);
    tcgetattr(given, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // Given again, the same descriptor loses its carrier when the other side closes.
    auto again = make("fd:" + std::to_string(given));
    ::close(pty.master);
    pty.master = -1;
    EXPECT_TRUE(eventually([&] { return !again->carrier(); }));
    again->close();
    ::close(given);
}

TEST(TtyLine, ADeviceClosedByTheDoorOpensAgainWhenProgrammedAgain) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    auto line = make(pty.slave_name);
    line->set_control(true, true);
    ASSERT_TRUE(line->carrier());
    line->close();
    EXPECT_FALSE(line->carrier());
    line->set_control(true, true);
    EXPECT_TRUE(line->carrier());
    write_fd(pty.master, "again");
    EXPECT_EQ(read_line(*line, 5), "again");
    line->close();
}

// ---- stdio ----

// Standard input and output swapped for pipes while a test runs.
struct SwappedStdio {
    int saved_in = dup(STDIN_FILENO);
    int saved_out = dup(STDOUT_FILENO);
    int to_door = -1;    // what the caller writes
    int from_door = -1;  // what the caller reads
    SwappedStdio() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        fflush(stdout);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        ::close(in[0]);
        ::close(out[1]);
        to_door = in[1];
        from_door = out[0];
    }
    ~SwappedStdio() {
        dup2(saved_in, STDIN_FILENO);
        dup2(saved_out, STDOUT_FILENO);
        ::close(saved_in);
        ::close(saved_out);
        if (to_door >= 0) ::close(to_door);
        if (from_door >= 0) ::close(from_door);
    }
};

TEST(StdioLine, CarriesBothWaysAndDropsCarrierWhenInputEnds) {
    std::string got_in, got_out;
    bool carrier_at_start = false, carrier_at_end = true;
    int flags_before = -1, flags_after = -2;
    {
        SwappedStdio io;
        ASSERT_GE(io.to_door, 0);
        flags_before = fcntl(STDOUT_FILENO, F_GETFL);
        std::string err, diag;
        std::unique_ptr<HostLine> line(make_host_line("stdio", err, diag));
        ASSERT_NE(line, nullptr);
        carrier_at_start = line->carrier();
        write_fd(io.to_door, "hello");
        got_in = read_line(*line, 5);
        write_line(*line, "there");
        got_out = read_fd(io.from_door, 5);
        ::close(io.to_door);
        io.to_door = -1;
        eventually([&] { return !line->carrier(); });
        carrier_at_end = line->carrier();
        line->close();
        flags_after = fcntl(STDOUT_FILENO, F_GETFL);
    }
    EXPECT_TRUE(carrier_at_start);
    EXPECT_EQ(got_in, "hello");
    EXPECT_EQ(got_out, "there");
    EXPECT_FALSE(carrier_at_end);
    EXPECT_EQ(flags_after, flags_before);
}

TEST(StdioLine, ATerminalOnStandardInputIsRawForTheRunOnly) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int saved_in = dup(STDIN_FILENO);
    int saved_out = dup(STDOUT_FILENO);
    fflush(stdout);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    struct termios before, during, after;
    tcgetattr(slave, &before);
    std::string err, diag;
    std::unique_ptr<HostLine> line(make_host_line("stdio", err, diag));
    tcgetattr(slave, &during);
    write_fd(master, "\r");
    std::string got = line ? read_line(*line, 1) : "";
    if (line) line->close();
    tcgetattr(slave, &after);
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);
    ::close(slave);
    ::close(master);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(before.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(got, "\r");  // not turned into LF
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
