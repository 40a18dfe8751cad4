// The user search in the real program: the sample BBS copied to a temporary
// directory, the door logged on LOCAL in tmux, the sysop's screen read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Glyphs of code page 437 bytes 80h-AFh, as the terminal shows them.
const char* const CP437_HIGH[48] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
};

// A code page 437 text as UTF-8; bytes the table lacks come out as "\x01?" so a
// comparison with the screen fails visibly.
std::string utf8_of(const std::string& cp437) {
    std::string out;
    for (char ch : cp437) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0x80 && c < 0xB0) {
            out += CP437_HIGH[c - 0x80];
            continue;
        }
        if (c == 0xE1) {
            out += "ß";
            continue;
        }
        out += "\x01?";
    }
    return out;
}

// One user as the search lists it: name up to its first zero byte, last-on text.
struct Listed {
    std::string name;
    std::string last_on;
};

// The users whose upper-cased name holds the upper-cased text, in file order.
std::vector<Listed> matches_in(const std::string& users_file, const std::string& text) {
    auto upper = [](std::string s) {
        for (char& c : s) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        }
        return s;
    };
    const std::string bytes = e2e::read_file(users_file);
    const std::string pattern = upper(text);
    std::vector<Listed> out;
    for (size_t at = 0; at + 256 <= bytes.size(); at += 256) {
        std::string name = bytes.substr(at, 31);
        name = name.substr(0, name.find('\0'));
        if (upper(name).find(pattern) == std::string::npos) continue;
        out.push_back({name, bytes.substr(at + 109, 15)});
    }
    return out;
}

// A result row as tmux shows it: trailing blanks dropped.
std::string result_row(const Listed& u) {
    std::string r = "   " + u.name;
    if (u.name.size() < 28) r += std::string(28 - u.name.size(), ' ');
    r += u.last_on;
    r.erase(r.find_last_not_of(' ') + 1);
    return utf8_of(r);
}

// The sample BBS in a fresh temporary directory, the door running on it in tmux.
class SearchOnSampleBbs : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
    }

    // Starts the door logged on LOCAL and waits for the main menu.
    void start_door() {
        tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg", "LOCAL"},
                                            std::map<std::string, std::string>{{"PEERSCOPE_COM1", "none"}},
                                            dir_.path);
        ASSERT_TRUE(tmux_->wait_for_text("Please enter your name:")) << tmux_->screen_text();
        tmux_->send_text("Sysop");
        tmux_->send_keys({"Enter"});
        ASSERT_TRUE(tmux_->wait_for_text("Command Me:")) << tmux_->screen_text();
    }

    // Chooses Search at the menu and types the text.
    void search_for(const std::string& text) {
        tmux_->send_text("s");
        ASSERT_TRUE(tmux_->wait_for_text("Enter partial name to search for:")) << tmux_->screen_text();
        tmux_->send_text(text);
        tmux_->send_keys({"Enter"});
    }

    e2e::TempDir dir_;
    std::unique_ptr<e2e::Tmux> tmux_;
};

