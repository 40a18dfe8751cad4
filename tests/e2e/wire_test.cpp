// The caller's line of the real program as a wire, with real timing: a caller
// who holds the output cannot hold the node (the sysop's F9 and SIGTERM still
// end the door); a paste longer than the door's receive ring is echoed whole
// and searched at any rate; on a socket pair with small buffers an XOFF stops
// the output within a few bytes, and the farewell and the time limit's message
// reach a slow reader whole; an XOFF with no XON ends at the time limit, and
// so does a caller who stops reading.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/lines/line_io.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::visible;

using Clock = std::chrono::steady_clock;

const char XON = 0x11;
const char XOFF = 0x13;

// Milliseconds since t0.
long long ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A DOOR.SYS for a caller on COM1 at the rate, ANSI on, an hour to go.
std::string door_sys(const std::string& rate) { return e2e::door_sys({.rate = rate, .minutes = "60"}); }

// Bytes waiting to be read at fd.
int queued(int fd) {
    int n = 0;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// The sample BBS in a fresh directory; the door locked at a rate (0: the
// connect rate of the drop file).
class WireLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
    }

    void bbs(const std::string& connect, const std::string& locked) {
        e2e::write_file(dir_.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n" + locked + "\r\n");
        e2e::write_file(dir_.file("node1/DOOR.SYS"), door_sys(connect));
    }

    // The door in tmux, its caller on the pseudo-terminal, at the menu.
    void start_on_pty(const std::string& connect = "38400", const std::string& locked = "0") {
        bbs(connect, locked);
        std::map<std::string, std::string> env = e2e::door_env(caller_.slave_path());
        tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, env,
                                            dir_.path);
        ASSERT_TRUE(caller_.read_until("Command Me: ")) << caller_.received();
    }

    e2e::TempDir dir_;
    e2e::PtyCaller caller_;
    std::unique_ptr<e2e::Tmux> tmux_;
};

// How the sysop or the system ends a door whose caller holds it.
enum class End { SYSOP_F9, TERMINATE };

class HeldDoor : public WireLine, public ::testing::WithParamInterface<End> {};

TEST_P(HeldDoor, ACallerWhoStopsReadingCannotHoldTheNode) {
    // 60 keys typed ahead, each drawing the menu again (about 600 bytes), and
    // the caller reads nothing more: the pseudo-terminal fills and every byte
    // the door sends waits out its one-second budget, for half an hour.
    start_on_pty();
    caller_.clear();
    ASSERT_TRUE(caller_.write(std::string(60, 'x')));
    // The door is held once nothing more comes through for a few seconds: by
    // then its line has not sent a byte for as long as it waits at the end.
    int last = -1;
    auto still = Clock::now();
    auto t0 = Clock::now();
    while (ms_since(still) < 3500 && ms_since(t0) < 30000) {
        int now = queued(caller_.master_fd());
        if (now != last) {
            last = now;
            still = Clock::now();
        }
        e2e::pause_ms(50);
    }
    ASSERT_LT(ms_since(t0), 30000) << "the output never stopped";
    ASSERT_LT(last, 60 * 600) << "the door is held, not done";
    ASSERT_EQ(tmux_->wait_exit(0), -1) << "still running";
    if (GetParam() == End::SYSOP_F9) tmux_->send_keys({"F9"});
    else ASSERT_EQ(kill(tmux_->pid(), SIGTERM), 0);
    EXPECT_EQ(tmux_->wait_exit(1000), 0) << tmux_->screen_text();
}

INSTANTIATE_TEST_SUITE_P(Ends, HeldDoor, ::testing::Values(End::SYSOP_F9, End::TERMINATE),
                         [](const ::testing::TestParamInfo<End>& i) {
                             return i.param == End::SYSOP_F9 ? std::string("SysopF9") : std::string("Sigterm");
                         });

struct PasteCase {
    const char* name;
    const char* connect;  // DOOR.SYS line 2
    const char* locked;   // door configuration line 5
};

