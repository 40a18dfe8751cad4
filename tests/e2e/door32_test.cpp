// Current Linux BBSes handing a telnet caller to the real door: a stand-in BBS
// (tests/tools/standin_bbs.cpp) with each BBS's quirks takes the caller on
// loopback and runs the command line exactly as the README's recipe for that
// BBS prints it; the caller searches, quits, gets the farewell whole and is
// back at the BBS. Then DOOR32.SYS in local mode, handles that name nothing,
// and a connect line with nobody listening.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <ctime>

#include "tests/support/enigma_schema.h"
#include "tests/e2e/harness.h"
#include "tests/support/userbases.h"

namespace {

using e2e::visible;

using Clock = std::chrono::steady_clock;

// A telnet caller on loopback: what it receives has the telnet commands taken
// out (IAC IAC is a 255); it answers no option, as a plain client may.
struct TelnetCaller {
    int fd = -1;
    std::string got;  // the data bytes received so far
    int state = 0;    // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB

    ~TelnetCaller() { hang_up(); }

    bool dial(int port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void take(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            switch (state) {
            case 0:
                if (c == 255) state = 1;
                else got += static_cast<char>(c);
                break;
            case 1:
                if (c == 255) got += static_cast<char>(c);
                state = c >= 251 && c <= 254 ? 2 : c == 250 ? 3 : 0;
                break;
            case 2: state = 0; break;
            case 3: state = c == 255 ? 4 : 3; break;
            case 4: state = c == 240 ? 0 : 3; break;
            }
        }
    }
    // Read until the data received so far contains text; false after timeout_ms.
    bool read_until(const std::string& text, int timeout_ms = 10000) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) return got.find(text) != std::string::npos;
            take(buf, static_cast<size_t>(r));
        }
        return true;
    }
    bool send(const std::string& keys) { return ::write(fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()); }
    void hang_up() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// What the door sends from the Q key to its end.
const std::string FAREWELL =
    "\x1b[0;1;33;40mQuit\x1b[0;37;40m\r\n\x1b[0;1;33;40m\x1b[0;37;40m\r\n"
    "\x1b[0;1;33;40m\x1b[0;1;37;40m          See Ya!\x1b[0;37;40m\r\n\x1b[0;1;37;40m\x1b[0;37;40m\r\n"
    "\x1b[0;1;37;40m\x1b[0;37;40m\r\n\x1b[0;1;37;40m\x1b[0;37;40m";

// Every LF turned into CR LF, as WWIV's pump does.
std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// How a BBS runs what its sysop typed in for the door.
enum class Runs {
    words,   // split at blanks, no shell, in the start-up directory (Synchronet)
    bash,    // with /bin/bash -c (WWIV)
    shell,   // with /bin/sh -c (Mystic)
    enigma,  // cmd with args in cwd, from the menu entry (ENiGMA)
    script,  // a script the sysop writes, given the node number (Talisman)
};

// One BBS's recipe as the README prints it and the stand-in plays it.
struct Recipe {
    const char* bbs;
    const char* heading;       // the README recipe's heading after "#### "
    Runs runs;
    const char* marker;        // the command line is the first code span after this in the recipe
    // The BBS's codes and what it puts there for node 1; {dir} is the door's directory.
    std::vector<std::pair<std::string, std::string>> codes;
    const char* way;           // the stand-in's way of handing over the caller
    const char* config_name;   // the one door configuration file of every node
    const char* config;        // its lines: line 2 is not used, the command line names the drop file
    const char* drop_name;     // where the BBS writes its drop file, under the door's directory
    std::string drop;          // the drop file, {fd} and {port} filled in by the stand-in
    bool handle;               // the door is handed a descriptor the stand-in checks afterwards
    std::vector<std::string> quirks = {};  // the stand-in's options for this BBS
};

// A recipe in a failure message: its BBS.
void PrintTo(const Recipe& r, std::ostream* os) { *os << r.bbs; }

// Lines joined with the line end.
std::string lines(const std::vector<std::string>& ls, const std::string& eol) {
    std::string out;
    for (const std::string& l : ls) out += l + eol;
    return out;
}

// A DOOR32.SYS for John Smith: comm type, handle and rate as given.
std::string door32(const std::string& type, const std::string& handle, const std::string& rate,
                   const std::string& eol) {
    return lines({type, handle, rate, "Some BBS 1.0", "14", "John Smith", "Jackdaw", "30", "45", "1", "1"}, eol);
}

// A DOOR.SYS for John Smith with line 1 as given.
std::string door_sys(const std::string& port, const std::string& eol) {
    return e2e::door_sys({.port = port, .name = "John Smith", .eol = eol});
}

