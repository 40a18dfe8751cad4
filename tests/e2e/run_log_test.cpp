// What the real program tells PEERSCOPE_LOG about a run: one last line with
// the way the run ended, the caller and the exit code, for each way a caller,
// a limit, a signal or a start-up error ends it; and a caller's terminal on
// standard I/O whose type is unknown here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::visible;

// The log's last line after the time stamp and the process id, or empty.
std::string last_entry(const std::string& log) {
    std::string text = log;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::string line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    const size_t at = line.find("]: ");
    return at == std::string::npos ? "" : line.substr(at + 3);
}

// Every entry of the log after its time stamp and process id.
std::vector<std::string> entries(const std::string& log) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < log.size()) {
        size_t end = log.find('\n', from);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(from, end - from);
        const size_t at = line.find("]: ");
        if (at != std::string::npos) out.push_back(line.substr(at + 3));
        from = end + 1;
    }
    return out;
}

// The sample BBS with a DOOR.SYS for John Smith on COM1, the sysop's screen in
// tmux and the caller on a pseudo-terminal; the log in the BBS's directory.
class RunLog : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string missing = e2e::copy_sample_bbs(dir_.path); !missing.empty())
            GTEST_SKIP() << "no sample users file at " << missing;
    }

    // Start the door with the minutes left and the clock's rate as given.
    void start(const std::string& minutes, const std::string& rate) {
        e2e::write_file(dir_.file("node1/DOOR.SYS"), e2e::door_sys({.minutes = minutes}));
        std::map<std::string, std::string> env = e2e::door_env(caller_.slave_path());
        env["PEERSCOPE_LOG"] = dir_.file("door.log");
        env["PEERSCOPE_CLOCK_RATE"] = rate;
        tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, env, dir_.path);
    }

    e2e::TempDir dir_;
    e2e::PtyCaller caller_;
    std::unique_ptr<e2e::Tmux> tmux_;
};

