// peerscope-users as a sysop runs it: its output and exit codes, a real lock
// held by another process, and the file it writes searched by a caller of the
// real door.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/userbases.h"

namespace {

using userbases::tab_user;

// New York's rules written out, so no time zone files are needed.
const std::map<std::string, std::string> NEW_YORK = {{"TZ", "EST5EDT,M3.2.0,M11.1.0"}};

std::string users_bin() { return e2e::tool_path("peerscope-users"); }

// A Synchronet directory with the user.tab given.
struct Sbbs {
    explicit Sbbs(const std::string& user_tab) { e2e::write_file(dir.file("sbbs/data/user/user.tab"), user_tab); }
    std::string root() const { return dir.file("sbbs"); }
    std::string tab() const { return dir.file("sbbs/data/user/user.tab"); }
    e2e::TempDir dir;
};

TEST(UsersProgram, VersionHelpAndOneLineFaults) {
    Sbbs s(tab_user("Sysop", "Joe", "0", "") + tab_user("Cut", "Short", "0", "").substr(0, 300));
    e2e::write_file(s.dir.file("mwork/users.dat"), "old");
    const std::string out = s.dir.file("mwork/users.dat");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_prefix;  // the start of standard output
        std::string err;         // all of standard error
    } cases[] = {
        {{"--version"}, 0, std::string("peerscope-users ") + PEERSCOPE_VERSION + "\n", ""},
        {{"--help"}, 0, "usage: peerscope-users [--real-names] [--all] [--allow-empty] synchronet SBBS_DIR OUT\n", ""},
        {{"synchronet", s.root(), out}, 1, "",
         "peerscope-users: " + s.tab() + ": record 2 is cut short (300 of 1000 bytes)\n"},
        {{"enigma", s.dir.file("none.sqlite3"), out}, 1, "",
         "peerscope-users: " + s.dir.file("none.sqlite3") + ": no such file\n"},
        {{"synchronet", s.root(), s.dir.file("nodir/users.dat")}, 1, "",
         "peerscope-users: " + s.dir.file("nodir/users.dat") + ": directory " + s.dir.file("nodir") +
             " does not exist\n"},
        {{"--bogus", "synchronet", s.root(), out}, 1, "", "peerscope-users: unknown option --bogus (see --help)\n"},
        {{"wwiv", s.root(), out}, 1, "",
         "peerscope-users: " + s.root() + "/config.json: no such file (WWIV 5 keeps its configuration there)\n"},
        {{"mystic", s.root(), out}, 1, "",
         "peerscope-users: expected synchronet SBBS_DIR OUT, enigma DB OUT or wwiv WWIV_DIR OUT (see --help)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {users_bin()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0]);
        const e2e::RunResult r = e2e::run(argv, NEW_YORK);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix);
        if (c.out_prefix.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(e2e::read_file(out), "old");
    }
}

// OUT that is the user base itself, named or through a symbolic link, for
// each kind of BBS: refused with exit code 1, and the BBS's files stay as they
// were, with nothing beside them.
TEST(UsersProgram, RefusesOutThatIsTheUserBase) {
    e2e::TempDir d;
    e2e::write_file(d.file("sbbs/data/user/user.tab"), tab_user("Sysop", "Joe", "0", ""));
    e2e::write_file(d.file("enigma/db/.keep"), "");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(d.file("enigma/db/user.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE user (id INTEGER PRIMARY KEY, user_name VARCHAR NOT NULL UNIQUE);"
                 "CREATE TABLE user_property (user_id INTEGER NOT NULL, prop_name VARCHAR NOT NULL, prop_value VARCHAR);"
                 "INSERT INTO user VALUES (1, 'sysop'); INSERT INTO user_property VALUES (1, 'account_status', '2');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    e2e::write_file(d.file("wwiv/config.json"), userbases::wwiv_config("data/"));
    e2e::write_file(d.file("wwiv/data/user.lst"), userbases::wwiv_user_lst(userbases::wwiv_user("SYSOP", "Joe", 0, 0)));
    struct Case {
        const char* kind;
        std::string source, base;
    } cases[] = {
        {"synchronet", d.file("sbbs"), d.file("sbbs/data/user/user.tab")},
        {"enigma", d.file("enigma/db/user.sqlite3"), d.file("enigma/db/user.sqlite3")},
        {"wwiv", d.file("wwiv"), d.file("wwiv/data/user.lst")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string bytes = e2e::read_file(c.base);
        const std::string link = d.file(std::string(c.kind) + "-link");
        std::filesystem::create_symlink(c.base, link);
        const auto dir = std::filesystem::path(c.base).parent_path();
        std::vector<std::string> before;
        for (const auto& e : std::filesystem::directory_iterator(dir)) before.push_back(e.path().string());
        std::sort(before.begin(), before.end());
        for (const std::string& out : {c.base, link}) {
            const e2e::RunResult r = e2e::run({users_bin(), c.kind, c.source, out}, NEW_YORK);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "peerscope-users: " + out + ": is the user base's own " + c.base +
                                 ", not a users file to replace: nothing written\n");
            EXPECT_EQ(e2e::read_file(c.base), bytes);
            std::vector<std::string> after;
            for (const auto& e : std::filesystem::directory_iterator(dir)) after.push_back(e.path().string());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before);
        }
        // Beside it, the users file is written.
        const e2e::RunResult r = e2e::run({users_bin(), c.kind, c.source, d.file("users.dat")}, NEW_YORK);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(UsersProgram, SkippedRecordsAreCountedOnStandardError) {
    Sbbs s(tab_user("Sysop", "Joe", "0", "20261221T194200Z") + tab_user("Bad", "X", "0", "yesterday") +
           tab_user("Worse", "X", "q", ""));
    const e2e::RunResult r =
        e2e::run({users_bin(), "synchronet", s.root(), s.dir.file("users.dat")}, NEW_YORK);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "peerscope-users: " + s.root() +
                         ": 2 records could not be read and were left out (first: record 2: last-on 'yesterday' is "
                         "not a date and time)\n");
    EXPECT_EQ(e2e::read_file(s.dir.file("users.dat")), userbases::door_record("Sysop", "12-21-26 14:42 "));
}

// The BBS writing a record: a write lock of another process on it. Held
// throughout, the export gives up after its wait; let go during the wait,
// the export goes on.
TEST(UsersProgram, WaitsForTheBbsWriteLockThenGivesUp) {
    Sbbs s(tab_user("Sysop", "Joe", "0", "") + tab_user("Writer", "W", "0", ""));
    const std::string out = s.dir.file("users.dat");
    e2e::write_file(out, "old");
    const int fd = open(s.tab().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);

    e2e::RunResult r = e2e::run({users_bin(), "synchronet", s.root(), out}, NEW_YORK);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "peerscope-users: " + s.tab() +
                         ": locked by another program: records 1-2 stayed write-locked for 1000 ms\n");
    EXPECT_EQ(e2e::read_file(out), "old");

    // The program waits a second at least; the lock goes 100 ms after its start.
    std::thread release([&] {
        e2e::pause_ms(100);
        struct flock un = fl;
        un.l_type = F_UNLCK;
        fcntl(fd, F_OFD_SETLK, &un);
    });
    r = e2e::run({users_bin(), "synchronet", s.root(), out}, NEW_YORK);
    release.join();
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::read_file(out),
              userbases::door_record("Sysop", std::string(15, ' ')) + userbases::door_record("Writer", std::string(15, ' ')));
}

// A WWIV directory as the sysop names it: config.json's datadir, user.lst
// there; the handles, the last logoff in local time, deleted users left out.
TEST(UsersProgram, WwivUsersToTheUsersFile) {
    using userbases::wwiv_user;
    e2e::TempDir d;
    e2e::write_file(d.file("wwiv/config.json"), userbases::wwiv_config("data/"));
    e2e::write_file(d.file("wwiv/data/user.lst"),
                    userbases::wwiv_user_lst(wwiv_user("SYSOP", "Joe Sysop", 0, 1797882120) +
                                             wwiv_user("GONE", "Gone", 0x01, 1797882120) +
                                             wwiv_user("NEW NED", "Ned", 0, 0)));
    const std::string out = d.file("users.dat");
    const e2e::RunResult r = e2e::run({users_bin(), "wwiv", d.file("wwiv"), out}, NEW_YORK);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::read_file(out), userbases::door_record("SYSOP", "12-21-26 14:42 ") +
                                       userbases::door_record("NEW NED", std::string(15, ' ')));
}

