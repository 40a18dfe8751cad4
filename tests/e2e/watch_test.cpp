// The sysop's screen of a door started headless with PEERSCOPE_DISPLAY=socket:PATH:
// the real door in the background (no terminal), its caller on a
// pseudo-terminal, and the real peerscope-watch in tmux.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string ESC = "\x1b";

// A node with a DOOR.SYS for a caller on COM1 at 19200 with ANSI, and the door's files.
struct Node {
    Node() {
        e2e::write_ada_node(dir);
        sock = dir.file("node1.sock");
    }
    std::map<std::string, std::string> env(const std::string& display, const std::string& comspec = "") const {
        std::map<std::string, std::string> e = e2e::door_env(caller.slave_path(), "");
        e["PEERSCOPE_LOG"] = dir.file("door.log");
        if (!display.empty()) e["PEERSCOPE_DISPLAY"] = display;
        if (!comspec.empty()) e["COMSPEC"] = comspec;
        return e;
    }
    // Start the door headless on the socket and wait for the caller's menu.
    std::unique_ptr<e2e::Background> start(const std::string& comspec = "",
                                           const std::map<std::string, std::string>& more = {}) {
        std::map<std::string, std::string> e = env("socket:" + sock, comspec);
        for (const auto& [name, value] : more) e[name] = value;
        auto door = std::make_unique<e2e::Background>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, e,
                                                      dir.path, dir.file("door.out"));
        EXPECT_TRUE(caller.read_until("Command Me: ")) << caller.received() << e2e::read_file(dir.file("door.out"));
        caller.clear();
        return door;
    }
    e2e::TempDir dir;
    e2e::PtyCaller caller;
    std::string sock;
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A Unix socket bound at path and closed again: what a killed door leaves.
void leave_stale_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

// A connection of the test's own to the door's socket; -1 when refused.
int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every cell of two screens alike: the same glyph in the same colours.
void expect_same_screen(e2e::Tmux& a, e2e::Tmux& b) {
    const e2e::Cells ca = a.cells();
    const e2e::Cells cb = b.cells();
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            const e2e::Cell x = ca.cell(c, r);
            const e2e::Cell y = cb.cell(c, r);
            EXPECT_EQ(x.ch, y.ch) << "row " << r << " col " << c << "\n"
                                  << a.screen_text() << "\n"
                                  << b.screen_text();
            if (x.ch != " ") {
                EXPECT_EQ(x.pc_attr(), y.pc_attr()) << "row " << r << " col " << c;
            }
            EXPECT_EQ(x.pc_attr() & 0xF0, y.pc_attr() & 0xF0) << "row " << r << " col " << c;
        }
    EXPECT_EQ(a.cursor(), b.cursor());
}

std::vector<std::string> watch(const std::string& sock) { return {e2e::watch_bin(), sock}; }

// The watcher under a shell that outlives it and then prints its exit code, for
// tests that read its last line: tmux may drop the last output of a pane whose
// program has just ended.
std::vector<std::string> watch_and_report(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += e2e::quote(a) + " ";
    return e2e::sh(line + "; echo watcher-exit=$?; exec sleep 60");
}

// The exit code watch_and_report printed; -1 when it did not within the wait.
int watcher_exit(e2e::Tmux& t) {
    if (!t.wait_for_text("watcher-exit=", 10000)) return -1;
    std::string text = t.screen_text();
    return std::atoi(text.c_str() + text.find("watcher-exit=") + 13);
}

}  // namespace

