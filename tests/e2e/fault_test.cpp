// Faults against the real program: the caller hanging up, SIGTERM and SIGHUP at
// every kind of wait, the users file vanishing, a flood from the caller, every
// byte value and hostile escape sequences, a terminal resized too small. After
// each the door must end as its rules say, give the terminal and the port back
// as they were, and have written no file.
//
// DTR staying raised at the end cannot be seen here: a pseudo-terminal has no
// modem lines. The port's settings being put back can, and are checked.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

const std::string ESC = "\x1b";
constexpr int MATCHING_USERS = 600;  // enough pages that a listing takes a while

// One 256-byte users-file record: the name at 0, the last-on text at 109.
std::string user_record(const std::string& name, const std::string& last_on) {
    std::string r(256, '\0');
    r.replace(0, name.size(), name);
    std::string on = last_on;
    on.resize(15, ' ');
    r.replace(109, 15, on);
    return r;
}

// Every file under dir with its size and modification time, by relative path.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::ostringstream v;
        v << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec;
        out[std::filesystem::relative(e.path(), dir).string()] = v.str();
    }
    return out;
}

// A file of /proc/PID, empty when the process is gone: one that ends between
// the open and the read fails the read (ESRCH), which the stream throws.
std::string proc_file(const std::string& pid, const char* name) {
    try {
        return e2e::read_file("/proc/" + pid + "/" + name);
    } catch (const std::ios_base::failure&) {
        return "";
    }
}

// The child of a process running the named program (its comm), found through
// /proc; 0 when there is none yet.
int child_of(int parent, const std::string& comm) {
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    int found = 0;
    while (dirent* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = proc_file(e->d_name, "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        if (proc_file(e->d_name, "comm") == comm + "\n") found = pid;
    }
    ::closedir(d);
    return found;
}

// The caller's bytes with every ESC [ ... final sequence taken out.
std::string without_sequences(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
            i = j;
            continue;
        }
        r.push_back(s[i]);
    }
    return r;
}

// How often needle occurs in hay.
size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// True when the words of `stty -a` output hold word as it is (not "-word").
bool has_flag(const std::string& stty, const std::string& word) {
    std::istringstream in(stty);
    std::string w;
    while (in >> w) {
        if (!w.empty() && w.back() == ';') w.pop_back();
        if (w == word) return true;
    }
    return false;
}

// A BBS node with a remote caller on COM1 (a pseudo-terminal), the door run by
// a small shell script in tmux that records the terminal's mode before and
// after the door and the door's exit code.
struct Node {
    explicit Node(const std::string& clock_rate = "10") {
        e2e::write_file(dir.file("door.cfg"), "GAP\r\nnode\r\nfree\r\nfree\r\n115200\r\n");
        e2e::write_file(dir.file("node/DOOR.SYS"), e2e::ada_door_sys());
        e2e::write_file(dir.file("qeldir.cfg"), "Fault BBS\r\n.\r\n");
        std::string users = user_record("Ada Lovelace", "12-21-26");
        for (int i = 0; i < MATCHING_USERS; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Caller Number %04d", i);
            users += user_record(name, "01-02-26");
        }
        e2e::write_file(dir.file("mwork/users.dat"), users);
        env = e2e::door_env(caller.slave_path());
        env["PEERSCOPE_CLOCK_RATE"] = clock_rate;
        port_fd = ::open(caller.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (port_fd >= 0) ::tcgetattr(port_fd, &port_before);
        files_before = snapshot(dir.path);
    }
    ~Node() {
        if (port_fd >= 0) ::close(port_fd);
    }

    // Start the door in tmux at the given size.
    void start(int width = 80, int height = 25) {
        const std::string o = out.path + "/";
        std::string script = "stty -g > " + e2e::quote(o + "before") + "; " + e2e::quote(e2e::peerscope_bin()) +
                             " door.cfg; echo $? > " + e2e::quote(o + "rc.part") + "; stty -a > " +
                             e2e::quote(o + "after_a") + "; stty -g > " + e2e::quote(o + "after") + "; mv " +
                             e2e::quote(o + "rc.part") + " " + e2e::quote(o + "rc");
        t = std::make_unique<e2e::Tmux>(e2e::sh(script), env, dir.path, width, height);
    }

    // Wait for the menu on both sides and forget what the caller got so far.
    void at_menu() {
        ASSERT_TRUE(t->wait_for_text("Command Me:")) << t->screen_text();
        ASSERT_TRUE(caller.read_until("Command Me: ")) << caller.received();
    }

    // The door's own process id (the script's child). The script's first child
    // is stty, which is gone at once: only the child that runs the door counts.
    int door_pid() {
        for (int i = 0; i < 250; ++i) {
            int pid = child_of(t->pid(), "peerscope");
            if (pid > 0) return pid;
            e2e::pause_ms(20);
        }
        return 0;
    }

    // The door's exit code once the script has recorded it; -1 after timeout_ms.
    // The script ends right after, and its end is waited for too: only then has
    // tmux surely taken in the door's last picture, which the tests read next.
    int wait_rc(int timeout_ms = 15000) {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            std::string rc = e2e::read_file(out.file("rc"));
            if (!rc.empty()) {
                t->wait_exit(timeout_ms);
                return std::atoi(rc.c_str());
            }
            e2e::pause_ms(20);
        }
        return -1;
    }

