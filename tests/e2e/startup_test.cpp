// The waits of the door's start-up, before the door itself runs: a connect
// line whose port never answers, a socket display whose path a stopped door
// holds. Each ends on SIGTERM, SIGHUP and SIGINT at once with the door's exit
// codes, and the connect line gives up after its own time-out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// A loopback port whose queue of connections is full: listening with the
// shortest queue, never accepting, and filled. A new connection's SYN is then
// dropped and the connecting side waits.
struct FullPort {
    FullPort() {
        ls = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(ls, 0);
        socklen_t len = sizeof a;
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(c);
        }
        e2e::pause_ms(100);  // the handshakes that can complete have
    }
    ~FullPort() {
        for (int c : fillers) ::close(c);
        ::close(ls);
    }
    int ls = -1;
    int port = 0;
    std::vector<int> fillers;
};

// A Unix socket a stopped door holds: listening, never accepting, its queue
// full, so a new connection would wait.
struct FullUnixSocket {
    explicit FullUnixSocket(const std::string& p) : path(p) {
        ls = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(ls, 0);
        for (int i = 0; i < 64; ++i) {
            int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const int r = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            if (r != 0) {
                ::close(c);
                full = errno == EAGAIN;
                break;
            }
            fillers.push_back(c);
        }
    }
    ~FullUnixSocket() {
        for (int c : fillers) ::close(c);
        ::close(ls);
    }
    std::string path;
    int ls = -1;
    bool full = false;
    std::vector<int> fillers;
};

