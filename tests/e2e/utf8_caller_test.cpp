// A caller whose terminal speaks UTF-8, on the real program's line: UTF-8
// letters typed at the search are the PC's letters (the sysop's screen shows
// the echo), the setting that turns that off, and the output sent as UTF-8
// that decodes to the very bytes a PC caller receives.
#include <gtest/gtest.h>

#include <iconv.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::visible;

// Text converted with iconv between two character sets; false when a byte
// has no place in them (the input is no valid text of its set).
bool convert(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string src = in;
    std::vector<char> dst(in.size() * 4 + 16);
    char* ip = src.data();
    size_t il = src.size();
    char* op = dst.data();
    size_t ol = dst.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.assign(dst.data(), static_cast<size_t>(op - dst.data()));
    return r != static_cast<size_t>(-1) && il == 0;
}

// The sample BBS with a DOOR.SYS for John Smith on COM1, the caller on a
// pseudo-terminal, the sysop's screen in tmux.
class Utf8Caller : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
        e2e::write_file(dir_.file("node1/DOOR.SYS"), e2e::door_sys());
    }

    // Start the door with the extra settings, and wait for the menu.
    void start(const std::map<std::string, std::string>& settings = {}) {
        std::map<std::string, std::string> env = e2e::door_env(caller_.slave_path());
        for (const auto& [k, v] : settings) env[k] = v;
        tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, env,
                                            dir_.path);
        ASSERT_TRUE(caller_.read_until("Command Me: ", 10000)) << visible(caller_.received());
    }

    // At the menu: Search, the text typed as it is given (one write), Enter.
    void search(const std::string& typed, const std::string& echo) {
        ASSERT_TRUE(caller_.write("s"));
        ASSERT_TRUE(caller_.read_until("search for: ")) << visible(caller_.received());
        ASSERT_TRUE(caller_.write(typed));
        ASSERT_TRUE(tmux_->wait_for_text("search for: " + echo)) << tmux_->screen_text();
        ASSERT_TRUE(caller_.write("\r"));
    }

    e2e::TempDir dir_;
    e2e::PtyCaller caller_;
    std::unique_ptr<e2e::Tmux> tmux_;
};

TEST_F(Utf8Caller, TypedUtf8LettersFindTheirNames) {
    start();
    if (HasFatalFailure()) return;
    // j, o with diaeresis as UTF-8, r: the bytes a UTF-8 terminal sends.
    search("\x6a\xc3\xb6\x72", "j\xC3\xB6r");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tmux_->wait_for_text("That's All!")) << tmux_->screen_text();
    EXPECT_TRUE(tmux_->wait_for_text("The following names contain the string 'j\xC3\xB6r'...")) << tmux_->screen_text();
    EXPECT_TRUE(tmux_->wait_for_text("   J\xC3\xB6rg Johnson")) << tmux_->screen_text();
    // The caller's echo and listing in the PC's bytes, as the door sends them.
    ASSERT_TRUE(caller_.read_until("That's All!")) << visible(caller_.received());
    EXPECT_NE(caller_.received().find("j\x94r"), std::string::npos) << visible(caller_.received());
    EXPECT_NE(caller_.received().find("J\x94rg Johnson"), std::string::npos) << visible(caller_.received());
    EXPECT_EQ(tmux_->screen_text().find("Sorry"), std::string::npos) << tmux_->screen_text();
    ASSERT_TRUE(caller_.write("xq"));
    EXPECT_EQ(tmux_->wait_exit(), 0);
}

// A capital accented letter typed as UTF-8 finds the small one in a name, as
// a-z do: JÖRG finds "Jörg Johnson".
TEST_F(Utf8Caller, ACapitalAccentedLetterFindsTheSmallOne) {
    start();
    if (HasFatalFailure()) return;
    // J, O with diaeresis as UTF-8, R, G.
    search("J\xC3\x96RG", "J\xC3\x96RG");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tmux_->wait_for_text("That's All!")) << tmux_->screen_text();
    EXPECT_TRUE(tmux_->wait_for_text("The following names contain the string 'J\xC3\x96RG'...")) << tmux_->screen_text();
    EXPECT_TRUE(tmux_->wait_for_text("   J\xC3\xB6rg Johnson")) << tmux_->screen_text();
    ASSERT_TRUE(caller_.read_until("That's All!")) << visible(caller_.received());
    EXPECT_NE(caller_.received().find("J\x99RG"), std::string::npos) << visible(caller_.received());
    EXPECT_NE(caller_.received().find("   J\x94rg Johnson"), std::string::npos) << visible(caller_.received());
    EXPECT_EQ(tmux_->screen_text().find("Sorry"), std::string::npos) << tmux_->screen_text();
    ASSERT_TRUE(caller_.write("xq"));
    EXPECT_EQ(tmux_->wait_exit(), 0);
}

