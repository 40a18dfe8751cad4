// The real door with PEERSCOPE_USERS: a caller's search finds users the BBS
// added a moment before, the door ends at once on a signal or a hang-up while
// it reads a large base, and a base it cannot read ends it with the run-time
// error report and the reason in its log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "tests/support/enigma_schema.h"
#include "tests/e2e/harness.h"
#include "tests/support/userbases.h"

namespace {

using userbases::tab_user;
using userbases::wwiv_user;

// A BBS directory for the door (GAP drop file for a caller on COM1) whose
// qeldir.cfg names bbs/ itself; there is no users file on disk at all.
void write_node(const e2e::TempDir& d) {
    e2e::write_file(d.file("bbs/door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
    e2e::write_file(d.file("bbs/node1/DOOR.SYS"), e2e::door_sys());
    e2e::write_file(d.file("bbs/qeldir.cfg"), "Test BBS\r\n" + d.file("bbs") + "\r\n");
}

// The door's settings: the caller on COM1, New York's time rules, the live base.
std::map<std::string, std::string> live_env(const std::string& com1, const std::string& users) {
    auto env = e2e::door_env(com1);
    env["TZ"] = "EST5EDT,M3.2.0,M11.1.0";
    env["PEERSCOPE_USERS"] = users;
    return env;
}

// One ENiGMA database connection, in WAL mode, as the BBS keeps it open.
struct EnigmaWriter {
    explicit EnigmaWriter(const std::string& path) {
        sqlite3_open(path.c_str(), &db);
        exec(std::string("PRAGMA journal_mode=WAL;") + test_support::ENIGMA_USER_TABLES);
    }
    ~EnigmaWriter() { sqlite3_close(db); }
    void exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    void user(int id, const std::string& name, const std::string& last_login) {
        const std::string n = std::to_string(id);
        exec("BEGIN; INSERT INTO user VALUES (" + n + ", '" + name + "');"
             "INSERT INTO user_property VALUES (" + n + ", 'account_status', '2');"
             "INSERT INTO user_property VALUES (" + n + ", 'last_login_timestamp', '" + last_login + "'); COMMIT;");
    }
    sqlite3* db = nullptr;
};

// One search as the caller makes it; true when it got to "That's All!".
bool search(e2e::PtyCaller& caller, const std::string& text) {
    caller.clear();
    if (!caller.write("s") || !caller.read_until("Enter partial name to search for: ")) return false;
    caller.clear();
    return caller.write(text + "\r") && caller.read_until("That's All!  Press a key to continue...");
}

// A key at "That's All!", back to the menu.
bool back_to_menu(e2e::PtyCaller& caller) { return caller.write("x") && caller.read_until("Command Me: "); }

// A result line as the caller receives it: name padded to 28, the last-on text.
std::string result_line(const std::string& name, const std::string& last_on) {
    return "   " + name + std::string(28 - name.size(), ' ') + last_on;
}

// A user added by the BBS while the door runs is found by the caller's next
// search, with the last-on the BBS just wrote.
TEST(LiveUsers, AUserTheBbsAddsIsFoundByTheNextSearch) {
    struct Base {
        const char* what;
        std::string (*setting)(const e2e::TempDir&);
        std::function<void(const e2e::TempDir&)> make;
        std::function<void(const e2e::TempDir&)> add;  // Newcomer Smith, last on 12-21-26 14:42 in New York
    };
    std::unique_ptr<EnigmaWriter> enigma;  // the BBS's connection, open throughout
    const Base bases[] = {
        {"Synchronet",
         [](const e2e::TempDir& d) { return "synchronet:" + d.file("sbbs"); },
         [](const e2e::TempDir& d) {
             e2e::write_file(d.file("sbbs/data/user/user.tab"),
                             tab_user("Sysop", "Joe", "0", "20261221T150000Z") +
                                 tab_user("Ann Smith", "Ann", "0", "20260704T120000Z"));
         },
         [](const e2e::TempDir& d) {
             std::ofstream(d.file("sbbs/data/user/user.tab"), std::ios::binary | std::ios::app)
                 << tab_user("Newcomer Smith", "New", "0", "20261221T194200Z");
         }},
        {"ENiGMA½",
         [](const e2e::TempDir& d) { return "enigma:" + d.file("enigma/db/user.sqlite3"); },
         [&enigma](const e2e::TempDir& d) {
             e2e::write_file(d.file("enigma/db/.keep"), "");
             enigma = std::make_unique<EnigmaWriter>(d.file("enigma/db/user.sqlite3"));
             enigma->user(1, "Sysop", "2026-12-21T10:00:00.000-05:00");
             enigma->user(2, "Ann Smith", "2026-07-04T08:00:00.000-04:00");
         },
         [&enigma](const e2e::TempDir&) { enigma->user(3, "Newcomer Smith", "2026-12-21T14:42:00.000-05:00"); }},
        {"WWIV",
         [](const e2e::TempDir& d) { return "wwiv:" + d.file("wwiv"); },
         [](const e2e::TempDir& d) {
             e2e::write_file(d.file("wwiv/config.json"), userbases::wwiv_config("data/"));
             e2e::write_file(d.file("wwiv/data/user.lst"),
                             userbases::wwiv_user_lst(wwiv_user("Sysop", "Joe", 0, 1797865200) +
                                                      wwiv_user("Ann Smith", "Ann", 0, 1783166400)));
         },
         [](const e2e::TempDir& d) {
             std::ofstream(d.file("wwiv/data/user.lst"), std::ios::binary | std::ios::app)
                 << wwiv_user("Newcomer Smith", "New", 0, 1797882120);
         }},
    };
    for (const Base& b : bases) {
        SCOPED_TRACE(b.what);
        e2e::TempDir d;
        write_node(d);
        b.make(d);
        e2e::PtyCaller caller;
        e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, live_env(caller.slave_path(), b.setting(d)), d.file("bbs"));
        ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
        ASSERT_TRUE(search(caller, "smith")) << caller.received();
        EXPECT_NE(caller.received().find(result_line("Ann Smith", "07-04-26 08:00 ")), std::string::npos)
            << caller.received();
        EXPECT_EQ(caller.received().find("Newcomer"), std::string::npos) << caller.received();
        ASSERT_TRUE(back_to_menu(caller)) << caller.received();

        b.add(d);
        ASSERT_TRUE(search(caller, "smith")) << caller.received();
        const std::string& got = caller.received();
        const size_t ann = got.find(result_line("Ann Smith", "07-04-26 08:00 "));
        const size_t newcomer = got.find(result_line("Newcomer Smith", "12-21-26 14:42 "));
        EXPECT_NE(ann, std::string::npos) << got;
        EXPECT_NE(newcomer, std::string::npos) << got;
        EXPECT_LT(ann, newcomer) << got;
        // The sysop's screen: the header's four rows, then the two names in their columns.
        ASSERT_TRUE(t.wait_for_text("That's All!")) << t.screen_text();
        EXPECT_EQ(t.row(5), "   Ann Smith                   07-04-26 08:00") << t.screen_text();
        EXPECT_EQ(t.row(6), "   Newcomer Smith              12-21-26 14:42") << t.screen_text();
        ASSERT_TRUE(back_to_menu(caller)) << caller.received();
        ASSERT_TRUE(caller.write("q"));
        EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
        enigma.reset();
    }
}

// Names holding an OSC that retitles the caller's terminal (ESC ] 0;X BEL)
// and a clear (ESC [2J) reach the caller with "?" for each control byte,
// from a Synchronet and a WWIV user base and from a plain users file alike.
TEST(LiveUsers, NamesReachTheCallerWithoutControlBytes) {
    const std::string osc = "Evil\x1B]0;X\x07 Smith", clear = "Bad\x1B[2J Smith";
    struct Base {
        const char* what;
        std::function<std::string(const e2e::TempDir&)> make;  // the setting, empty for the plain file
    } bases[] = {
        {"Synchronet",
         [&](const e2e::TempDir& d) {
             e2e::write_file(d.file("sbbs/data/user/user.tab"), tab_user(osc, "A", "0", "20261221T194200Z") +
                                                                    tab_user(clear, "B", "0", "20261221T194200Z"));
             return "synchronet:" + d.file("sbbs");
         }},
        {"WWIV",
         [&](const e2e::TempDir& d) {
             e2e::write_file(d.file("wwiv/config.json"), userbases::wwiv_config("data/"));
             e2e::write_file(d.file("wwiv/data/user.lst"), userbases::wwiv_user_lst(wwiv_user(osc, "A", 0, 1797882120) +
                                                                                    wwiv_user(clear, "B", 0, 1797882120)));
             return "wwiv:" + d.file("wwiv");
         }},
        {"the plain users file",
         [&](const e2e::TempDir& d) {
             e2e::write_file(d.file("bbs/mwork/users.dat"), userbases::door_record(osc, "12-21-26 14:42 ") +
                                                                userbases::door_record(clear, "12-21-26 14:42 "));
             return std::string();
         }},
    };
    for (const Base& b : bases) {
        SCOPED_TRACE(b.what);
        e2e::TempDir d;
        write_node(d);
        const std::string setting = b.make(d);
        e2e::PtyCaller caller;
        auto env = live_env(caller.slave_path(), setting);
        if (setting.empty()) env.erase("PEERSCOPE_USERS");
        e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env, d.file("bbs"));
        ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
        ASSERT_TRUE(search(caller, "smith")) << caller.received();
        const std::string& got = caller.received();
        EXPECT_NE(got.find(result_line("Evil?]0;X? Smith", "12-21-26 14:42 ")), std::string::npos) << e2e::visible(got);
        EXPECT_NE(got.find(result_line("Bad?[2J Smith", "12-21-26 14:42 ")), std::string::npos) << e2e::visible(got);
        EXPECT_EQ(got.find("\x1B]"), std::string::npos) << e2e::visible(got);
        EXPECT_EQ(got.find('\x07'), std::string::npos) << e2e::visible(got);
        EXPECT_EQ(got.find("Bad\x1B"), std::string::npos) << e2e::visible(got);
        ASSERT_TRUE(t.wait_for_text("That's All!")) << t.screen_text();
        EXPECT_EQ(t.row(5), "   Evil?]0;X? Smith            12-21-26 14:42") << t.screen_text();
        EXPECT_EQ(t.row(6), "   Bad?[2J Smith               12-21-26 14:42") << t.screen_text();
        ASSERT_TRUE(back_to_menu(caller)) << caller.received();
        ASSERT_TRUE(caller.write("q"));
        EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
    }
}

// A live Synchronet base of 100,000 users, "Peer Number k" every 5,000th
// and "Member Number k" the others: the caller's search lists the first page
// while the door is still reading the base, a second caller registers then
// (a record appended under its lock, as the BBS writes it), the listing goes
// on to its end as the base was when the search began, and the next search
// finds the new name. A search held at "More" mid-base ends at SIGTERM
// within a second.
TEST(LiveUsers, ASearchOf100000UsersWhileASecondCallerRegisters) {
    e2e::TempDir d;
    write_node(d);
    const int users = 100000;
    {
        std::filesystem::create_directories(d.file("sbbs/data/user"));
        std::ofstream tab(d.file("sbbs/data/user/user.tab"), std::ios::binary);
        for (int k = 1; k <= users; ++k)
            tab << tab_user(std::string(k % 5000 == 0 ? "Peer" : "Member") + " Number " + std::to_string(k), "R",
                            "0", "20260704T120000Z");
    }
    e2e::PtyCaller caller;
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, live_env(caller.slave_path(), "synchronet:" + d.file("sbbs")),
                d.file("bbs"));
    ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
    caller.clear();
    ASSERT_TRUE(caller.write("s") && caller.read_until("Enter partial name to search for: ")) << caller.received();
    caller.clear();
    ASSERT_TRUE(caller.write("peer\r") && caller.read_until("More (y/N)?", 20000)) << caller.received() << t.screen_text();
    EXPECT_NE(caller.received().find(result_line("Peer Number 70000", "07-04-26 08:00 ")), std::string::npos)
        << caller.received();