TEST_F(SearchOnSampleBbs, SearchPagesThroughTheSampleUsers) {
    const std::vector<Listed> all = matches_in(dir_.file("mwork/users.dat"), "son");
    ASSERT_GE(all.size(), 30u) << "the sample needs two full pages of \"son\"";
    start_door();
    if (HasFatalFailure()) return;
    search_for("son");
    ASSERT_TRUE(tmux_->wait_for_text("More (y/N)?")) << tmux_->screen_text();

    // The header and the first page: 14 names, an empty row, the prompt.
    e2e::Rows s = tmux_->screen();
    EXPECT_EQ(s.row(1), "The following names contain the string 'son'...");
    EXPECT_EQ(s.row(2), "");
    EXPECT_EQ(s.row(3), "   User Name                   Last On");
    EXPECT_EQ(s.row(4), "   " + std::string(42, '-'));
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(s.row(5 + static_cast<int>(i)), result_row(all[i])) << "match " << i + 1;
    EXPECT_EQ(s.row(19), "");
    EXPECT_EQ(s.row(20), "More (y/N)?");
    e2e::Cells cells = tmux_->cells();
    EXPECT_EQ(cells.cell(1, 1).pc_attr(), 0x0F);
    EXPECT_EQ(cells.cell(41, 1).pc_attr(), 0x0E);   // the search text
    EXPECT_EQ(cells.cell(4, 3).pc_attr(), 0x0C);
    EXPECT_EQ(cells.cell(4, 5).pc_attr(), 0x07);
    EXPECT_EQ(cells.cell(1, 20).pc_attr(), 0x09);
    EXPECT_EQ(tmux_->cursor(), std::make_pair(12, 20));

    // "y": a new page headed by the upper-cased text, with matches 15 to 29.
    tmux_->send_text("y");
    ASSERT_TRUE(tmux_->wait_for_text("contain the string 'SON'")) << tmux_->screen_text();
    ASSERT_TRUE(tmux_->wait_for_text("More (y/N)?")) << tmux_->screen_text();
    s = tmux_->screen();
    EXPECT_EQ(s.row(1), "The following names contain the string 'SON'...");
    for (size_t i = 0; i < 15; ++i) EXPECT_EQ(s.row(5 + static_cast<int>(i)), result_row(all[14 + i])) << "match " << i + 15;
    EXPECT_EQ(s.row(20), "");
    EXPECT_EQ(s.row(21), "More (y/N)?");

    // "n": " No", then the closing pause on the last door row.
    tmux_->send_text("n");
    ASSERT_TRUE(tmux_->wait_for_text("That's All!  Press a key to continue...")) << tmux_->screen_text();
    s = tmux_->screen();
    EXPECT_EQ(s.row(21), "More (y/N)? No");
    EXPECT_EQ(s.row(22), "");
    EXPECT_EQ(s.row(23), "That's All!  Press a key to continue...");
    cells = tmux_->cells();
    EXPECT_EQ(cells.cell(13, 21).pc_attr(), 0x0E);
    EXPECT_EQ(cells.cell(1, 23).pc_attr(), 0x09);
    EXPECT_EQ(tmux_->screen_text().find("Sorry"), std::string::npos);

    // Any key: back to the menu; Q ends the door with exit code 0.
    tmux_->send_text("x");
    ASSERT_TRUE(tmux_->wait_for_text("Command Me:")) << tmux_->screen_text();
    EXPECT_EQ(tmux_->row(1), "                              Qel Peerscope 1.0");
    tmux_->send_text("q");
    EXPECT_EQ(tmux_->wait_exit(), 0);
}

TEST_F(SearchOnSampleBbs, SearchWithoutMatchesSaysSorry) {
    start_door();
    if (HasFatalFailure()) return;
    search_for("xyzzy");
    ASSERT_TRUE(tmux_->wait_for_text("That's All!")) << tmux_->screen_text();
    const e2e::Rows s = tmux_->screen();
    EXPECT_EQ(s.row(1), "The following names contain the string 'xyzzy'...");
    EXPECT_EQ(s.row(5), "");
    EXPECT_EQ(s.row(6), "   Sorry, no users found.");
    EXPECT_EQ(s.row(7), "");
    EXPECT_EQ(s.row(8), "That's All!  Press a key to continue...");
    EXPECT_EQ(tmux_->cell(4, 6).pc_attr(), 0x0D);
    tmux_->send_text("xq");
    EXPECT_EQ(tmux_->wait_exit(), 0);
}

TEST_F(SearchOnSampleBbs, MissingQeldirEndsWithRunTimeError2) {
    start_door();
    if (HasFatalFailure()) return;
    std::filesystem::remove(dir_.file("qeldir.cfg"));
    search_for("son");
    EXPECT_EQ(tmux_->wait_exit(), 2) << tmux_->screen_text();
    EXPECT_NE(tmux_->screen_text().find("Runtime error 002 at 0003:"), std::string::npos) << tmux_->screen_text();
}

}  // namespace
