// A caller on the line of the real program: the sample BBS in a temporary
// directory, a DOOR.SYS naming COM1, the caller on a pseudo-terminal (or on
// the real telnet client), the sysop's screen in tmux. The caller's bytes are
// checked exactly, colour sequences included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/free_port.h"

namespace {

using e2e::visible;

const char XON = 0x11;
const char XOFF = 0x13;

// What the door console sends the caller, built from its rules: the SGR
// sequence of an attribute, the line end in light grey, a clear.
struct CallerStream {
    explicit CallerStream(bool with_ansi) : ansi(with_ansi) {}
    bool ansi;           // the drop file's ANSI flag
    int attr = 0x07;     // the colour in force
    std::string bytes;   // everything sent so far

    // The SGR sequence that sets exactly attribute a.
    static std::string sgr(int a) {
        static const char* const fg[] = {";30", ";34", ";32", ";36", ";31", ";35", ";33", ";37"};
        static const char* const bg[] = {";40", ";44", ";42", ";46", ";41", ";45", ";43", ";47"};
        std::string s = "\x1b[0";
        if (a & 0x80) s += ";5";
        if (a & 0x08) s += ";1";
        return s + fg[a & 7] + bg[(a >> 4) & 7] + "m";
    }
    void color(int fg, int bg) {
        if (!ansi) return;
        attr = bg * 16 + fg;
        bytes += sgr(attr);
    }
    void write(const std::string& s) { bytes += s; }
    void writeln(const std::string& s) {
        bytes += s;
        if (ansi) bytes += sgr(0x07);
        bytes += "\r\n";
        if (ansi) bytes += sgr(attr);
    }
    void clear() { bytes += ansi ? "\x1b[2J\x1b[H" : "\f"; }
};

// The main menu as the caller receives it.
std::string menu_bytes(bool ansi) {
    CallerStream c(ansi);
    c.clear();
    c.color(15, 0);
    c.writeln(std::string(30, ' ') + "Qel Peerscope 1.0");
    c.color(9, 0);
    c.writeln(std::string(31, ' ') + "By Qel Software");
    c.color(15, 0);
    for (int i = 0; i < 3; ++i) c.writeln("");
    const char* const items[3][2] = {{"<S>", "earch for a name"}, {"<A>", "bout Qel Peerscope"}, {"<Q>", "uit to BBS"}};
    for (const auto& item : items) {
        c.color(14, 0);
        c.write(std::string(29, ' ') + item[0]);
        c.color(7, 0);
        c.writeln(item[1]);
    }
    c.writeln("");
    c.color(13, 0);
    c.write(std::string(30, ' ') + "Command Me: ");
    return c.bytes;
}

// Q at the menu: the farewell, then the exit handler's light grey.
std::string farewell_bytes(bool ansi) {
    CallerStream c(ansi);
    c.color(14, 0);
    c.writeln("Quit");
    c.writeln("");
    c.color(15, 0);
    c.writeln(std::string(10, ' ') + "See Ya!");
    c.writeln("");
    c.writeln("");
    c.color(7, 0);
    return c.bytes;
}

// A DOOR.SYS for JOHN SMITH on COM1 at the rate, with line 20 as given.
std::string door_sys(const std::string& rate, const std::string& graphics) {
    return e2e::door_sys({.rate = rate, .graphics = graphics});
}

// True when a loopback TCP port is listening (read from the kernel's table, so
// no connection is made that the door would take for its caller).
bool port_listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(tcp, line)) {
        // "sl local_address rem_address st ...": state 0A is LISTEN.
        size_t local = line.find(':', line.find(':') + 1);
        if (local == std::string::npos) continue;
        if (line.compare(local, 5, want) == 0 && line.find(" 0A ") != std::string::npos) return true;
    }
    return false;
}

// The telnet client's path from PATH, or empty when it is not installed.
std::string telnet_client() {
    e2e::RunResult r = e2e::run(e2e::sh("command -v telnet"));
    std::string path = r.out.substr(0, r.out.find('\n'));
    return r.status == 0 ? path : "";
}