    // The second caller's record, written under a lock of its range.
    const int fd = ::open(d.file("sbbs/data/user/user.tab").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(users) * 1000;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLKW, &fl), 0);
    const std::string newcomer = tab_user("Peer Newcomer", "New", "0", "20261221T194200Z");
    ASSERT_EQ(::pwrite(fd, newcomer.data(), newcomer.size(), fl.l_start), static_cast<ssize_t>(newcomer.size()));
    fl.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    ::close(fd);

    caller.clear();
    ASSERT_TRUE(caller.write("y") && caller.read_until("That's All!  Press a key to continue...", 20000))
        << caller.received();
    for (int k = 75000; k <= users; k += 5000)
        EXPECT_NE(caller.received().find(result_line("Peer Number " + std::to_string(k), "07-04-26 08:00 ")),
                  std::string::npos)
            << caller.received();
    EXPECT_EQ(caller.received().find("Newcomer"), std::string::npos) << caller.received();
    ASSERT_TRUE(back_to_menu(caller)) << caller.received();

    ASSERT_TRUE(search(caller, "newcomer")) << caller.received();
    EXPECT_NE(caller.received().find(result_line("Peer Newcomer", "12-21-26 14:42 ")), std::string::npos)
        << caller.received();
    ASSERT_TRUE(t.wait_for_text("That's All!")) << t.screen_text();
    EXPECT_EQ(t.row(5), "   Peer Newcomer               12-21-26 14:42") << t.screen_text();
    ASSERT_TRUE(back_to_menu(caller)) << caller.received();

    caller.clear();
    ASSERT_TRUE(caller.write("s") && caller.read_until("Enter partial name to search for: ")) << caller.received();
    ASSERT_TRUE(caller.write("member\r") && caller.read_until("More (y/N)?", 20000)) << caller.received();
    const int pid = t.pid();
    ASSERT_GT(pid, 0);
    const auto kill_at = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(t.wait_exit(1000), 0) << t.screen_text();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kill_at).count(),
              1000);
}