class Paste : public WireLine, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(Paste, TwoThousandBytesAndEnterAreEchoedWholeAndSearched) {
    // Twice what the door's receive ring holds, sent in one write at the
    // search prompt: the wire brings it a byte per character time, the door
    // echoes each, and the Enter at the end starts the search.
    start_on_pty(GetParam().connect, GetParam().locked);
    ASSERT_TRUE(caller_.write("s"));
    // The prompt and the yellow for what is typed: the line may bring them in
    // more than one piece, and the echo is compared from the byte after.
    ASSERT_TRUE(caller_.read_until("Enter partial name to search for: \x1b[0;1;33;40m")) << caller_.received();
    caller_.clear();
    std::string paste;
    for (int i = 0; i < 2000; ++i) paste.push_back(static_cast<char>('a' + (i * 7) % 26));
    ASSERT_TRUE(caller_.write(paste + "\r"));
    // At 2400 bit/s the wire takes 8.3 s for it.
    ASSERT_TRUE(caller_.read_until("That's All!", 30000)) << caller_.received().size() << " bytes came back";
    const std::string& got = caller_.received();
    const std::string line_end = "\x1b[0;37;40m\r\n";  // the Enter, in light grey
    EXPECT_EQ(got.compare(0, paste.size() + line_end.size(), paste + line_end), 0)
        << "the echo, whole and in order: " << visible(got.substr(0, 40)) << " ... "
        << visible(got.substr(paste.size() > 20 ? paste.size() - 20 : 0, 60));
    const std::string header = "The following names contain the string '\x1b[0;1;33;40m" + paste.substr(0, 255) + "\x1b";
    EXPECT_NE(got.find(header), std::string::npos) << "searched for the line's first 255 bytes";
    EXPECT_NE(got.find("Sorry, no users found."), std::string::npos);
    ASSERT_TRUE(caller_.write(" "));
    ASSERT_TRUE(caller_.read_until("Command Me: "));
    ASSERT_TRUE(caller_.write("q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
}

INSTANTIATE_TEST_SUITE_P(Rates, Paste,
                         ::testing::Values(PasteCase{"At2400", "2400", "0"}, PasteCase{"At38400", "38400", "0"},
                                           PasteCase{"At230400", "230400", "0"},
                                           PasteCase{"Locked230400", "2400", "230400"}),
                         [](const ::testing::TestParamInfo<PasteCase>& i) { return std::string(i.param.name); });

// The door started directly (no sysop screen) with COM1 on the door's end of
// a socket pair; the test is the caller on the other end.
struct SocketDoor {
    int caller = -1;  // the caller's end
    pid_t pid = -1;   // the door
    std::string got;  // everything the caller read

    explicit SocketDoor(const std::string& dir, const std::string& clock_rate = "1") {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        int small = 1;  // the kernel's smallest buffers
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            dup2(sv[0], 3);
            setenv("PEERSCOPE_COM1", "fd:3", 1);
            setenv("PEERSCOPE_COM2", "none", 1);
            setenv("PEERSCOPE_COM3", "none", 1);
            setenv("PEERSCOPE_COM4", "none", 1);
            setenv("PEERSCOPE_DISPLAY", "none", 1);
            setenv("PEERSCOPE_CLOCK", "10:00:00", 1);
            setenv("PEERSCOPE_CLOCK_RATE", clock_rate.c_str(), 1);
            std::string bin = e2e::peerscope_bin();
            execl(bin.c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(sv[0]);
        caller = sv[1];
    }
    ~SocketDoor() {
        if (pid > 0 && exit_code(0) == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (caller >= 0) ::close(caller);
    }
    // Read up to max bytes that are there now (waiting at most wait_ms for the first).
    size_t take(size_t max, int wait_ms) {
        struct pollfd p = {caller, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return 0;
        char buf[65536];
        ssize_t r = ::read(caller, buf, max < sizeof buf ? max : sizeof buf);
        if (r <= 0) return 0;
        got.append(buf, static_cast<size_t>(r));
        return static_cast<size_t>(r);
    }
    // Read everything until nothing comes for quiet_ms (bounded by limit_ms).
    void take_all(int quiet_ms, int limit_ms = 20000) {
        auto t0 = Clock::now();
        while (ms_since(t0) < limit_ms && take(65536, quiet_ms) > 0) {
        }
    }
    // Read until got holds want, fast; false after timeout_ms.
    bool until(const std::string& want, int timeout_ms = 5000) {
        auto t0 = Clock::now();
        while (got.find(want) == std::string::npos && ms_since(t0) < timeout_ms) take(65536, 20);
        return got.find(want) != std::string::npos;
    }
    bool send(const std::string& s) { return ::write(caller, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }
    // The door's exit code, -1 while it runs after waiting timeout_ms.
    int exit_code(int timeout_ms) {
        auto t0 = Clock::now();
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return code;
            }
            if (r < 0) return code;
            if (ms_since(t0) >= timeout_ms) return -1;
            e2e::pause_ms(5);
        }
    }
    int code = -1;  // the exit code once collected
};

TEST_F(WireLine, OnASocketWithSmallBuffersXoffStopsWithinAFewBytesAndTheFarewellArrivesWhole) {
    bbs("38400", "0");
    SocketDoor door(dir_.path);
    ASSERT_TRUE(door.until("Command Me: ")) << door.got.size();

    // Keys typed ahead keep the door writing; the caller reads slowly, about
    // a kilobyte a second, and then sends XOFF.
    ASSERT_TRUE(door.send(std::string(10, 'x')));
    for (int i = 0; i < 10; ++i) {
        door.take(100, 100);
        e2e::pause_ms(100);
    }
    const int in_kernel = queued(door.caller);
    const size_t before = door.got.size();
    ASSERT_TRUE(door.send(std::string(1, XOFF)));
    e2e::pause_ms(300);  // nothing read meanwhile: the XOFF is in long before this
    door.take_all(300);
    const size_t after_xoff = door.got.size() - before;
    // What the line holds (one write's batch) and the transmitter's byte.
    EXPECT_LE(after_xoff, static_cast<size_t>(in_kernel) + LineIo::BATCH + 1)
        << in_kernel << " bytes were in the kernel when the XOFF went out";
    // Held: nothing more comes.
    EXPECT_EQ(door.take(65536, 500), 0u);

    // XON, then 30 keys ahead and Q, read at a kilobyte a second: the door
    // ends while output is still on its way, and its line lets go only when
    // the farewell is out.
    ASSERT_TRUE(door.send(std::string(1, XON) + std::string(30, 'x') + "q"));
    auto t0 = Clock::now();
    while (ms_since(t0) < 60000 && (door.exit_code(0) == -1 || door.take(100, 0) > 0)) {
        door.take(100, 100);
    }
    door.take_all(300);
    EXPECT_EQ(door.exit_code(0), 0);
    const std::string see_ya = "\x1b[0;1;37;40m          See Ya!";
    const size_t at = door.got.rfind(see_ya);
    ASSERT_NE(at, std::string::npos) << door.got.size() << " bytes, no farewell";
    EXPECT_EQ(door.got.substr(at + see_ya.size()),
              "\x1b[0;37;40m\r\n\x1b[0;1;37;40m\x1b[0;37;40m\r\n\x1b[0;1;37;40m\x1b[0;37;40m\r\n\x1b[0;1;37;40m"
              "\x1b[0;37;40m")
        << "the farewell and the exit handler's grey, to the last byte";
}

TEST_F(WireLine, WithoutASysopScreenAnIdleCallerIsSentAwayOnTime) {
    // No sysop's screen: the key wait wakes once a (emulated) second. Three
    // idle minutes at 20 times real time are 9.15 s: the limit's message and
    // the end come then, not before and not much later.
    bbs("38400", "0");
    SocketDoor door(dir_.path, "20");
    ASSERT_TRUE(door.until("Command Me: ")) << door.got.size();
    auto t0 = Clock::now();
    ASSERT_TRUE(door.until("Keyboard input time has expired!", 20000)) << visible(door.got);
    EXPECT_GE(ms_since(t0), 3 * 60 * 1000 / 20) << "three whole idle minutes first";
    EXPECT_EQ(door.exit_code(5000), 0);
}

// A node for a caller with one minute left, at 38400 bit/s.
void one_minute_left(const e2e::TempDir& dir) {
    e2e::write_file(dir.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
    e2e::write_file(dir.file("node1/DOOR.SYS"), e2e::door_sys({.rate = "38400", .minutes = "1"}));
}

const std::string YELLOW = "\x1b[0;1;33;40m";
const std::string GREY = "\x1b[0;37;40m";
// A limit's message as the caller gets it: an empty line and the message, in
// yellow; then the exit handler's grey.
std::string limit_farewell(const std::string& text) {
    return YELLOW + GREY + "\r\n" + YELLOW + text + GREY + "\r\n" + YELLOW + GREY;
}

TEST_F(WireLine, OnASocketWithSmallBuffersASlowReaderGetsTheTimeLimitsMessageWhole) {
    // Emulated time runs 4 times as fast, and the caller reads about a
    // kilobyte per emulated second (4 KB a second). At 57 emulated seconds
    // the caller types 20 keys, each drawing the menu again (12 KB): the time
    // runs out while the menus are still on their way, and at the next key
    // wait the socket is full. The message then waits for room as all output
    // does and arrives whole, and the door ends a second after it.
    constexpr int RATE = 4;
    one_minute_left(dir_);
    SocketDoor door(dir_.path, std::to_string(RATE));
    auto start = Clock::now();
    ASSERT_TRUE(door.until("Command Me: ")) << door.got.size();
    while (ms_since(start) < 57000 / RATE) door.take(65536, 20);
    const size_t menus_from = door.got.size();
    ASSERT_TRUE(door.send(std::string(20, 'x')));
    auto t0 = Clock::now();
    size_t read = 0;  // what the caller has read since the keys, at its pace
    while (ms_since(t0) < 60000 && (door.exit_code(0) == -1 || door.take(65536, 0) > 0)) {
        const size_t due = static_cast<size_t>(ms_since(t0)) * RATE;  // a byte per emulated millisecond
        if (read < due) read += door.take(due - read, 0);
        e2e::pause_ms(5);
    }
    door.take_all(300);
    EXPECT_EQ(door.exit_code(0), 0);
    const std::string got = door.got.substr(menus_from);
    const std::string prompt = "Command Me: ";
    EXPECT_GE(got.size(), 20 * 500u) << "the menus came";
    const std::string ending = prompt + limit_farewell("Sorry, your time has expired!");
    ASSERT_GE(got.size(), ending.size());
    EXPECT_EQ(visible(got.substr(got.size() - ending.size())), visible(ending))
        << "the last menu, the message and the colour reset, to the last byte";
    size_t menus = 0;
    for (size_t at = got.find(prompt); at != std::string::npos; at = got.find(prompt, at + 1)) ++menus;
    EXPECT_EQ(menus, 20u) << "every menu whole";
}

TEST_F(WireLine, ACallerWhoStopsReadingIsSentAwayAtTheTimeLimit) {
    // One minute left, at 20 times real time (3 s). The caller types 60 keys,
    // each drawing the menu again (about 36 KB), and reads nothing more: the
    // pseudo-terminal fills, and each byte would wait out its second's budget
    // for the rest of the menus (half an hour). The time limit ends the door
    // in the send wait instead, as in the wait for an XON.
    constexpr int RATE = 20;
    one_minute_left(dir_);
    std::map<std::string, std::string> env = e2e::door_env(caller_.slave_path());
    env["PEERSCOPE_CLOCK_RATE"] = std::to_string(RATE);
    env["PEERSCOPE_LOG"] = dir_.file("door.log");
    auto start = Clock::now();
    tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, env,
                                        dir_.path);
    ASSERT_TRUE(caller_.read_until("Command Me: ")) << caller_.received();
    ASSERT_TRUE(caller_.write(std::string(60, 'x')));
    const int code = tmux_->wait_exit(60000 / RATE + 5000);
    const long long ended_ms = ms_since(start);
    EXPECT_EQ(code, 0) << "still held after " << ended_ms << " ms\n" << tmux_->screen_text();
    EXPECT_GE(ended_ms, 60000 / RATE - 200) << "not before the limit";
    EXPECT_LE(ended_ms, (60000 + 2000) / RATE + 1500) << "at the limit, with the message's second";
    EXPECT_LT(queued(caller_.master_fd()), 60 * 600) << "the menus were not all sent";
    const std::string log = e2e::read_file(dir_.file("door.log"));
    EXPECT_NE(log.find("run ended by the time limit;"), std::string::npos) << log;
}

TEST_F(WireLine, AnXoffWithNoXonEndsTheDoorAtTheTimeLimit) {
    // No sysop: a caller who sends XOFF while the menu is on its way and
    // never XON is sent away at the time limit (one emulated minute, 3 s at
    // 20 times real time), with the message: the ending door no longer waits
    // for an XON, and this line takes the bytes.
    constexpr int RATE = 20;
    one_minute_left(dir_);
    SocketDoor door(dir_.path, std::to_string(RATE));
    auto start = Clock::now();
    ASSERT_TRUE(door.until("Command Me: ")) << door.got.size();
    ASSERT_TRUE(door.send(std::string("x") + XOFF));
    door.take_all(300, 2000);
    const size_t held_at = door.got.size();
    EXPECT_EQ(door.got.rfind("Command Me: "), door.got.find("Command Me: ")) << "the second menu is held";
    const int code = door.exit_code(60000 / RATE + 3000);
    const long long ended_ms = ms_since(start);
    door.take_all(300);
    EXPECT_EQ(code, 0) << "still held after " << ended_ms << " ms";
    EXPECT_GE(ended_ms, 60000 / RATE - 200) << "not before the limit";
    EXPECT_LE(ended_ms, (60000 + 2000) / RATE + 1000) << "at the limit, with the message's second";
    const std::string after = door.got.substr(held_at);
    EXPECT_EQ(visible(after), visible(limit_farewell("Sorry, your time has expired!")));
}

}  // namespace
