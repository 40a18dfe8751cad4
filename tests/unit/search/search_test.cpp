// The user search on the fake PC: users files made in a temporary directory
// that stands for drive C:, keys scripted, the door window read back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/search.h"
#include "door/console/console.h"
#include "door/core/door.h"
#include "door/serial/com.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/services/dosfile.h"
#include "tests/support/door_test.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string LAST_ON = "12-21-26 19:42 ";   // the default last-on text, 15 bytes
const std::string CRLF = "\r\n";

// One record to put in a users file.
struct User {
    std::string name;                // name field bytes; 31 or more means no zero byte
    std::string last_on = LAST_ON;   // 15 bytes
};

// The 256 bytes of a record: the name, zero-filled, and the last-on text.
std::string record_bytes(const User& u) {
    std::string rec(sizeof(UserRecord), '\0');
    rec.replace(0, std::min<size_t>(u.name.size(), 31), u.name.substr(0, 31));
    // The bytes the door does not read are filled so that a read of them shows.
    for (size_t i = 31; i < 109; ++i) rec[i] = 'x';
    rec.replace(109, 15, u.last_on.substr(0, 15));
    for (size_t i = 124; i < 256; ++i) rec[i] = 'y';
    return rec;
}

// The search steps as the menu runs them after the prompt, for a given text.
ShortString g_text;
void header_and_find() {
    results_header(g_text);
    find_users(g_text);
}
void find_only() { find_users(g_text); }
void whole_search() {
    const ShortString text = ask_search_text();
    results_header(text);
    find_users(text);
    search_done_pause();
}

// Records whether the exit handler ran before the program ended.
bool g_exit_handler_ran = false;
void note_exit() { g_exit_handler_ran = true; }

// Number of open descriptors of this process.
int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// Texts of the rows from `first` on, up to the first blank row, cut of trailing blanks.
std::vector<std::string> rows_from(int first) {
    std::vector<std::string> out;
    for (int r = first; r <= 23; ++r) {
        std::string t = fake::row(r);
        t.erase(t.find_last_not_of(' ') + 1);
        if (t.empty()) break;
        out.push_back(t);
    }
    return out;
}

// The name shown on a result row: columns 4-31 without trailing blanks.
std::string name_on_row(const std::string& row_text) {
    std::string n = row_text.substr(3, 28);
    n.erase(n.find_last_not_of(' ') + 1);
    return n;
}

// A result row as it should read: three blanks, name, blanks to 28, last-on text.
std::string result_row(const std::string& name, const std::string& last_on = LAST_ON) {
    std::string r = "   " + name;
    if (name.size() < 28) r += std::string(28 - name.size(), ' ');
    r += last_on;
    r.resize(80, ' ');
    return r;
}

// Rows with "More (y/N)?" on them.
int prompt_rows() {
    int n = 0;
    for (int r = 1; r <= 23; ++r) n += fake::row(r).find("More (y/N)?") != std::string::npos;
    return n;
}

class SearchTest : public ::testing::Test {
protected:
    // A fresh door window in local mode; the temporary directory is C:\, the
    // door runs in C:\DOOR with its qeldir.cfg naming C:\BBS.
    void SetUp() override {
        root_ = tmp_.path;
        std::filesystem::create_directories(root_ + "/DOOR");
        std::filesystem::create_directories(root_ + "/BBS/MWORK");
        write_file("DOOR/qeldir.cfg", "Sample BBS\r\nC:\\BBS\r\n");
        fresh_pc();
    }

    // A fresh PC and door at 10:00:00, started just now, in the door window
    // (rows 1-23) in local mode, with C:\DOOR the current directory.
    void fresh_pc() {
        door_test_reset("10:00:00");
        crt_window(1, 1, 80, 23);
        crt_set_text_attr(7);
        door.start_time = {10, 0, 0, 0};
        fake::map_drive('C', root_);
        fake::set_cwd(root_ + "/DOOR");
        g_exit_handler_ran = false;
        dos_set_exit_handler(note_exit);
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(users_path(), std::filesystem::perms::owner_all, ec);
    }