// Bytes a process has read so far (its rchar), -1 when it cannot be told.
long long bytes_read(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// A WWIV user.lst of 256 GiB of empty slots (sparse, no room on the disk) is
// being read for a search when SIGTERM, SIGHUP or the caller's hang-up comes:
// the door ends within a second all the same, with the exit code of a lost
// carrier.
TEST(LiveUsers, ASignalOrHangUpDuringTheReadOfALargeBaseEndsTheDoor) {
    enum class Ending { sigterm, sighup, hang_up };
    for (Ending e : {Ending::sigterm, Ending::sighup, Ending::hang_up}) {
        SCOPED_TRACE(static_cast<int>(e));
        e2e::TempDir d;
        write_node(d);
        e2e::write_file(d.file("wwiv/config.json"), userbases::wwiv_config("data"));
        e2e::write_file(d.file("wwiv/data/user.lst"), "");
        ASSERT_EQ(::truncate(d.file("wwiv/data/user.lst").c_str(), 256LL << 30), 0);
        e2e::PtyCaller caller;
        e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, live_env(caller.slave_path(), "wwiv:" + d.file("wwiv")),
                    d.file("bbs"));
        ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
        caller.write("s");
        ASSERT_TRUE(caller.read_until("search for: ")) << caller.received();
        caller.write("qqq\r");
        ASSERT_TRUE(caller.read_until("   " + std::string(42, '-'))) << caller.received();
        const int pid = t.pid();
        ASSERT_GT(pid, 0);
        bool reading = false;
        for (int waited = 0; waited < 10000 && !reading; waited += 10) {
            reading = bytes_read(pid) > (16LL << 20);
            if (!reading) e2e::pause_ms(10);
        }
        ASSERT_TRUE(reading) << t.screen_text();
        if (e == Ending::hang_up) caller.hang_up();
        else ::kill(pid, e == Ending::sigterm ? SIGTERM : SIGHUP);
        EXPECT_EQ(t.wait_exit(1000), 0) << "still reading " << bytes_read(pid) << " bytes in";
    }
}