    // The terminal, the port and the files are as they were before the run.
    void expect_everything_given_back(bool port_alive) {
        std::string before = e2e::read_file(out.file("before"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(e2e::read_file(out.file("after")), before) << "the terminal's mode is put back";
        std::string mode = e2e::read_file(out.file("after_a"));
        EXPECT_TRUE(has_flag(mode, "icanon") && has_flag(mode, "echo")) << mode;

        if (port_alive && port_fd >= 0) {
            struct termios now;
            ASSERT_EQ(::tcgetattr(port_fd, &now), 0);
            EXPECT_EQ(now.c_iflag, port_before.c_iflag);
            EXPECT_EQ(now.c_oflag, port_before.c_oflag);
            EXPECT_EQ(now.c_cflag, port_before.c_cflag);
            EXPECT_EQ(now.c_lflag, port_before.c_lflag);
            EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&port_before));
            EXPECT_EQ(std::memcmp(now.c_cc, port_before.c_cc, sizeof now.c_cc), 0);
        }

        EXPECT_EQ(snapshot(dir.path), files_before) << "the door writes no file";
    }

    e2e::TempDir dir;  // the node: door.cfg, drop file, qeldir.cfg, users file
    e2e::TempDir out;  // what the script records
    e2e::PtyCaller caller;
    std::map<std::string, std::string> env;
    std::unique_ptr<e2e::Tmux> t;
    int port_fd = -1;             // a descriptor of the port's device, to read its settings
    struct termios port_before{}; // the port's settings before the door
    std::map<std::string, std::string> files_before;
};

// Where the fault strikes.
enum class Place { MENU, SEARCH_PROMPT, LISTING, MORE_PROMPT, CHAT, XOFF_HELD };
// What the fault is.
enum class Fault { HANG_UP, SIGTERM_SENT, SIGHUP_SENT };

struct FaultCase {
    std::string name;
    Place place;
    Fault fault;
};

// A case by its name in test reports.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Read until the door has sent nothing for 150 ms, so a prompt is complete.
void quiet(e2e::PtyCaller& caller) {
    for (int idle = 0; idle < 150; idle += 10) {
        if (!caller.read_available().empty()) idle = 0;
        e2e::pause_ms(10);
    }
}

// Bring the door to the place; the caller's bytes so far are then forgotten.
void reach(Node& n, Place place) {
    n.at_menu();
    n.caller.clear();
    switch (place) {
    case Place::MENU:
        break;
    case Place::SEARCH_PROMPT:
        n.caller.write("s");
        ASSERT_TRUE(n.caller.read_until("Enter partial name to search for: ")) << n.caller.received();
        break;
    case Place::MORE_PROMPT:
        n.caller.write("s");
        ASSERT_TRUE(n.caller.read_until("Enter partial name to search for: ")) << n.caller.received();
        n.caller.write("caller\r");
        ASSERT_TRUE(n.caller.read_until("More (y/N)?")) << n.caller.received();
        break;
    case Place::LISTING: {
        n.caller.write("s");
        ASSERT_TRUE(n.caller.read_until("Enter partial name to search for: ")) << n.caller.received();
        // The answers to the first pages are typed ahead, so the listing runs on.
        n.caller.write("caller\r" + std::string(80, 'y'));
        for (int i = 0; i < 300 && count_of(n.caller.received(), "More (y/N)?") < 3; ++i)
            n.caller.read_until("\x01", 20);
        ASSERT_GE(count_of(n.caller.received(), "More (y/N)?"), 3u) << n.caller.received();
        ASSERT_EQ(n.caller.received().find("That's All!"), std::string::npos) << "still listing";
        break;
    }
    case Place::CHAT:
        n.t->send_keys({"F10"});
        ASSERT_TRUE(n.caller.read_until("Chat mode entered..........")) << n.caller.received();
        ASSERT_TRUE(n.t->wait_for_text("Chat mode entered..........")) << n.t->screen_text();
        break;
    case Place::XOFF_HELD: {
        // A choice and XOFF at once: the answer is held before its first byte.
        n.caller.write("a\x13");
        e2e::pause_ms(400);
        n.caller.read_available();
        ASSERT_EQ(n.caller.received().find("About"), std::string::npos) << n.caller.received();
        ASSERT_FALSE(n.t->wait_for_text("About", 100)) << n.t->screen_text();
        break;
    }
    }
    // A listing never goes quiet; the fault strikes while it runs.
    if (place != Place::LISTING) quiet(n.caller);
    n.caller.clear();
}