    // Write a file under the temporary root.
    void write_file(const std::string& rel, const std::string& bytes) {
        std::ofstream out(root_ + "/" + rel, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string users_path() const { return root_ + "/BBS/MWORK/USERS.DAT"; }

    // Write the users file of C:\BBS with these records (and extra trailing bytes).
    void write_users(const std::vector<User>& users, const std::string& tail = "") {
        std::string bytes;
        for (const User& u : users) bytes += record_bytes(u);
        write_file("BBS/MWORK/USERS.DAT", bytes + tail);
    }

    // Run the header and the search for a text; the run's result.
    int search(const std::string& text, void (*steps)() = header_and_find) {
        g_text = ss_make(text.c_str(), text.size());
        return fake::run(steps);
    }

    // The names listed on the first page.
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        for (const std::string& r : rows_from(5)) names.push_back(name_on_row(r));
        return names;
    }

    TempDir tmp_;        // the temporary directory
    std::string root_;   // its host path, drive C:
};

// Users named "User NNNNN" for 1..n, every one of them matching "user".
std::vector<User> numbered(int n) {
    std::vector<User> v;
    for (int i = 1; i <= n; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "User %05d", i);
        v.push_back({buf});
    }
    return v;
}

TEST_F(SearchTest, HeaderShowsTheTextAndTheColumns) {
    write_users({});
    ASSERT_EQ(search("sMiTh"), -1);
    EXPECT_EQ(rows_from(1).at(0), "The following names contain the string 'sMiTh'...");
    EXPECT_EQ(fake::row(2), std::string(80, ' '));
    EXPECT_EQ(fake::row(3).substr(0, 38), "   User Name                   Last On");
    EXPECT_EQ(fake::row(4).substr(0, 45), "   " + std::string(42, '-'));
    EXPECT_EQ(fake::attr(1, 1), 0x0F);
    EXPECT_EQ(fake::attr(41, 1), 0x0E);   // the search text
    EXPECT_EQ(fake::attr(46, 1), 0x0F);   // "'..."
    EXPECT_EQ(fake::attr(4, 3), 0x0C);
    EXPECT_EQ(fake::attr(32, 3), 0x0C);
    EXPECT_EQ(fake::attr(45, 4), 0x0C);
}

TEST_F(SearchTest, EmptyTextListsEveryRecordBlankNamesToo) {
    write_users({{"Alice"}, {""}, {"Bob"}});
    ASSERT_EQ(search(""), -1);
    EXPECT_EQ(rows_from(1).at(0), "The following names contain the string ''...");
    EXPECT_EQ(fake::row(5), result_row("Alice"));
    EXPECT_EQ(fake::row(6), result_row(""));
    EXPECT_EQ(fake::row(7), result_row("Bob"));
    EXPECT_EQ(fake::row(8), std::string(80, ' '));
    EXPECT_EQ(fake::attr(4, 5), 0x07);
    EXPECT_EQ(fake::attr(32, 6), 0x07);
    EXPECT_EQ(fake::cursor_row(), 8);
    EXPECT_EQ(fake::cursor_col(), 1);
}

