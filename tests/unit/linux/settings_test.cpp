// The host settings: defaults, good and bad values of every variable.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <string>

#include "platform/linux/run/settings.h"

namespace {

// A made-up host: its environment, whether standard I/O is a terminal, and
// which directories exist.
struct FakeHost {
    // A name missing from the map reads as unset, while one mapped to "" reads as set but empty.
    // The tests need both, since the settings treat an empty value like an unset one.
    std::map<std::string, std::string> env;
    // One flag answers for both standard input and standard output, so a host with only one of
    // them on a terminal cannot be made here.
    bool tty = true;

    // The getenv lambda keeps a pointer to this FakeHost, so the returned SettingsHost must not
    // outlive it. Later changes to env are seen through it as well.
    SettingsHost host() const {
        SettingsHost h;
        h.getenv = [this](const char* name) -> const char* {
            // The returned pointer belongs to the string in the map, so it holds only until that
            // entry is changed or erased.
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        };
        h.stdin_tty = tty;
        h.stdout_tty = tty;
        // A fixed list stands in for the disk, so results do not depend on the machine. The match
        // is exact: "/srv/bbs" exists here, "/srv/bbs/" does not.
        h.is_directory = [](const std::string& p) { return p == "/" || p == "/srv/bbs" || p == "rel/dir"; };
        // Only the word "stdio" counts here. A value such as "fd:0" is not seen as standard I/O by
        // this fake.
        h.uses_stdio = [](const std::string& v) { return v == "stdio"; };
        return h;
    }
    // Read the settings; the error line, or "" when they are good.
    std::string read(HostSettings& s) const {
        std::string err;
        // The result of settings_read decides which string comes back, so text left in err by a
        // successful read would not show.
        return settings_read(host(), s, err) ? "" : err;
    }
};

TEST(Settings, Defaults) {
    FakeHost fh;
    HostSettings s;
    ASSERT_EQ(fh.read(s), "");
    // The array counts from 0 and the ports from 1: com[0] is COM1 and defaults to /dev/ttyS0.
    for (int n = 0; n < 4; ++n) EXPECT_EQ(s.com[n], "/dev/ttyS" + std::to_string(n));
    EXPECT_TRUE(s.display);
    // Drives are indexed by letter, A being 0, so C is entry 2. An empty string marks a drive that
    // has no directory.
    EXPECT_EQ(s.drives['C' - 'A'], "/");
    EXPECT_EQ(s.drives['D' - 'A'], "");
    // Mode 3 is the color mode; "mono" gives 7, as GoodValues checks.
    EXPECT_EQ(s.video_mode, 3);
    EXPECT_FALSE(s.clock_given);
    EXPECT_EQ(s.clock_rate, 1.0);
    EXPECT_EQ(s.connect_timeout_s, 10);
    EXPECT_EQ(s.log_path, "");
}

// The display defaults to the terminal only on a terminal and without stdio lines.
TEST(Settings, DisplayDefaultRule) {
    struct Case {
        bool tty;
        // A null pointer leaves COM2 unset. The "none" row shows that setting a port does not by
        // itself turn the display off; only a port on standard I/O does.
        const char* com2;
        bool display;
    } cases[] = {{true, nullptr, true}, {false, nullptr, false}, {true, "stdio", false}, {true, "none", true}};
    for (const Case& c : cases) {
        FakeHost fh;
        fh.tty = c.tty;
        // The test for null is needed because a std::string must not be assigned from a null
        // pointer.
        if (c.com2) fh.env["PEERSCOPE_COM2"] = c.com2;
        HostSettings s;
        ASSERT_EQ(fh.read(s), "");
        EXPECT_EQ(s.display, c.display) << c.tty << " " << (c.com2 ? c.com2 : "-");
    }
}

// Good values of each variable and what they set.
TEST(Settings, GoodValues) {
    FakeHost fh;
    // All variables are set together, so this also shows that they do not disturb each other. The
    // order of the entries is of no account, as the map sorts them by name.
    fh.env = {{"PEERSCOPE_COM1", "fd:3"},         {"PEERSCOPE_COM4", "none"},
              {"PEERSCOPE_DISPLAY", "none"},      {"PEERSCOPE_DRIVE_D", "/srv/bbs"},
              {"PEERSCOPE_DRIVE_C", "rel/dir"},   {"PEERSCOPE_VIDEO", "mono"},
              {"PEERSCOPE_CLOCK", "23:59:58"},    {"PEERSCOPE_CLOCK_RATE", "60"},
              {"PEERSCOPE_LOG", "door.log"},      {"PEERSCOPE_COM2", ""},
              {"PEERSCOPE_CONNECT_TIMEOUT", "30"}};
    HostSettings s;
    ASSERT_EQ(fh.read(s), "");
    EXPECT_EQ(s.com[0], "fd:3");
    EXPECT_EQ(s.com[1], "/dev/ttyS1");  // empty counts as not set
    EXPECT_EQ(s.com[3], "none");
    EXPECT_FALSE(s.display);
    EXPECT_EQ(s.drives['D' - 'A'], "/srv/bbs");
    // A relative directory is kept as written and not made absolute.
    EXPECT_EQ(s.drives['C' - 'A'], "rel/dir");
    EXPECT_EQ(s.video_mode, 7);
    EXPECT_TRUE(s.clock_given);
    // 23:59:58 is 23*3600 + 59*60 + 58 = 86398 seconds after midnight, held in microseconds. The
    // ull suffix matters, because the product does not fit in 32 bits.
    EXPECT_EQ(s.clock_tod_us, 86398ull * 1000000);
    EXPECT_EQ(s.clock_rate, 60.0);
    EXPECT_EQ(s.connect_timeout_s, 30);
    EXPECT_EQ(s.log_path, "door.log");
}

// Every value that makes no sense gives one line naming variable and value.
TEST(Settings, BadValues) {
    struct Case {
        std::string var;
        // These are std::string because the long socket row is built at run time. Its path is 9 +
        // 100 = 109 characters, while a Linux socket address holds 108 bytes. Its directory
        // exists, so the length is the only fault in that row.
        std::string value;
        // The whole message is compared. The value is quoted as given, so the blank in '2 ' stays
        // visible, but a newline is shown as '?' to keep the error on one line.
        std::string err;
    } cases[] = {
        {"PEERSCOPE_CLOCK_RATE", "0", "PEERSCOPE_CLOCK_RATE: '0' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "0.5", "PEERSCOPE_CLOCK_RATE: '0.5' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "-2", "PEERSCOPE_CLOCK_RATE: '-2' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "fast", "PEERSCOPE_CLOCK_RATE: 'fast' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "inf", "PEERSCOPE_CLOCK_RATE: 'inf' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "1e3", "PEERSCOPE_CLOCK_RATE: '1e3' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "2 ", "PEERSCOPE_CLOCK_RATE: '2 ' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "1.2.3", "PEERSCOPE_CLOCK_RATE: '1.2.3' is not a number of 1 or more"},
        {"PEERSCOPE_CLOCK_RATE", "5000000", "PEERSCOPE_CLOCK_RATE: '5000000' is more than 1000000"},
        {"PEERSCOPE_CLOCK", "24:00:00", "PEERSCOPE_CLOCK: '24:00:00' is not a time of day HH:MM:SS"},
        {"PEERSCOPE_CLOCK", "12:60:00", "PEERSCOPE_CLOCK: '12:60:00' is not a time of day HH:MM:SS"},
        {"PEERSCOPE_CLOCK", "12:00:60", "PEERSCOPE_CLOCK: '12:00:60' is not a time of day HH:MM:SS"},
        {"PEERSCOPE_CLOCK", "9:00:00", "PEERSCOPE_CLOCK: '9:00:00' is not a time of day HH:MM:SS"},
        {"PEERSCOPE_CLOCK", "12:00", "PEERSCOPE_CLOCK: '12:00' is not a time of day HH:MM:SS"},
        {"PEERSCOPE_CLOCK", "ab:cd:ef", "PEERSCOPE_CLOCK: 'ab:cd:ef' is not a time of day HH:MM:SS"},
        {"PEERSCOPE_VIDEO", "colour", "PEERSCOPE_VIDEO: 'colour' is not color or mono"},
        {"PEERSCOPE_DISPLAY", "tty", "PEERSCOPE_DISPLAY: 'tty' is not terminal, none or socket:PATH"},
        {"PEERSCOPE_DISPLAY", "socket:", "PEERSCOPE_DISPLAY: 'socket:' names no socket path"},
        {"PEERSCOPE_DISPLAY", "socket:/srv/bbs/", "PEERSCOPE_DISPLAY: 'socket:/srv/bbs/' names no socket path"},
        {"PEERSCOPE_DISPLAY", "socket:/no/such/node1.sock",
         "PEERSCOPE_DISPLAY: 'socket:/no/such/node1.sock' is in a directory that does not exist"},
        {"PEERSCOPE_DISPLAY", "socket:/srv/bbs/" + std::string(100, 'n'),
         "PEERSCOPE_DISPLAY: 'socket:/srv/bbs/" + std::string(100, 'n') + "' is too long for a socket path"},
        {"PEERSCOPE_DRIVE_D", "/no/such", "PEERSCOPE_DRIVE_D: '/no/such' is not a directory"},
        {"PEERSCOPE_CONNECT_TIMEOUT", "0", "PEERSCOPE_CONNECT_TIMEOUT: '0' is not a number of seconds from 1 to 3600"},
        {"PEERSCOPE_CONNECT_TIMEOUT", "3601",
         "PEERSCOPE_CONNECT_TIMEOUT: '3601' is not a number of seconds from 1 to 3600"},
        {"PEERSCOPE_CONNECT_TIMEOUT", "99999",
         "PEERSCOPE_CONNECT_TIMEOUT: '99999' is not a number of seconds from 1 to 3600"},
        {"PEERSCOPE_CONNECT_TIMEOUT", "1.5",
         "PEERSCOPE_CONNECT_TIMEOUT: '1.5' is not a number of seconds from 1 to 3600"},
        {"PEERSCOPE_CONNECT_TIMEOUT", "-5", "PEERSCOPE_CONNECT_TIMEOUT: '-5' is not a number of seconds from 1 to 3600"},
        {"PEERSCOPE_CONNECT_TIMEOUT", "10s",
         "PEERSCOPE_CONNECT_TIMEOUT: '10s' is not a number of seconds from 1 to 3600"},
        {"PEERSCOPE_DRIVE_Z", "a\nb", "PEERSCOPE_DRIVE_Z: 'a?b' is not a directory"},
        {"PEERSCOPE_USERS", "mystic:/mystic", "PEERSCOPE_USERS: 'mystic:/mystic' is not synchronet:DIR, enigma:DATABASE or wwiv:DIR"},
        {"PEERSCOPE_USERS", "/sbbs", "PEERSCOPE_USERS: '/sbbs' is not synchronet:DIR, enigma:DATABASE or wwiv:DIR"},
        {"PEERSCOPE_USERS", "synchronet", "PEERSCOPE_USERS: 'synchronet' names no user base after the colon"},
        {"PEERSCOPE_USERS", "wwiv:", "PEERSCOPE_USERS: 'wwiv:' names no user base after the colon"},
        {"PEERSCOPE_USERS_OPTIONS", "--all", "PEERSCOPE_USERS_OPTIONS: '--all' is set without PEERSCOPE_USERS"},
    };
    for (const Case& c : cases) {
        // A fresh host for each row leaves one variable set, so the error can come from nothing
        // else.
        FakeHost fh;
        fh.env[c.var] = c.value;
        HostSettings s;
        // The default log path is empty, so a marker that is not empty is needed to notice a
        // write. The rule checked is that a failed read leaves the caller's HostSettings as it
        // was.
        s.log_path = "untouched";
        EXPECT_EQ(fh.read(s), c.err);
        EXPECT_EQ(s.log_path, "untouched") << "settings filled in despite the error";
    }
}

// The live user base and the exporter's options for it.
TEST(Settings, LiveUsers) {
    struct Case {
        // The value is KIND:PATH. The part before the colon ends up in users_kind and the rest in
        // users_path, with a relative path kept as it is.
        const char* users;
        // The rows show that options may come in either order, be separated by a comma and a
        // blank, and have blanks around them. Short forms such as -a are refused.
        const char* options;  // nullptr: not set
        std::string err, kind, path;
        bool real_names, all;
    } cases[] = {
        {"synchronet:/sbbs", nullptr, "", "synchronet", "/sbbs", false, false},
        {"enigma:/enigma-bbs/db/user.sqlite3", "--real-names", "", "enigma", "/enigma-bbs/db/user.sqlite3", true,
         false},
        {"wwiv:rel/wwiv", "--all, --real-names", "", "wwiv", "rel/wwiv", true, true},
        {"wwiv:/wwiv", "  --all ", "", "wwiv", "/wwiv", false, true},
        {"wwiv:/wwiv", "-a", "PEERSCOPE_USERS_OPTIONS: '-a' holds something other than --real-names and --all", "",
         "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.users);
        FakeHost fh;
        fh.env["PEERSCOPE_USERS"] = c.users;
        if (c.options) fh.env["PEERSCOPE_USERS_OPTIONS"] = c.options;
        HostSettings s;
        EXPECT_EQ(fh.read(s), c.err);
        // After an error there are no settings to compare, so the remaining fields of such a row
        // are left empty and unchecked.
        if (!c.err.empty()) continue;
        EXPECT_EQ(s.users_kind, c.kind);
        EXPECT_EQ(s.users_path, c.path);
        EXPECT_EQ(s.users_real_names, c.real_names);
        EXPECT_EQ(s.users_all, c.all);
    }
    FakeHost fh;
    HostSettings s;
    ASSERT_EQ(fh.read(s), "");
    // An empty kind is how a caller can tell that no live user base was set.
    EXPECT_EQ(s.users_kind, "");
}

// A socket display needs no terminal, and works beside a line on stdio.
TEST(Settings, SocketDisplay) {
    struct Case {
        const char* value;
        bool tty;
        const char* com1;
        // The part before the last slash must be an existing directory: "/" for "/n.sock" and
        // "rel/dir" for "rel/dir/n.sock". The fake host knows both.
        const char* path;
    } cases[] = {{"socket:/srv/bbs/node1.sock", false, "stdio", "/srv/bbs/node1.sock"},
                 {"socket:/srv/bbs/node1.sock", true, nullptr, "/srv/bbs/node1.sock"},
                 {"socket:/n.sock", false, nullptr, "/n.sock"},
                 {"socket:rel/dir/n.sock", false, nullptr, "rel/dir/n.sock"}};
    for (const Case& c : cases) {
        FakeHost fh;
        // The row with a terminal and no COM1 would show the terminal display by default, so it
        // proves that a socket setting takes its place.
        fh.tty = c.tty;
        fh.env["PEERSCOPE_DISPLAY"] = c.value;
        if (c.com1) fh.env["PEERSCOPE_COM1"] = c.com1;
        HostSettings s;
        ASSERT_EQ(fh.read(s), "") << c.value;
        // The display flag stands for the terminal only. With a socket it is false and the path is
        // in display_socket, so code asking whether there is any display must look at both.
        EXPECT_FALSE(s.display) << c.value;
        EXPECT_EQ(s.display_socket, c.path);
    }
}

// The terminal display cannot be forced where it cannot work.
TEST(Settings, TerminalDisplayConflicts) {
    FakeHost notty;
    notty.tty = false;
    notty.env["PEERSCOPE_DISPLAY"] = "terminal";
    // One HostSettings serves all three reads. The first two fail and the third succeeds, so the
    // final check looks at what the third one stored.
    HostSettings s;
    EXPECT_EQ(notty.read(s), "PEERSCOPE_DISPLAY: 'terminal' needs standard input and output to be a terminal");
    // This host keeps its default terminal, so the error can only come from the COM port. COM3 is
    // used to show that the rule is not limited to the first ports.
    FakeHost stdio;
    stdio.env = {{"PEERSCOPE_DISPLAY", "terminal"}, {"PEERSCOPE_COM3", "stdio"}};
    EXPECT_EQ(stdio.read(s), "PEERSCOPE_DISPLAY: 'terminal' cannot be used while a COM port uses stdio, fd:0 or fd:1");
    FakeHost ok;
    ok.env["PEERSCOPE_DISPLAY"] = "terminal";
    ASSERT_EQ(ok.read(s), "");
    EXPECT_TRUE(s.display);
}

TEST(Settings, ClockAndRateEdges) {
    struct Clock {
        const char* text;
        bool ok;
        // The expected time in whole seconds: 12:34:56 is 12*3600 + 34*60 + 56 = 45296. Rows that
        // must fail carry 0, which is not compared.
        uint64_t seconds;
    } clocks[] = {{"00:00:00", true, 0}, {"23:59:59", true, 86399}, {"12:34:56", true, 45296},
                  {"12:34:56 ", false, 0}, {"-1:00:00", false, 0}, {"", false, 0}};
    for (const Clock& c : clocks) {
        // The start value is not 0, so that the "00:00:00" row passes only if the parser really
        // stores its result.
        uint64_t t = 7;
        // The parser itself refuses an empty string. It is settings_read that takes an empty
        // variable as unset.
        EXPECT_EQ(settings_parse_clock(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t, c.seconds * 1000000) << c.text;
        }
    }
    struct Rate {
        const char* text;
        bool ok;
        // "010" is ten, so a leading zero does not mean octal, and "0x10" is refused. Both ends of
        // the range, 1 and 1000000, are allowed.
        double rate;
    } rates[] = {{"1", true, 1}, {"1.5", true, 1.5}, {"1000000", true, 1000000}, {"010", true, 10},
                 {".", false, 0}, {"0.999", false, 0}, {"", false, 0}, {"0x10", false, 0}};
    for (const Rate& r : rates) {
        double v = 0;
        EXPECT_EQ(settings_parse_rate(r.text, v), r.ok) << r.text;
        if (r.ok) {
            // Comparing doubles for equality works here because each good rate in the table has an
            // exact binary form.
            EXPECT_EQ(v, r.rate) << r.text;
        }
    }
}

}  // namespace

namespace {

// Whether a COM port and the display were set decides whether a DOOR32.SYS
// handle may change them; an empty value counts as unset.
TEST(Settings, GivenComPortsAndDisplayAreKnownAsGiven) {
    FakeHost fh;
    // The three ports cover a value that names a line, an empty one and "none". COM4 is left out
    // altogether and must come out the same as the empty COM2.
    fh.env = {{"PEERSCOPE_COM1", "stdio"}, {"PEERSCOPE_COM2", ""}, {"PEERSCOPE_COM3", "none"}};
    HostSettings s;
    ASSERT_EQ(fh.read(s), "");
    EXPECT_TRUE(s.com_given[0]);
    EXPECT_FALSE(s.com_given[1]);
    EXPECT_TRUE(s.com_given[2]);
    EXPECT_FALSE(s.com_given[3]);
    EXPECT_FALSE(s.display_given);
    // Assigning a new map also drops COM1=stdio, which would otherwise make the terminal display
    // an error.
    fh.env = {{"PEERSCOPE_DISPLAY", "terminal"}};
    ASSERT_EQ(fh.read(s), "");
    EXPECT_TRUE(s.display_given);
    EXPECT_TRUE(s.display);
}

}  // namespace

// The log's path is there to tell even when another setting is wrong.
TEST(Settings, LogPathBesideABadSetting) {
    FakeHost fh;
    fh.env["PEERSCOPE_LOG"] = "/var/log/door.log";
    fh.env["PEERSCOPE_VIDEO"] = "purple";
    HostSettings s;
    // This read fails on the video mode, so s.log_path is not filled in. That is why the path has
    // a function of its own, which asks the host directly.
    EXPECT_NE(fh.read(s), "");
    EXPECT_EQ(settings_log_path(fh.host()), "/var/log/door.log");
    // An empty value means no log, the same as an unset one.
    fh.env["PEERSCOPE_LOG"] = "";
    EXPECT_EQ(settings_log_path(fh.host()), "");
}

// The caller's text: UTF-8 letters in by default, UTF-8 out when asked; on or off only.
TEST(Settings, CallersText) {
    FakeHost fh;
    HostSettings s;
    ASSERT_EQ(fh.read(s), "");
    EXPECT_TRUE(s.utf8_in);
    EXPECT_FALSE(s.utf8_out);
    fh.env["PEERSCOPE_UTF8_IN"] = "off";
    fh.env["PEERSCOPE_UTF8_OUT"] = "on";
    // The same HostSettings is read into again, so a successful read must overwrite the values of
    // the one before.
    ASSERT_EQ(fh.read(s), "");
    EXPECT_FALSE(s.utf8_in);
    EXPECT_TRUE(s.utf8_out);
    fh.env["PEERSCOPE_UTF8_OUT"] = "yes";
    EXPECT_EQ(fh.read(s), "PEERSCOPE_UTF8_OUT: 'yes' is not on or off");
    // The bad value has to go first, or the next read could report this variable instead of
    // PEERSCOPE_UTF8_IN.
    fh.env.erase("PEERSCOPE_UTF8_OUT");
    // The words are matched by case, so "ON" is refused although "on" is good.
    fh.env["PEERSCOPE_UTF8_IN"] = "ON";
    EXPECT_EQ(fh.read(s), "PEERSCOPE_UTF8_IN: 'ON' is not on or off");
}

namespace {

// A FakeHost's settings with a settings file beside the environment.
std::string read_with_file(FakeHost& fh, const std::string& text, HostSettings& s) {
    // The host gets only a pointer to this object, so it must live until settings_read has
    // returned.
    SettingsFile file;
    std::string err;
    // A fault found while parsing ends the work here, before any setting is read, and s stays
    // untouched.
    if (!settings_parse_file("door/peerscope.conf", text, file, err)) return err;
    SettingsHost host = fh.host();
    host.file = &file;
    return settings_read(host, s, err) ? "" : err;
}

// NAME=value lines, comments, blank lines and CR LF ends; the environment
// over the file; an empty value in the environment leaves the file's.
TEST(SettingsFile, ValuesFromTheFileAndTheEnvironmentOverThem) {
    FakeHost fh;
    // These two names are in the file as well. "color" must win over the file's "mono", while the
    // empty clock rate must give way to the file's 60.
    fh.env = {{"PEERSCOPE_VIDEO", "color"}, {"PEERSCOPE_CLOCK_RATE", ""}};
    HostSettings s;
    // The text mixes CR LF and LF line ends, has blanks before a name and a tab before a comment,
    // and its last line has no newline at all.
    ASSERT_EQ(read_with_file(fh,
                             "# the door's settings\r\n\r\n  PEERSCOPE_COM1=stdio\r\nPEERSCOPE_VIDEO=mono\n"
                             "PEERSCOPE_CLOCK_RATE=60\n\t# an indented comment\nPEERSCOPE_DISPLAY=socket:/srv/bbs/n.sock",
                             s),
              "");
    EXPECT_EQ(s.com[0], "stdio");
    // A port set in the file counts as given, just like one set in the environment.
    EXPECT_TRUE(s.com_given[0]);
    EXPECT_EQ(s.video_mode, 3);  // the environment's color
    EXPECT_EQ(s.clock_rate, 60.0);
    EXPECT_EQ(s.display_socket, "/srv/bbs/n.sock");
}

// A malformed line, a name that is no door setting, one set twice and a bad
// value: each names the file and the line.
TEST(SettingsFile, FaultsNameTheFileAndTheLine) {
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"PEERSCOPE_COM1=stdio\nmono\n", "door/peerscope.conf:2: 'mono' is not NAME=value"},
        {"=stdio\n", "door/peerscope.conf:1: '=stdio' is not NAME=value"},
        {"PEERSCOPE VIDEO=mono\n", "door/peerscope.conf:1: 'PEERSCOPE VIDEO=mono' is not NAME=value"},
        {"# x\nCOMSPEC=/bin/sh\n",
         "door/peerscope.conf:2: COMSPEC is not a setting of the door (its names begin with PEERSCOPE_)"},
        {"PEERSCOPE_CONF=/etc/peerscope.conf\n",
         "door/peerscope.conf:1: PEERSCOPE_CONF names a settings file from the environment only"},
        {"PEERSCOPE_LOG=a\n\nPEERSCOPE_LOG=b\n", "door/peerscope.conf:3: PEERSCOPE_LOG is set twice (first on line 1)"},
        {"\n\nPEERSCOPE_VIDEO=purple\n", "door/peerscope.conf:3: PEERSCOPE_VIDEO: 'purple' is not color or mono"},
        {"PEERSCOPE_DRIVE_D=/no/such\n", "door/peerscope.conf:1: PEERSCOPE_DRIVE_D: '/no/such' is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeHost fh;
        HostSettings s;
        EXPECT_EQ(read_with_file(fh, c.text, s), c.err);
    }
}

// A PEERSCOPE_ name the table does not know, in the environment or the file,
// is a warning with the nearest known name; the settings are read all the same.
TEST(SettingsFile, UnknownNamesGetTheNearestKnownName) {
    SettingsFile file;
    std::string err;
    // Unknown names that begin with PEERSCOPE_ do not make the parse fail, unlike COMSPEC in the
    // test above. They are kept for settings_unknown to report.
    ASSERT_TRUE(settings_parse_file("peerscope.conf", "PEERSCOPE_COM5=stdio\nPEERSCOPE_USER=wwiv:/wwiv\n", file, err));
    FakeHost fh;
    SettingsHost host = fh.host();
    host.file = &file;
    // getenv can only look up a name it is given, so the names present in the environment are
    // handed over as a list. PEERSCOPE_VIDEO and PEERSCOPE_DRIVE_Q are known and must cause no
    // warning.
    host.env_names = {"PEERSCOPE_COMM1", "PEERSCOPE_VIDEO", "PEERSCOPE_DRIVE_Q", "PEERSCOPE_DRIVEQ", "PEERSCOPE_LOGG"};
    // The order is part of the check: environment names first, as listed, then those of the file
    // by line. PEERSCOPE_COM5 is one character away from all four COM ports, and COM1 is the one
    // suggested.
    const std::vector<std::string> want = {
        "PEERSCOPE_COMM1 is not a setting of the door and is ignored (is PEERSCOPE_COM1 meant?)",
        "PEERSCOPE_DRIVEQ is not a setting of the door and is ignored (is PEERSCOPE_DRIVE_Q meant?)",
        "PEERSCOPE_LOGG is not a setting of the door and is ignored (is PEERSCOPE_LOG meant?)",
        "peerscope.conf:1: PEERSCOPE_COM5 is not a setting of the door and is ignored (is PEERSCOPE_COM1 meant?)",
        "peerscope.conf:2: PEERSCOPE_USER is not a setting of the door and is ignored (is PEERSCOPE_USERS meant?)",
    };
    EXPECT_EQ(settings_unknown(host), want);
    HostSettings s;
    EXPECT_TRUE(settings_read(host, s, err)) << err;
}

// Every name of the table, and only those, is known; the usage text lists
// each entry with its kind.
TEST(SettingsTable, NamesAndUsage) {
    const std::vector<std::string> names = settings_names();
    // Ranges count once for each name they cover, such as 4 COM ports and 26 drive letters, which
    // makes 41 in all. A setting added to the table needs this sum changed too.
    EXPECT_EQ(names.size(), 1u + 4 + 1 + 26 + 9);
    for (const std::string& name : names) EXPECT_NE(settings_find(name), nullptr) << name;
    for (const char* name : {"PEERSCOPE_COM0", "PEERSCOPE_COM5", "PEERSCOPE_DRIVE_", "PEERSCOPE_DRIVE_a", "COMSPEC"})
        EXPECT_EQ(settings_find(name), nullptr) << name;
    const std::string usage = settings_usage();
    for (size_t i = 0; i < SETTINGS_COUNT; ++i) {
        std::string name = SETTINGS[i].name;
        // An entry for a range has its end in last and is listed once as a range. For a single
        // name last is null.
        if (SETTINGS[i].last) name += std::string("..") + SETTINGS[i].last;
        // The search takes in the two leading blanks and the newline, so the entry must fill its
        // whole line and a longer kind text would not match.
        EXPECT_NE(usage.find("  " + name + "=" + SETTINGS[i].kind + "\n"), std::string::npos) << name;
    }
    size_t from = 0;
    // from is the start of a line and eol its newline, so eol - from is the length without the
    // newline. The step must move from before it looks for the next newline. Text after the last
    // newline is not measured.
    for (size_t eol = usage.find('\n'); eol != std::string::npos; from = eol + 1, eol = usage.find('\n', from))
        EXPECT_LE(eol - from, 78u) << usage.substr(from, eol - from);
}

// The manual page describes every setting of the table under ENVIRONMENT.
TEST(SettingsTable, TheManualPageHasEverySetting) {
    const std::string here = __FILE__;
    // The source root is the part of this file's path before the last "/tests/". If the compiler
    // was given a path without that part, the name built here leads nowhere and the test is
    // skipped.
    const std::string path = here.substr(0, here.rfind("/tests/")) + "/man/peerscope.1.scd";
    std::ifstream f(path);
    if (!f) GTEST_SKIP() << "no " << path;
    const std::string page((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The leading newline ties the match to the start of a line, so the word inside running text
    // is not taken for the heading.
    const size_t env = page.find("\n# ENVIRONMENT");
    ASSERT_NE(env, std::string::npos);
    // The section ends at the next heading of the same level; "## " does not match because a blank
    // must follow the first #. The search starts at env + 1 so as not to find this heading again.
    // If no heading follows, the length becomes huge and substr stops at the end of the page.
    const std::string section = page.substr(env, page.find("\n# ", env + 1) - env);
    for (size_t i = 0; i < SETTINGS_COUNT; ++i)
        EXPECT_NE(section.find(std::string("\n*") + SETTINGS[i].name + "*"), std::string::npos)
            << SETTINGS[i].name << " is not described in " << path;
}

}  // namespace

namespace {

// The example settings file parses, and each setting it shows (commented
// out) is one of the table's.
TEST(SettingsTable, TheExampleSettingsFileNamesOnlyKnownSettings) {
    const std::string here = __FILE__;
    const std::string path = here.substr(0, here.rfind("/tests/")) + "/examples/door-configs/peerscope.conf";
    std::ifstream f(path);
    if (!f) GTEST_SKIP() << "no " << path;
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string shown;
    int count = 0;
    // Only a # directly before the name marks a shown setting, so prose written as "#
    // PEERSCOPE_..." is passed over. Going on from at + 1 still finds a setting on the very next
    // line, whose leading newline is the one that ends this line.
    for (size_t at = text.find("\n#PEERSCOPE_"); at != std::string::npos; at = text.find("\n#PEERSCOPE_", at + 1)) {
        // Starting at at + 2 drops the newline and the #, and the length takes in the closing
        // newline. With "\n#PEERSCOPE_A=1\n" found at 0, the newline is at 15 and 14 characters
        // are copied. A last line without a newline is copied to its end.
        shown += text.substr(at + 2, text.find('\n', at + 1) - at - 1);
        ++count;
    }
    // Without a lower bound the test would pass with nothing checked if the file's layout changed
    // and the search found no settings.
    EXPECT_GE(count, 4);
    SettingsFile file;
    std::string err;
    ASSERT_TRUE(settings_parse_file(path, text, file, err)) << err;
    // Used as it stands, the example sets nothing, since its settings are commented out.
    EXPECT_TRUE(file.values.empty());
    ASSERT_TRUE(settings_parse_file(path, shown, file, err)) << err;
    // Each uncommented line must give one value. A name shown twice would already fail in the
    // parse above, as a setting may be set only once.
    EXPECT_EQ(file.values.size(), static_cast<size_t>(count));
    // This needs its own check, because an unknown PEERSCOPE_ name does not make the parse fail.
    EXPECT_TRUE(file.unknown.empty());
}

}  // namespace