const Recipe RECIPES[] = {
    {"Synchronet, socket doors", "Synchronet (3.19, 3.20): socket doors", Runs::words, "Command line:",
     {{"%N", "{dir}/node1/"}}, "pair", "door32.cfg", "DOOR32\n.\n\n\n0\n", "node1/DOOR32.SYS",
     door32("2", "{fd}", "38400", "\n"), true},
    {"Synchronet, standard I/O doors", "Synchronet (3.19, 3.20): standard I/O doors", Runs::words, "Command line:",
     {{"%N", "{dir}/node1/"}}, "pty", "gap.cfg", "GAP\n.\n\n\n0\n", "node1/DOOR.SYS", door_sys("COM1:", "\n"),
     false, {"--no-iac-doubling"}},
    {"Mystic", "Mystic (1.10)", Runs::shell, "data:", {{"%P", "{dir}/temp1/"}}, "pty", "door32.cfg",
     "DOOR32\n.\n\n\n0\n", "temp1/door32.sys", door32("2", "0", "38400", "\n"), false},
    {"ENiGMA, stdio", "ENiGMA½ (0.5.0-beta): stdio", Runs::enigma, "", {{"{dropFilePath}", "{dir}/drop/node1/door32.sys"}},
     "pty", "door32.cfg", "DOOR32\r\n.\r\n\r\n\r\n0\r\n", "drop/node1/door32.sys",
     door32("2", "-1", "115200", "\r\n"), false, {"--term=xterm-kitty"}},
    {"ENiGMA, socket", "ENiGMA½ (0.5.0-beta): socket", Runs::enigma, "",
     {{"{dropFilePath}", "{dir}/drop/node1/door32.sys"}, {"{srvPort}", "{port}"}}, "listen", "door32.cfg",
     "DOOR32\r\n.\r\n\r\n\r\n0\r\n", "drop/node1/door32.sys", door32("2", "-1", "115200", "\r\n"), false},
    {"WWIV, DOOR32 (socket)", "WWIV (5.8.1): DOOR32 (Socket) mode", Runs::bash, "Command line,",
     {{"%R", "{dir}/e/1/temp/door.sys"}, {"%H", "{fd}"}}, "socket", "gap.cfg", "GAP\n.\n\n\n0\n",
     "e/1/temp/door.sys", door_sys("COM1", "\n"), true, {"--inherit-terminal"}},
    {"WWIV, STDIO", "WWIV (5.8.1): STDIO mode", Runs::bash, "Command line,", {{"%R", "{dir}/e/1/temp/door.sys"}},
     "pump", "gap.cfg", "GAP\n.\n\n\n0\n", "e/1/temp/door.sys", door_sys("COM1", "\n"), false},
    {"Talisman", "Talisman (0.42)", Runs::script, "e.g.", {{"/talisman/temp/", "{dir}/temp/"}}, "pty", "door32.cfg",
     "DOOR32\n.\n\n\n0\n", "temp/1/door32.sys", door32("2", "1", "38400", "\n"), false},
};

// WWIV's chain editor keeps this many characters of a command line, and
// Synchronet's SCFG this many; both cut the rest without a word.
constexpr size_t WWIV_LINE_MAX = 78;
constexpr size_t SCFG_LINE_MAX = 100;

// The README's recipe under "#### heading", up to the next heading; empty when there is none.
std::string readme_recipe(const std::string& heading) {
    const std::string readme = e2e::read_file(e2e::source_dir() + "/README.md");
    const size_t at = readme.find("\n#### " + heading);
    if (at == std::string::npos) return "";
    const size_t body = readme.find('\n', at + 1);
    const size_t next = readme.find("\n#", body);
    return readme.substr(body, next == std::string::npos ? std::string::npos : next - body);
}