TEST_F(SearchTest, MatchesUpperCasedSubstrings) {
    const std::string o_uml = "\x94", O_UML = "\x99";   // code page 437 o and O with diaeresis
    const std::string bob_smith("Bob\0Smith", 9);      // the name ends at the zero byte
    const std::vector<std::string> smiths = {"John Smith", "Mary Jones", "SMITHERS", "Smit", "Goldsmith"};
    const std::string full31 = "Maximilian Alexander Rosenkranz";
    const std::string full31_shown = full31.substr(0, 28);   // as the name column shows it
    struct Case {
        std::vector<std::string> names;
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {{"JOHN", "Mary"}, "n", {"JOHN"}},
        {smiths, "smith", {"John Smith", "SMITHERS", "Goldsmith"}},
        {smiths, "sMiTh", {"John Smith", "SMITHERS", "Goldsmith"}},
        {smiths, "SMITH", {"John Smith", "SMITHERS", "Goldsmith"}},
        {{"Al", "Alice"}, "alice", {"Alice"}},   // a text longer than the name never matches
        {{"", "Alice"}, "a", {"Alice"}},         // nor does any text match an empty name
        {{"R2-D2", "r2-d2", "C-3PO"}, "2-d", {"R2-D2", "r2-d2"}},
        {{"Anna Bell", "Annabell"}, "a b", {"Anna Bell"}},
        {{"{x}", "[X]"}, "{", {"{x}"}},          // { is not [ upper-cased
        // o with diaeresis folds as a-z do; o does not stand for it.
        {{"J" + o_uml + "rg", "J" + O_UML + "RG", "JORG"}, "j" + o_uml, {"J" + o_uml + "rg", "J" + O_UML + "RG"}},
        {{"J" + o_uml + "rg", "J" + O_UML + "RG", "JORG"}, "J" + O_UML + "RG", {"J" + o_uml + "rg", "J" + O_UML + "RG"}},
        {{"J" + o_uml + "rg", "J" + O_UML + "RG"}, O_UML, {"J" + o_uml + "rg", "J" + O_UML + "RG"}},
        {{"aaab", "aab"}, "aab", {"aaab", "aab"}},   // a false start is retried one byte on
        {{bob_smith}, "smith", {}},
        {{bob_smith}, "bob", {"Bob"}},
        {{"Alice"}, "alice ", {}},               // blanks in the text count
        // A name filling all 31 bytes ends there: the byte after it ('x') is not in it.
        {{full31}, "kranz", {full31_shown}},
        {{full31}, "zx", {}},
        {{full31}, "maximilian alexander rosenkranz", {full31_shown}},
        {{full31}, "maximilian alexander rosenkranzx", {}},
        {{"Ax", "xA"}, "x", {"Ax", "xA"}},        // the first byte or the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        std::vector<User> users;
        for (const std::string& n : c.names) users.push_back({n});
        write_users(users);
        ASSERT_EQ(search(c.text), -1);
        if (c.expected.empty()) {
            EXPECT_EQ(rows_from(5), std::vector<std::string>());
            EXPECT_EQ(fake::row(6).substr(0, 25), "   Sorry, no users found.");
            continue;
        }
        EXPECT_EQ(listed(), c.expected);
    }
}

TEST_F(SearchTest, LastOnTextLandsAfterTheNamePaddedTo28) {
    const std::string full = "Maximilian Alexander Rosenkranz";   // 31 bytes: no zero byte in the field
    ASSERT_EQ(full.size(), 31u);
    struct Case {
        std::string name;
        int last_on_col;
    } cases[] = {
        {"Al", 32},
        {std::string(27, 'a'), 32},
        {std::string(28, 'b'), 32},
        {std::string(29, 'c'), 33},
        {std::string(30, 'd'), 34},
        {full, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_users({{c.name, "01-02-03 04:05 "}});
        ASSERT_EQ(search(""), -1);
        EXPECT_EQ(fake::row(5), result_row(c.name, "01-02-03 04:05 "));
        EXPECT_EQ(fake::ch(c.last_on_col, 5), '0');
        EXPECT_EQ(fake::ch(c.last_on_col - 1, 5), c.name.size() >= 28 ? static_cast<uint8_t>(c.name.back()) : ' ');
        EXPECT_EQ(fake::cursor_row(), 6);
    }
}

TEST_F(SearchTest, FourteenMatchesMakeOnePageWithoutPrompt) {
    std::vector<User> users = numbered(14);
    users.insert(users.begin() + 3, {"Nobody"});
    write_users(users);
    // No key is scripted: a prompt would wait for ever and the run would not end with -1.
    ASSERT_EQ(search("user"), -1);
    EXPECT_EQ(prompt_rows(), 0);
    EXPECT_EQ(fake::row(5), result_row("User 00001"));
    EXPECT_EQ(fake::row(18), result_row("User 00014"));
    EXPECT_EQ(fake::row(19), std::string(80, ' '));
}

TEST_F(SearchTest, FifteenthMatchAsksFirstAndAnswerDecides) {
    struct Case {
        uint8_t key;
        bool more;
    } cases[] = {{'y', true}, {'Y', true}, {'n', false}, {'N', false}, {'\r', false}, {' ', false}, {'x', false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("key ") + std::to_string(c.key));
        fresh_pc();
        write_users(numbered(15));
        fake::key(c.key);
        const uint64_t before = fake::elapsed_ms();
        ASSERT_EQ(search("user"), -1);
        const uint64_t took = fake::elapsed_ms() - before;
        if (c.more) {
            // A new page, headed by the upper-cased text, with the 15th name alone.
            EXPECT_EQ(rows_from(1).at(0), "The following names contain the string 'USER'...");
            EXPECT_EQ(fake::row(5), result_row("User 00015"));
            EXPECT_EQ(fake::row(6), std::string(80, ' '));
            EXPECT_EQ(fake::attr(4, 5), 0x07);
            EXPECT_GE(took, 500u);
            EXPECT_LT(took, 750u);
            continue;
        }
        // The first page holds 14 names, the prompt and " No"; the 15th is not written.
        EXPECT_EQ(fake::row(5), result_row("User 00001"));
        EXPECT_EQ(fake::row(18), result_row("User 00014"));
        EXPECT_EQ(fake::row(19), std::string(80, ' '));
        EXPECT_EQ(rows_from(20), std::vector<std::string>{"More (y/N)? No"});
        EXPECT_EQ(fake::attr(1, 20), 0x09);
        EXPECT_EQ(fake::attr(13, 20), 0x0E);
        EXPECT_EQ(fake::row(22), std::string(80, ' '));   // no "Sorry" after a No
        EXPECT_EQ(fake::cursor_row(), 21);
        EXPECT_GE(took, 250u);
        EXPECT_LT(took, 500u);
    }
}

TEST_F(SearchTest, LaterPagesHoldFifteenNames) {
    write_users(numbered(31));
    fake::text("yn");
    ASSERT_EQ(search("USER"), -1);
    EXPECT_EQ(rows_from(1).at(0), "The following names contain the string 'USER'...");
    EXPECT_EQ(fake::row(5), result_row("User 00015"));
    EXPECT_EQ(fake::row(19), result_row("User 00029"));
    EXPECT_EQ(fake::row(20), std::string(80, ' '));
    EXPECT_EQ(rows_from(21), std::vector<std::string>{"More (y/N)? No"});
}

// A later page is headed by the text upper-cased, its code page 437 letters
// with both cases (here o diaeresis, c cedilla, n tilde, ae) too; the first
// page by the text as typed.
TEST_F(SearchTest, LaterPagesAreHeadedByTheTextWithItsAccentedLettersUpperCased) {
    std::vector<User> users;
    for (int i = 1; i <= 15; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "J\x94rg \x80\xA5\x92 %02d", i);
        users.push_back({buf});
    }
    write_users(users);
    const std::string typed = "j\x94rg \x87\xA4\x91";
    g_text = ss_make(typed.c_str(), typed.size());
    fake::run([] { results_header(g_text); });
    EXPECT_EQ(rows_from(1).at(0), "The following names contain the string '" + typed + "'...");
    fresh_pc();
    fake::key('y');
    ASSERT_EQ(search(typed), -1);
    EXPECT_EQ(rows_from(1).at(0), "The following names contain the string 'J\x99RG \x80\xA5\x92'...");
    EXPECT_EQ(fake::row(5), result_row("J\x94rg \x80\xA5\x92 15"));
}

