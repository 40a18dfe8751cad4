// The sysop's shell (Alt-D) and chat (F10) in the real program: the sysop's
// screen in tmux, the caller on a pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"

namespace {

const std::string ESC = "\x1b";

// A node with a DOOR.SYS for a caller on COM1 at 19200 with ANSI, and the door's files.
struct Node {
    Node() {
        e2e::write_ada_node(dir);
    }
    std::map<std::string, std::string> env(const std::string& comspec = "") const {
        std::map<std::string, std::string> e = e2e::door_env(caller_path, "");
        if (!comspec.empty()) e["COMSPEC"] = comspec;
        return e;
    }
    e2e::TempDir dir;
    std::string caller_path;
};

// The door's child once it is its own process group, holds the terminal's
// foreground and sleeps (reading the terminal); 0 when that does not come.
int foreground_child(int door, int timeout_ms = 5000) {
    const std::string d = std::to_string(door);
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        int child = std::atoi(e2e::read_file("/proc/" + d + "/task/" + d + "/children").c_str());
        std::string stat = child > 0 ? e2e::read_file("/proc/" + std::to_string(child) + "/stat") : "";
        size_t paren = stat.rfind(')');
        if (paren != std::string::npos) {
            // After the name: state, parent, process group, session, terminal, its foreground group.
            std::istringstream fields(stat.substr(paren + 1));
            char state = 0;
            int parent = 0, group = 0, session = 0, tty = 0, foreground = 0;
            if (fields >> state >> parent >> group >> session >> tty >> foreground && state == 'S' &&
                group == child && foreground == child)
                return child;
        }
        e2e::pause_ms(10);
    }
    return 0;
}

// Start the door for the node's caller and wait for the menu on both sides.
void start_at_menu(e2e::Tmux& t, e2e::PtyCaller& caller) {
    ASSERT_TRUE(t.wait_for_text("Command Me:")) << t.screen_text();
    ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
    caller.clear();
}

}  // namespace

TEST(SysopShellE2E, AltDRunsComspecAndBothScreensComeBack) {
    Node node;
    e2e::PtyCaller caller;
    node.caller_path = caller.slave_path();
    std::string script = node.dir.file("shell.sh");
    // The script shows what it was handed: the caller's line must not be among it.
    e2e::write_file(script,
                    "#!/bin/sh\necho 'SHELL-LINE from the sysop shell'\n"
                    "for f in /proc/$$/fd/*; do readlink \"$f\"; done\nread answer\n");
    chmod(script.c_str(), 0755);
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, node.env(script), node.dir.path);
    start_at_menu(t, caller);

    t.send_keys({"M-d"});
    ASSERT_TRUE(t.wait_for_text("SHELL-LINE from the sysop shell")) << t.screen_text();
    EXPECT_NE(t.screen_text().find("Type EXIT to return to the door....."), std::string::npos) << t.screen_text();
    for (const std::string& row : t.screen()) EXPECT_NE(row, caller.slave_path()) << t.screen_text();
    ASSERT_TRUE(caller.read_until("Your sysop has dropped to DOS.....")) << caller.received();
    // What the caller types meanwhile waits for the door.
    caller.write("Q");
    t.send_text("exit");
    t.send_keys({"Enter"});

    ASSERT_TRUE(t.wait_for_text("Qel Peerscope 1.0")) << t.screen_text();
    ASSERT_TRUE(caller.read_until("Quit")) << caller.received();
    std::string got = caller.received();
    size_t notice = got.find("Your sysop has dropped to DOS.....");
    size_t clear = got.find(ESC + "[2J", notice);
    ASSERT_NE(clear, std::string::npos) << got;
    EXPECT_NE(got.find("Qel Peerscope 1.0", clear), std::string::npos);
    EXPECT_NE(got.find(ESC + "[10;43H", clear), std::string::npos) << "the cursor goes back to where it was";
    EXPECT_EQ(t.wait_exit(), 0);
}

