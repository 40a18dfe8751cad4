// Logons from drop files by the real program: the caller on a pseudo-terminal
// behind COM1, the sysop's screen in tmux.
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string BLOCK = "\xE2\x96\xA0";  // the glyph of byte 0xFE

// Host settings: COM1 as given, the other ports with nothing behind them.
std::map<std::string, std::string> env_with_com1(const std::string& com1) { return e2e::door_env(com1); }


// A DOOR.SYS with CR LF line ends for JOHN SMITH on the given port line and rate.
std::string door_sys(const std::string& port_line, const std::string& rate) {
    return e2e::door_sys({.port = port_line, .rate = rate});
}

// A door directory: door.cfg of the given BBS type and locked rate, drop files in node1.
struct DoorDir {
    explicit DoorDir(const std::string& type, const std::string& locked = "0") {
        e2e::write_file(dir.file("door.cfg"), type + "\r\nnode1\r\nfree\r\nfree\r\n" + locked + "\r\n");
    }
    e2e::TempDir dir;
};

TEST(DropFileLogon, GapCallerOnCom1ShowsOnTheStatusLines) {
    DoorDir d("GAP");
    e2e::write_file(d.dir.file("node1/DOOR.SYS"), door_sys("COM1:", "2400"));
    e2e::PtyCaller caller;
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env_with_com1(caller.slave_path()), d.dir.path);
    ASSERT_TRUE(t.wait_text_at(24, 1, " JOHN SMITH ")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 1, " Security Level: 30 ")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 52, "(2400)")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 66, "Time Left : 45")) << t.screen_text();
    EXPECT_TRUE(caller.read_until("Command Me:")) << caller.received();
    t.send_keys({"F9"});
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

TEST(DropFileLogon, PcbCallerOnCom1ShowsOnTheStatusLines) {
    DoorDir d("pcb");
    std::string pcb(128, ' ');
    pcb.replace(11, 1, "Y");
    pcb.replace(18, 5, "9600 ");
    pcb[23] = 2;  // USERS record 2, low byte first
    pcb[24] = 0;
    pcb.replace(84, 10, "MARY JONES");
    pcb[109] = 50;
    pcb[110] = 0;
    pcb[125] = '1';
    std::string users(800, ' ');
    users[400 + 107] = static_cast<char>(110);
    e2e::write_file(d.dir.file("node1/PCBOARD.SYS"), pcb);
    e2e::write_file(d.dir.file("node1/USERS"), users);
    e2e::PtyCaller caller;
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env_with_com1(caller.slave_path()), d.dir.path);
    ASSERT_TRUE(t.wait_text_at(24, 1, " MARY JONES ")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 1, " Security Level: 110 ")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 52, "(9600)")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 66, "Time Left : 50")) << t.screen_text();
    EXPECT_TRUE(caller.read_until("Command Me:")) << caller.received();
    t.send_keys({"F9"});
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

TEST(DropFileLogon, Com0DropFileRunsInLocalMode) {
    DoorDir d("GAP");
    e2e::write_file(d.dir.file("node1/door.sys"), door_sys("COM0:", "38400"));
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env_with_com1("none"), d.dir.path);
    ASSERT_TRUE(t.wait_text_at(25, 52, "(LOCAL)")) << t.screen_text();
    EXPECT_TRUE(t.text_at(24, 1, " JOHN SMITH ")) << t.screen_text();
    ASSERT_TRUE(t.wait_for_text("Command Me:")) << t.screen_text();
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

TEST(DropFileLogon, SampleBbsDropFileLogsOnLocally) {
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env_with_com1("none"),
                e2e::source_dir() + "/examples/sample-bbs");
    ASSERT_TRUE(t.wait_text_at(25, 52, "(LOCAL)")) << t.screen_text();
    EXPECT_TRUE(t.text_at(24, 1, " Jane Doe ")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 1, " Security Level: 30 ")) << t.screen_text();
    EXPECT_TRUE(t.text_at(25, 66, "Time Left : 60")) << t.screen_text();
    t.send_keys({"F9"});
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

TEST(DropFileLogon, MissingDropFileStaysReadableAfterTheEnd) {
    struct Case {
        const char* type;
        std::string message;
    } cases[] = {
        {"GAP", BLOCK + " ERROR: NODE1\\DOOR.SYS not found!"},
        {"PCB", BLOCK + " ERROR: NODE1\\PCBOARD.SYS not found!"},
        {"Maximus", BLOCK + " Error in configuration--invalid BBS type 'MAXIMUS'!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        DoorDir d(c.type);
        e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env_with_com1("none"), d.dir.path);
        ASSERT_EQ(t.wait_exit(), 0) << t.screen_text();
        EXPECT_EQ(t.row(1), c.message) << t.screen_text();
    }
}

// With too few file descriptors for the terminal, the sysop reads why on
// standard error at once, and the door's own message follows there.
TEST(DropFileLogon, TooFewDescriptorsForTheTerminalSaySo) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime needs descriptors of its own for its checks
    // (a pipe to probe memory): short of them it reports faults that are not there.
    GTEST_SKIP() << "not under the sanitizers, which need file descriptors themselves";
#endif
    for (int limit : {5, 6}) {
        SCOPED_TRACE(limit);
        DoorDir d("GAP");
        e2e::Tmux t(e2e::sh("exec 2>&1; ulimit -n " + std::to_string(limit) + " && exec " +
                            e2e::quote(e2e::peerscope_bin()) + " door.cfg"),
                    env_with_com1("none"), d.dir.path);
        ASSERT_EQ(t.wait_exit(), 0) << t.screen_text();
        std::string text = t.screen_text();
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        EXPECT_NE(text.find("peerscope: the terminal cannot be used: no file descriptor is left (Too many open files)"),
                  std::string::npos)
            << t.screen_text();
        EXPECT_NE(text.find("ERROR: NODE1\\DOOR.SYS not found!"), std::string::npos) << t.screen_text();
    }
}

TEST(DropFileLogon, LockedRateNoticeGoesToStandardErrorWithoutADisplay) {
    DoorDir d("GAP", "19200");
    e2e::write_file(d.dir.file("node1/DOOR.SYS"), door_sys("COM0:", "0"));
    auto env = env_with_com1("none");
    env["PEERSCOPE_DISPLAY"] = "none";
    // Local mode without a display: nobody can press a key, so F9 is not needed;
    // the run ends at the idle limit, which a fast clock brings at once.
    env["PEERSCOPE_CLOCK_RATE"] = "1000";
    e2e::RunResult r = e2e::run(e2e::sh("cd " + e2e::quote(d.dir.path) + " && exec " +
                                        e2e::quote(e2e::peerscope_bin()) + " door.cfg"),
                                env, "", 30000);
    EXPECT_EQ(r.status, 0);
    // The first thing the door writes, as its own line, with no bell before it.
    EXPECT_EQ(r.err.rfind(BLOCK + " Serial port locked at: 19200\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("\a"), std::string::npos) << r.err;
}

}  // namespace