TEST(WatchE2E, ShowsTheScreenAsADirectlyRunDoorAndTheSysopKeysWork) {
    Node node;
    auto door = node.start();
    struct stat st;
    ASSERT_EQ(::lstat(node.sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The same node run directly in a terminal, for the picture to compare with.
    Node direct;
    e2e::Tmux d({e2e::peerscope_bin(), "door.cfg"}, direct.env(""), direct.dir.path);
    ASSERT_TRUE(d.wait_text_at(25, 66, "Time Left : 60")) << d.screen_text();

    e2e::Tmux w(watch_and_report(watch(node.sock)));
    ASSERT_TRUE(w.wait_text_at(25, 66, "Time Left : 60")) << w.screen_text();
    ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();
    EXPECT_TRUE(w.text_at(24, 1, " Ada Lovelace "));
    EXPECT_TRUE(w.text_at(25, 52, "(19200)"));
    expect_same_screen(w, d);

    w.send_keys({"F7"});
    ASSERT_TRUE(w.wait_text_at(25, 66, "Time Left : 65")) << w.screen_text();
    w.send_keys({"F6"});
    ASSERT_TRUE(w.wait_text_at(25, 66, "Time Left : 60")) << w.screen_text();
    w.send_keys({"Home"});
    ASSERT_TRUE(w.wait_text_at(24, 2, "[F6] Take 5 Minutes")) << w.screen_text();
    d.send_keys({"Home"});
    ASSERT_TRUE(d.wait_text_at(24, 2, "[F6] Take 5 Minutes")) << d.screen_text();
    expect_same_screen(w, d);

    // What the sysop types at a prompt is the local keyboard's.
    w.send_text("a");
    ASSERT_TRUE(w.wait_for_text("Press a key to continue...")) << w.screen_text();
    ASSERT_TRUE(node.caller.read_until("Press a key to continue...")) << node.caller.received();
    w.send_text("z");
    ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();

    // F9 ends the door at once; the watcher says so, and the socket goes.
    w.send_keys({"F9"});
    EXPECT_EQ(door->wait_exit(), 0);
    EXPECT_EQ(watcher_exit(w), 0) << w.screen_text();
    EXPECT_TRUE(w.wait_for_text("peerscope-watch: the door has ended")) << w.screen_text();
    EXPECT_FALSE(exists(node.sock));
    EXPECT_NE(e2e::read_file(node.dir.file("door.log")).find("watcher attached (user"), std::string::npos);
    d.send_keys({"F9"});
    EXPECT_EQ(d.wait_exit(), 0);
}

TEST(WatchE2E, ChatGoesBothWays) {
    Node node;
    auto door = node.start();
    e2e::Tmux w(watch(node.sock));
    ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();

    w.send_keys({"F10"});
    ASSERT_TRUE(w.wait_for_text("Chat mode entered..........")) << w.screen_text();
    ASSERT_TRUE(node.caller.read_until("Chat mode entered..........")) << node.caller.received();
    w.send_text("hi");
    ASSERT_TRUE(node.caller.read_until(ESC + "[0;1;37;40mh" + ESC + "[0;1;37;40mi")) << node.caller.received();
    node.caller.write("yo");
    ASSERT_TRUE(w.wait_for_text("hiyo")) << w.screen_text();
    const e2e::Rows rows = w.screen();
    for (int r = 1; r <= 23; ++r) {
        const size_t found = rows.row(r).find("hiyo");
        if (found == std::string::npos) continue;
        const int col = static_cast<int>(found) + 1;
        const e2e::Cells cells = w.cells();
        EXPECT_EQ(cells.cell(col, r).pc_attr(), 0x0F) << "the sysop in white";
        EXPECT_EQ(cells.cell(col + 2, r).pc_attr(), 0x0B) << "the caller in light cyan";
        EXPECT_EQ(cells.cell(col + 3, r).pc_attr(), 0x0B) << "the caller in light cyan";
    }
    w.send_keys({"Escape"});
    ASSERT_TRUE(w.wait_for_text("Chat mode ended..........")) << w.screen_text();
    ASSERT_TRUE(node.caller.read_until("Chat mode ended..........")) << node.caller.received();
    ASSERT_TRUE(node.caller.read_until("Command Me: ", 8000)) << node.caller.received();
    node.caller.write("q");
    EXPECT_EQ(door->wait_exit(), 0);
}

TEST(WatchE2E, AltDRunsComspecInTheWatchersTerminalAndBothScreensComeBack) {
    Node node;
    std::string script = node.dir.file("shell.sh");
    e2e::write_file(script,
                    "#!/bin/sh\necho \"SHELL-LINE on $(tty)\"\nread answer\necho \"GOT-$answer\"\nread done\n");
    chmod(script.c_str(), 0755);
    auto door = node.start(script);
    e2e::Tmux w(watch(node.sock));
    ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();

    w.send_keys({"M-d"});
    ASSERT_TRUE(w.wait_for_text("SHELL-LINE on /dev/pts/")) << w.screen_text();
    EXPECT_NE(w.screen_text().find("Type EXIT to return to the door....."), std::string::npos) << w.screen_text();
    ASSERT_TRUE(node.caller.read_until("Your sysop has dropped to DOS.....")) << node.caller.received();
    // The program's terminal echoes and edits lines as a terminal does.
    w.send_text("yes");
    w.send_keys({"Enter"});
    // The program stays until its answer has been seen: the door's screen comes
    // back over it as soon as it ends.
    ASSERT_TRUE(w.wait_for_text("GOT-yes")) << w.screen_text();
    w.send_keys({"Enter"});

    // Back: the door's screen on the watcher, and on the caller's side.
    ASSERT_TRUE(w.wait_text_at(1, 31, "Qel Peerscope 1.0")) << w.screen_text();
    ASSERT_TRUE(w.wait_text_at(25, 66, "Time Left : 60")) << w.screen_text();
    node.caller.write("Q");
    ASSERT_TRUE(node.caller.read_until("Quit")) << node.caller.received();
    std::string got = node.caller.received();
    size_t notice = got.find("Your sysop has dropped to DOS.....");
    size_t clear = got.find(ESC + "[2J", notice);
    ASSERT_NE(clear, std::string::npos) << got;
    EXPECT_NE(got.find("Qel Peerscope 1.0", clear), std::string::npos);
    EXPECT_EQ(door->wait_exit(), 0);
}

// A watcher that goes while the program of Alt-D runs hangs the program up; one
// that ignores the hang-up is ended all the same. Either way the caller is
// served on.
TEST(WatchE2E, AWatcherGoneDuringAltDEndsTheProgram) {
    struct Case {
        const char* name;
        const char* script;
        bool kill_watcher;
    } cases[] = {{"plain program, detach", "#!/bin/sh\necho SHELL-UP\nwhile :; do read x || exit 0; done\n", false},
                 {"program ignoring SIGHUP, watcher killed", "#!/bin/sh\ntrap '' HUP\necho SHELL-UP\nwhile :; do sleep 1; done\n",
                  true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        std::string script = node.dir.file("shell.sh");
        e2e::write_file(script, c.script);
        chmod(script.c_str(), 0755);
        auto door = node.start(script);
        e2e::Tmux w(watch(node.sock));
        ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();
        w.send_keys({"M-d"});
        ASSERT_TRUE(w.wait_for_text("SHELL-UP")) << w.screen_text();
        ASSERT_TRUE(node.caller.read_until("Your sysop has dropped to DOS.....")) << node.caller.received();
        node.caller.clear();
        if (c.kill_watcher) {
            ::kill(w.pid(), SIGKILL);
        } else {
            w.send_keys({"C-]"});
        }
        EXPECT_GE(w.wait_exit(), 0);
        ASSERT_TRUE(node.caller.read_until("Command Me: ", 10000)) << node.caller.received();
        node.caller.write("q");
        EXPECT_EQ(door->wait_exit(), 0);
    }
}

TEST(WatchE2E, DetachAttachAgainAndASecondWatcherIsRefused) {
    Node node;
    auto door = node.start();
    {
        e2e::Tmux w(watch_and_report(watch(node.sock)));
        ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();
        w.send_keys({"C-]"});
        EXPECT_EQ(watcher_exit(w), 0) << w.screen_text();
        EXPECT_TRUE(w.wait_for_text("detached; the door goes on")) << w.screen_text();
    }
    // Meanwhile the caller moves on, with nobody watching.
    node.caller.write("a");
    ASSERT_TRUE(node.caller.read_until("Press a key to continue...")) << node.caller.received();

    e2e::Tmux w(watch(node.sock));
    ASSERT_TRUE(w.wait_for_text("Press a key to continue...")) << w.screen_text();

    e2e::Tmux second(watch_and_report(watch(node.sock)), {}, "", 160, 25);
    EXPECT_EQ(watcher_exit(second), 1) << second.screen_text();
    EXPECT_TRUE(second.wait_for_text("peerscope-watch: " + node.sock + ": the node is being watched"))
        << second.screen_text();
    // The first watcher is still served.
    node.caller.write("z");
    ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();
    EXPECT_FALSE(w.dead());
    node.caller.write("q");
    EXPECT_EQ(door->wait_exit(), 0);
}

TEST(WatchE2E, AWatcherOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the watcher as nobody";
    Node node;
    auto door = node.start();
    // A copy of the watcher that nobody may run, in a directory nobody may pass.
    std::string bin = node.dir.file("peerscope-watch");
    e2e::write_file(bin, e2e::read_file(e2e::watch_bin()));
    chmod(bin.c_str(), 0755);
    chmod(node.dir.path.c_str(), 0711);
    std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", bin,
                                          node.sock};
    {
        // The socket's mode keeps the other user out before the door is asked.
        e2e::Tmux w(watch_and_report(as_nobody), {}, "", 160, 25);
        EXPECT_EQ(watcher_exit(w), 1) << w.screen_text();
        EXPECT_TRUE(w.wait_for_text("cannot attach to " + node.sock + ": Permission denied"))
            << w.screen_text();
    }
    {
        // With the mode opened up, the door's own check of the peer refuses it.
        chmod(node.sock.c_str(), 0666);
        e2e::Tmux w(watch_and_report(as_nobody), {}, "", 160, 25);
        EXPECT_EQ(watcher_exit(w), 1) << w.screen_text();
        std::string uid = std::to_string(65534);
        EXPECT_TRUE(w.wait_for_text("user " + uid + " may not watch this door (only user 0 or root may)"))
            << w.screen_text();
        EXPECT_NE(e2e::read_file(node.dir.file("door.log")).find("watcher refused: user " + uid), std::string::npos)
            << e2e::read_file(node.dir.file("door.log"));
    }
    // The door went on for its caller.
    node.caller.write("q");
    ASSERT_TRUE(node.caller.read_until("See Ya!")) << node.caller.received();
    EXPECT_EQ(door->wait_exit(), 0);
}

// A watcher that stops reading (SIGSTOP), is killed in the middle of a frame,
// sends garbage or nothing at all: the caller's screens keep coming, one after
// another, and the node can be watched again.
TEST(WatchE2E, AStoppedKilledOrBabblingWatcherNeverHoldsTheCaller) {
    Node node;
    auto door = node.start();
    e2e::Tmux w(watch(node.sock));
    ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();
    ::kill(w.pid(), SIGSTOP);
    // Each round is two screens (About, the menu) drawn at 19200 bit/s: dozens
    // of frames, and fifteen rounds far more than the socket holds.
    for (int round = 0; round < 15; ++round) {
        node.caller.clear();
        node.caller.write("a");
        ASSERT_TRUE(node.caller.read_until("Press a key to continue...")) << "round " << round;
        node.caller.write("z");
        ASSERT_TRUE(node.caller.read_until("Command Me: ")) << "round " << round;
    }
    ::kill(w.pid(), SIGKILL);
    EXPECT_GE(w.wait_exit(), 0);

    // Garbage on a connection of its own: the door drops it and goes on.
    for (int attempt = 0; attempt < 100 && e2e::read_file(node.dir.file("door.log")).find("watcher detached") ==
                                               std::string::npos;
         ++attempt)
        e2e::pause_ms(20);
    int fd = connect_to(node.sock);
    ASSERT_GE(fd, 0);
    const char junk[] = "GET / HTTP/1.0\r\n\r\n\xff\xfe\x00\x01";
    ASSERT_GT(::write(fd, junk, sizeof junk), 0);
    node.caller.clear();
    node.caller.write("a");
    ASSERT_TRUE(node.caller.read_until("Press a key to continue...")) << node.caller.received();
    ::close(fd);

    // A connection that says nothing holds the node only for a while.
    int silent = connect_to(node.sock);
    ASSERT_GE(silent, 0);
    for (int attempt = 0; attempt < 500 && e2e::read_file(node.dir.file("door.log")).find("it said nothing") ==
                                               std::string::npos;
         ++attempt)
        e2e::pause_ms(20);
    EXPECT_NE(e2e::read_file(node.dir.file("door.log")).find("it said nothing"), std::string::npos);
    ::close(silent);

    // A watcher attaches again and sees the screen as it is now.
    e2e::Tmux again(watch(node.sock));
    ASSERT_TRUE(again.wait_for_text("Press a key to continue...")) << again.screen_text();
    node.caller.write("z");
    ASSERT_TRUE(node.caller.read_until("Command Me: ")) << node.caller.received();
    node.caller.write("q");
    EXPECT_EQ(door->wait_exit(), 0);
    EXPECT_NE(e2e::read_file(node.dir.file("door.log")).find("does not speak the watcher protocol"),
              std::string::npos)
        << e2e::read_file(node.dir.file("door.log"));
}

// What stands at the socket's path at start-up, and every way the door ends:
// the socket is gone afterwards.
TEST(WatchE2E, TheSocketPathIsCheckedAndTheSocketRemovedAtEveryEnd) {
    {
        Node node;
        e2e::write_file(node.sock, "not a socket\n");
        auto r = e2e::run({e2e::peerscope_bin(), node.dir.file("door.cfg")}, node.env("socket:" + node.sock));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "peerscope: PEERSCOPE_DISPLAY: 'socket:" + node.sock + "' exists and is not a socket\n");
        EXPECT_EQ(e2e::read_file(node.sock), "not a socket\n");
    }
    {
        Node node;
        auto door = node.start();
        Node other;
        auto r = e2e::run({e2e::peerscope_bin(), other.dir.file("door.cfg")}, other.env("socket:" + node.sock));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "peerscope: PEERSCOPE_DISPLAY: 'socket:" + node.sock + "' is in use by a running door\n");
        EXPECT_TRUE(exists(node.sock));
        node.caller.write("q");
        EXPECT_EQ(door->wait_exit(), 0);
    }
    struct End {
        const char* how;
        int signal;  // 0: the caller hangs up
        int status;  // -1: a failure (a sanitizer build reports a SIGSEGV its own way)
    } ends[] = {{"SIGTERM", SIGTERM, 0}, {"SIGHUP", SIGHUP, 0}, {"hang-up", 0, 0},
                {"SIGSEGV", SIGSEGV, -1}, {"SIGQUIT", SIGQUIT, 128 + SIGQUIT}};
    for (const End& e : ends) {
        SCOPED_TRACE(e.how);
        Node node;
        leave_stale_socket(node.sock);  // a killed door's socket is taken over
        auto door = node.start();
        ASSERT_TRUE(exists(node.sock));
        if (e.signal) {
            door->signal(e.signal);
        } else {
            node.caller.hang_up();
        }
        int status = door->wait_exit();
        if (e.status < 0) {
            EXPECT_NE(status, 0);
            EXPECT_NE(status, -1) << "still running";
        } else {
            EXPECT_EQ(status, e.status);
        }
        EXPECT_FALSE(exists(node.sock));
    }
}

