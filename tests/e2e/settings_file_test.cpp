// The real door set up once: its settings in peerscope.conf beside the door
// configuration file (the environment over them), one configuration file for
// every node with --drop, --check before the first caller, --help and
// --version, and the faults named in the log where the sysop looks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/userbases.h"

namespace {

using e2e::visible;

// The door's directory: qeldir.cfg naming bbs/ as the BBS directory, a GAP
// configuration with node1/ on line 2, and a Synchronet user base under sbbs/.
struct Door {
    e2e::TempDir dir;
    Door() {
        e2e::write_file(dir.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
        e2e::write_file(dir.file("node1/DOOR.SYS"), e2e::door_sys());
        e2e::write_file(dir.file("qeldir.cfg"), "Test BBS\r\n" + dir.file("bbs") + "\r\n");
        e2e::write_file(dir.file("bbs/mwork/users.dat"), "");
        e2e::write_file(dir.file("sbbs/data/user/user.tab"),
                        userbases::tab_user("Sysop", "Joe", "0", "20261221T150000Z") +
                            userbases::tab_user("Ann Smithson", "Ann", "0", "20260704T120000Z"));
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

// The settings as NAME=value lines.
std::string conf_lines(const std::map<std::string, std::string>& settings) {
    std::string out = "# the door's settings\n\n";
    for (const auto& [k, v] : settings) out += k + "=" + v + "\n";
    return out;
}

// Settings every run here needs beside its own: COM2-4 empty and a fixed clock.
std::map<std::string, std::string> quiet() {
    return {{"PEERSCOPE_COM2", "none"}, {"PEERSCOPE_COM3", "none"}, {"PEERSCOPE_COM4", "none"},
            {"PEERSCOPE_CLOCK", "10:00:00"}};
}

// The caller searches for "son" and quits; what the search showed.
std::string search_and_quit(e2e::PtyCaller& caller) {
    if (!caller.read_until("Command Me: ", 10000)) return "no menu: " + visible(caller.received());
    caller.clear();
    if (!caller.write("s") || !caller.read_until("Enter partial name to search for: ")) return "no prompt";
    caller.clear();
    if (!caller.write("son\r") || !caller.read_until("That's All!  Press a key to continue...")) {
        return "no end of the search: " + visible(caller.received());
    }
    const std::string shown = caller.received();
    caller.write("x");
    caller.read_until("Command Me: ");
    caller.write("q");
    return shown;
}

// A line, a socket display and a live users base from peerscope.conf alone
// serve the caller as the same settings in the environment do.
TEST(SettingsFile, TheFileAloneServesTheCallerAsTheEnvironmentDoes) {
    std::string shown[2];
    for (int from_file = 0; from_file < 2; ++from_file) {
        SCOPED_TRACE(from_file ? "peerscope.conf" : "environment");
        Door d;
        e2e::PtyCaller caller;
        std::map<std::string, std::string> settings = quiet();
        settings["PEERSCOPE_COM1"] = caller.slave_path();
        settings["PEERSCOPE_DISPLAY"] = "socket:" + d.file("node1.sock");
        settings["PEERSCOPE_USERS"] = "synchronet:" + d.file("sbbs");
        settings["PEERSCOPE_LOG"] = d.file("door.log");
        std::map<std::string, std::string> env;
        if (from_file) e2e::write_file(d.file("peerscope.conf"), conf_lines(settings));
        else env = settings;
        e2e::Background door({e2e::peerscope_bin(), "door.cfg"}, env, d.dir.path, d.file("out.txt"));
        shown[from_file] = search_and_quit(caller);
        EXPECT_NE(shown[from_file].find("   Ann Smithson"), std::string::npos) << visible(shown[from_file]);
        EXPECT_EQ(shown[from_file].find("More (y/N)?"), std::string::npos);
        struct stat st;
        EXPECT_EQ(::lstat(d.file("node1.sock").c_str(), &st), 0) << "no watch socket";
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(door.wait_exit(10000), 0) << e2e::read_file(d.file("out.txt"));
        EXPECT_NE(e2e::read_file(d.file("door.log")).find("run ended by Q; caller 'JOHN SMITH'; exit code 0"),
                  std::string::npos);
    }
    EXPECT_EQ(visible(shown[0]), visible(shown[1]));
}

// The environment's value wins over the file's; a bad value of the file is
// named with the file and its line, one from the environment without.
TEST(SettingsFile, TheEnvironmentWinsAndABadLineIsNamedByFileAndLine) {
    Door d;
    e2e::write_file(d.file("peerscope.conf"), "PEERSCOPE_COM1=none\n# video\n\nPEERSCOPE_VIDEO=purple\n");
    e2e::RunResult r = e2e::run({"env", "-C", d.dir.path, e2e::peerscope_bin(), "door.cfg"}, {}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "peerscope: peerscope.conf:4: PEERSCOPE_VIDEO: 'purple' is not color or mono\n");
    // The environment's good value stands over the file's bad one.
    e2e::PtyCaller caller;
    std::map<std::string, std::string> env = quiet();
    env["PEERSCOPE_VIDEO"] = "color";
    env["PEERSCOPE_COM1"] = caller.slave_path();
    env["PEERSCOPE_DISPLAY"] = "none";
    e2e::Background door({e2e::peerscope_bin(), "door.cfg"}, env, d.dir.path, d.file("out.txt"));
    ASSERT_TRUE(caller.read_until("Command Me: ", 10000)) << e2e::read_file(d.file("out.txt"));
    caller.write("q");
    EXPECT_EQ(door.wait_exit(10000), 0);
    // The environment's bad value is named without the file.
    r = e2e::run({"env", "-C", d.dir.path, e2e::peerscope_bin(), "door.cfg"}, {{"PEERSCOPE_VIDEO", "grey"}}, "");
    EXPECT_EQ(r.err, "peerscope: PEERSCOPE_VIDEO: 'grey' is not color or mono\n");
    // A line that is no setting, and another file named by PEERSCOPE_CONF.
    e2e::write_file(d.file("etc/peerscope.conf"), "PEERSCOPE_LOG=" + d.file("door.log") + "\nmono\n");
    r = e2e::run({"env", "-C", d.dir.path, e2e::peerscope_bin(), "door.cfg"},
                 {{"PEERSCOPE_CONF", d.file("etc/peerscope.conf")}}, "");
    EXPECT_EQ(r.status, 1);
    const std::string err = d.file("etc/peerscope.conf") + ":2: 'mono' is not NAME=value";
    EXPECT_EQ(r.err, "peerscope: " + err + "\n");
    EXPECT_NE(e2e::read_file(d.file("door.log")).find("run ended by a start-up error: " + err), std::string::npos);
}

// A misspelt setting, in the environment or the file, is named with the
// nearest known name in the log and on standard error; the door still runs.
TEST(SettingsFile, AMisspeltSettingIsNamedWithItsNearestName) {
    Door d;
    e2e::write_file(d.file("peerscope.conf"), "PEERSCOPE_LOG=" + d.file("door.log") + "\nPEERSCOPE_VIDOE=mono\n");
    std::map<std::string, std::string> env = quiet();
    env["PEERSCOPE_COMM1"] = "stdio";
    env["PEERSCOPE_COM1"] = "none";
    e2e::RunResult r = e2e::run({"env", "-C", d.dir.path, e2e::peerscope_bin(), "door.cfg"}, env, "");
    EXPECT_EQ(r.status, 0);  // the door ran: COM1 with nothing behind it ends it at once
    const std::string env_line = "PEERSCOPE_COMM1 is not a setting of the door and is ignored (is PEERSCOPE_COM1 meant?)";
    const std::string file_line = "peerscope.conf:2: PEERSCOPE_VIDOE is not a setting of the door and is ignored "
                                  "(is PEERSCOPE_VIDEO meant?)";
    EXPECT_NE(r.err.find("peerscope: " + env_line + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("peerscope: " + file_line + "\n"), std::string::npos) << r.err;
    const std::string log = e2e::read_file(d.file("door.log"));
    EXPECT_NE(log.find("]: " + env_line + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]: " + file_line + "\n"), std::string::npos) << log;
}

// One configuration file serves two nodes at once: each door takes the drop
// file --drop names (a directory, or the file itself), not line 2.
TEST(SettingsFile, OneConfigurationServesTwoNodesAtOnce) {
    Door d;
    e2e::write_file(d.file("node1.cfg"), "GAP\r\nnowhere\r\nfree\r\nfree\r\n0\r\n");
    e2e::write_file(d.file("nodes/1/DOOR.SYS"), e2e::door_sys({.name = "ANN ONE"}));
    e2e::write_file(d.file("nodes/2/door.sys"), e2e::door_sys({.name = "BOB TWO"}));
    e2e::write_file(d.file("peerscope.conf"), conf_lines(quiet()) + "PEERSCOPE_DISPLAY=none\n");
    e2e::PtyCaller one;
    e2e::PtyCaller two;
    e2e::Background a({e2e::peerscope_bin(), "--drop", d.file("nodes/1"), "node1.cfg"},
                      {{"PEERSCOPE_COM1", one.slave_path()}, {"PEERSCOPE_LOG", d.file("1.log")}}, d.dir.path,
                      d.file("1.txt"));
    e2e::Background b({e2e::peerscope_bin(), "-d", d.file("nodes/2/door.sys"), "node1.cfg"},
                      {{"PEERSCOPE_COM1", two.slave_path()}, {"PEERSCOPE_LOG", d.file("2.log")}}, d.dir.path,
                      d.file("2.txt"));
    ASSERT_TRUE(one.read_until("Command Me: ", 10000)) << e2e::read_file(d.file("1.txt"));
    ASSERT_TRUE(two.read_until("Command Me: ", 10000)) << e2e::read_file(d.file("2.txt"));
    one.write("q");
    two.write("q");
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);
    EXPECT_NE(e2e::read_file(d.file("1.log")).find("caller 'ANN ONE'"), std::string::npos);
    EXPECT_NE(e2e::read_file(d.file("2.log")).find("caller 'BOB TWO'"), std::string::npos);
}

// --check on a setup a caller could be served on, and on each fault alone.
class Check : public ::testing::Test {
protected:
    // A good setup: a pseudo-terminal line, a log, a watch socket and a live base.
    void SetUp() override {
        e2e::write_file(d_.file("peerscope.conf"),
                        conf_lines({{"PEERSCOPE_COM1", caller_.slave_path()},
                                    {"PEERSCOPE_LOG", d_.file("log/door.log")},
                                    {"PEERSCOPE_DISPLAY", "socket:" + d_.file("run/node1.sock")}}));
        std::filesystem::create_directories(d_.file("log"));
        std::filesystem::create_directories(d_.file("run"));
    }
    e2e::RunResult check(const std::map<std::string, std::string>& env = {}) {
        return e2e::run({"env", "-C", d_.dir.path, e2e::peerscope_bin(), "--check", "door.cfg"}, env, "");
    }
    Door d_;
    e2e::PtyCaller caller_;
};

TEST_F(Check, AGoodSetupExitsZeroAndWritesNothing) {
    const e2e::RunResult r = check({{"PEERSCOPE_USERS", "synchronet:" + d_.file("sbbs")}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ok     users file: live from synchronet:" + d_.file("sbbs") + ", 2 users\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ok     line COM1: " + caller_.slave_path()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\na caller can be served\n"), std::string::npos) << r.out;
    // Nothing written: no log made, no socket.
    EXPECT_FALSE(std::filesystem::exists(d_.file("log/door.log")));
    EXPECT_FALSE(std::filesystem::exists(d_.file("run/node1.sock")));
    // Without the live base the users file on disk is counted.
    e2e::write_file(d_.file("bbs/mwork/users.dat"), std::string(512, 'x'));
    const e2e::RunResult disk = check();
    EXPECT_EQ(disk.status, 0) << disk.out;
    EXPECT_NE(disk.out.find("ok     users file: " + d_.file("bbs/mwork/users.dat") + ", 2 records\n"),
              std::string::npos)
        << disk.out;
}

TEST_F(Check, EachFaultExitsNonZeroAndNamesTheThing) {
    struct Case {
        const char* what;
        std::function<void(Door&)> make;
        std::map<std::string, std::string> env;
        std::string line;  // the start of the line that names it
    } cases[] = {
        {"missing qeldir.cfg", [](Door& d) { std::filesystem::remove(d.file("qeldir.cfg")); }, {},
         "FAULT  qeldir.cfg: "},
        {"missing users file", [](Door& d) { std::filesystem::remove(d.file("bbs/mwork/users.dat")); }, {},
         "FAULT  users file: "},
        {"unreadable live base", [](Door&) {}, {{"PEERSCOPE_USERS", "wwiv:/nonexistent/wwiv"}},
         "FAULT  users file: PEERSCOPE_USERS: "},
        {"live base that is no user base",
         [](Door& d) { e2e::write_file(d.file("wwiv/config.json"), "this is not JSON"); },
         {{"PEERSCOPE_USERS", "wwiv:{dir}/wwiv"}}, "FAULT  users file: PEERSCOPE_USERS: "},
        {"missing tty", [](Door&) {}, {{"PEERSCOPE_COM1", ""}, {"PEERSCOPE_COM2", "/dev/ttyNOSUCH9"}},
         "FAULT  line COM2: /dev/ttyNOSUCH9 is not there"},
        {"unwritable log", [](Door&) {}, {{"PEERSCOPE_LOG", "/nonexistent/dir/door.log"}},
         "FAULT  log: /nonexistent/dir/door.log cannot be made"},
        {"missing socket directory", [](Door& d) { std::filesystem::remove_all(d.file("run")); }, {},
         "FAULT  settings: peerscope.conf:4: PEERSCOPE_DISPLAY: "},
        {"bad setting", [](Door&) {}, {{"PEERSCOPE_CLOCK_RATE", "fast"}},
         "FAULT  settings: PEERSCOPE_CLOCK_RATE: 'fast' is not a number of 1 or more"},
        {"missing drop-file directory", [](Door& d) { std::filesystem::remove_all(d.file("node1")); }, {},
         "FAULT  drop file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Door d;
        std::swap(d_.dir.path, d.dir.path);  // a fresh door directory for each case
        SetUp();
        c.make(d_);
        std::map<std::string, std::string> env;
        for (const auto& [k, v] : c.env) {
            std::string value = v;
            if (const size_t at = value.find("{dir}"); at != std::string::npos) value.replace(at, 5, d_.dir.path);
            env[k] = value;
        }
        const e2e::RunResult r = check(env);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("\n" + c.line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(": a caller cannot be served\n"), std::string::npos) << r.out;
        std::swap(d_.dir.path, d.dir.path);
    }
}

// --help lists every setting; --version the version; either as -h, -V.
TEST(CommandLine, HelpListsEverySettingAndVersionIsOnePointZero) {
    for (const char* flag : {"--help", "-h"}) {
        const e2e::RunResult r = e2e::run({e2e::peerscope_bin(), flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("usage: peerscope [--drop PATH] CONFIG [LOCAL]\n"), 0u) << r.out;
        for (const char* name :
             {"PEERSCOPE_CONF=", "PEERSCOPE_COM1..4=", "PEERSCOPE_DISPLAY=", "PEERSCOPE_DRIVE_A..Z=",
              "PEERSCOPE_VIDEO=", "PEERSCOPE_CLOCK=", "PEERSCOPE_CLOCK_RATE=", "PEERSCOPE_CONNECT_TIMEOUT=",
              "PEERSCOPE_LOG=", "PEERSCOPE_UTF8_IN=", "PEERSCOPE_UTF8_OUT=", "PEERSCOPE_USERS=",
              "PEERSCOPE_USERS_OPTIONS="})
            EXPECT_NE(r.out.find("\n  " + std::string(name)), std::string::npos) << name;
    }
    for (const char* flag : {"--version", "-V"}) {
        const e2e::RunResult r = e2e::run({e2e::peerscope_bin(), flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "peerscope 1.0\n");
    }
}

// A search's run-time error names its file in the log; the caller still gets
// the report as ever.
TEST(FaultsInTheLog, ARunTimeErrorOfTheSearchNamesItsFile) {
    Door d;
    std::filesystem::remove_all(d.file("bbs/mwork"));
    e2e::PtyCaller caller;
    std::map<std::string, std::string> env = quiet();
    env["PEERSCOPE_COM1"] = caller.slave_path();
    env["PEERSCOPE_DISPLAY"] = "none";
    env["PEERSCOPE_LOG"] = d.file("door.log");
    e2e::Background door({e2e::peerscope_bin(), "door.cfg"}, env, d.dir.path, d.file("out.txt"));
    ASSERT_TRUE(caller.read_until("Command Me: ", 10000));
    caller.write("s");
    ASSERT_TRUE(caller.read_until("Enter partial name to search for: "));
    caller.write("x\r");
    EXPECT_EQ(door.wait_exit(), 3);
    EXPECT_NE(e2e::read_file(d.file("out.txt")).find("Runtime error 003 at "), std::string::npos);
    const std::string log = e2e::read_file(d.file("door.log"));
    EXPECT_NE(log.find("]: the run-time error's file: " + d.file("bbs") +
                       "\\mwork\\users.dat, in a directory that is not there (error 3)\n"),
              std::string::npos)
        << log;
}

// A tty that is not there is logged as a line that could not be opened, not as a hang-up.
TEST(FaultsInTheLog, ALineThatCannotBeOpenedIsNotAHangUp) {
    Door d;
    std::map<std::string, std::string> env = quiet();
    env["PEERSCOPE_COM1"] = "/dev/ttyNOSUCH7";
    env["PEERSCOPE_DISPLAY"] = "none";
    env["PEERSCOPE_LOG"] = d.file("door.log");
    const e2e::RunResult r = e2e::run({"env", "-C", d.dir.path, e2e::peerscope_bin(), "door.cfg"}, env, "");
    EXPECT_EQ(r.status, 0);
    const std::string log = e2e::read_file(d.file("door.log"));
    EXPECT_NE(log.find("run ended by a line that could not be opened (/dev/ttyNOSUCH7 cannot open: No such file or "
                       "directory); caller 'JOHN SMITH'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("hang-up"), std::string::npos) << log;
}

// A live base that is not there is in the log at start, before any search.
TEST(FaultsInTheLog, AMissingLiveBaseIsWarnedAtStart) {
    Door d;
    e2e::PtyCaller caller;
    std::map<std::string, std::string> env = quiet();
    env["PEERSCOPE_COM1"] = caller.slave_path();
    env["PEERSCOPE_DISPLAY"] = "none";
    env["PEERSCOPE_LOG"] = d.file("door.log");
    env["PEERSCOPE_USERS"] = "synchronet:" + d.file("nosbbs");
    e2e::Background door({e2e::peerscope_bin(), "door.cfg"}, env, d.dir.path, d.file("out.txt"));
    ASSERT_TRUE(caller.read_until("Command Me: ", 10000));
    std::string log;
    for (int waited = 0; waited < 5000 && log.find("PEERSCOPE_USERS: at start: ") == std::string::npos; waited += 20) {
        e2e::pause_ms(20);
        log = e2e::read_file(d.file("door.log"));
    }
    EXPECT_NE(log.find("PEERSCOPE_USERS: at start: " + d.file("nosbbs")), std::string::npos) << log;
    caller.write("q");
    EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