// The inodes of the sockets a process has open.
std::set<std::string> socket_inodes(const std::string& pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
        std::error_code ec2;
        const std::string target = std::filesystem::read_symlink(e.path(), ec2).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Whether the process has a TCP socket of its own that is connecting (SYN
// sent): the door's connect line is in its wait. Looked up by the socket's
// inode, as the door may have other sockets open for a moment (the
// resolver's); the sockets of this test (the full port's connections, still
// open in the child until it starts the door) are not the door's.
bool connecting(int pid) {
    std::set<std::string> inodes = socket_inodes(std::to_string(pid));
    for (const std::string& mine : socket_inodes("self")) inodes.erase(mine);
    std::istringstream tcp(e2e::read_file("/proc/" + std::to_string(pid) + "/net/tcp") +
                           e2e::read_file("/proc/" + std::to_string(pid) + "/net/tcp6"));
    std::string line;
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
        if (state == "02" && inodes.count(inode)) return true;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Every start-up wait against every signal that ends the door: the door ends
// with that signal's exit code within a second (3 s allowed for a loaded
// machine), or at once with the setting's error where there is no wait.
TEST(StartUpWaits, EndOnEverySignalWithTheDoorsExitCodes) {
    struct Wait {
        const char* what;
        const char* com1;     // "connect:" and "telnet:connect:" get the full port
        bool socket_display;  // PEERSCOPE_DISPLAY on the stopped door's socket
    } waits[] = {
        {"connect: to a port that never answers", "connect:", false},
        {"telnet:connect: to a port that never answers", "telnet:connect:", false},
        {"socket display held by a stopped door", nullptr, true},
    };
    struct Sig {
        int sig;
        int code;
    } sigs[] = {{SIGTERM, 0}, {SIGHUP, 0}, {SIGINT, 255}};
    for (const Wait& w : waits) {
        for (const Sig& s : sigs) {
            SCOPED_TRACE(std::string(w.what) + ", " + strsignal(s.sig));
            e2e::TempDir dir;
            e2e::write_ada_node(dir);
            FullPort port;
            FullUnixSocket held(dir.file("node1.sock"));
            ASSERT_TRUE(held.full);
            std::map<std::string, std::string> env = e2e::door_env("none");
            if (w.com1) env["PEERSCOPE_COM1"] = w.com1 + std::string("127.0.0.1:") + std::to_string(port.port);
            if (w.socket_display) env["PEERSCOPE_DISPLAY"] = "socket:" + held.path;
            const Clock::time_point start = Clock::now();
            e2e::Background door({e2e::peerscope_bin(), "door.cfg"}, env, dir.path, dir.file("door.out"));
            if (w.socket_display) {
                // No wait at all: a socket something listens on is in use.
                EXPECT_EQ(door.wait_exit(3000), 1) << e2e::read_file(dir.file("door.out"));
                EXPECT_LT(ms_since(start), 3000);
                EXPECT_EQ(e2e::read_file(dir.file("door.out")),
                          "peerscope: PEERSCOPE_DISPLAY: 'socket:" + held.path + "' is in use by a running door\n");
                continue;
            }
            for (int i = 0; i < 500 && !connecting(door.pid); ++i) e2e::pause_ms(20);
            ASSERT_TRUE(connecting(door.pid)) << e2e::read_file(dir.file("door.out"));
            e2e::pause_ms(200);
            ASSERT_TRUE(door.running()) << e2e::read_file(dir.file("door.out"));
            const Clock::time_point sent = Clock::now();
            door.signal(s.sig);
            EXPECT_EQ(door.wait_exit(3000), s.code) << e2e::read_file(dir.file("door.out"));
            const long took = ms_since(sent);
            EXPECT_LT(took, 3000);
            std::printf("%s, %s: ended %ld ms after the signal\n", w.what, strsignal(s.sig), took);
            EXPECT_EQ(e2e::read_file(dir.file("door.out")), "");
        }
    }
}

// A signal that ends a start-up wait is named in the log's last line, with
// the exit code it gave; no caller had logged on.
TEST(StartUpWaits, TheLogsLastLineNamesTheSignalThatEndedTheWait) {
    struct Case {
        int sig;
        const char* line;
    } cases[] = {
        {SIGTERM, "]: run ended by signal SIGTERM; caller unknown; exit code 0\n"},
        {SIGHUP, "]: run ended by signal SIGHUP; caller unknown; exit code 0\n"},
        {SIGINT, "]: run ended by Ctrl-Break; caller unknown; exit code 255\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        e2e::TempDir dir;
        e2e::write_ada_node(dir);
        FullPort port;
        std::map<std::string, std::string> env =
            e2e::door_env("connect:127.0.0.1:" + std::to_string(port.port));
        env["PEERSCOPE_LOG"] = dir.file("door.log");
        e2e::Background door({e2e::peerscope_bin(), "door.cfg"}, env, dir.path, dir.file("door.out"));
        for (int i = 0; i < 500 && !connecting(door.pid); ++i) e2e::pause_ms(20);
        ASSERT_TRUE(connecting(door.pid)) << e2e::read_file(dir.file("door.out"));
        door.signal(c.sig);
        ASSERT_GE(door.wait_exit(10000), 0);
        const std::string log = e2e::read_file(dir.file("door.log"));
        ASSERT_GE(log.size(), std::strlen(c.line)) << log;
        EXPECT_EQ(log.substr(log.size() - std::strlen(c.line)), c.line) << log;
    }
}

// A port that never answers: the connect line gives up after
// PEERSCOPE_CONNECT_TIMEOUT seconds and says so; a bad setting, exit code 1.
TEST(StartUpWaits, TheConnectLineGivesUpAfterItsTimeOut) {
    e2e::TempDir dir;
    e2e::write_ada_node(dir);
    FullPort port;
    const std::string value = "connect:127.0.0.1:" + std::to_string(port.port);
    std::map<std::string, std::string> env = e2e::door_env(value);
    env["PEERSCOPE_CONNECT_TIMEOUT"] = "1";
    const Clock::time_point start = Clock::now();
    const e2e::RunResult r = e2e::run({"env", "-C", dir.path, e2e::peerscope_bin(), "door.cfg"}, env);
    const long took = ms_since(start);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "peerscope: PEERSCOPE_COM1: '" + value +
                         "' cannot connect: no answer within 1 s (PEERSCOPE_CONNECT_TIMEOUT)\n");
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, 5000);
    std::printf("connect time-out of 1 s: the door ended after %ld ms\n", took);
}

}  // namespace