// A small watcher terminal shows what fits and says so, as a directly run door
// does; Ctrl-\ at the watcher is the local Ctrl-Break.
TEST(WatchE2E, ASmallTerminalGetsTheNoteAndCtrlBackslashBreaks) {
    Node node;
    auto door = node.start();
    e2e::Tmux w(watch(node.sock), {}, "", 60, 20);
    ASSERT_TRUE(w.wait_text_at(20, 1, "Peerscope needs 80x25; showing 60x20")) << w.screen_text();
    ASSERT_TRUE(w.wait_text_at(10, 31, "Command Me: ")) << w.screen_text();
    w.resize(80, 25);
    ASSERT_TRUE(w.wait_text_at(25, 66, "Time Left : 60")) << w.screen_text();
    w.send_keys({"C-\\"});
    EXPECT_EQ(door->wait_exit(), 255);
    // The door's own messages are copied to standard error, watched or not.
    EXPECT_NE(e2e::read_file(node.dir.file("door.out")).find("^C"), std::string::npos);
    EXPECT_EQ(w.wait_exit(), 0);
    EXPECT_FALSE(exists(node.sock));
}

namespace {

// A figure of /proc/PID/status, in KB (VmRSS, VmHWM); -1 when not there.
long status_kb(int pid, const char* field) {
    const std::string text = e2e::read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = text.find(std::string(field) + ":");
    if (at == std::string::npos) return -1;
    return std::atol(text.c_str() + at + std::strlen(field) + 1);
}

}  // namespace

