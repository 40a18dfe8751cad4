// The files the door reads, met as a real host may hand them over: a FIFO,
// a device or a directory in place of a file, files too large to read in any
// time the door can wait for, and drive mappings over the working directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string BLOCK = "\xE2\x96\xA0";  // the glyph of byte 0xFE

// Host settings: COM1 as given, the other ports with nothing behind them.
std::map<std::string, std::string> env_with_com1(const std::string& com1) { return e2e::door_env(com1); }

// A DOOR.SYS with CR LF line ends for JOHN SMITH on the given port line at 38400 bit/s.
std::string door_sys(const std::string& port_line) { return e2e::door_sys({.port = port_line}); }

// A users-file record: the name, zero-filled to 31 bytes, and the last-on text.
std::string user_record(const std::string& name) {
    std::string rec(256, '\0');
    rec.replace(0, name.size(), name);
    rec.replace(109, 15, "12-21-26 19:42 ");
    return rec;
}

// What stands in place of a file.
enum class Special { fifo, dev_zero, directory };
const Special SPECIALS[] = {Special::fifo, Special::dev_zero, Special::directory};
const char* special_name(Special s) {
    switch (s) {
    case Special::fifo: return "a FIFO";
    case Special::dev_zero: return "a symbolic link to /dev/zero";
    case Special::directory: return "a directory";
    }
    return "";
}

// Put the special file at path (its directory is made first).
void make_special(Special s, const std::string& path) {
    e2e::write_file(path, "");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    switch (s) {
    case Special::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case Special::dev_zero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
    case Special::directory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
    }
}