TEST_F(SearchTest, CountPast32767StillAsksEveryFifteen) {
    // 32,790 matches: 2,186 prompts, the last one at the very last record. Any
    // wrap of the count shifts the prompts, runs out of keys and never returns.
    const int total = 15 * 2186;
    write_users(numbered(total));
    // More answers than the keyboard buffer holds: one arrives every 500 ms, the
    // pause after each " Yes", so a few wait at most.
    for (int i = 0; i < 2185; ++i) fake::key_at(static_cast<uint64_t>(i) * 500, 'y');
    fake::key_at(2185ull * 500, 'n');
    ASSERT_EQ(search("user"), -1);
    EXPECT_EQ(fake::row(5), result_row("User 32775"));
    EXPECT_EQ(fake::row(19), result_row("User 32789"));
    EXPECT_EQ(rows_from(21), std::vector<std::string>{"More (y/N)? No"});
}

TEST_F(SearchTest, NoMatchOrEmptyFileSaysSorry) {
    struct Case {
        std::vector<User> users;
        std::string text;
    } cases[] = {{{}, ""}, {{}, "smith"}, {{{"Alice"}, {"Bob"}}, "zed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_users(c.users);
        ASSERT_EQ(search(c.text), -1);
        EXPECT_EQ(fake::row(5), std::string(80, ' '));
        EXPECT_EQ(rows_from(6), std::vector<std::string>{"   Sorry, no users found."});
        EXPECT_EQ(fake::attr(4, 6), 0x0D);
        EXPECT_EQ(fake::cursor_row(), 7);
    }
}

TEST_F(SearchTest, FailedFileStepsEndWithTheRunTimeErrorReport) {
    struct Case {
        const char* what;
        const char* qeldir;        // nullptr: no qeldir.cfg
        bool users_file;           // write C:\BBS\MWORK\USERS.DAT with one non-matching record
        std::string tail;          // bytes after the whole records
        int code;
    } cases[] = {
        {"qeldir.cfg missing", nullptr, true, "", 2},
        {"BBS directory missing", "T\r\nC:\\NOWHERE\r\n", true, "", 3},
        {"users file missing", "T\r\nC:\\BBS\r\n", false, "", 2},
        {"partial last record", "T\r\nC:\\BBS\r\n", true, std::string(44, 'z'), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_pc();
        std::filesystem::remove(root_ + "/DOOR/qeldir.cfg");
        std::filesystem::remove(users_path());
        if (c.qeldir) write_file("DOOR/qeldir.cfg", c.qeldir);
        if (c.users_file) write_users({{"Nobody"}}, c.tail);
        ASSERT_EQ(search("smith", find_only), c.code);
        EXPECT_TRUE(g_exit_handler_ran);
        char num[8];
        std::snprintf(num, sizeof num, "%03d", c.code);
        const std::string out = fake::std_out();
        const std::string head = std::string("Runtime error ") + num + " at 0003:";
        ASSERT_EQ(out.size(), head.size() + 4 + 3) << out;
        EXPECT_EQ(out.substr(0, head.size()), head);
        EXPECT_EQ(out.find_first_not_of("0123456789ABCDEF", head.size()), head.size() + 4);
        EXPECT_EQ(out.substr(head.size() + 4), "." + CRLF);
        EXPECT_EQ(fake::row(5), std::string(80, ' '));   // nothing listed
    }
}

TEST_F(SearchTest, PartialLastRecordAfterTheWholeOnesAreListed) {
    write_users({{"Alice"}, {"Bob"}}, std::string(44, 'z'));   // 556 bytes
    ASSERT_EQ(search(""), 100);
    EXPECT_EQ(fake::row(5), result_row("Alice"));
    EXPECT_EQ(fake::row(6), result_row("Bob"));
    EXPECT_EQ(fake::std_out().substr(0, 25), "Runtime error 100 at 0003");
}

// Past the first blocks the file is read in: the last whole record is still
// found, and the partial one after it is still error 100.
TEST_F(SearchTest, PartialLastRecordAfterManyRecords) {
    for (int whole : {256, 257, 1000}) {
        SCOPED_TRACE(whole);
        fresh_pc();
        std::vector<User> users(static_cast<size_t>(whole - 1), User{"Nobody"});
        users.push_back({"Zed Last"});
        write_users(users, std::string(44, 'z'));
        ASSERT_EQ(search("zed"), 100);
        EXPECT_EQ(fake::row(5), result_row("Zed Last"));
        EXPECT_EQ(fake::std_out().substr(0, 25), "Runtime error 100 at 0003");
    }
}

// Matches on either side of the blocks the file is read in (256 records each),
// back to back and alone, are each listed once and in order.
TEST_F(SearchTest, MatchesAtTheEdgesOfTheReadBlocks) {
    std::vector<User> users(1030, User{"Nobody"});
    const int at[] = {0, 255, 256, 257, 511, 512, 767, 1023, 1024, 1029};
    std::vector<std::string> want;
    for (int k : at) {
        users[static_cast<size_t>(k)] = {"Smith " + std::to_string(k)};
        want.push_back("Smith " + std::to_string(k));
    }
    write_users(users);
    ASSERT_EQ(search("smith"), -1);
    EXPECT_EQ(listed(), want);
}

// Each search reads the file as it is then: one that shrank or grew since
// the last search (also past its first blocks) is searched as it now stands.
TEST_F(SearchTest, UsersFileTruncatedOrGrownBetweenSearches) {
    std::vector<User> many(700, User{"Nobody"});
    many[650] = {"Far Smith"};
    struct Step {
        std::vector<User> users;
        std::vector<std::string> found;
    } steps[] = {
        {{{"John Smith"}, {"Mary"}, {"Goldsmith"}}, {"John Smith", "Goldsmith"}},
        {{{"Mary"}}, {}},
        {many, {"Far Smith"}},
        {{{"Goldsmith"}}, {"Goldsmith"}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.users.size());
        write_users(st.users);
        ASSERT_EQ(search("smith"), -1);
        if (st.found.empty()) {
            EXPECT_EQ(rows_from(6), std::vector<std::string>{"   Sorry, no users found."});
            continue;
        }
        EXPECT_EQ(listed(), st.found);
    }
}

TEST_F(SearchTest, WithoutLineTwoTheUsersFileIsAtTheDriveRoot) {
    std::filesystem::create_directories(root_ + "/MWORK");
    write_file("MWORK/USERS.DAT", record_bytes({"Root User"}));
    for (const char* cfg : {"Only a title\r\n", "Only a title", "", "Title\r\n\x1a" "C:\\BBS\r\n"}) {
        SCOPED_TRACE(cfg);
        write_file("DOOR/qeldir.cfg", cfg);
        ASSERT_EQ(search("user"), -1);
        EXPECT_EQ(listed(), std::vector<std::string>{"Root User"});
    }
}

TEST_F(SearchTest, BbsDirectoryOfDotIsTheCurrentDirectory) {
    write_users({{"Alice"}});
    fake::set_cwd(root_ + "/BBS");
    write_file("BBS/qeldir.cfg", "Title\r\n.\r\nignored third line\r\n");
    ASSERT_EQ(search(""), -1);
    EXPECT_EQ(listed(), std::vector<std::string>{"Alice"});
}

TEST_F(SearchTest, QeldirIsReadAfreshAtEverySearch) {
    write_users({{"Alice"}});
    std::filesystem::create_directories(root_ + "/OTHER/MWORK");
    write_file("OTHER/MWORK/USERS.DAT", record_bytes({"Bob"}));
    ASSERT_EQ(search(""), -1);
    EXPECT_EQ(listed(), std::vector<std::string>{"Alice"});
    write_file("DOOR/qeldir.cfg", "Title\r\nC:\\OTHER\r\n");
    ASSERT_EQ(search(""), -1);
    EXPECT_EQ(listed(), std::vector<std::string>{"Bob"});
}

TEST_F(SearchTest, UsersFilePathIsCutTo79) {
    // A directory whose path with "\mwork\users.dat" is exactly 79 characters; the
    // line names it with its users file and more, all of which the cut removes.
    const std::string dir(79 - 3 - 16, 'B');
    std::filesystem::create_directories(root_ + "/" + dir + "/MWORK");
    write_file(dir + "/MWORK/USERS.DAT", record_bytes({"Deep User"}));
    const std::string line2 = "C:\\" + dir + "\\mwork\\users.dat";
    ASSERT_EQ(line2.size(), 79u);
    write_file("DOOR/qeldir.cfg", "Title\r\n" + line2 + "\r\n");
    ASSERT_EQ(search(""), -1);
    EXPECT_EQ(listed(), std::vector<std::string>{"Deep User"});
}

TEST_F(SearchTest, ReadOnlyUsersFileIsSearched) {
    write_users({{"John Smith"}, {"Mary"}});
    std::filesystem::permissions(users_path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
    // The file really is read-only to the PC, root or not.
    RecordFile probe;
    ASSERT_EQ(rec_open(probe, ss_make("C:\\BBS\\MWORK\\USERS.DAT"), 256, FileMode::read_write), DOS_ACCESS_DENIED);
    ASSERT_EQ(search("smith"), -1);
    EXPECT_EQ(listed(), std::vector<std::string>{"John Smith"});
}

TEST_F(SearchTest, EveryWayOutClosesBothFiles) {
    write_users(numbered(20));
    const int before = open_fds();
    fake::key('n');
    ASSERT_EQ(search("user", find_only), -1);   // left at the prompt
    EXPECT_EQ(open_fds(), before);
    ASSERT_EQ(search("zed", find_only), -1);    // read to the end
    EXPECT_EQ(open_fds(), before);
    fake::key('y');
    ASSERT_EQ(search("user", find_only), -1);   // one more page, then the end
    EXPECT_EQ(open_fds(), before);
}

// Keeps what ask_search_text returned.
ShortString g_typed;
void ask_only() { g_typed = ask_search_text(); }
uint8_t g_key = 0;
void ask_more_only() { g_key = ask_more(); }
void pause_then_key() {
    search_done_pause();
    g_key = con_get_key();
}

TEST_F(SearchTest, PromptAsksInWhiteAndEchoesInYellow) {
    fake::text("smith\r");
    ASSERT_EQ(fake::run(ask_only), -1);
    EXPECT_TRUE(ss_equal(g_typed, "smith"));
    EXPECT_EQ(fake::row(1), std::string(80, ' '));
    EXPECT_EQ(fake::row(2), std::string(80, ' '));
    EXPECT_EQ(rows_from(3).at(0), "   Enter partial name to search for: smith");
    EXPECT_EQ(fake::attr(4, 3), 0x0F);
    EXPECT_EQ(fake::attr(41, 3), 0x0E);
    EXPECT_EQ(fake::cursor_row(), 4);
}

TEST_F(SearchTest, AskMoreReturnsTheKeyAsGiven) {
    for (uint8_t key : {uint8_t('Y'), uint8_t('q'), uint8_t('\r')}) {
        fresh_pc();
        fake::key(key);
        ASSERT_EQ(fake::run(ask_more_only), -1);
        EXPECT_EQ(g_key, key);
        EXPECT_EQ(fake::row(1), std::string(80, ' '));
        EXPECT_EQ(rows_from(2).at(0), "More (y/N)?");
        EXPECT_EQ(fake::attr(1, 2), 0x09);
        EXPECT_EQ(fake::cursor_col(), 12);
        EXPECT_EQ(con_fg(), 14);
    }
}

TEST_F(SearchTest, DonePauseTakesExactlyOneKey) {
    fake::text("ab");
    ASSERT_EQ(fake::run(pause_then_key), -1);
    EXPECT_EQ(g_key, 'b');
    EXPECT_EQ(rows_from(2).at(0), "That's All!  Press a key to continue...");
    EXPECT_EQ(fake::attr(1, 2), 0x09);
}

TEST_F(SearchTest, WholeSearchAsTheMenuRunsIt) {
    write_users({{"John Smith"}, {"Goldsmith"}, {"Mary"}});
    fake::text("Smith\rx");
    ASSERT_EQ(fake::run(whole_search), -1);
    EXPECT_EQ(rows_from(1), (std::vector<std::string>{
                                "The following names contain the string 'Smith'...",
                            }));
    EXPECT_EQ(fake::row(5), result_row("John Smith"));
    EXPECT_EQ(fake::row(6), result_row("Goldsmith"));
    EXPECT_EQ(fake::row(7), std::string(80, ' '));
    EXPECT_EQ(rows_from(8).at(0), "That's All!  Press a key to continue...");
}

TEST_F(SearchTest, CallerGetsTheResultLineWithItsWholeLastOnText) {
    fake::Line& line = door_test_caller();
    const std::string last_on("01-02-26\0\0\0\0\0\0\0", 15);
    write_users({{"John Smith", last_on}, {"Mary"}});
    ASSERT_EQ(search("smith", find_only), -1);
    const std::string sent = line.take_output();
    const std::string expected = "   John Smith" + std::string(18, ' ') + last_on + "\x1b[0;37;40m" + CRLF;
    EXPECT_NE(sent.find(expected), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Mary"), std::string::npos);
}

// A name holding control bytes (an OSC that retitles, a clear, BEL, CR, LF,
// DEL) is shown with "?" for each, to the caller and on the sysop's screen;
// it is found as it is in the file.
TEST_F(SearchTest, ControlBytesOfANameAreShownAsQuestionMarks) {
    fake::Line& line = door_test_caller();
    write_users({{"\x1B]0;X\x07" "Evil"}, {"A\x1B[2JB\r\n\x7F"}});
    ASSERT_EQ(search("", find_only), -1);
    const std::string sent = line.take_output();
    EXPECT_NE(sent.find("   ?]0;X?Evil" + std::string(18, ' ') + LAST_ON), std::string::npos) << sent;
    EXPECT_NE(sent.find("   A?[2JB???" + std::string(19, ' ') + LAST_ON), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\x1B]"), std::string::npos) << sent;
    EXPECT_EQ(sent.find('\x07'), std::string::npos) << sent;
    EXPECT_EQ(sent.find('\x7F'), std::string::npos) << sent;
    EXPECT_EQ(sent.find("A\x1B"), std::string::npos) << sent;
    EXPECT_EQ(fake::row(1), result_row("?]0;X?Evil"));
    EXPECT_EQ(fake::row(2), result_row("A?[2JB???"));
    fresh_pc();
    ASSERT_EQ(search("\x1B[2", find_only), -1);
    EXPECT_EQ(fake::row(1), result_row("A?[2JB???"));
    EXPECT_EQ(fake::row(2), std::string(80, ' '));
}

}  // namespace