// The first code span after marker in text; empty when there is none.
std::string code_after(const std::string& text, const std::string& marker) {
    const size_t m = text.find(marker);
    if (m == std::string::npos) return "";
    const size_t open = text.find('`', m + marker.size());
    const size_t close = open == std::string::npos ? open : text.find('`', open + 1);
    return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

// What follows "key: " on its line in text, without blanks at the ends; empty when absent.
std::string entry_value(const std::string& text, const std::string& key) {
    const size_t at = text.find(" " + key + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 3;
    const size_t eol = text.find('\n', from);
    std::string v = text.substr(from, eol - from);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

// The quoted strings of an args list: [ "a", "b" ].
std::vector<std::string> quoted_words(const std::string& list) {
    std::vector<std::string> out;
    for (size_t open = list.find('"'); open != std::string::npos; open = list.find('"', open + 1)) {
        const size_t close = list.find('"', open + 1);
        if (close == std::string::npos) break;
        out.push_back(list.substr(open + 1, close - open - 1));
        open = close;
    }
    return out;
}

// The indented code block after marker in a list item (six blanks in), its indent taken off.
std::string block_after(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    at = text.find('\n', at);
    std::string out;
    while (at != std::string::npos && at + 1 < text.size()) {
        const size_t eol = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, eol == std::string::npos ? std::string::npos : eol - at - 1);
        if (line.rfind("      ", 0) == 0) out += line.substr(6) + "\n";
        else if (!line.empty() || !out.empty()) break;
        at = eol;
    }
    return out;
}

// Every from in text replaced by to.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Words split at blanks.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c != ' ') word += c;
        else if (!word.empty()) out.push_back(std::move(word)), word.clear();
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// The port the stand-in wrote, once it is there; 0 after timeout_ms.
int read_port(const std::string& path, int timeout_ms) {
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return std::atoi(e2e::read_file(path).c_str());
        e2e::pause_ms(10);
    }
    return 0;
}

// The sample BBS in a fresh directory, and the stand-in BBS run on it.
class StandInBbs : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
    }

    // However the test ends, the caller hangs up, so the door and the stand-in end too.
    void TearDown() override {
        caller_.hang_up();
        if (run_.joinable()) run_.join();
    }

    // The README's words for the recipe's paths on this machine: the door's
    // directory and the installed door.
    std::string here(std::string text) const {
        text = replace_all(text, "/bbs/doors/peerscope", dir_.path);
        return replace_all(text, "/usr/bin/peerscope", e2e::peerscope_bin());
    }

    // The door's command as the recipe's BBS runs what the README prints, the
    // BBS's codes filled in; empty, with the reason in why, when the README
    // has no such line or a line the BBS would cut.
    std::vector<std::string> door_command(const Recipe& r, std::string& why) {
        const std::string recipe = readme_recipe(r.heading);
        if (recipe.empty()) {
            why = std::string("no recipe \"") + r.heading + "\" in README.md";
            return {};
        }
        auto coded = [&](std::string text) {
            for (const auto& [code, value] : r.codes) text = replace_all(text, code, value);
            return here(replace_all(text, "{dir}", dir_.path));
        };
        std::string line;
        if (r.runs == Runs::words || r.runs == Runs::bash || r.runs == Runs::shell || r.runs == Runs::script) {
            line = code_after(recipe, r.marker);
            if (line.empty()) {
                why = std::string("no command line after \"") + r.marker + "\" in the recipe";
                return {};
            }
        }
        if (r.runs == Runs::bash && line.size() > WWIV_LINE_MAX) {
            why = "WWIV keeps " + std::to_string(WWIV_LINE_MAX) + " characters of \"" + line + "\" (" +
                  std::to_string(line.size()) + ")";
            return {};
        }
        if (r.runs == Runs::words && line.size() > SCFG_LINE_MAX) {
            why = "SCFG keeps " + std::to_string(SCFG_LINE_MAX) + " characters of \"" + line + "\" (" +
                  std::to_string(line.size()) + ")";
            return {};
        }
        switch (r.runs) {
        case Runs::words: {
            // The start-up directory is the door's, as SCFG sets it.
            std::vector<std::string> argv = {"env", "-C", dir_.path};
            for (const std::string& w : split_words(coded(line))) argv.push_back(w);
            return argv;
        }
        case Runs::bash: return {"/bin/bash", "-c", coded(line)};
        case Runs::shell: return {"/bin/sh", "-c", coded(line)};
        case Runs::enigma: {
            // A socket entry shows what differs from the stdio one; the rest is as there.
            const std::string base = readme_recipe("ENiGMA½ (0.5.0-beta): stdio");
            auto value = [&](const std::string& key) {
                std::string v = entry_value(recipe, key);
                return v.empty() ? entry_value(base, key) : v;
            };
            const std::string cmd = value("cmd");
            const std::string cwd = value("cwd");
            if (cmd.empty() || cwd.empty()) {
                why = "no cmd or cwd in the menu entry";
                return {};
            }
            std::vector<std::string> argv = {"env", "-C", coded(cwd), coded(cmd)};
            for (const std::string& a : quoted_words(value("args"))) argv.push_back(coded(a));
            return argv;
        }
        case Runs::script: {
            const std::string path = coded(line);
            const std::string body = block_after(recipe, "holding");
            if (body.empty()) {
                why = "no script in the recipe";
                return {};
            }
            e2e::write_file(path, coded(body));
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
            return {path, "1"};
        }
        }
        return {};
    }

    // Start the stand-in with the recipe's files and the README's command;
    // the port the caller dials, or 0 when the stand-in did not come up. Its
    // bound on the whole run is only the test's patience.
    int start(const Recipe& r, int bound_ms = 60000) {
        return start_with(r, "", bound_ms);
    }

    // The same, with more settings added to the recipe's peerscope.conf.
    int start_with(const Recipe& r, const std::string& more_settings, int bound_ms = 60000) {
        prepare(r);
        if (!more_settings.empty()) {
            const std::string conf = dir_.file("peerscope.conf");
            const std::string had = std::filesystem::exists(conf) ? e2e::read_file(conf) : "";
            e2e::write_file(conf, had + more_settings + "\n");
        }
        std::string why;
        const std::vector<std::string> door = door_command(r, why);
        if (door.empty()) {
            ADD_FAILURE() << r.bbs << ": " << why;
            return 0;
        }
        return run_standin(r, door, bound_ms);
    }

    // The stand-in with the recipe's files and the door's command given.
    int start_command(const Recipe& r, const std::vector<std::string>& door, int bound_ms = 60000) {
        prepare(r);
        return run_standin(r, door, bound_ms);
    }

    // The recipe's files: the one door configuration file, the settings file
    // as the README prints it, and the door on the path as once installed.
    void prepare(const Recipe& r) {
        e2e::write_file(dir_.file(r.config_name), r.config);
        e2e::write_file(dir_.file("drop.template"), r.drop);
        std::filesystem::create_directories(std::filesystem::path(dir_.file(r.drop_name)).parent_path());
        const std::string conf = block_after(readme_recipe(r.heading), "- `peerscope.conf`:");
        if (!conf.empty()) e2e::write_file(dir_.file("peerscope.conf"), here(conf));
        std::filesystem::create_directories(dir_.file("bin"));
        std::filesystem::create_symlink(e2e::peerscope_bin(), dir_.file("bin/peerscope"));
    }

    // The stand-in running the door's command; the port the caller dials.
    int run_standin(const Recipe& r, const std::vector<std::string>& door, int bound_ms) {
        std::vector<std::string> argv = {e2e::tool_path("standin_bbs")};
        argv.insert(argv.end(), r.quirks.begin(), r.quirks.end());
        for (const std::string& a : {std::string(r.way), dir_.file("drop.template"), dir_.file(r.drop_name),
                                     dir_.file("caller.port"), std::string("--")})
            argv.push_back(a);
        argv.insert(argv.end(), door.begin(), door.end());
        const char* path = std::getenv("PATH");
        const std::map<std::string, std::string> env = {
            {"TERM", "xterm"}, {"PATH", dir_.file("bin") + ":" + (path ? path : "/usr/bin:/bin")}};
        run_ = std::thread([this, argv, env, bound_ms] { bbs_ = e2e::run(argv, env, "", bound_ms); });
        return read_port(dir_.file("caller.port"), 10000);
    }

    // Wait for the stand-in to end; what it printed and its exit code.
    const e2e::RunResult& finish() {
        if (run_.joinable()) run_.join();
        return bbs_;
    }

    e2e::TempDir dir_;
    TelnetCaller caller_;
    std::thread run_;
    e2e::RunResult bbs_;
};

class Door32OnBbs : public StandInBbs, public ::testing::WithParamInterface<Recipe> {};