// A sparse file of the given size: it takes no room on the disk and reads as zeros.
void make_sparse(const std::string& path, off_t size) {
    e2e::write_file(path, "");
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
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

// Wait until the process has read more than the given bytes; false after 10 s.
bool wait_reading(int pid, long long bytes) {
    for (int waited = 0; waited < 10000; waited += 10) {
        if (bytes_read(pid) > bytes) return true;
        e2e::pause_ms(10);
    }
    return false;
}

// Where the door meets a special file, and what it then says.
struct Place {
    const char* what;
    bool search;          // reached by a search after a local logon; else at start-up
    std::string message;  // row 0 after a start-up error; the report's start after a search
    int code;             // the exit code
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.what; }

class SpecialFile : public ::testing::TestWithParam<Place> {};

INSTANTIATE_TEST_SUITE_P(
    Places, SpecialFile,
    ::testing::Values(Place{"door.cfg", false, BLOCK + " ERROR: Unable to open file 'door.cfg'!", 0},
                      Place{"node1/DOOR.SYS", false, BLOCK + " ERROR: NODE1\\DOOR.SYS not found!", 0},
                      Place{"node1/USERS", false, BLOCK + " ERROR: NODE1\\USERS not found!", 0},
                      Place{"qeldir.cfg", true, "Runtime error 005 at 0003:", 5},
                      Place{"mwork/users.dat", true, "Runtime error 005 at 0003:", 5}),
    [](const ::testing::TestParamInfo<Place>& p) {
        std::string name;
        for (const char* c = p.param.what; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// A FIFO, /dev/zero or a directory in place of a file is never opened, so
// nothing blocks or spins: the door says what it says of a file it cannot open.
TEST_P(SpecialFile, IsRefusedAsAFileThatCannotBeOpened) {
    const Place& p = GetParam();
    for (Special s : SPECIALS) {
        SCOPED_TRACE(special_name(s));
        e2e::TempDir dir;
        const std::string type = std::string(p.what) == "node1/USERS" ? "PCB" : "GAP";
        e2e::write_file(dir.file("door.cfg"), type + "\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
        e2e::write_file(dir.file("node1/DOOR.SYS"), door_sys("COM0:"));
        e2e::write_file(dir.file("node1/PCBOARD.SYS"), std::string(128, ' '));
        e2e::write_file(dir.file("qeldir.cfg"), "Test BBS\r\n.\r\n");
        e2e::write_file(dir.file("mwork/users.dat"), user_record("Mary Smith"));
        make_special(s, dir.file(p.what));
        if (HasFatalFailure()) return;
        std::vector<std::string> argv = {e2e::peerscope_bin(), "door.cfg"};
        if (p.search) argv.push_back("LOCAL");
        e2e::Tmux t(argv, env_with_com1("none"), dir.path);
        if (p.search) {
            ASSERT_TRUE(t.wait_for_text("Please enter your name:")) << t.screen_text();
            t.send_text("Sysop");
            t.send_keys({"Enter"});
            ASSERT_TRUE(t.wait_for_text("Command Me:")) << t.screen_text();
            t.send_text("s");
            ASSERT_TRUE(t.wait_for_text("Enter partial name to search for:")) << t.screen_text();
            t.send_text("smith");
            t.send_keys({"Enter"});
        }
        ASSERT_EQ(t.wait_exit(), p.code) << t.screen_text();
        if (p.search) EXPECT_NE(t.screen_text().find(p.message), std::string::npos) << t.screen_text();
        else EXPECT_EQ(t.row(1), p.message) << t.screen_text();
    }
}

// How a long read is ended from outside.
enum class Ending { sigterm, sighup, hang_up };
const char* ending_name(Ending e) {
    switch (e) {
    case Ending::sigterm: return "SIGTERM";
    case Ending::sighup: return "SIGHUP";
    case Ending::hang_up: return "the caller hanging up";
    }
    return "";
}

// A drop file of 64 GiB (one endless line of zeros) is still being read when
// SIGTERM or SIGHUP comes, and the door ends within a second all the same.
TEST(LongFileRead, DropFileReadEndsOnSigtermOrSighup) {
    for (Ending e : {Ending::sigterm, Ending::sighup}) {
        SCOPED_TRACE(ending_name(e));
        e2e::TempDir dir;
        e2e::write_file(dir.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
        make_sparse(dir.file("node1/DOOR.SYS"), 64LL << 30);
        if (HasFatalFailure()) return;
        e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env_with_com1("none"), dir.path);
        const int pid = t.pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_reading(pid, 16LL << 20)) << t.screen_text();
        ::kill(pid, e == Ending::sigterm ? SIGTERM : SIGHUP);
        EXPECT_EQ(t.wait_exit(1000), 0) << "still reading " << bytes_read(pid) << " bytes in";
    }
}

// A search of a 256 GiB users file that matches nothing is under way when
// SIGTERM, SIGHUP or the caller's hang-up comes; the door ends within a second.
TEST(LongFileRead, NoMatchSearchEndsOnSignalOrHangUp) {
    for (Ending e : {Ending::sigterm, Ending::sighup, Ending::hang_up}) {
        SCOPED_TRACE(ending_name(e));
        e2e::TempDir dir;
        e2e::write_file(dir.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
        e2e::write_file(dir.file("node1/DOOR.SYS"), door_sys("COM1:"));
        e2e::write_file(dir.file("qeldir.cfg"), "Test BBS\r\n.\r\n");
        make_sparse(dir.file("mwork/users.dat"), 256LL << 30);
        if (HasFatalFailure()) return;
        e2e::PtyCaller caller;
        e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, env_with_com1(caller.slave_path()), dir.path);
        ASSERT_TRUE(caller.read_until("Command Me:")) << caller.received();
        caller.write("s");
        ASSERT_TRUE(caller.read_until("search for: ")) << caller.received();
        caller.write("qqq\r");
        ASSERT_TRUE(caller.read_until("   " + std::string(42, '-'))) << caller.received();  // the header's last line
        const int pid = t.pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_reading(pid, 16LL << 20)) << t.screen_text();
        if (e == Ending::hang_up) caller.hang_up();
        else ::kill(pid, e == Ending::sigterm ? SIGTERM : SIGHUP);
        EXPECT_EQ(t.wait_exit(1000), 0) << "still searching " << bytes_read(pid) << " bytes in";
    }
}

// PEERSCOPE_DRIVE_D names a directory that holds the working directory (as
// /srv for a door started in /srv/bbs/doors/peerscope): the current drive stays
// C:, so the Linux absolute paths of the command line, of the door
// configuration's line 2 and of qeldir.cfg's line 2 still name the host's
// files, and D: paths name the same ones.
TEST(DriveMapping, OverTheWorkingDirectoryLinuxPathsAndDriveLettersBothWork) {
    e2e::TempDir srv;
    struct Case {
        const char* what;
        std::string config;  // the command line's configuration file
        std::string node;    // line 2 of door.cfg
        std::string bbs;     // line 2 of qeldir.cfg
    } cases[] = {
        {"Linux paths", srv.path + "/bbs/door.cfg", srv.path + "/bbs/node1", srv.path + "/bbs"},
        {"D: paths", "D:\\bbs\\door.cfg", "D:\\BBS\\NODE1", "d:/bbs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e2e::write_file(srv.file("bbs/door.cfg"), "GAP\r\n" + c.node + "\r\nfree\r\nfree\r\n0\r\n");
        e2e::write_file(srv.file("bbs/node1/DOOR.SYS"), door_sys("COM0:"));
        e2e::write_file(srv.file("bbs/mwork/users.dat"), user_record("Ann Jones") + user_record("Mary Smith"));
        e2e::write_file(srv.file("bbs/doors/peerscope/qeldir.cfg"), "Test BBS\r\n" + c.bbs + "\r\n");
        auto env = env_with_com1("none");
        env["PEERSCOPE_DRIVE_D"] = srv.path;
        e2e::Tmux t({e2e::peerscope_bin(), c.config}, env, srv.file("bbs/doors/peerscope"));
        ASSERT_TRUE(t.wait_text_at(24, 1, " JOHN SMITH ")) << t.screen_text();
        ASSERT_TRUE(t.wait_for_text("Command Me:")) << t.screen_text();
        t.send_text("s");
        ASSERT_TRUE(t.wait_for_text("Enter partial name to search for:")) << t.screen_text();
        t.send_text("smith");
        t.send_keys({"Enter"});
        ASSERT_TRUE(t.wait_for_text("That's All!")) << t.screen_text();
        const e2e::Rows s = t.screen();
        EXPECT_EQ(s.row(5), "   Mary Smith                  12-21-26 19:42") << t.screen_text();
        EXPECT_EQ(s.row(6), "") << t.screen_text();
        t.send_text("xq");
        EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
    }
}

}  // namespace