// A user.tab the BBS holds write-locked: the door waits as peerscope-users
// waits (a second), serving the caller's line meanwhile (the results header
// arrives at once), then ends with the run-time error report for a file it
// cannot open, and its log says why.
TEST(LiveUsers, ALockedBaseEndsTheSearchWithRunTimeError5AndTheReasonInTheLog) {
    e2e::TempDir d;
    write_node(d);
    e2e::write_file(d.file("sbbs/data/user/user.tab"), tab_user("Sysop", "Joe", "0", "") + tab_user("Ann", "A", "0", ""));
    const int fd = ::open(d.file("sbbs/data/user/user.tab").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);

    e2e::PtyCaller caller;
    auto env = live_env(caller.slave_path(), "synchronet:" + d.file("sbbs"));
    env["PEERSCOPE_LOG"] = d.file("door.log");
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env, d.file("bbs"));
    ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
    caller.write("s");
    ASSERT_TRUE(caller.read_until("search for: ")) << caller.received();
    const auto enter = std::chrono::steady_clock::now();
    caller.write("a\r");
    ASSERT_TRUE(caller.read_until("   " + std::string(42, '-'))) << caller.received();
    const auto header_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - enter).count();
    EXPECT_LT(header_ms, 500) << "the header waited for the lock";
    EXPECT_EQ(t.wait_exit(5000), 5) << t.screen_text();
    EXPECT_NE(t.screen_text().find("Runtime error 005 at "), std::string::npos) << t.screen_text();
    const std::string log = e2e::read_file(d.file("door.log"));
    EXPECT_NE(log.find("PEERSCOPE_USERS: " + d.file("sbbs/data/user/user.tab") +
                       ": locked by another program: records 1-2 stayed write-locked for 1000 ms"),
              std::string::npos)
        << log;
    ::close(fd);
}

}  // namespace