TEST_P(Door32OnBbs, TheTelnetCallerSearchesQuitsAndIsBackAtTheBbs) {
    const Recipe& r = GetParam();
    TelnetCaller& caller = caller_;
    const int port = start(r);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(caller.dial(port));
    ASSERT_TRUE(caller.read_until("Command Me: ")) << visible(caller.got);
    // Nothing before the door's first clear: no sysop's screen on the caller's line.
    EXPECT_EQ(caller.got.find("\x1b[2J\x1b[H\x1b[0;1;37;40m" + std::string(30, ' ') + "Qel Peerscope 1.0"), 0u)
        << visible(caller.got);
    ASSERT_TRUE(caller.send("s"));
    ASSERT_TRUE(caller.read_until("Enter partial name to search for: ")) << visible(caller.got);
    ASSERT_TRUE(caller.send("son\r"));
    ASSERT_TRUE(caller.read_until("More (y/N)?")) << visible(caller.got);
    EXPECT_NE(caller.got.find("The following names contain the string '\x1b[0;1;33;40mson"), std::string::npos);
    ASSERT_TRUE(caller.send("n"));
    ASSERT_TRUE(caller.read_until("That's All!  Press a key to continue...")) << visible(caller.got);
    caller.got.clear();
    ASSERT_TRUE(caller.send("x"));
    ASSERT_TRUE(caller.read_until("Command Me: ")) << visible(caller.got);
    caller.got.clear();
    ASSERT_TRUE(caller.send("q"));
    ASSERT_TRUE(caller.read_until("back at the BBS\r\n")) << visible(caller.got);
    // The farewell whole, up to the door's last byte, before the BBS goes on
    // (a pump turns each LF into CR LF).
    const std::string farewell = std::string(r.way) == "pump" ? crlf(FAREWELL) : FAREWELL;
    EXPECT_EQ(visible(caller.got), visible(farewell + "back at the BBS\r\n"));
    caller.hang_up();
    const e2e::RunResult& bbs = finish();
    EXPECT_EQ(bbs.status, 0) << bbs.out << bbs.err;
    EXPECT_NE(bbs.out.find("door exit 0\n"), std::string::npos) << bbs.out << bbs.err;
    if (r.handle) {
        EXPECT_NE(bbs.out.find("handle blocking\n"), std::string::npos) << bbs.out;
    }
    // A terminal the door inherited is not the sysop's screen: nothing was drawn there.
    if (std::find(r.quirks.begin(), r.quirks.end(), "--inherit-terminal") != r.quirks.end()) {
        EXPECT_NE(bbs.out.find("terminal got 0\n"), std::string::npos) << bbs.out;
    }
}

TEST_P(Door32OnBbs, TheCallerHangingUpAtTheMenuEndsTheDoorAtOnce) {
    // Ended by the hang-up (as the BBS passes it on), not by the idle limit
    // three minutes later; the stand-in's bound is only the test's patience.
    const int port = start(GetParam(), 30000);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(caller_.dial(port));
    ASSERT_TRUE(caller_.read_until("Command Me: ")) << visible(caller_.got);
    caller_.hang_up();
    const e2e::RunResult& bbs = finish();
    EXPECT_NE(bbs.out.find("door exit 0\n"), std::string::npos) << bbs.out << bbs.err;
    EXPECT_EQ(bbs.status, 0) << bbs.out << bbs.err;
}

INSTANTIATE_TEST_SUITE_P(Recipes, Door32OnBbs, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& param) {
                             std::string name;
                             for (const char* p = param.param.bbs; *p; ++p) {
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             return name;
                         });

// How a telnet client sends Enter, which WWIV's pump passes to the door as it came.
struct EnterPair {
    const char* name;
    std::string bytes;
};
void PrintTo(const EnterPair& e, std::ostream* os) { *os << e.name; }
const EnterPair ENTER_PAIRS[] = {{"CrNul", std::string("\r\0", 2)}, {"CrLf", "\r\n"}};

class EnterThroughPump : public StandInBbs, public ::testing::WithParamInterface<EnterPair> {
protected:
    // Whether text comes within ms (it must not: the door waits for a key).
    bool comes_within(const std::string& text, int ms) { return caller_.read_until(text, ms); }
};

// The caller's Enter is one key through WWIV's STDIO pump: the search's Enter
// leaves nothing to answer "More (y/N)?", and the Enter that answers it
// nothing to answer "That's All!".
TEST_P(EnterThroughPump, EnterCountsOnceAtEveryPrompt) {
    const std::string enter = GetParam().bytes;
    const int port = start(RECIPES[6]);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(caller_.dial(port));
    ASSERT_TRUE(caller_.read_until("Command Me: ")) << visible(caller_.got);
    ASSERT_TRUE(caller_.send("s"));
    ASSERT_TRUE(caller_.read_until("Enter partial name to search for: ")) << visible(caller_.got);
    caller_.got.clear();
    ASSERT_TRUE(caller_.send("son" + enter));
    ASSERT_TRUE(caller_.read_until("More (y/N)?")) << visible(caller_.got);
    EXPECT_FALSE(comes_within("More (y/N)?\x1b[0;1;33;40m\x1b[0;1;33;40m No", 700))
        << "More was answered by itself: " << visible(caller_.got);
    caller_.got.clear();
    ASSERT_TRUE(caller_.send(enter));
    ASSERT_TRUE(caller_.read_until("That's All!  Press a key to continue...")) << visible(caller_.got);
    EXPECT_EQ(caller_.got.find(" No"), caller_.got.rfind(" No")) << visible(caller_.got);
    EXPECT_NE(caller_.got.find(" No"), std::string::npos) << visible(caller_.got);
    EXPECT_FALSE(comes_within("Command Me: ", 700)) << "That's All was answered by itself: " << visible(caller_.got);
    caller_.got.clear();
    ASSERT_TRUE(caller_.send(enter));
    ASSERT_TRUE(caller_.read_until("Command Me: ")) << visible(caller_.got);
    caller_.got.clear();
    EXPECT_FALSE(comes_within("Command Me: ", 700)) << "the menu had a key of its own: " << visible(caller_.got);
    ASSERT_TRUE(caller_.send("q"));
    ASSERT_TRUE(caller_.read_until("back at the BBS\r\n")) << visible(caller_.got);
    caller_.hang_up();
    const e2e::RunResult& bbs = finish();
    EXPECT_NE(bbs.out.find("door exit 0\n"), std::string::npos) << bbs.out << bbs.err;
}