// The sample BBS in a fresh directory with a DOOR.SYS for a caller on COM1.
class CallerOnLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
        e2e::write_file(dir_.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
    }

    // Start the door with COM1 as given and the drop file's rate and graphics line.
    void start(const std::string& com1, const std::string& rate = "38400", const std::string& graphics = "GR") {
        e2e::write_file(dir_.file("node1/DOOR.SYS"), door_sys(rate, graphics));
        std::map<std::string, std::string> env = e2e::door_env(com1);
        env.insert(extra_env_.begin(), extra_env_.end());
        tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, env,
                                            dir_.path);
    }

    // Start the door for the pseudo-terminal caller and wait for the whole menu.
    void start_on_pty(const std::string& rate = "38400", const std::string& graphics = "GR") {
        start(caller_.slave_path(), rate, graphics);
        ASSERT_TRUE(caller_.read_until(menu_bytes(graphics == "GR")))
            << visible(caller_.received()) << "\n" << tmux_->screen_text();
    }

    e2e::TempDir dir_;
    e2e::PtyCaller caller_;
    std::unique_ptr<e2e::Tmux> tmux_;
    std::map<std::string, std::string> extra_env_;  // more settings for start()
};

// How often text occurs in s.
size_t count_of(const std::string& s, const std::string& text) {
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
}