class FaultAt : public ::testing::TestWithParam<FaultCase> {};

// Each fault at each place ends the door with exit code 0 and no message, and
// gives everything back.
TEST_P(FaultAt, EndsQuietlyAndGivesEverythingBack) {
    const FaultCase& c = GetParam();
    Node n;
    n.start();
    int pid = n.door_pid();
    ASSERT_GT(pid, 0);
    reach(n, c.place);
    if (HasFatalFailure()) return;
    const e2e::Rows rows_before = n.t->screen();

    const auto struck = std::chrono::steady_clock::now();
    switch (c.fault) {
    case Fault::HANG_UP:
        n.caller.hang_up();
        break;
    case Fault::SIGTERM_SENT:
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        break;
    case Fault::SIGHUP_SENT:
        ASSERT_EQ(::kill(pid, SIGHUP), 0);
        break;
    }
    const int rc = n.wait_rc();
    // A door that does not end is stopped here, so it cannot outlive the test.
    if (rc < 0) ::kill(pid, SIGKILL);
    EXPECT_EQ(rc, 0) << "the door did not end\n" << n.t->screen_text();
    // Without waiting for the line's relay: the BBS asked the door to go, or
    // the caller is gone (a generous bound; a relay's wait is up to 2 s).
    const auto took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - struck).count();
    EXPECT_LT(took_ms, 1500) << "the door took " << took_ms << " ms to end";

    const std::string shown = n.t->screen_text();
    EXPECT_EQ(shown.find("expired"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Runtime error"), std::string::npos) << shown;
    const e2e::Rows rows = n.t->screen();
    EXPECT_EQ(rows.row(24), "") << "the status rows are cleared at the end\n" << shown;
    EXPECT_EQ(rows.row(25), "") << shown;
    if (c.place != Place::LISTING) {
        // The door window keeps its last picture.
        EXPECT_EQ(rows.rows(1, 3), rows_before.rows(1, 3)) << shown;
    }
    if (c.fault != Fault::HANG_UP) {
        n.caller.read_available();
        if (c.place != Place::LISTING) {
            EXPECT_EQ(without_sequences(n.caller.received()), "") << "no message to the caller";
        }
    }
    n.expect_everything_given_back(c.fault != Fault::HANG_UP);
}

// Every place with every fault.
std::vector<FaultCase> all_cases() {
    const std::pair<const char*, Place> places[] = {
        {"Menu", Place::MENU},         {"SearchPrompt", Place::SEARCH_PROMPT}, {"Listing", Place::LISTING},
        {"MorePrompt", Place::MORE_PROMPT}, {"Chat", Place::CHAT},          {"XoffHeld", Place::XOFF_HELD},
    };
    const std::pair<const char*, Fault> faults[] = {
        {"HangUp", Fault::HANG_UP}, {"Sigterm", Fault::SIGTERM_SENT}, {"Sighup", Fault::SIGHUP_SENT}};
    std::vector<FaultCase> out;
    for (const auto& [pn, p] : places) {
        for (const auto& [fn, f] : faults) {
            out.push_back({std::string(fn) + "At" + pn, p, f});
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultAt, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

}  // namespace

namespace {

// The users file removed between two searches: the second ends the program
// with the run-time error report for error 2, and exit code 2.
TEST(Faults, UsersFileRemovedBetweenSearches) {
    Node n;
    n.start();
    n.at_menu();
    n.caller.write("s");
    ASSERT_TRUE(n.caller.read_until("Enter partial name to search for: ")) << n.caller.received();
    n.caller.write("ada\r");
    ASSERT_TRUE(n.caller.read_until("That's All!  Press a key to continue...")) << n.caller.received();
    EXPECT_NE(n.caller.received().find("Ada Lovelace"), std::string::npos);
    ASSERT_EQ(::unlink(n.dir.file("mwork/users.dat").c_str()), 0);
    n.files_before = snapshot(n.dir.path);
    n.caller.clear();
    n.caller.write("x");
    ASSERT_TRUE(n.caller.read_until("Command Me: ")) << n.caller.received();
    n.caller.write("s");
    ASSERT_TRUE(n.caller.read_until("Enter partial name to search for: ")) << n.caller.received();
    n.caller.write("ada\r");

    EXPECT_EQ(n.wait_rc(), 2);
    const std::string shown = n.t->screen_text();
    size_t at = shown.find("Runtime error 002 at ");
    ASSERT_NE(at, std::string::npos) << shown;
    const std::string where = shown.substr(at + 21, 10);
    EXPECT_TRUE(where.size() == 10 && where[4] == ':' && where[9] == '.' &&
                where.find_first_not_of("0123456789ABCDEF:.") == std::string::npos)
        << where;
    n.caller.read_available();
    EXPECT_EQ(n.caller.received().find("Runtime error"), std::string::npos) << "the report is the sysop's only";
    n.expect_everything_given_back(true);
}

// Ten megabytes from the caller without a pause, typed into the search prompt:
// the door keeps echoing, takes the Enter that follows, and ends normally.
TEST(Faults, CallerFloodsTheLine) {
    // The wire brings the flood at 115200 bit/s of emulated time (about
    // 115 KB/s here); the host side holds the rest back meanwhile (a bounded
    // queue, then the kernel), so the caller's writes are slowed, never failed.
    Node n("10");
    n.start();
    n.at_menu();
    n.caller.write("s");
    ASSERT_TRUE(n.caller.read_until("Enter partial name to search for: ")) << n.caller.received();
    n.caller.clear();

    // Letters only: nothing in the flood ends the line or edits it.
    std::string block(64 * 1024, 'x');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    const size_t total = 1024u * 1024;
    std::atomic<size_t> sent{0};
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        while (sent < total && !failed) {
            if (!n.caller.write(block)) failed = true;
            sent += block.size();
        }
    });
    // Read the echo meanwhile, so the door is never held up by the caller.
    for (int i = 0; i < 6000 && sent < total && !failed; ++i) n.caller.read_until("\x01", 10);
    writer.join();
    ASSERT_FALSE(failed) << "the door stopped taking the caller's bytes after " << sent << " bytes";
    // The sysop's screen went on showing the echo (what the full ring kept), status rows in place.
    const std::vector<std::string> echo = n.t->screen().rows(1, 23);
    EXPECT_TRUE(std::any_of(echo.begin(), echo.end(), [](const std::string& r) {
        return r.size() == 80 && r.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    })) << n.t->screen_text();
    EXPECT_EQ(n.t->row(24).substr(0, 13), " Ada Lovelace") << n.t->screen_text();

    // The flood still on its way (in the kernel and the line's queue) comes
    // in at the wire's pace: Enter goes after it once the echo has stopped,
    // so a full receive ring does not drop it as the newest byte.
    for (size_t seen = 0; seen == 0 || seen != n.caller.received().size();) {
        seen = n.caller.received().size();
        e2e::pause_ms(300);
        n.caller.read_available();
    }
    n.caller.write("\r");
    ASSERT_TRUE(n.caller.read_until("The following names contain the string '", 20000))
        << n.caller.received().substr(n.caller.received().size() > 300 ? n.caller.received().size() - 300 : 0);
    ASSERT_TRUE(n.caller.read_until("Sorry, no users found.", 10000));
    // The search text is the first 255 letters of the flood.
    const std::string got = n.caller.received();
    const std::string header = "The following names contain the string '";
    const size_t head = got.rfind(header);
    ASSERT_NE(head, std::string::npos);
    std::string typed;
    for (size_t i = 0; i < 255; ++i) typed.push_back(block[i]);
    const std::string shown_text = ESC + "[0;1;33;40m" + typed + ESC + "[0;1;37;40m'";
    EXPECT_EQ(got.substr(head + header.size(), shown_text.size()), shown_text);
    ASSERT_TRUE(n.caller.read_until("That's All!  Press a key to continue...", 10000));
    n.caller.write(" ");
    ASSERT_TRUE(n.caller.read_until("Command Me: ", 10000));
    n.caller.write("q");
    ASSERT_TRUE(n.caller.read_until("See Ya!", 10000)) << n.caller.received();
    EXPECT_EQ(n.wait_rc(), 0);
    n.expect_everything_given_back(true);
}

// Every byte value and long or hostile escape sequences from the caller reach
// the sysop's screen only as the door draws them: the status rows stay, the
// pane's title and window name stay, no other screen is switched to.
TEST(Faults, EveryByteAndHostileSequencesStayOffTheSysopsTerminal) {
    Node n;
    n.start();
    n.at_menu();
    // What the terminal itself is doing: title, name, screen, size, mouse, scrolling region.
    const std::vector<std::string> state = {"display-message", "-p", "-t", "main",
                                            "#{pane_title}|#{window_name}|#{alternate_on}|#{window_width}x"
                                            "#{window_height}|#{mouse_any_flag}|#{scroll_region_upper}-"
                                            "#{scroll_region_lower}|#{cursor_flag}"};
    const std::string state_before = n.t->command(state);
    n.caller.write("s");
    ASSERT_TRUE(n.caller.read_until("Enter partial name to search for: ")) << n.caller.received();

    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != '\r') bytes.push_back(static_cast<char>(b));
    const std::string hostile[] = {
        ESC + "]0;stolen title\x07",                   // set the window title
        ESC + "]2;stolen title" + ESC + "\\",          // the same, ended by ST
        ESC + "kstolen name" + ESC + "\\",             // tmux's window name
        ESC + "[?1049h",                               // the alternate screen
        ESC + "[?25l" + ESC + "[?1000h",               // cursor off, mouse reports on
        ESC + "Ptmux;" + ESC + ESC + "]0;x\x07" + ESC + "\\",  // tmux pass-through
        ESC + "c",                                     // full reset
        ESC + "[8;10;40t",                             // resize the window
        ESC + "[" + std::string(300, '9') + ";" + std::string(300, '1') + "H",
        ESC + "[" + std::string(200, ';') + "m",
        ESC + "[1;37;44" + std::string(100, ';') + "1m",
        ESC + "#8",                                    // fill the screen with E
        ESC + "[1;24r",                                // scrolling region
    };
    // Each piece waits for its echo: a burst larger than the receive ring would lose bytes.
    n.caller.write(bytes);
    ASSERT_TRUE(n.caller.read_until("\xFD\xFE\xFF")) << n.caller.received();
    for (const std::string& h : hostile) {
        n.caller.write(h);
        ASSERT_TRUE(n.caller.read_until(h)) << n.caller.received();
    }
    n.caller.write("\r");
    ASSERT_TRUE(n.caller.read_until("That's All!  Press a key to continue...", 10000)) << n.caller.received();
    ASSERT_TRUE(n.t->wait_for_text("That's All!")) << n.t->screen_text();

    const e2e::Rows rows = n.t->screen();
    EXPECT_EQ(rows.row(24).substr(0, 13), " Ada Lovelace") << n.t->screen_text();
    EXPECT_EQ(rows.row(25).substr(0, 19), " Security Level: 50") << n.t->screen_text();
    EXPECT_EQ(n.t->command(state), state_before);
    EXPECT_EQ(n.t->screen_text().find("EEEEEEEEEE"), std::string::npos) << n.t->screen_text();

    n.caller.write(" ");
    ASSERT_TRUE(n.caller.read_until("Command Me: ")) << n.caller.received();
    n.caller.write("q");
    EXPECT_EQ(n.wait_rc(), 0);
    n.expect_everything_given_back(true);
}

// A terminal made 40x10 says so; made 80x25 again, it shows the whole picture,
// and the door has gone on as if nothing happened.
TEST(Faults, ResizedTooSmallAndBack) {
    Node n;
    n.start();
    n.at_menu();
    const e2e::Rows before = n.t->screen();
    n.t->resize(40, 10);
    bool noted = false;
    for (int i = 0; i < 250 && !noted; ++i) {
        noted = n.t->screen_text().find("Peerscope needs 80x25; showing 40x10") != std::string::npos;
        if (!noted) e2e::pause_ms(20);
    }
    EXPECT_TRUE(noted) << n.t->screen_text();
    n.t->resize(80, 25);
    bool whole = false;
    for (int i = 0; i < 250 && !whole; ++i) {
        const e2e::Rows now = n.t->screen();
        whole = now.row(1) == before.row(1) && now.row(15) == before.row(15) && now.row(24).substr(0, 13) == " Ada Lovelace";
        if (!whole) e2e::pause_ms(20);
    }
    EXPECT_TRUE(whole) << n.t->screen_text();
    EXPECT_EQ(n.t->screen_text().find("Peerscope needs"), std::string::npos) << n.t->screen_text();
    n.caller.clear();
    n.caller.write("q");
    ASSERT_TRUE(n.caller.read_until("See Ya!")) << n.caller.received();
    EXPECT_EQ(n.wait_rc(), 0);
    n.expect_everything_given_back(true);
}

}  // namespace