INSTANTIATE_TEST_SUITE_P(Pairs, EnterThroughPump, ::testing::ValuesIn(ENTER_PAIRS),
                         [](const ::testing::TestParamInfo<EnterPair>& p) { return std::string(p.param.name); });

// The two ways a BBS runs the door on one pseudo-terminal for its standard
// input, output and error: ENiGMA½'s stdio doors and WWIV's STDIO pump.
class ReportOnStdio : public StandInBbs, public ::testing::WithParamInterface<size_t> {};

// A missing users file ends the search with the run-time error report, which
// is the sysop's: on standard I/O, where standard error is the caller's
// terminal too, not a byte of it goes down the caller's line, and what the
// door sent before (the search's header, then the exit handler's grey)
// arrives whole and first.
TEST_P(ReportOnStdio, AMissingUsersFileSendsTheCallerNoReport) {
    const Recipe& r = RECIPES[GetParam()];
    ASSERT_EQ(std::remove(dir_.file("mwork/users.dat").c_str()), 0);
    const int port = start(r);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(caller_.dial(port));
    ASSERT_TRUE(caller_.read_until("Command Me: ")) << visible(caller_.got);
    ASSERT_TRUE(caller_.send("s"));
    ASSERT_TRUE(caller_.read_until("Enter partial name to search for: ")) << visible(caller_.got);
    caller_.got.clear();
    ASSERT_TRUE(caller_.send("son\r"));
    ASSERT_TRUE(caller_.read_until("back at the BBS\r\n")) << visible(caller_.got);
    EXPECT_EQ(caller_.got.find("Runtime error"), std::string::npos) << visible(caller_.got);
    const std::string header_end = "   ------------------------------------------\x1b[0;37;40m\r\n\x1b[0;1;31;40m";
    const std::string tail = header_end + "\x1b[0;37;40m";
    const std::string want = (std::string(r.way) == "pump" ? crlf(tail) : tail) + "back at the BBS\r\n";
    ASSERT_GE(caller_.got.size(), want.size());
    EXPECT_EQ(visible(caller_.got.substr(caller_.got.size() - want.size())), visible(want))
        << "the header whole, the exit handler's grey, nothing else: " << visible(caller_.got);
    caller_.hang_up();
    const e2e::RunResult& bbs = finish();
    EXPECT_NE(bbs.out.find("door exit 2\n"), std::string::npos) << bbs.out << bbs.err;
}

INSTANTIATE_TEST_SUITE_P(Ways, ReportOnStdio, ::testing::Values(size_t{3}, size_t{6}),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                             return p.param == 3 ? std::string("EnigmaStdio") : std::string("WwivStdio");
                         });

// A recipe's live users file as the README prints it, on its "Users file"
// line: the BBS's user base (under the test's directory in place of /sbbs,
// /enigma-bbs or /wwiv) named by PEERSCOPE_USERS.
struct LiveRecipe {
    const char* name;
    size_t recipe;     // in RECIPES
    const char* kind;  // synchronet, enigma or wwiv
};
void PrintTo(const LiveRecipe& r, std::ostream* os) { *os << r.name; }

const LiveRecipe LIVE_RECIPES[] = {
    {"SynchronetSocketDoors", 0, "synchronet"},
    {"SynchronetStandardIoDoors", 1, "synchronet"},
    {"EnigmaStdio", 3, "enigma"},
    {"EnigmaSocket", 4, "enigma"},
    {"WwivDoor32Socket", 5, "wwiv"},
    {"WwivStdio", 6, "wwiv"},
};

// 2026-07-04 12:00:00 UTC, as the door shows it in this machine's time zone.
const time_t ANN_LAST_ON = 1783166400;
std::string local_last_on(time_t t) {
    struct tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%m-%d-%y %H:%M ", &tm);
    return text;
}

