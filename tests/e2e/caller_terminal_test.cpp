// What the caller's own terminal makes of the door's bytes: the caller on a
// pseudo-terminal, the sysop's screen in tmux, and the caller's bytes drawn
// by a second tmux (an xterm-like terminal: its ESC [2J leaves the cursor
// where it was, and its BS only moves the cursor), converted from code page
// 437 to UTF-8 as a BBS does for such a caller.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::visible;

// A users-file record: the name, zero-filled to 31 bytes, and the last-on text.
std::string user_record(const std::string& name) {
    std::string rec(256, '\0');
    rec.replace(0, name.size(), name);
    rec.replace(109, 15, "12-21-26 19:42 ");
    return rec;
}

// The caller's bytes so far as an xterm-like terminal of 80x25 shows them.
e2e::Rows xterm_picture(const std::string& bytes) {
    e2e::TempDir d;
    e2e::write_file(d.file("caller.bytes"), bytes);
    e2e::Tmux t({"iconv", "-f", "CP437", "-t", "UTF-8", d.file("caller.bytes")});
    t.wait_exit();
    return t.screen();
}

// The sample BBS in a fresh directory, a DOOR.SYS naming COM1 with ANSI, the
// caller on a pseudo-terminal.
class CallerTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
        e2e::write_file(dir_.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
    }

    // The caller types keys, then waits for text among the bytes that come after.
    bool type_then_await(const std::string& keys, const std::string& text, int timeout_ms = 10000) {
        earlier_ += caller_.received();
        caller_.clear();
        return caller_.write(keys) && caller_.read_until(text, timeout_ms);
    }
    // Everything the caller received.
    std::string all() const { return earlier_ + caller_.received(); }

    // Start the door and wait for the menu's prompt.
    void start(const std::map<std::string, std::string>& more_env = {}, const std::string& minutes = "45") {
        e2e::write_file(dir_.file("node1/DOOR.SYS"), e2e::door_sys({.minutes = minutes}));
        std::map<std::string, std::string> env = e2e::door_env(caller_.slave_path());
        for (const auto& [k, v] : more_env) env[k] = v;
        tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, env,
                                            dir_.path);
        ASSERT_TRUE(caller_.read_until("Command Me: ")) << visible(caller_.received());
    }

    // The caller's picture of everything received so far, rows 1-23, against
    // the sysop's rows 1-23 (given a moment to catch up with the door).
    void expect_same_picture(const std::string& where) {
        SCOPED_TRACE(where);
        const std::vector<std::string> caller = xterm_picture(all()).rows(1, 23);
        std::vector<std::string> sysop;
        for (int tries = 0; tries < 50; ++tries) {
            sysop = tmux_->screen().rows(1, 23);
            if (sysop == caller) break;
            e2e::pause_ms(50);
        }
        std::string shown;
        for (const std::string& row : caller) shown += row + "\n";
        EXPECT_EQ(caller, sysop) << "the caller's terminal:\n"
                                 << shown << "the sysop's screen:\n"
                                 << tmux_->screen_text() << "\nthe caller's bytes: " << visible(all());
    }

    e2e::TempDir dir_;
    e2e::PtyCaller caller_;
    std::unique_ptr<e2e::Tmux> tmux_;
    std::string earlier_;  // what the caller received before caller_.clear()
};

// Every screen after a clear starts at the top left on an xterm-like
// terminal as on the sysop's: the clear is followed by a cursor home.
TEST_F(CallerTerminal, EveryScreenOnAnXtermLikeTerminalIsTheSysopsRowsOneToTwentyThree) {
    start();
    expect_same_picture("the menu");
    ASSERT_TRUE(type_then_await("a", "Press a key to continue")) << visible(all());
    expect_same_picture("About");
    ASSERT_TRUE(type_then_await("x", "Command Me: ")) << visible(all());
    expect_same_picture("the menu again");
    ASSERT_TRUE(type_then_await("s", "Enter partial name to search for: ")) << visible(all());
    ASSERT_TRUE(type_then_await("son\r", "More (y/N)?")) << visible(all());
    expect_same_picture("the first page of names");
    ASSERT_TRUE(type_then_await("y", "More (y/N)?")) << visible(all());
    expect_same_picture("the second page of names");
    ASSERT_TRUE(type_then_await("n", "That's All!  Press a key to continue...")) << visible(all());
    expect_same_picture("the end of the search");
    ASSERT_TRUE(type_then_await("x", "Command Me: ")) << visible(all());
    expect_same_picture("the menu after the search");
    ASSERT_TRUE(caller_.write("q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
}

// An erase reaches the caller as BS, blank, BS, so a terminal whose BS only
// moves the cursor shows what the sysop's screen shows; DEL, which many
// terminals send for Backspace, edits as BS does.
TEST_F(CallerTerminal, BackspaceErasesOnTheCallersTerminalAndDelEditsAsBackspaceDoes) {
    e2e::write_file(dir_.file("mwork/users.dat"),
                    user_record("Ann Smith") + user_record("Mary Jones") + user_record("Bob Jonesy"));
    start();
    ASSERT_TRUE(type_then_await("s", "Enter partial name to search for: ")) << visible(all());
    ASSERT_TRUE(type_then_await("sonx", "sonx")) << visible(all());
    ASSERT_TRUE(type_then_await("\b\b", "\b \b\b \b")) << visible(all());
    EXPECT_EQ(caller_.received(), "\b \b\b \b") << visible(caller_.received());
    ASSERT_TRUE(tmux_->wait_for_text("search for: so\n")) << tmux_->screen_text();
    expect_same_picture("after sonx and two Backspaces");
    // The line is what the sysop sees: so much is erased, and DEL edits too.
    ASSERT_TRUE(type_then_await("\x7f\x7f" "jonex\x7f", "jonex\b \b")) << visible(all());
    EXPECT_EQ(caller_.received(), "\b \b\b \bjonex\b \b") << visible(caller_.received());
    ASSERT_TRUE(type_then_await("s\r", "That's All!  Press a key to continue...")) << visible(all());
    EXPECT_NE(caller_.received().find("The following names contain the string '\x1b[0;1;33;40mjones"),
              std::string::npos)
        << visible(caller_.received());
    EXPECT_NE(caller_.received().find("Mary Jones"), std::string::npos) << visible(caller_.received());
    EXPECT_NE(caller_.received().find("Bob Jonesy"), std::string::npos) << visible(caller_.received());
    EXPECT_EQ(caller_.received().find("Ann Smith"), std::string::npos) << visible(caller_.received());
    expect_same_picture("the names found");
    ASSERT_TRUE(type_then_await("x", "Command Me: ")) << visible(all());
    ASSERT_TRUE(caller_.write("q"));
    EXPECT_EQ(tmux_->wait_exit(), 0) << tmux_->screen_text();
}

}  // namespace