// Ctrl-C and Ctrl-\ typed while the Alt-D program runs are the program's: they
// end a script or a plain program, and the door comes back to the menu with
// its caller, then quits with exit code 0. An interactive shell shrugs them off.
TEST(SysopShellE2E, BreakKeysInTheProgramAreItsOwn) {
    Node node;
    e2e::PtyCaller caller;
    node.caller_path = caller.slave_path();
    std::string script = node.dir.file("shell.sh");
    e2e::write_file(script, "#!/bin/sh\necho 'SCRIPT-READY'\nread answer\necho 'SCRIPT-GOT-A-LINE'\n");
    chmod(script.c_str(), 0755);
    std::string program = node.dir.file("program");
    ASSERT_EQ(::symlink("/bin/cat", program.c_str()), 0);
    struct Case {
        std::string comspec;
        const char* ready;  // what shows once the program runs
        const char* key;
    } cases[] = {
        {script, "SCRIPT-READY", "C-c"},
        {script, "SCRIPT-READY", "C-\\"},
        {program, "Type EXIT to return to the door.....", "C-c"},
        {program, "Type EXIT to return to the door.....", "C-\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comspec + " " + c.key);
        e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, node.env(c.comspec), node.dir.path);
        start_at_menu(t, caller);
        for (int round = 0; round < 2; ++round) {
            t.send_keys({"M-d"});
            ASSERT_TRUE(t.wait_for_text(c.ready)) << t.screen_text();
            ASSERT_TRUE(caller.read_until("Your sysop has dropped to DOS.....")) << caller.received();
            // The program holds the terminal and reads it before the key comes.
            ASSERT_GT(foreground_child(t.pid()), 0) << t.screen_text();
            // A SIGINT sent to the door meanwhile is a break of the program's time too.
            if (round == 1) ::kill(t.pid(), SIGINT);
            t.send_keys({c.key});
            ASSERT_TRUE(t.wait_text_at(10, 31, "Command Me:")) << t.screen_text();
            ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
            EXPECT_FALSE(t.dead());
            EXPECT_EQ(t.screen_text().find("SCRIPT-GOT-A-LINE"), std::string::npos);
            caller.clear();
        }
        ASSERT_TRUE(caller.write("q"));
        EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
        ASSERT_TRUE(caller.read_until("See Ya!")) << caller.received();
        caller.clear();
    }

    // An interactive shell: Ctrl-C at its prompt leaves it running; exit returns.
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, node.env("/bin/bash"), node.dir.path);
    start_at_menu(t, caller);
    t.send_keys({"M-d"});
    ASSERT_TRUE(caller.read_until("Your sysop has dropped to DOS.....")) << caller.received();
    ASSERT_GT(foreground_child(t.pid()), 0) << t.screen_text();
    // The shell reads commands (its start-up is over) before the keys come.
    t.send_text("echo SHELL-$((1 + 1))");
    t.send_keys({"Enter"});
    ASSERT_TRUE(t.wait_for_text("SHELL-2")) << t.screen_text();
    t.send_keys({"C-c"});
    t.send_keys({"C-\\"});
    t.send_text("echo SHELL-$((40 + 2))");
    t.send_keys({"Enter"});
    ASSERT_TRUE(t.wait_for_text("SHELL-42")) << t.screen_text();
    t.send_text("exit");
    t.send_keys({"Enter"});
    ASSERT_TRUE(t.wait_text_at(10, 31, "Command Me:")) << t.screen_text();
    ASSERT_TRUE(caller.write("q"));
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

TEST(ChatE2E, BothSidesTypeLongLinesWrapEscEndsTheChat) {
    Node node;
    e2e::PtyCaller caller;
    node.caller_path = caller.slave_path();
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, node.env(), node.dir.path);
    start_at_menu(t, caller);

    t.send_keys({"F10"});
    ASSERT_TRUE(t.wait_for_text("Chat mode entered..........")) << t.screen_text();
    ASSERT_TRUE(caller.read_until("Chat mode entered..........")) << caller.received();

    t.send_text("hi");
    ASSERT_TRUE(caller.read_until(ESC + "[0;1;37;40mh" + ESC + "[0;1;37;40mi")) << caller.received();

    caller.write("yo");
    ASSERT_TRUE(t.wait_for_text("yo")) << t.screen_text();
    e2e::Rows rows = t.screen();
    int row = 0;
    for (int r = 1; r <= 23; ++r)
        if (rows.row(r).find("hiyo") != std::string::npos) row = r;
    ASSERT_GE(row, 1) << t.screen_text();
    const e2e::Cells cells = t.cells();
    const int col = static_cast<int>(rows.row(row).find("hiyo")) + 1;
    EXPECT_EQ(cells.cell(col, row).pc_attr(), 0x0F) << "the sysop in white";
    EXPECT_EQ(cells.cell(col + 2, row).pc_attr(), 0x0B) << "the caller in light cyan";

    // A long line from the caller: its last word moves to the next row.
    caller.clear();
    // "hiyo" took columns 1-4; fourteen "word " fill 5-74, a blank 75, and
    // "wrap" reaches column 79 before the next letter comes in column 80.
    std::string words;
    for (int i = 0; i < 14; ++i) words += "word ";
    caller.write(words + " wrapped");
    ASSERT_TRUE(t.wait_for_text("wrapped")) << t.screen_text();
    rows = t.screen();
    EXPECT_EQ(rows.row(row + 1).substr(0, 7), "wrapped") << t.screen_text();
    // Each caller's byte comes after its colour; the moved word goes out again whole.
    ASSERT_TRUE(caller.read_until("wrapp" + ESC + "[0;1;36;40me" + ESC + "[0;1;36;40md")) << caller.received();
    EXPECT_NE(caller.received().find("\b \b"), std::string::npos) << "the word is erased on the caller's side too";

    t.send_keys({"Escape"});
    ASSERT_TRUE(t.wait_for_text("Chat mode ended..........")) << t.screen_text();
    ASSERT_TRUE(caller.read_until("Chat mode ended..........")) << caller.received();
    ASSERT_TRUE(t.wait_for_text("Qel Peerscope 1.0", 8000)) << t.screen_text();
    EXPECT_EQ(t.row(10).find("Chat"), std::string::npos) << t.screen_text();
    caller.clear();
    ASSERT_TRUE(caller.read_until("Command Me: ", 8000)) << caller.received();
    caller.write("q");
    EXPECT_EQ(t.wait_exit(), 0);
}