// Ended by any signal whose default ends a program, while it waits for the
// BBS: the temporary file beside OUT goes with it, OUT stays as it was, and
// the program ends by that signal. A SIGHUP ignored from the start (nohup)
// stays ignored.
TEST(UsersProgram, ASignalLeavesNoTemporaryFile) {
    Sbbs s(tab_user("Sysop", "Joe", "0", ""));
    e2e::write_file(s.dir.file("out/users.dat"), "old");
    const int fd = open(s.tab().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    struct Case {
        int sig;            // sent once the temporary file is there
        bool hup_ignored;   // SIGHUP ignored when the program starts
        int ends_by;        // the signal the program dies of
    } cases[] = {
        {SIGTERM, false, SIGTERM}, {SIGINT, false, SIGINT},       {SIGHUP, false, SIGHUP},
        {SIGQUIT, false, SIGQUIT}, {SIGUSR1, false, SIGUSR1},     {SIGUSR2, false, SIGUSR2},
        {SIGALRM, false, SIGALRM}, {SIGPIPE, false, SIGPIPE},     {SIGVTALRM, false, SIGVTALRM},
        {SIGPROF, false, SIGPROF}, {SIGIO, false, SIGIO},         {SIGPWR, false, SIGPWR},
        {SIGXCPU, false, SIGXCPU}, {SIGRTMIN, false, SIGRTMIN},   {SIGRTMAX, false, SIGRTMAX},
        {SIGHUP, true, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig) + std::string(c.hup_ignored ? ", SIGHUP ignored" : ""));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (c.hup_ignored) signal(SIGHUP, SIG_IGN);
            execl(users_bin().c_str(), "peerscope-users", "synchronet", s.root().c_str(),
                  s.dir.file("out/users.dat").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The temporary file is there while the program waits for the lock
        // (a second at least, from the moment the file is made).
        bool seen = false;
        for (int i = 0; i < 2500 && !seen; ++i) {
            for (const auto& e : std::filesystem::directory_iterator(s.dir.file("out")))
                seen = seen || e.path().filename() != "users.dat";
            if (!seen) e2e::pause_ms(2);
        }
        kill(pid, c.sig);
        if (c.ends_by != c.sig) {
            // Still there a moment later: the ignored signal did nothing.
            e2e::pause_ms(50);
            EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
            kill(pid, c.ends_by);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.ends_by) << status;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(s.dir.file("out")))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"users.dat"});
        EXPECT_EQ(e2e::read_file(s.dir.file("out/users.dat")), "old");
    }
    close(fd);
}