TEST_F(Utf8Caller, ALetterSplitBetweenWritesIsOneLetterAndALoneLeadByteIsThePcs) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(caller_.write("s"));
    ASSERT_TRUE(caller_.read_until("search for: ")) << visible(caller_.received());
    // The two bytes of o with diaeresis some milliseconds apart, as a relay may pass them.
    ASSERT_TRUE(caller_.write("j\xC3"));
    e2e::pause_ms(20);
    ASSERT_TRUE(caller_.write("\xB6"));
    ASSERT_TRUE(tmux_->wait_for_text("search for: j\xC3\xB6")) << tmux_->screen_text();
    // A PC caller's line-drawing byte alone: the door gets it as it came.
    ASSERT_TRUE(caller_.write("\xC4"));
    ASSERT_TRUE(tmux_->wait_for_text("search for: j\xC3\xB6\xE2\x94\x80")) << tmux_->screen_text();
    ASSERT_TRUE(caller_.read_until("j\x94\xC4")) << visible(caller_.received());
    ASSERT_TRUE(caller_.write("\rxq"));
    EXPECT_EQ(tmux_->wait_exit(), 0);
}

TEST_F(Utf8Caller, TheSettingOffTakesTheBytesAsTheyCome) {
    start({{"PEERSCOPE_UTF8_IN", "off"}});
    if (HasFatalFailure()) return;
    // The two bytes are PC line-drawing characters then.
    search("\x6a\xc3\xb6\x72", "j\xE2\x94\x9C\xE2\x95\xA2r");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(tmux_->wait_for_text("That's All!")) << tmux_->screen_text();
    EXPECT_TRUE(tmux_->wait_for_text("Sorry, no users found.")) << tmux_->screen_text();
    ASSERT_TRUE(caller_.write("xq"));
    EXPECT_EQ(tmux_->wait_exit(), 0);
}

// Wait until what the caller received holds text n times; false after timeout_ms.
bool received_times(e2e::PtyCaller& c, const std::string& text, int n, int timeout_ms = 10000) {
    for (int waited = 0;; waited += 10) {
        c.read_available();
        int seen = 0;
        for (size_t at = c.received().find(text); at != std::string::npos; at = c.received().find(text, at + 1))
            ++seen;
        if (seen >= n) return true;
        if (waited >= timeout_ms) return false;
        e2e::pause_ms(10);
    }
}

// A run from the menu to the door's end: a search whose listing holds PC
// letters and lines, a page, Quit. Everything the caller received.
std::string whole_run(const std::map<std::string, std::string>& settings) {
    e2e::TempDir dir;
    if (!e2e::copy_sample_bbs(dir.path).empty()) return "";
    e2e::write_file(dir.file("node1/DOOR.SYS"), e2e::door_sys());
    e2e::PtyCaller caller;
    std::map<std::string, std::string> env = e2e::door_env(caller.slave_path());
    for (const auto& [k, v] : settings) env[k] = v;
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env, dir.path);
    const std::string more = "More (y/N)?";
    if (!caller.read_until("Command Me: ", 10000)) return "no menu";
    caller.write("s");
    if (!caller.read_until("search for: ")) return "no prompt";
    caller.write("\xC3\xB6");  // o with diaeresis, typed as UTF-8
    caller.write("\r");
    if (!caller.read_until(more)) return "no page";
    caller.write("n");
    if (!caller.read_until("That's All!")) return "no end of listing";
    caller.write("x");
    if (!received_times(caller, "Command Me: ", 2)) return "no menu again";
    caller.write("a");
    if (!caller.read_until("Press a key to continue...")) return "no About";
    caller.write("x");
    if (!received_times(caller, "Command Me: ", 3)) return "no menu after About";
    caller.write("q");
    if (t.wait_exit() != 0) return "no exit";
    caller.read_available();
    return caller.received();
}

TEST(Utf8Output, IsValidUtf8WithTheSamePicture) {
    const std::string pc = whole_run({});
    const std::string utf8 = whole_run({{"PEERSCOPE_UTF8_OUT", "on"}});
    ASSERT_GT(pc.size(), 200u) << pc;
    ASSERT_GT(utf8.size(), 200u) << utf8;
    // The PC run has bytes above 127 (else this would prove nothing).
    size_t high = 0;
    for (char c : pc) high += static_cast<unsigned char>(c) >= 0x80;
    EXPECT_GT(high, 10u);
    std::string back;
    ASSERT_TRUE(convert("UTF-32LE", "UTF-8", utf8, back)) << "not valid UTF-8: " << visible(utf8);
    ASSERT_TRUE(convert("IBM437", "UTF-8", utf8, back)) << visible(utf8);
    EXPECT_EQ(back, pc) << visible(back) << "\n---\n" << visible(pc);
}

}  // namespace