// A watcher that said HELLO and then reads nothing, and a caller who sends
// bells without pause at the search prompt: the door's memory stays where it
// was, as it does for a caller who draws screens, since bells the watcher has
// not taken ring once. The clock runs twenty times as fast, so 200,000
// bells at 19200 bit/s take about five seconds, and the idle limit (three
// minutes without a key) would need a pause of nine seconds in the middle,
// more than a loaded machine makes; kept one by one they would cost
// some 5 bytes each, a megabyte.
TEST(WatchE2E, BellsToAWatcherThatReadsNothingCostNoMemory) {
    Node node;
    auto door = node.start("", {{"PEERSCOPE_CLOCK_RATE", "20"}});
    int fd = connect_to(node.sock);
    ASSERT_GE(fd, 0);
    const char hello[] = {'H', 5, 0, 'P', 'S', 'W', 'P', 1};
    ASSERT_EQ(::write(fd, hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
    for (int i = 0; i < 250 && e2e::read_file(node.dir.file("door.log")).find("watcher attached") == std::string::npos;
         ++i)
        e2e::pause_ms(20);
    ASSERT_NE(e2e::read_file(node.dir.file("door.log")).find("watcher attached"), std::string::npos);
    node.caller.write("s");
    ASSERT_TRUE(node.caller.read_until("Enter partial name to search for: ")) << node.caller.received();
    auto bells = [&](int n) {
        const std::string chunk(1000, '\x07');
        // The caller reads the echo as a terminal does while it types, and
        // keeps within a few thousand bells of it: a caller far ahead would
        // find the door waiting to send it the echo it does not read.
        long sent = 0;
        long echoed = 0;
        for (int i = 0; i < n / 1000; ++i) {
            ASSERT_TRUE(node.caller.write(chunk));
            sent += 1000;
            for (int waited = 0; sent - echoed > 4000; ++waited) {
                ASSERT_LT(waited, 30000) << "the door echoed " << echoed << " of " << sent << " bells";
                const std::string got = node.caller.read_available();
                echoed += std::count(got.begin(), got.end(), '\x07');
                if (got.empty()) e2e::pause_ms(1);
            }
        }
        // A key after the bells: its echo says every bell before it was taken.
        node.caller.clear();
        ASSERT_TRUE(node.caller.write("x"));
        ASSERT_TRUE(node.caller.read_until("x", 30000)) << e2e::visible(node.caller.received());
        ASSERT_TRUE(node.caller.write("\b"));
    };
    // The first ones fill the socket's buffer and let the heap settle.
    bells(20000);
    const long rss_before = status_kb(door->pid, "VmRSS");
    const long hwm_before = status_kb(door->pid, "VmHWM");
    bells(200000);
    const long rss_after = status_kb(door->pid, "VmRSS");
    const long hwm_after = status_kb(door->pid, "VmHWM");
    std::printf("the door, 200,000 bells to a watcher that reads nothing: VmRSS %ld -> %ld KB, VmHWM %ld -> %ld KB\n",
                rss_before, rss_after, hwm_before, hwm_after);
    ASSERT_GT(hwm_before, 0);
    EXPECT_LT(hwm_after - hwm_before, 256) << "VmRSS " << rss_before << " -> " << rss_after << " KB";
    ::close(fd);
    node.caller.write("\r");
    ASSERT_TRUE(node.caller.read_until("That's All!  Press a key to continue...")) << node.caller.received();
    node.caller.write("z");
    ASSERT_TRUE(node.caller.read_until("Command Me: ")) << node.caller.received();
    node.caller.write("q");
    EXPECT_EQ(door->wait_exit(), 0);
}

namespace {

// Lines of the log that hold text, and the sum of the counts on the lines
// "watcher: N more connections WHAT in 10 s".
struct LogTally {
    int lines = 0;
    long counted = 0;
};
LogTally tally(const std::string& log, const std::string& text, const std::string& what) {
    LogTally t;
    size_t at = 0;
    while ((at = log.find(text, at)) != std::string::npos) {
        ++t.lines;
        at += text.size();
    }
    const std::string head = "]: watcher: ";
    for (at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at + head.size(), end - at - head.size());
        if (line.find(" " + what + " in 10 s") == std::string::npos) continue;
        t.counted += std::atol(line.c_str());
    }
    return t;
}

// Connect, send bytes, and read until the door closes; false if it never does.
bool knock(const std::string& sock, const std::string& bytes) {
    int fd = connect_to(sock);
    if (fd < 0) return false;
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return false;
    }
    struct timeval tv = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    }
    ::close(fd);
    return n == 0;
}

}  // namespace