// The single-letter state of a process from /proc ('Z' a zombie), or 0 when gone.
char process_state(int pid) {
    std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

TEST_F(CallerOnLine, TheCallerGetsTheMenuByteForByteAndTheSysopTheSamePicture) {
    start_on_pty();
    EXPECT_EQ(visible(caller_.received()), visible(menu_bytes(true)));

    ASSERT_TRUE(tmux_->wait_for_text("Command Me:")) << tmux_->screen_text();
    const e2e::Rows s = tmux_->screen();
    EXPECT_EQ(s.row(1), std::string(30, ' ') + "Qel Peerscope 1.0");
    EXPECT_EQ(s.row(2), std::string(31, ' ') + "By Qel Software");
    EXPECT_EQ(s.row(6), std::string(29, ' ') + "<S>earch for a name");
    EXPECT_EQ(s.row(7), std::string(29, ' ') + "<A>bout Qel Peerscope");
    EXPECT_EQ(s.row(8), std::string(29, ' ') + "<Q>uit to BBS");
    EXPECT_EQ(s.row(10), std::string(30, ' ') + "Command Me:");
    const e2e::Cells cells = tmux_->cells();
    EXPECT_EQ(cells.cell(31, 1).pc_attr(), 0x0F);
    EXPECT_EQ(cells.cell(32, 2).pc_attr(), 0x09);
    EXPECT_EQ(cells.cell(30, 6).pc_attr(), 0x0E);
    EXPECT_EQ(cells.cell(33, 6).pc_attr(), 0x07);
    EXPECT_EQ(cells.cell(31, 10).pc_attr(), 0x0D);
    EXPECT_EQ(tmux_->cursor(), std::make_pair(43, 10));
    // The connect rate on status row 2: "(38400)" centred on column 55.
    EXPECT_TRUE(tmux_->wait_for_text("(38400)", 2000)) << tmux_->screen_text();
    EXPECT_TRUE(tmux_->text_at(25, 52, "(38400)")) << tmux_->screen_text();

    caller_.clear();
    ASSERT_TRUE(caller_.write("q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
    caller_.read_until(farewell_bytes(true), 2000);
    EXPECT_EQ(visible(caller_.received()), visible(farewell_bytes(true)));
}

TEST_F(CallerOnLine, WithoutAnsiTheCallerGetsNoEscapeAndAFormFeedPerClear) {
    start_on_pty("38400", "NG");
    // Any other key draws the menu again, behind a second form feed.
    ASSERT_TRUE(caller_.write("x"));
    const std::string twice = menu_bytes(false) + menu_bytes(false);
    ASSERT_TRUE(caller_.read_until(twice)) << visible(caller_.received());
    ASSERT_TRUE(caller_.write("q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
    caller_.read_until(twice + farewell_bytes(false), 2000);
    const std::string& got = caller_.received();
    EXPECT_EQ(visible(got), visible(twice + farewell_bytes(false)));
    EXPECT_EQ(got.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\f'), 2);
}

TEST_F(CallerOnLine, TheCallersKeysDriveTheMenuAndASearch) {
    start_on_pty();
    caller_.clear();
    ASSERT_TRUE(caller_.write("s"));
    ASSERT_TRUE(caller_.read_until("Enter partial name to search for: ")) << visible(caller_.received());
    EXPECT_EQ(caller_.received().find("\x1b[0;1;33;40mSearch"), 0u) << visible(caller_.received());
    ASSERT_TRUE(caller_.write("son\r"));
    ASSERT_TRUE(caller_.read_until("More (y/N)?")) << visible(caller_.received());
    const std::string& got = caller_.received();
    EXPECT_NE(got.find("\x1b[0;1;33;40mson"), std::string::npos) << "the typed text is echoed in yellow";
    EXPECT_NE(got.find("\x1b[2J\x1b[H\x1b[0;1;37;40mThe following names contain the string '\x1b[0;1;33;40mson"),
              std::string::npos)
        << visible(got);
    // The sysop sees the same page.
    ASSERT_TRUE(tmux_->wait_for_text("More (y/N)?")) << tmux_->screen_text();
    const e2e::Rows s = tmux_->screen();
    EXPECT_EQ(s.row(1), "The following names contain the string 'son'...");
    EXPECT_EQ(s.row(3), "   User Name                   Last On");
    EXPECT_EQ(s.row(20), "More (y/N)?");
    // Each listed row the sysop sees reached the caller too (rows in plain
    // ASCII; the others differ between code page 437 and the screen's UTF-8).
    int compared = 0;
    for (int r = 5; r <= 18; ++r) {
        std::string row = s.row(r);
        if (std::any_of(row.begin(), row.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) continue;
        EXPECT_NE(got.find(row.substr(3)), std::string::npos) << "row " << r << ": " << row;
        ++compared;
    }
    EXPECT_GE(compared, 3);
    ASSERT_TRUE(caller_.write("n"));
    ASSERT_TRUE(caller_.read_until("That's All!  Press a key to continue...")) << visible(caller_.received());
    caller_.clear();
    ASSERT_TRUE(caller_.write("x"));
    ASSERT_TRUE(caller_.read_until(menu_bytes(true))) << visible(caller_.received());
    ASSERT_TRUE(caller_.write("Q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
}

TEST_F(CallerOnLine, HangingUpEndsTheDoorAtOnce) {
    // Ended by the hang-up itself, not by the idle limit minutes later: no
    // message, exit code 0 (the wait's bound is only the test's patience).
    start_on_pty();
    caller_.hang_up();
    int code = tmux_->wait_exit(10000);
    EXPECT_EQ(code, 0) << tmux_->screen_text();
    EXPECT_EQ(tmux_->screen_text().find("expired"), std::string::npos) << tmux_->screen_text();
}

TEST_F(CallerOnLine, ANamedPortWithNothingBehindItEndsTheDoorAtItsFirstKeyWait) {
    // A COM port whose device cannot be opened: no carrier, and what the door
    // sends vanishes at once, so the door ends quietly instead of sending the
    // menu at a second a byte.
    for (const std::string& com1 : {std::string("/nonexistent-dir/ttyS9"), std::string("none")}) {
        SCOPED_TRACE(com1);
        start(com1);
        // At a second a byte the menu alone would take many minutes.
        EXPECT_EQ(tmux_->wait_exit(10000), 0) << tmux_->screen_text();
        tmux_.reset();
    }
}

TEST_F(CallerOnLine, XoffHoldsTheOutputAndXonReleasesIt) {
    start_on_pty();
    caller_.clear();
    // "a" and XOFF in one burst: the choice is taken, then sending is held.
    ASSERT_TRUE(caller_.write(std::string("a") + XOFF));
    // The About screen would arrive within a few milliseconds at 38400 bit/s.
    EXPECT_FALSE(caller_.read_until("About", 700)) << visible(caller_.received());
    EXPECT_EQ(caller_.received(), "");
    ASSERT_TRUE(caller_.write(std::string(1, XON)));
    ASSERT_TRUE(caller_.read_until("Press a key to continue...")) << visible(caller_.received());
    EXPECT_EQ(caller_.received().find("\x1b[0;1;33;40mAbout"), 0u) << visible(caller_.received());
    ASSERT_TRUE(tmux_->wait_for_text("Press a key to continue...")) << tmux_->screen_text();
    ASSERT_TRUE(caller_.write("q"));
    ASSERT_TRUE(caller_.read_until("Command Me: ")) << visible(caller_.received());
    ASSERT_TRUE(caller_.write("q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
}

// How a run with a stalled sysop's terminal ends.
enum class StallEnd {
    Resumed,  // the terminal moves again, is drawn whole, and the caller quits
    Sigterm,  // SIGTERM while the terminal is still stopped
    HangUp,   // the caller hangs up while it is still stopped
    Quit,     // the caller quits while it is stopped, and it moves again during the end
};

// The sysop's terminal stops taking bytes (its tmux server stopped, as a
// silently dropped link leaves it): the caller still gets every answer, and
// SIGTERM or a hang-up still end the door.
class StalledSysopTerminal : public CallerOnLine, public ::testing::WithParamInterface<StallEnd> {};
std::string stall_end_name(const ::testing::TestParamInfo<StallEnd>& info) {
    switch (info.param) {
        case StallEnd::Resumed: return "Resumed";
        case StallEnd::Sigterm: return "Sigterm";
        case StallEnd::HangUp: return "HangUp";
        case StallEnd::Quit: return "Quit";
    }
    return "";
}
INSTANTIATE_TEST_SUITE_P(Ends, StalledSysopTerminal,
                         ::testing::Values(StallEnd::Resumed, StallEnd::Sigterm, StallEnd::HangUp, StallEnd::Quit),
                         stall_end_name);

TEST_P(StalledSysopTerminal, TheCallerKeepsGettingAnswers) {
    const StallEnd end = GetParam();
    extra_env_["PEERSCOPE_CLOCK_RATE"] = "10";  // the pauses between pages are short
    start_on_pty();
    ASSERT_TRUE(tmux_->wait_for_text("Command Me:")) << tmux_->screen_text();
    const int server = std::atoi(tmux_->command({"display-message", "-p", "#{pid}"}).c_str());
    const int door = tmux_->pid();
    ASSERT_GT(server, 0);
    ASSERT_GT(door, 0);
    // Every user, page by page: the slowest page's wait in milliseconds, or -1.
    auto list_everyone = [&]() -> long long {
        long long worst_ms = 0;
        caller_.clear();
        if (!caller_.write("s") || !caller_.read_until("Enter partial name to search for: ")) return -1;
        if (!caller_.write("\r")) return -1;
        for (size_t pages = 1;; ++pages) {
            auto asked = std::chrono::steady_clock::now();
            bool more = false;
            bool done = false;
            for (int waited = 0; waited < 10000 && !more && !done; waited += 5) {
                caller_.read_available();
                more = count_of(caller_.received(), "More (y/N)?") == pages;
                done = caller_.received().find("That's All!") != std::string::npos;
                if (!more && !done) e2e::pause_ms(5);
            }
            if (!more && !done) return -1;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            worst_ms = std::max<long long>(worst_ms, ms.count());
            if (done) break;
            if (!caller_.write("y")) return -1;
        }
        caller_.clear();
        if (!caller_.write("x") || !caller_.read_until("Command Me: ")) return -1;
        return worst_ms;
    };
    // The same listing with the terminal moving, as the baseline.
    const long long moving_ms = list_everyone();
    ASSERT_GE(moving_ms, 0) << visible(caller_.received());
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // The server moves again however the test ends.
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    // Twice: far more screen than a terminal buffers.
    long long stopped_ms = 0;
    for (int round = 0; round < 2; ++round) {
        long long ms = list_everyone();
        ASSERT_GE(ms, 0) << "round " << round << ": "
                         << visible(caller_.received().substr(
                                caller_.received().size() > 300 ? caller_.received().size() - 300 : 0));
        stopped_ms = std::max(stopped_ms, ms);
    }
    std::printf("slowest page: %lld ms with the sysop's terminal stopped, %lld ms with it moving\n", stopped_ms,
                moving_ms);
    if (end == StallEnd::Quit) {
        // The door ends with its terminal full (frames were dropped) and waits
        // for it: once it moves again, the last picture is drawn all the same.
        ASSERT_TRUE(caller_.write("q"));
        ASSERT_TRUE(caller_.read_until("See Ya!")) << visible(caller_.received());
        ::kill(server, SIGCONT);
        EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
        EXPECT_NE(tmux_->screen_text().find("See Ya!"), std::string::npos) << tmux_->screen_text();
        return;
    }
    if (end != StallEnd::Resumed) {
        if (end == StallEnd::Sigterm) ASSERT_EQ(::kill(door, SIGTERM), 0);
        else caller_.hang_up();
        // Ended (a zombie: its parent, the stopped server, cannot reap it yet).
        char state = 'R';
        for (int waited = 0; waited < 10000 && state != 'Z' && state != 0; waited += 20) {
            state = process_state(door);
            if (state != 'Z' && state != 0) e2e::pause_ms(20);
        }
        EXPECT_TRUE(state == 'Z' || state == 0) << "state " << state;
        ::kill(server, SIGCONT);
        EXPECT_EQ(tmux_->wait_exit(), 0);
        return;
    }
    ::kill(server, SIGCONT);
    // Drawn whole again: the menu the caller sees, in its colours.
    ASSERT_TRUE(tmux_->wait_text_at(10, 31, "Command Me:")) << tmux_->screen_text();
    ASSERT_TRUE(tmux_->wait_text_at(1, 31, "Qel Peerscope 1.0")) << tmux_->screen_text();
    const e2e::Rows s = tmux_->screen();
    EXPECT_EQ(s.row(6), std::string(29, ' ') + "<S>earch for a name") << tmux_->screen_text();
    EXPECT_EQ(s.row(13), "") << tmux_->screen_text();
    EXPECT_EQ(tmux_->cell(30, 6).pc_attr(), 0x0E);
    ASSERT_TRUE(caller_.write("q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
}

// A caller on descriptor 0 is on the sysop's own terminal: the display cannot
// be had with it (refused as with stdio), and without it the door serves the
// line there and gives the terminal's mode back.
TEST_F(CallerOnLine, DescriptorZeroTakesTheTerminalFromTheDisplay) {
    e2e::write_file(dir_.file("node1/DOOR.SYS"), door_sys("38400", "GR"));
    for (bool display : {true, false}) {
        SCOPED_TRACE(display ? "display asked for" : "display by default");
        std::string script = "stty -g > before; PEERSCOPE_COM1=fd:0 " + std::string(display ? "PEERSCOPE_DISPLAY=terminal " : "") +
                             e2e::quote(e2e::peerscope_bin()) + " door.cfg 2>&1; echo \"status $?\"; stty -g > after";
        e2e::Tmux t(e2e::sh(script),
                    {{"PEERSCOPE_COM2", "none"}, {"PEERSCOPE_COM3", "none"}, {"PEERSCOPE_COM4", "none"}}, dir_.path);
        if (display) {
            ASSERT_TRUE(t.wait_for_text("status 1")) << t.screen_text();
            // One line, wider than the pane.
            EXPECT_EQ(t.row(1) + t.row(2),
                      "peerscope: PEERSCOPE_DISPLAY: 'terminal' cannot be used while a COM port uses stdio, fd:0 or fd:1")
                << t.screen_text();
        } else {
            ASSERT_TRUE(t.wait_for_text("Command Me:")) << t.screen_text();
            t.send_text("q");
            ASSERT_TRUE(t.wait_for_text("status 0")) << t.screen_text();
        }
        EXPECT_EQ(t.wait_exit(), 0);
        std::string before = e2e::read_file(dir_.file("before"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(e2e::read_file(dir_.file("after")), before);
    }
}

// While the door waits for a telnet caller, the sysop is told so, and SIGTERM,
// SIGHUP and SIGINT end it with the codes the door gives them (0, 0, 255);
// without a display the notice goes to standard error.
TEST_F(CallerOnLine, SignalsEndTheWaitForATelnetCaller) {
    struct Case {
        int sig;
        int code;
        bool display;
    } cases[] = {{SIGTERM, 0, true}, {SIGHUP, 0, true}, {SIGINT, 255, true}, {SIGTERM, 0, false}, {SIGINT, 255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.display ? " on the screen" : " without a display"));
        const int port = free_port();
        const std::string where = "127.0.0.1:" + std::to_string(port);
        const std::string notice = "Waiting for a telnet caller on " + where;
        e2e::write_file(dir_.file("node1/DOOR.SYS"), door_sys("38400", "GR"));
        std::string run = "PEERSCOPE_COM1=telnet:listen:" + where + " exec " + e2e::quote(e2e::peerscope_bin()) +
                          " door.cfg";
        if (!c.display) run = "PEERSCOPE_DISPLAY=none " + run + " 2>err";
        e2e::Tmux t(e2e::sh(run), {{"PEERSCOPE_COM2", "none"}, {"PEERSCOPE_COM3", "none"}, {"PEERSCOPE_COM4", "none"}},
                    dir_.path);
        bool listening = false;
        for (int waited = 0; waited < 5000 && !listening; waited += 20) {
            listening = port_listening(port);
            if (!listening) e2e::pause_ms(20);
        }
        ASSERT_TRUE(listening) << t.screen_text();
        if (c.display) {
            EXPECT_TRUE(t.wait_for_text(notice)) << t.screen_text();
        } else {
            std::string err;
            for (int waited = 0; waited < 5000 && err.find('\n') == std::string::npos; waited += 20) {
                err = e2e::read_file(dir_.file("err"));
                if (err.find('\n') == std::string::npos) e2e::pause_ms(20);
            }
            EXPECT_EQ(err, notice + "\r\n");
        }
        ASSERT_GT(t.pid(), 0);
        ::kill(t.pid(), c.sig);
        EXPECT_EQ(t.wait_exit(), c.code) << t.screen_text();
    }
}

TEST_F(CallerOnLine, TheTelnetClientReachesTheMenuInCharacterModeAndQuits) {
    const std::string telnet = telnet_client();
    if (telnet.empty()) GTEST_SKIP() << "no telnet client";
    const int port = free_port();
    start("telnet:listen:127.0.0.1:" + std::to_string(port));
    bool listening = false;
    for (int waited = 0; waited < 5000 && !listening; waited += 20) {
        listening = port_listening(port);
        if (!listening) e2e::pause_ms(20);
    }
    ASSERT_TRUE(listening) << tmux_->screen_text();
    e2e::Tmux client({telnet, "127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(client.wait_for_text("Command Me:")) << client.screen_text();
    ASSERT_TRUE(tmux_->wait_for_text("Command Me:")) << tmux_->screen_text();
    const e2e::Rows s = client.screen_text().empty() ? e2e::Rows{} : client.screen();
    bool title = false;
    for (const std::string& row : s) title = title || row == std::string(30, ' ') + "Qel Peerscope 1.0";
    EXPECT_TRUE(title) << client.screen_text();
    // One key, no Enter: only character mode sends it at once.
    client.send_text("q");
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
    EXPECT_TRUE(client.wait_for_text("See Ya!")) << client.screen_text();
    EXPECT_TRUE(client.wait_for_text("Connection closed")) << client.screen_text();
}

}  // namespace