// The user base of a kind under dir, with two users.
void make_user_base(const std::string& kind, const std::string& dir) {
    if (kind == "synchronet") {
        e2e::write_file(dir + "/sbbs/data/user/user.tab",
                        userbases::tab_user("Sysop", "Joe", "0", "20261221T150000Z") +
                            userbases::tab_user("Ann Smithson", "Ann", "0", "20260704T120000Z"));
    } else if (kind == "enigma") {
        e2e::write_file(dir + "/enigma-bbs/db/.keep", "");
        sqlite3* db = nullptr;
        sqlite3_open((dir + "/enigma-bbs/db/user.sqlite3").c_str(), &db);
        sqlite3_exec(db,
                     (std::string("PRAGMA journal_mode=WAL;") + test_support::ENIGMA_USER_TABLES +
                      "INSERT INTO user VALUES (1, 'Sysop'), (2, 'Ann Smithson');"
                     "INSERT INTO user_property VALUES (1, 'account_status', '2'), (2, 'account_status', '2'),"
                     " (2, 'last_login_timestamp', '2026-07-04T12:00:00.000+00:00');")
                         .c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else {
        e2e::write_file(dir + "/wwiv/config.json", userbases::wwiv_config("data/"));
        e2e::write_file(dir + "/wwiv/data/user.lst",
                        userbases::wwiv_user_lst(userbases::wwiv_user("SYSOP", "Joe", 0, 0) +
                                                 userbases::wwiv_user("ANN SMITHSON", "Ann", 0,
                                                                      static_cast<unsigned long>(ANN_LAST_ON))));
    }
}

// The code spans after marker in text, up to the next list item.
std::vector<std::string> spans_after(const std::string& text, const std::string& marker) {
    std::vector<std::string> out;
    const size_t m = text.find(marker);
    if (m == std::string::npos) return out;
    const size_t end = text.find("\n- ", m);
    for (size_t open = text.find('`', m); open < end; open = text.find('`', open + 1)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos || close > end) break;
        out.push_back(text.substr(open + 1, close - open - 1));
        open = close;
    }
    return out;
}

class LiveUsersOnBbs : public StandInBbs, public ::testing::WithParamInterface<LiveRecipe> {
protected:
    // The BBS's directories of the README under the test's directory.
    std::string bbs_here(std::string text) const {
        text = replace_all(text, "=synchronet:/sbbs", "=synchronet:" + dir_.path + "/sbbs");
        text = replace_all(text, "=enigma:/enigma-bbs", "=enigma:" + dir_.path + "/enigma-bbs");
        return replace_all(text, "=wwiv:/wwiv", "=wwiv:" + dir_.path + "/wwiv");
    }
};

// The caller's search lists the BBS's own users, with their last-on, and none
// of the users file on disk (the sample BBS's, which has many a "son").
TEST_P(LiveUsersOnBbs, TheCallersSearchListsTheBbsOwnUsers) {
    const LiveRecipe& live = GetParam();
    make_user_base(live.kind, dir_.path);
    const Recipe& r = RECIPES[live.recipe];
    const std::string readme = readme_recipe(r.heading);
    // The setting the "Users file" line puts in peerscope.conf.
    std::string setting;
    for (const std::string& span : spans_after(readme, "- Users file:"))
        if (span.rfind("PEERSCOPE_USERS=", 0) == 0) setting = span;
    ASSERT_FALSE(setting.empty()) << readme;
    const int port = start_with(r, bbs_here(setting));
    TelnetCaller& caller = caller_;
    ASSERT_NE(port, 0);
    ASSERT_TRUE(caller.dial(port));
    ASSERT_TRUE(caller.read_until("Command Me: ")) << visible(caller.got);
    ASSERT_TRUE(caller.send("s"));
    ASSERT_TRUE(caller.read_until("Enter partial name to search for: ")) << visible(caller.got);
    caller.got.clear();
    ASSERT_TRUE(caller.send("son\r"));
    ASSERT_TRUE(caller.read_until("That's All!  Press a key to continue...")) << visible(caller.got);
    const std::string name = live.kind == std::string("wwiv") ? "ANN SMITHSON" : "Ann Smithson";
    EXPECT_NE(caller.got.find("   " + name + std::string(28 - name.size(), ' ') + local_last_on(ANN_LAST_ON)),
              std::string::npos)
        << visible(caller.got);
    EXPECT_EQ(caller.got.find("More (y/N)?"), std::string::npos) << visible(caller.got);
    ASSERT_TRUE(caller.send("x"));
    ASSERT_TRUE(caller.read_until("Command Me: ")) << visible(caller.got);
    ASSERT_TRUE(caller.send("q"));
    ASSERT_TRUE(caller.read_until("back at the BBS\r\n")) << visible(caller.got);
    caller.hang_up();
    const e2e::RunResult& bbs = finish();
    EXPECT_EQ(bbs.status, 0) << bbs.out << bbs.err;
}

INSTANTIATE_TEST_SUITE_P(Recipes, LiveUsersOnBbs, ::testing::ValuesIn(LIVE_RECIPES),
                         [](const ::testing::TestParamInfo<LiveRecipe>& p) { return std::string(p.param.name); });

// The README's section under "## heading", up to the next "## ".
std::string readme_section(const std::string& heading) {
    const std::string readme = e2e::read_file(e2e::source_dir() + "/README.md");
    const size_t at = readme.find("\n## " + heading + "\n");
    if (at == std::string::npos) return "";
    const size_t next = readme.find("\n## ", at + 1);
    return readme.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

using DaemonSocketOnSynchronet = StandInBbs;

// The daemon section's Synchronet line with a watch socket for each node:
// within SCFG's field, and the socket there while the caller is in the door.
TEST_F(DaemonSocketOnSynchronet, TheNodesSocketIsThereDuringTheCall) {
    const std::string section = readme_section("The sysop's screen for a door started by a daemon");
    std::string line;
    for (size_t at = section.find("\n    "); at != std::string::npos; at = section.find("\n    ", at + 1)) {
        const std::string l = section.substr(at + 5, section.find('\n', at + 1) - at - 5);
        if (l.find("node%#.sock") != std::string::npos && l.find("-d %N") != std::string::npos) line = l;
    }
    ASSERT_FALSE(line.empty()) << section;
    EXPECT_LE(line.size(), SCFG_LINE_MAX) << line;
    std::filesystem::create_directories(dir_.file("run/peerscope"));
    line = replace_all(replace_all(line, "%N", dir_.file("node1/")), "%#", "1");
    line = replace_all(here(line), "/run/peerscope/", dir_.file("run/peerscope/"));
    std::vector<std::string> argv = {"env", "-C", dir_.path};
    for (const std::string& w : split_words(line)) argv.push_back(w);
    const int port = start_command(RECIPES[0], argv);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(caller_.dial(port));
    ASSERT_TRUE(caller_.read_until("Command Me: ")) << visible(caller_.got);
    struct stat st;
    EXPECT_EQ(::lstat(dir_.file("run/peerscope/node1.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_TRUE(caller_.send("q"));
    ASSERT_TRUE(caller_.read_until("back at the BBS\r\n")) << visible(caller_.got);
    caller_.hang_up();
    EXPECT_EQ(finish().status, 0);
}

// The npm package hjson, which ENiGMA½ reads its menus with, as scripts/deps.sh
// installs it; empty when it is not there.
std::string hjson_modules() {
    const std::string dir = e2e::source_dir() + "/.tools/npm/node_modules";
    return std::filesystem::exists(dir + "/hjson/package.json") ? dir : "";
}

// Every ENiGMA½ block of the README, parsed by hjson as ENiGMA½ parses its
// menu files: what it reads is what the stand-in runs.
TEST(EnigmaMenus, EveryBlockOfTheReadmeParsesAsEnigmaReadsIt) {
    const std::string modules = hjson_modules();
    ASSERT_FALSE(modules.empty()) << "no npm hjson under .tools/npm: run scripts/deps.sh";
    const std::string stdio = readme_recipe("ENiGMA½ (0.5.0-beta): stdio");
    const std::string socket = readme_recipe("ENiGMA½ (0.5.0-beta): socket");
    struct Case {
        std::string text;      // the HJSON as the README prints it
        std::string pick;      // a JavaScript expression of the parsed value p
        std::string want;      // its JSON
    } cases[] = {
        {block_after(stdio, "among its menus:"), "p.doorPeerscope.config",
         R"({"name":"Peerscope","dropFileType":"DOOR32","cmd":"/usr/bin/peerscope",)"
         R"("args":["-d","{dropFilePath}","door32.cfg"],"cwd":"/bbs/doors/peerscope","io":"stdio","encoding":"cp437"})"},
        {"submit: [\n    " + code_after(stdio, "entry such as") + "\n]\n", "p.submit",
         R"([{"value":{"command":"PS"},"action":"@menu:doorPeerscope"}])"},
        {block_after(socket, "with the port of the call:"), "p",
         R"({"cmd":"/usr/bin/env","args":["PEERSCOPE_COM1=connect:127.0.0.1:{srvPort}","/usr/bin/peerscope",)"
         R"("-d","{dropFilePath}","door32.cfg"],"io":"socket"})"},
    };
    const std::string script =
        "const p = require('hjson').parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "console.log(JSON.stringify(eval(process.argv[2])));";
    e2e::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(c.text.find(':'), std::string::npos);
        e2e::write_file(dir.file("menu.hjson"), c.text);
        const e2e::RunResult r =
            e2e::run({"node", "-e", script, dir.file("menu.hjson"), c.pick}, {{"NODE_PATH", modules}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.want + "\n") << r.err;
    }
    // The parser is ENiGMA½'s: the unquoted action takes the brace with it.
    e2e::write_file(dir.file("menu.hjson"), "submit: [\n    { value: { command: \"PS\" }, action: @menu:doorPeerscope }\n]\n");
    const e2e::RunResult bad = e2e::run({"node", "-e", script, dir.file("menu.hjson"), "p"}, {{"NODE_PATH", modules}});
    EXPECT_NE(bad.status, 0) << bad.out;
}

// The telnet client's path from PATH, or empty when it is not installed.
std::string telnet_client() {
    e2e::RunResult r = e2e::run(e2e::sh("command -v telnet"));
    std::string path = r.out.substr(0, r.out.find('\n'));
    return r.status == 0 ? path : "";
}

using Door32OnSynchronet = StandInBbs;

TEST_F(Door32OnSynchronet, TheTelnetClientSeesTheMenuSearchesQuitsAndIsBackAtTheBbs) {
    const std::string telnet = telnet_client();
    if (telnet.empty()) GTEST_SKIP() << "no telnet client";
    const int port = start(RECIPES[0]);
    ASSERT_NE(port, 0);
    e2e::Tmux client({telnet, "127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(client.wait_for_text("Command Me:")) << client.screen_text();
    bool title = false;
    for (const std::string& row : client.screen()) title = title || row == std::string(30, ' ') + "Qel Peerscope 1.0";
    EXPECT_TRUE(title) << client.screen_text();
    // Keys one at a time, as character mode sends them; Enter as the client sends it.
    client.send_text("s");
    ASSERT_TRUE(client.wait_for_text("Enter partial name to search for:")) << client.screen_text();
    client.send_text("son");
    client.send_keys({"Enter"});
    ASSERT_TRUE(client.wait_for_text("More (y/N)?")) << client.screen_text();
    EXPECT_TRUE(client.wait_for_text("The following names contain the string 'son'...")) << client.screen_text();
    client.send_text("n");
    ASSERT_TRUE(client.wait_for_text("That's All!")) << client.screen_text();
    client.send_text("x");
    ASSERT_TRUE(client.wait_for_text("Command Me:")) << client.screen_text();
    client.send_text("q");
    ASSERT_TRUE(client.wait_for_text("See Ya!")) << client.screen_text();
    ASSERT_TRUE(client.wait_for_text("back at the BBS")) << client.screen_text();
    client.send_keys({"C-]"});
    client.send_text("quit\n");
    const e2e::RunResult& bbs = finish();
    EXPECT_EQ(bbs.status, 0) << bbs.out << bbs.err;
    EXPECT_NE(bbs.out.find("handle blocking\n"), std::string::npos) << bbs.out;
}

// The door alone with a DOOR32.SYS in the sample BBS's node1.
class Door32Alone : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
        e2e::write_file(dir_.file("door.cfg"), "DOOR32\r\nnode1\r\n\r\n\r\n0\r\n");
    }
    e2e::TempDir dir_;
};

TEST_F(Door32Alone, CommTypeZeroIsLocalModeOnTheSysopsScreen) {
    e2e::write_file(dir_.file("node1/door32.sys"), door32("0", "-1", "38400", "\n"));
    e2e::Tmux t({e2e::peerscope_bin(), "door.cfg"}, {{"PEERSCOPE_CLOCK", "10:00:00"}}, dir_.path);
    ASSERT_TRUE(t.wait_for_text("Command Me:")) << t.screen_text();
    // The status lines: the name and level from the file, and local mode.
    ASSERT_TRUE(t.wait_for_text("(LOCAL)")) << t.screen_text();
    const e2e::Rows s = t.screen();
    EXPECT_EQ(s.row(1), std::string(30, ' ') + "Qel Peerscope 1.0");
    EXPECT_EQ(s.row(24).substr(0, 12), " John Smith ") << t.screen_text();
    EXPECT_EQ(s.row(25).substr(0, 19), " Security Level: 30") << t.screen_text();
    t.send_text("q");
    EXPECT_EQ(t.wait_exit(), 0) << t.screen_text();
}

TEST_F(Door32Alone, AHandleThatNamesNothingIsAStartUpErrorWithExitCodeZero) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ::close(p[0]);
    ::close(p[1]);
    const std::string closed = std::to_string(p[0]);
    // Standard input is a pipe here, so 0 and -1 name nothing either.
    for (const std::string& handle : {closed, std::string("0"), std::string("-1"), std::string("1")}) {
        SCOPED_TRACE(handle);
        e2e::write_file(dir_.file("node1/door32.sys"), door32("2", handle, "38400", "\r\n"));
        e2e::RunResult r = e2e::run({"env", "-C", dir_.path, e2e::peerscope_bin(), "door.cfg"}, {}, "");
        EXPECT_EQ(r.status, 0);
        // The local message, copied to standard error without a screen (0xFE as its glyph).
        EXPECT_EQ(r.err.find("\xE2\x96\xA0 ERROR: comm handle " + handle + " in "), 0u) << visible(r.err);
        EXPECT_NE(r.err.find("NODE1\\DOOR32.SYS is not an open socket or terminal!\n"), std::string::npos)
            << visible(r.err);
    }
}

// A socket that carries no caller (listening, never connected, datagram) is a
// bad handle too, and the log says what kind of socket it was.
TEST_F(Door32Alone, ASocketThatCarriesNoCallerIsABadHandle) {
    // The door as a BBS starts it: the handle's descriptor inherited, standard
    // input from /dev/null, standard error read here.
    auto run_keeping = [&](int fd) {
        int err[2];
        e2e::RunResult r;
        if (::pipe(err) != 0) return r;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err[1], 2);
            for (int other = 3; other < 1024; ++other)
                if (other != fd) ::close(other);
            if (::chdir(dir_.path.c_str()) != 0) _exit(127);
            ::setenv("PEERSCOPE_LOG", dir_.file("door.log").c_str(), 1);
            ::execl(e2e::peerscope_bin().c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(err[1]);
        char buf[4096];
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
        ::close(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    };
    struct sockaddr_in lo = {};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    const int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    struct Case {
        int fd;
        const char* why;  // after "COM1: handle N " in the log
    } cases[] = {
        {listening, "is a listening socket, not a connection"},
        {unconnected, "is a socket connected to nobody"},
        {udp, "is a datagram socket, not a connection"},
        {pair[0], "is not a stream socket"},
    };
    for (const Case& c : cases) {
        const std::string handle = std::to_string(c.fd);
        SCOPED_TRACE(c.why);
        e2e::write_file(dir_.file("node1/door32.sys"), door32("2", handle, "38400", "\r\n"));
        std::filesystem::remove(dir_.file("door.log"));
        const e2e::RunResult r = run_keeping(c.fd);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("\xE2\x96\xA0 ERROR: comm handle " + handle + " in "), 0u) << visible(r.err);
        EXPECT_NE(r.err.find("NODE1\\DOOR32.SYS is not an open socket or terminal!\n"), std::string::npos)
            << visible(r.err);
        const std::string log = e2e::read_file(dir_.file("door.log"));
        EXPECT_NE(log.find("peerscope[" ), std::string::npos) << log;
        EXPECT_NE(log.find("]: COM1: handle " + handle + " " + c.why + "\n"), std::string::npos) << log;
    }
    for (int fd : {listening, unconnected, udp, pair[0], pair[1]}) ::close(fd);
}

TEST_F(Door32Alone, TheSysopsTerminalAskedForIsNoCallersLine) {
    // PEERSCOPE_DISPLAY=terminal on the terminal that handle 0 would name: the
    // sysop's choice stands and the handle cannot be used. The door runs on a
    // pseudo-terminal read here to its end.
    e2e::write_file(dir_.file("node1/door32.sys"), door32("2", "0", "38400", "\n"));
    // Everything the child needs is made before the fork.
    const std::string bin = e2e::peerscope_bin();
    std::vector<std::string> env = {"TERM=xterm", "PEERSCOPE_DISPLAY=terminal"};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "PEERSCOPE_", 10) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    struct winsize ws = {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.path.c_str()) != 0) _exit(126);
        execle(bin.c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        ssize_t r = ::read(master, buf, sizeof buf);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(master);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_NE(out.find("\xE2\x96\xA0 ERROR: comm handle 0 in "), std::string::npos) << visible(out);
    EXPECT_NE(out.find("NODE1\\DOOR32.SYS is not an open socket or terminal!"), std::string::npos) << visible(out);
    EXPECT_NE(out.find("peerscope: COM1: handle 0 is standard input and output, which the sysop's terminal is on"),
              std::string::npos)
        << visible(out);
}

TEST_F(Door32Alone, AConnectLineWithNobodyListeningIsASettingsError) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // bound, never listening
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string value = "connect:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    e2e::write_file(dir_.file("node1/door32.sys"), door32("2", "-1", "38400", "\r\n"));
    e2e::RunResult r =
        e2e::run({"env", "-C", dir_.path, e2e::peerscope_bin(), "door.cfg"}, {{"PEERSCOPE_COM1", value}}, "");
    ::close(s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "peerscope: PEERSCOPE_COM1: '" + value + "' cannot connect: Connection refused\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