// A flood of connections refused (the node is watched) and of connections
// that break the protocol: the log gets the first of each and then a count,
// not a line for each, and the caller's door goes on.
TEST(WatchE2E, AConnectionFloodIsLoggedAsAFirstLineAndACount) {
    Node node;
    auto door = node.start();
    int holder = connect_to(node.sock);
    ASSERT_GE(holder, 0);
    const char hello[] = {'H', 5, 0, 'P', 'S', 'W', 'P', 1};
    ASSERT_EQ(::write(holder, hello, sizeof hello), static_cast<ssize_t>(sizeof hello));
    for (int i = 0; i < 250 && e2e::read_file(node.dir.file("door.log")).find("watcher attached") == std::string::npos;
         ++i)
        e2e::pause_ms(20);
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(knock(node.sock, "")) << i;
    ::close(holder);
    for (int i = 0; i < 250 && e2e::read_file(node.dir.file("door.log")).find("watcher detached") == std::string::npos;
         ++i)
        e2e::pause_ms(20);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(knock(node.sock, "GET / HTTP/1.0\r\n\r\n")) << i;
    node.caller.write("a");
    ASSERT_TRUE(node.caller.read_until("Press a key to continue...")) << node.caller.received();
    node.caller.write("z");
    ASSERT_TRUE(node.caller.read_until("Command Me: ")) << node.caller.received();
    node.caller.write("q");
    EXPECT_EQ(door->wait_exit(), 0);

    const std::string log = e2e::read_file(node.dir.file("door.log"));
    const LogTally refused = tally(log, "came while the node is watched", "refused");
    EXPECT_GE(refused.lines, 1) << log;
    EXPECT_LE(refused.lines, 3) << log;  // one per 10 s, and the flood takes far less
    EXPECT_EQ(refused.lines + refused.counted, 500) << log;
    const LogTally broke = tally(log, "does not speak the watcher protocol", "dropped for breaking the protocol");
    EXPECT_GE(broke.lines, 1) << log;
    EXPECT_LE(broke.lines, 3) << log;
    EXPECT_EQ(broke.lines + broke.counted, 300) << log;
    EXPECT_LT(log.size(), 4096u) << log;
}