// A file-size limit (ulimit -f) reached while writing: a write fault with
// exit code 1, not the signal's core dump; OUT untouched, no temporary file.
TEST(UsersProgram, AFileSizeLimitIsAWriteFault) {
    std::string tab;
    for (int i = 0; i < 8; ++i) tab += tab_user("User " + std::to_string(i), "U", "0", "");
    Sbbs s(tab);
    e2e::write_file(s.dir.file("out/users.dat"), "old");
    int pipe_err[2];
    ASSERT_EQ(pipe(pipe_err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit size{1024, 1024};  // four of the eight records
        setrlimit(RLIMIT_FSIZE, &size);
        dup2(pipe_err[1], 2);
        execl(users_bin().c_str(), "peerscope-users", "synchronet", s.root().c_str(),
              s.dir.file("out/users.dat").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_err[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = read(pipe_err[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(pipe_err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string start = "peerscope-users: " + s.dir.file("out/.users.dat.");
    EXPECT_EQ(err.substr(0, start.size()), start) << err;
    const std::string end = ": cannot write: File too large (the file-size limit, ulimit -f)\n";
    EXPECT_TRUE(err.size() > end.size() && err.substr(err.size() - end.size()) == end) << err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(s.dir.file("out")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"users.dat"});
    EXPECT_EQ(e2e::read_file(s.dir.file("out/users.dat")), "old");
}

// A user.tab exported, then the real door on it with a caller who searches:
// the names and last-on texts in their columns on both sides.
TEST(UsersProgram, ACallerFindsTheExportedUsers) {
    Sbbs s(tab_user("Sysop", "Joe Sysop", "0", "20261221T194200Z") +
           tab_user("Ann Smith", "Ann", "0", "20260704T120000Z") +
           tab_user("Gone Smith", "Gone", "1", "20250101T000000Z") +
           tab_user("J\x94rg Smithson", "J", "0", "20270101T045900Z") +
           tab_user("Bob Smithers", "Bob", "0", ""));
    e2e::TempDir& d = s.dir;
    e2e::write_file(d.file("bbs/qeldir.cfg"), "Test BBS\r\n.\r\n");
    e2e::write_file(d.file("bbs/door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
    e2e::write_file(d.file("bbs/node1/DOOR.SYS"), e2e::door_sys());
    e2e::write_file(d.file("bbs/mwork/.keep"), "");
    const e2e::RunResult r = e2e::run({users_bin(), "synchronet", s.root(), d.file("bbs/mwork/users.dat")}, NEW_YORK);
    ASSERT_EQ(r.status, 0) << r.err;

    e2e::PtyCaller caller;
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"},
                e2e::door_env(caller.slave_path()),
                d.file("bbs"));
    ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
    ASSERT_TRUE(caller.write("s"));
    ASSERT_TRUE(caller.read_until("Enter partial name to search for: ")) << caller.received();
    caller.clear();
    ASSERT_TRUE(caller.write("smith\r"));
    ASSERT_TRUE(caller.read_until("That's All!  Press a key to continue...")) << caller.received();

    // Name from column 4, padded to 28, then the last-on text from column 32.
    struct Listed {
        std::string cp437, utf8, last_on;
    } listed[] = {
        {"Ann Smith", "Ann Smith", "07-04-26 08:00"},
        {"J\x94rg Smithson", "Jörg Smithson", "12-31-26 23:59"},
        {"Bob Smithers", "Bob Smithers", ""},
    };
    const std::string& got = caller.received();
    size_t at = 0;
    for (const Listed& u : listed) {
        const std::string line = "   " + u.cp437 + std::string(28 - u.cp437.size(), ' ') +
                                 (u.last_on.empty() ? std::string(15, ' ') : u.last_on + " ");
        const size_t found = got.find(line, at);
        EXPECT_NE(found, std::string::npos) << u.utf8 << " in\n" << got;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(got.find("Gone Smith"), std::string::npos);

    ASSERT_TRUE(t.wait_for_text("That's All!")) << t.screen_text();
    const e2e::Cells cells = t.cells();
    auto cell_text = [&](int row, int col, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += cells.cell(col + i, row).ch;
        return text;
    };
    for (size_t i = 0; i < 3; ++i) {
        const Listed& u = listed[i];
        const int len = static_cast<int>(u.cp437.size());
        const int row = 5 + static_cast<int>(i);
        EXPECT_EQ(cell_text(row, 4, len), u.utf8) << t.screen_text();
        EXPECT_EQ(cell_text(row, 4 + len, 28 - len), std::string(static_cast<size_t>(28 - len), ' '));
        EXPECT_EQ(cell_text(row, 32, 14), u.last_on.empty() ? std::string(14, ' ') : u.last_on) << t.screen_text();
    }
    EXPECT_EQ(t.row(8), "");
    ASSERT_TRUE(caller.write("x"));
    ASSERT_TRUE(caller.read_until("Command Me: "));
    ASSERT_TRUE(caller.write("q"));
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

}  // namespace