// One way to end a run, and the log's last line it gives.
struct Ending {
    const char* name;
    const char* minutes;  // the caller's minutes left
    const char* rate;     // the emulated clock's rate
    std::function<void(e2e::PtyCaller&, e2e::Tmux&)> end;
    const char* line;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

const Ending ENDINGS[] = {
    {"Q", "45", "1", [](e2e::PtyCaller& c, e2e::Tmux&) { c.write("q"); },
     "run ended by Q; caller 'JOHN SMITH'; exit code 0"},
    {"HangUp", "45", "1", [](e2e::PtyCaller& c, e2e::Tmux&) { c.hang_up(); },
     "run ended by a hang-up; caller 'JOHN SMITH'; exit code 0"},
    // One minute left at sixty times real time: the limit comes within a second or so.
    {"TimeLimit", "1", "60", [](e2e::PtyCaller&, e2e::Tmux&) {},
     "run ended by the time limit; caller 'JOHN SMITH'; exit code 0"},
    // Three idle minutes at a hundred times real time.
    {"IdleLimit", "45", "100", [](e2e::PtyCaller&, e2e::Tmux&) {},
     "run ended by the idle limit; caller 'JOHN SMITH'; exit code 0"},
    {"F9", "45", "1", [](e2e::PtyCaller&, e2e::Tmux& t) { t.send_keys({"F9"}); },
     "run ended by F9; caller 'JOHN SMITH'; exit code 0"},
    {"Sigterm", "45", "1", [](e2e::PtyCaller&, e2e::Tmux& t) { kill(t.pid(), SIGTERM); },
     "run ended by signal SIGTERM; caller 'JOHN SMITH'; exit code 0"},
};

class RunLogEnding : public RunLog, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunLogEnding, TheLastLineNamesHowTheRunEnded) {
    const Ending& e = GetParam();
    start(e.minutes, e.rate);
    ASSERT_TRUE(caller_.read_until("Command Me: ", 10000)) << visible(caller_.received());
    e.end(caller_, *tmux_);
    ASSERT_EQ(tmux_->wait_exit(15000), 0) << tmux_->screen_text();
    const std::string log = e2e::read_file(dir_.file("door.log"));
    EXPECT_EQ(last_entry(log), e.line) << log;
    // The starting line and the last line: nothing else for a quiet run.
    EXPECT_NE(log.find("Peerscope 1.0 starting: "), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, RunLogEnding, ::testing::ValuesIn(ENDINGS),
                         [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });

// Start-up errors, the host's and the door's: on standard error (or the
// door's own message), and as the log's last line with the exit code.
struct StartError {
    const char* name;
    std::map<std::string, std::string> env;  // on top of door_env("none")
    const char* config;                      // the command line's configuration file
    int status;
    const char* line;
};

void PrintTo(const StartError& e, std::ostream* os) { *os << e.name; }

const StartError START_ERRORS[] = {
    {"BadSetting", {{"PEERSCOPE_VIDEO", "purple"}}, "door.cfg", 1,
     "run ended by a start-up error: PEERSCOPE_VIDEO: 'purple' is not color or mono; caller unknown; exit code 1"},
    {"BadLine", {{"PEERSCOPE_COM2", "telnet:nowhere"}}, "door.cfg", 1,
     "run ended by a start-up error: PEERSCOPE_COM2: 'telnet:nowhere' is not a tty device path, fd:N, stdio, "
     "telnet:fd:N, telnet:listen:HOST:PORT, connect:HOST:PORT, telnet:connect:HOST:PORT or none; caller unknown; "
     "exit code 1"},
    {"NoConfigFile", {}, "nowhere.cfg", 0,
     "run ended by a start-up error: \xE2\x96\xA0 ERROR: Unable to open file 'nowhere.cfg'!; caller unknown; exit code 0"},
};

class RunLogStartError : public RunLog, public ::testing::WithParamInterface<StartError> {};

TEST_P(RunLogStartError, IsTheLogsLastLine) {
    const StartError& e = GetParam();
    std::map<std::string, std::string> env = e2e::door_env("none");
    for (const auto& [k, v] : e.env) env[k] = v;
    env["PEERSCOPE_LOG"] = dir_.file("door.log");
    env["PEERSCOPE_DISPLAY"] = "none";
    e2e::RunResult r = e2e::run({"env", "-C", dir_.path, e2e::peerscope_bin(), e.config}, env, "");
    EXPECT_EQ(r.status, e.status) << r.err;
    const std::string log = e2e::read_file(dir_.file("door.log"));
    EXPECT_EQ(last_entry(log), e.line) << log;
    if (e.status == 1) {
        // The same error on standard error as before, for a BBS that shows it.
        const std::string line = e.line;
        const std::string error = line.substr(std::strlen("run ended by a start-up error: "),
                                              line.find("; caller") - std::strlen("run ended by a start-up error: "));
        EXPECT_EQ(r.err, "peerscope: " + error + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RunLogStartError, ::testing::ValuesIn(START_ERRORS),
                         [](const ::testing::TestParamInfo<StartError>& p) { return std::string(p.param.name); });

// The door on a pseudo-terminal of its own, as a BBS runs it on standard I/O,
// with TERM as given and no PEERSCOPE_ setting but the log, the clock and the
// extra ones given. The test holds the terminal's other end.
struct PtyDoor {
    pid_t pid = -1;
    int master = -1;
    std::string got;

    PtyDoor(const std::string& dir, const std::string& term, const std::string& log,
            const std::vector<std::string>& extra = {}) {
        const std::string bin = e2e::peerscope_bin();
        std::vector<std::string> env = {"TERM=" + term, "PEERSCOPE_LOG=" + log, "PEERSCOPE_CLOCK=10:00:00"};
        env.insert(env.end(), extra.begin(), extra.end());
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "TERM=", 5) != 0 && std::strncmp(*e, "PEERSCOPE_", 10) != 0) env.push_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        struct winsize ws = {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            execle(bin.c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr), envp.data());
            _exit(127);
        }
    }
    ~PtyDoor() {
        if (master >= 0) ::close(master);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Read until got holds text (or the door's end); false after timeout_ms.
    bool read_until(const std::string& text, int timeout_ms = 10000) {
        for (int waited = 0; got.find(text) == std::string::npos; waited += 20) {
            if (waited >= timeout_ms) return false;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t r = ::read(master, buf, sizeof buf);
            if (r <= 0) return got.find(text) != std::string::npos;
            got.append(buf, static_cast<size_t>(r));
        }
        return true;
    }
    void send(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // The exit status once the door has ended (everything it wrote read first).
    int wait_exit() {
        read_until("\x01never\x01", 10000);
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// A DOOR32.SYS for John Smith on a socket or terminal with the given handle.
std::string door32(const std::string& handle) {
    std::string out;
    for (const char* l : {"2", handle.c_str(), "38400", "Some BBS 1.0", "14", "John Smith", "Jackdaw", "30", "45",
                          "1", "1"})
        out += std::string(l) + "\r\n";
    return out;
}

TEST_F(RunLog, AnUnknownTerminalTypeOnTheCallersLineIsNeverLookedAt) {
    // As under a BBS that runs the door in a pseudo-terminal with the TERM of
    // the sysop's own ssh session: handle -1 (and 0) makes standard I/O the
    // caller's line, and the door serves the caller on it.
    for (const char* handle : {"-1", "0"}) {
        SCOPED_TRACE(handle);
        e2e::write_file(dir_.file("door.cfg"), "DOOR32\r\nnode1\r\n\r\n\r\n0\r\n");
        e2e::write_file(dir_.file("node1/door32.sys"), door32(handle));
        PtyDoor door(dir_.path, "xterm-kitty", dir_.file("door.log"));
        ASSERT_TRUE(door.read_until("Command Me: ")) << visible(door.got);
        EXPECT_EQ(door.got.find("\x1b[2J\x1b[H\x1b[0;1;37;40m" + std::string(30, ' ') + "Qel Peerscope 1.0"), 0u)
            << visible(door.got);
        door.send("q");
        EXPECT_TRUE(door.read_until("See Ya!")) << visible(door.got);
        EXPECT_EQ(door.wait_exit(), 0) << visible(door.got);
        EXPECT_EQ(last_entry(e2e::read_file(dir_.file("door.log"))), "run ended by Q; caller 'John Smith'; exit code 0");
    }
}

TEST_F(RunLog, AnUnknownTerminalTypeForTheSysopsScreenIsAStartUpError) {
    // No drop file hands standard I/O over (COM2-4 could still be handed
    // over): the terminal is the sysop's, and its type is looked up before
    // anything is drawn on it.
    e2e::write_file(dir_.file("node1/DOOR.SYS"), e2e::door_sys());
    PtyDoor door(dir_.path, "xterm-kitty", dir_.file("door.log"), {"PEERSCOPE_COM1=none"});
    EXPECT_EQ(door.wait_exit(), 1) << visible(door.got);
    EXPECT_EQ(door.got, "peerscope: PEERSCOPE_DISPLAY: 'terminal' cannot be used: the terminal type 'xterm-kitty' is "
                        "not known\r\n");
    EXPECT_EQ(last_entry(e2e::read_file(dir_.file("door.log"))),
              "run ended by a start-up error: PEERSCOPE_DISPLAY: 'terminal' cannot be used: the terminal type "
              "'xterm-kitty' is not known; caller 'JOHN SMITH'; exit code 1");
}

// A rate the drop file or the door's configuration gives, and the line the
// log has about it when the UART's divisor latch cannot give that rate: the
// divisor and the speed the port runs at instead (empty: no such line).
struct RateCase {
    const char* name;
    const char* rate;    // DOOR.SYS lines 2 and 5
    const char* locked;  // the door configuration's line 5
    bool socket;         // the caller on a TCP socket (connect:), else on a pseudo-terminal
    const char* line;    // "PTY" stands for the speed the pseudo-terminal keeps
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

const RateCase RATES[] = {
    {"Above115200OnASocket", "230400", "0", true,
     "COM1: the drop file's rate of 230400 bit/s cannot be set on the UART (divisor 0); it runs at 115200 bit/s"},
    // A pseudo-terminal keeps its own speed when the latch holds 0.
    {"Above115200OnAPseudoTerminal", "230400", "0", false,
     "COM1: the drop file's rate of 230400 bit/s cannot be set on the UART (divisor 0); it runs at PTY bit/s"},
    {"LockedAbove115200", "2400", "460800", true,
     "COM1: the locked rate of 460800 bit/s cannot be set on the UART (divisor 0); it runs at 115200 bit/s"},
    // A modem's connect rate with no whole divisor: 115200 / 3.
    {"NoWholeDivisor", "33600", "0", true,
     "COM1: the drop file's rate of 33600 bit/s cannot be set on the UART (divisor 3); it runs at 38400 bit/s"},
    {"Exact", "57600", "0", true, ""},
    {"ExactLocked", "33600", "115200", false, ""},
};

// The speed in bit/s a terminal device keeps, from its settings.
unsigned terminal_speed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    struct termios t = {};
    const bool got = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) ::close(fd);
    if (!got) return 0;
    switch (cfgetospeed(&t)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

class RunLogRate : public RunLog, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RunLogRate, ARateTheUartCannotTakeIsToldWithTheSpeedItRunsAt) {
    const RateCase& c = GetParam();
    e2e::write_file(dir_.file("door.cfg"), std::string("GAP\r\nnode1\r\nfree\r\nfree\r\n") + c.locked + "\r\n");
    e2e::write_file(dir_.file("node1/DOOR.SYS"), e2e::door_sys({.rate = c.rate}));
    std::map<std::string, std::string> env = e2e::door_env(caller_.slave_path());
    env["PEERSCOPE_LOG"] = dir_.file("door.log");
    int listener = -1;
    if (c.socket) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        env["PEERSCOPE_COM1"] = "connect:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    tmux_ = std::make_unique<e2e::Tmux>(std::vector<std::string>{e2e::peerscope_bin(), "door.cfg"}, env, dir_.path);
    if (c.socket) {
        struct pollfd p = {listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << tmux_->screen_text();
        const int line = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        ASSERT_GE(line, 0);
        std::string got;
        char buf[4096];
        while (got.find("Command Me: ") == std::string::npos) {
            struct pollfd q = {line, POLLIN, 0};
            ssize_t r = poll(&q, 1, 10000) == 1 ? ::read(line, buf, sizeof buf) : 0;
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        EXPECT_NE(got.find("Command Me: "), std::string::npos) << visible(got);
        EXPECT_EQ(::write(line, "q", 1), 1);
        EXPECT_EQ(tmux_->wait_exit(15000), 0) << tmux_->screen_text();
        ::close(line);
    } else {
        ASSERT_TRUE(caller_.read_until("Command Me: ", 10000)) << visible(caller_.received());
        caller_.write("q");
        EXPECT_EQ(tmux_->wait_exit(15000), 0) << tmux_->screen_text();
    }
    std::string want = c.line;
    if (const size_t at = want.find("PTY"); at != std::string::npos) {
        const unsigned speed = terminal_speed(caller_.slave_path());
        ASSERT_NE(speed, 0u);
        want.replace(at, 3, std::to_string(speed));
    }
    std::vector<std::string> about;
    for (const std::string& e : entries(e2e::read_file(dir_.file("door.log"))))
        if (e.find(" bit/s") != std::string::npos) about.push_back(e);
    if (want.empty()) {
        EXPECT_TRUE(about.empty()) << about.front();
    } else {
        EXPECT_EQ(about, std::vector<std::string>{want});
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RunLogRate, ::testing::ValuesIn(RATES),
                         [](const ::testing::TestParamInfo<RateCase>& p) { return std::string(p.param.name); });

}  // namespace