namespace {

// Writes all of bytes to a connection; false when it is gone.
bool send_all(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A watcher of the door's own user attaching and detaching in a loop: the log
// gets the first attach and detach and then counts, as for refusals, and the
// door goes on for its caller.
TEST(WatchE2E, AWatcherAttachingAndDetachingInALoopIsLoggedAsAFirstLineAndACount) {
    Node node;
    auto door = node.start();
    const char hello[] = {'H', 5, 0, 'P', 'S', 'W', 'P', 1};
    int attached = 0;
    for (int i = 0; i < 300; ++i) {
        int fd = connect_to(node.sock);
        ASSERT_GE(fd, 0) << i;
        // A door that refuses this watcher may have closed the connection
        // already: the write then fails (no SIGPIPE), and its REFUSED is
        // still there to read.
        (void)::send(fd, hello, sizeof hello, MSG_NOSIGNAL);
        // The door's first message: its HELLO when it serves this watcher, a
        // REFUSED while it still serves the one before.
        struct timeval tv = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char first = 0;
        ASSERT_EQ(::read(fd, &first, 1), 1) << i;
        attached += first == 'H';
        ::close(fd);
    }
    EXPECT_GT(attached, 100);
    node.caller.write("a");
    ASSERT_TRUE(node.caller.read_until("Press a key to continue...")) << node.caller.received();
    node.caller.write("zq");
    EXPECT_EQ(door->wait_exit(), 0);

    const std::string log = e2e::read_file(node.dir.file("door.log"));
    const LogTally in = tally(log, "watcher attached (user", "attached");
    EXPECT_GE(in.lines, 1) << log;
    EXPECT_LE(in.lines, 3) << log;
    EXPECT_EQ(in.lines + in.counted, attached) << log;
    const LogTally out = tally(log, "watcher detached (user", "detached");
    EXPECT_GE(out.lines, 1) << log;
    EXPECT_LE(out.lines, 3) << log;
    EXPECT_EQ(out.lines + out.counted, attached) << log;
    EXPECT_NE(log.find(" more watchers attached in 10 s"), std::string::npos) << log;
    EXPECT_LT(log.size(), 4096u) << log;
}

// A watcher that sends a million keys and leaves: the keys it typed that the
// door has not acted on go with it, so the caller's Q ends the door at once
// rather than after a long run of About screens.
TEST(WatchE2E, KeysOfAWatcherThatLeftDoNotHoldUpTheCaller) {
    Node node;
    auto door = node.start();
    int fd = connect_to(node.sock);
    ASSERT_GE(fd, 0);
    std::string flood = {'H', 5, 0, 'P', 'S', 'W', 'P', 1};
    const char key[] = {'K', 3, 0, 'a', 0x1E, 0};  // the A key, again and again
    std::string block;
    for (int i = 0; i < 10000; ++i) block.append(key, sizeof key);
    ASSERT_EQ(::write(fd, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(send_all(fd, block)) << i;
    ::close(fd);
    // Q at the menu ends the door; at the About screen a first key takes the
    // caller back to the menu.
    node.caller.clear();
    node.caller.write("q");
    if (!node.caller.read_until("See Ya!", 3000)) {
        node.caller.write("q");
        EXPECT_TRUE(node.caller.read_until("See Ya!", 5000)) << e2e::visible(node.caller.received());
    }
    EXPECT_EQ(door->wait_exit(), 0);
}

namespace {

// A stand-in for a door: a process of the given user listens at path, takes
// one connection, reads what comes for a while, then sends a REFUSED whose
// text is escape sequences and closes. What it read goes to report.
pid_t fake_server(const std::string& path, uid_t uid, int ready, int report) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (uid != 0) {
        const gid_t gid = static_cast<gid_t>(uid);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            _exit(2);
    }
    int ls = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::chmod(path.c_str(), 0666) != 0 ||
        ::listen(ls, 1) != 0)
        _exit(3);
    if (::write(ready, "r", 1) != 1) _exit(4);
    struct pollfd p = {ls, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) _exit(5);
    int c = ::accept(ls, nullptr, nullptr);
    std::string got;
    // What the watcher sends at once: its HELLO and size, or nothing.
    for (int waited = 0; waited < 2000 && got.size() < 8;) {
        struct pollfd q = {c, POLLIN, 0};
        if (::poll(&q, 1, 100) == 1) {
            char buf[256];
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        } else {
            waited += 100;
        }
    }
    if (::write(report, got.data(), got.size()) < 0) _exit(6);
    const std::string text = "\x1b[2J\x1b]2;owned\x07you may not\r\n";
    std::string msg = {'R', static_cast<char>(text.size()), 0};
    msg += text;
    (void)!::send(c, msg.data(), msg.size(), MSG_NOSIGNAL);
    e2e::pause_ms(200);
    _exit(0);
}

}  // namespace

// The watcher checks who serves the socket before it sends or shows a thing:
// a stand-in door of its own user or of root gets its HELLO, one of another
// user nothing; and the text the server sends is shown with every byte that
// is not printable as "?", so no escape sequence reaches the terminal.
TEST(WatchE2E, TheWatcherAttachesOnlyToItsOwnUsersOrRootsSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the servers and the watcher as other users";
    const uid_t nobody = 65534;
    e2e::TempDir dir;
    std::string bin = dir.file("peerscope-watch");
    e2e::write_file(bin, e2e::read_file(e2e::watch_bin()));
    chmod(bin.c_str(), 0755);
    chmod(dir.path.c_str(), 0711);
    dir.dir("srv");
    chmod(dir.file("srv").c_str(), 0777);
    struct Case {
        const char* who;
        uid_t server;
        bool attaches;  // the server gets the watcher's HELLO
    } cases[] = {
        {"the watcher's own user", nobody, true},
        {"root", 0, true},
        {"another user", 12345, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const std::string sock = dir.file("srv/node.sock");
        ::unlink(sock.c_str());
        int ready[2], report[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(report), 0);
        const pid_t server = fake_server(sock, c.server, ready[1], report[1]);
        ::close(ready[1]);
        ::close(report[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
        ::close(ready[0]);
        e2e::Tmux w(watch_and_report({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", bin, sock}),
                    {}, "", 160, 25);
        EXPECT_EQ(watcher_exit(w), 1) << w.screen_text();
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        ::close(report[0]);
        int status = 0;
        ::waitpid(server, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (c.attaches) {
            EXPECT_EQ(got.substr(0, 8), std::string("H\x05\x00PSWP\x01", 8));
            EXPECT_TRUE(w.wait_for_text("peerscope-watch: " + sock + ": ?[2J?]2;owned?you may not??"))
                << w.screen_text();
        } else {
            EXPECT_EQ(got, "");
            EXPECT_TRUE(w.wait_for_text("peerscope-watch: " + sock + ": served by user 12345, neither you (user " +
                                        std::to_string(nobody) + ") nor root: not attached"))
                << w.screen_text();
            EXPECT_EQ(w.screen_text().find("you may not"), std::string::npos) << w.screen_text();
        }
    }
}

// A socket's directory that other users may write lets them put a socket of
// their own at the path: the door refuses a sticky or world-writable one
// whoever owns it (/tmp, also for a door running as root, which owns /tmp),
// and one its group may write unless it is the door's own user's.
TEST(WatchE2E, ASocketInADirectoryOthersMayWriteIsRefused) {
    {
        SCOPED_TRACE("/tmp");
        Node node;
        const std::string sock = "/tmp/peerscope-watch-test-" + std::to_string(::getpid()) + ".sock";
        auto r = e2e::run({e2e::peerscope_bin(), node.dir.file("door.cfg")}, node.env("socket:" + sock));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "peerscope: PEERSCOPE_DISPLAY: 'socket:" + sock +
                             "' is in a sticky directory (mode 1777): use one only the door's own user may write\n");
        EXPECT_FALSE(exists(sock));
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* refused;  // why, or nullptr: served
    } cases[] = {
        {01777, 65534, "sticky"}, {0777, 65534, "world-writable"}, {0775, 65534, "group"},
        {0757, 65534, "world-writable"}, {01777, 0, "sticky"}, {0777, 0, "world-writable"},
        {01755, 0, "sticky"}, {0755, 65534, nullptr}, {0775, 0, nullptr}, {0700, 0, nullptr},
    };
    for (const Case& c : cases) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        SCOPED_TRACE(std::string(mode) + " owner " + std::to_string(c.owner));
        Node node;
        node.dir.dir("shared");
        const std::string shared = node.dir.file("shared");
        ASSERT_EQ(::chown(shared.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        node.sock = shared + "/node1.sock";
        if (c.refused) {
            auto r = e2e::run({e2e::peerscope_bin(), node.dir.file("door.cfg")}, node.env("socket:" + node.sock));
            EXPECT_EQ(r.status, 1);
            const std::string why =
                std::string(c.refused) == "group"
                    ? std::string("is in a directory other users may write (mode ") + mode + ", owner user " +
                          std::to_string(c.owner) + "): use one of the door's own user"
                    : std::string("is in a ") + c.refused + " directory (mode " + mode +
                          "): use one only the door's own user may write";
            EXPECT_EQ(r.err, "peerscope: PEERSCOPE_DISPLAY: 'socket:" + node.sock + "' " + why + "\n");
            EXPECT_FALSE(exists(node.sock));
        } else {
            auto door = node.start();
            EXPECT_TRUE(exists(node.sock));
            node.caller.write("q");
            EXPECT_EQ(door->wait_exit(), 0);
        }
    }
}
