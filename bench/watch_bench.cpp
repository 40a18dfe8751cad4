// Figures for the sysop's screen on a socket, each beside a baseline of the same run:
//   screen   the time from a caller's key to its echo appearing in the sysop's
//            terminal: through peerscope-watch (door headless on a socket),
//            against the door drawing on its own terminal;
//   caller   the time from a caller's key to its echo at the caller: headless
//            (the baseline), with a socket nobody watches, with a watcher
//            attached, with a watcher stopped by SIGSTOP, and with the door on
//            its own terminal.
// Every sample is one key at the search prompt (a letter, then a backspace to
// keep the line short). Terminals are pseudo-terminals this program reads. The
// setups take turns in five rounds, so the machine's load falls on all alike.
//   watch_bench [SAMPLES]      (default 300 per figure)
// The door and the watcher are the programs beside this one (or PEERSCOPE_BIN
// and PEERSCOPE_WATCH_BIN).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A pseudo-terminal pair, raw, 80x25.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;
    explicit Pty(bool raw = true) {
        char buf[128];
        struct winsize ws = {};
        ws.ws_col = 80;
        ws.ws_row = 25;
        if (openpty(&master, &slave, buf, nullptr, &ws) != 0) return;
        name = buf;
        if (raw) {
            struct termios t;
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// The programs beside this one.
std::string beside(const char* name, const char* env) {
    if (const char* b = std::getenv(env)) return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string p(self, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/') + 1) + name;
}

void put_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, bytes.data(), bytes.size());
    (void)w;
    close(fd);
}

// A BBS for the door: a caller on COM1 at 115200 with the longest time limit.
struct Bbs {
    std::string path;
    Bbs() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-watchbench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
        put_file(file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n115200\r\n");
        mkdir(file("node1").c_str(), 0755);
        const char* lines[] = {"COM1:", "115200", "8", "1", "115200", "Y", "N", "Y", "Y", "BENCH CALLER", "HERE",
                               "1", "2", "S", "30", "12", "01-15-94", "3600", "32000", "GR"};
        std::string ds;
        for (const char* l : lines) ds += std::string(l) + "\r\n";
        put_file(file("node1/DOOR.SYS"), ds);
        put_file(file("qeldir.cfg"), "bench\r\n.\r\n");
        mkdir(file("mwork").c_str(), 0755);
        put_file(file("mwork/users.dat"), "");
    }
    ~Bbs() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Start a program with its standard I/O on a terminal (or /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& cwd, int tty) {
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int io = tty >= 0 ? tty : open("/dev/null", O_RDWR);
        if (tty >= 0) ioctl(io, TIOCSCTTY, 0);
        dup2(io, 0);
        dup2(io, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Read whatever fd has within ms milliseconds.
void drain(int fd, int ms, std::string* into = nullptr) {
    auto t0 = Clock::now();
    while (ms_since(t0) < ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char buf[65536];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return;
        if (into) into->append(buf, static_cast<size_t>(r));
    }
}

// Read fd until got contains want; false after timeout_ms.
bool until(int fd, std::string& got, const std::string& want, int timeout_ms) {
    auto t0 = Clock::now();
    while (got.find(want) == std::string::npos) {
        if (ms_since(t0) > timeout_ms) return false;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return false;
        got.append(buf, static_cast<size_t>(r));
    }
    return true;
}

// How the door's screen is seen in one run.
enum class Setup { HEADLESS, SOCKET, WATCHED, WATCHER_STOPPED, TERMINAL };

struct Samples {
    std::vector<double> caller;  // key to echo at the caller, ms
    std::vector<double> screen;  // key to the letter in the sysop's terminal, ms (when there is one)
    std::vector<double> after;   // the letter in the sysop's terminal after the caller's echo, ms
};

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// One run of the door in a setup, n keys at the search prompt.
bool run(Setup setup, int n, Samples& out) {
    Bbs bbs;
    Pty caller;
    Pty sysop(false);  // the sysop's terminal: the door's own, or the watcher's
    std::string sock = bbs.file("node1.sock");
    std::map<std::string, std::string> env = {{"PEERSCOPE_COM1", caller.name},
                                              {"PEERSCOPE_COM2", "none"},
                                              {"PEERSCOPE_COM3", "none"},
                                              {"PEERSCOPE_COM4", "none"},
                                              {"TERM", "xterm-256color"},
                                              {"PEERSCOPE_LOG", bbs.file("door.log")}};
    bool own_terminal = setup == Setup::TERMINAL;
    if (setup == Setup::HEADLESS) env["PEERSCOPE_DISPLAY"] = "none";
    if (setup == Setup::SOCKET || setup == Setup::WATCHED || setup == Setup::WATCHER_STOPPED)
        env["PEERSCOPE_DISPLAY"] = "socket:" + sock;
    if (own_terminal) env["PEERSCOPE_DISPLAY"] = "terminal";
    pid_t door = spawn({beside("peerscope", "PEERSCOPE_BIN"), "door.cfg"}, env, bbs.path, own_terminal ? sysop.slave : -1);
    std::string got;
    if (!until(caller.master, got, "Command Me: ", 10000)) {
        stop(door);
        return false;
    }
    pid_t watcher = -1;
    bool screen = own_terminal || setup == Setup::WATCHED;
    if (setup == Setup::WATCHED || setup == Setup::WATCHER_STOPPED) {
        watcher = spawn({beside("peerscope-watch", "PEERSCOPE_WATCH_BIN"), sock}, {{"TERM", "xterm-256color"}}, "",
                        sysop.slave);
        std::string seen;
        if (!until(sysop.master, seen, "Command Me", 10000)) {
            stop(watcher);
            stop(door);
            return false;
        }
        if (setup == Setup::WATCHER_STOPPED) kill(watcher, SIGSTOP);
    }
    if (write(caller.master, "s", 1) != 1) {
        stop(watcher);
        stop(door);
        return false;
    }
    until(caller.master, got, "search for: ", 5000);
    drain(caller.master, 50);
    if (!own_terminal && setup != Setup::WATCHED) {
        // Nobody reads the sysop's terminal in these setups.
    } else {
        drain(sysop.master, 100);
    }
    const char letters[] = "wyzqxv";
    for (int i = 0; i < n; ++i) {
        char c = letters[i % 6];
        std::string at_caller, at_sysop;
        auto t0 = Clock::now();
        if (write(caller.master, &c, 1) != 1) break;
        double caller_ms = -1;
        double screen_ms = screen ? -1 : 0;
        while ((caller_ms < 0 || screen_ms < 0) && ms_since(t0) < 5000) {
            struct pollfd p[2] = {{caller.master, POLLIN, 0}, {sysop.master, POLLIN, 0}};
            if (poll(p, screen ? 2 : 1, 5) <= 0) continue;
            char buf[65536];
            if (p[0].revents & POLLIN) {
                ssize_t r = read(caller.master, buf, sizeof buf);
                if (r > 0) at_caller.append(buf, static_cast<size_t>(r));
                if (caller_ms < 0 && at_caller.find(c) != std::string::npos) caller_ms = ms_since(t0);
            }
            if (screen && (p[1].revents & POLLIN)) {
                ssize_t r = read(sysop.master, buf, sizeof buf);
                if (r > 0) at_sysop.append(buf, static_cast<size_t>(r));
                if (screen_ms < 0 && at_sysop.find(c) != std::string::npos) screen_ms = ms_since(t0);
            }
        }
        if (caller_ms < 0 || screen_ms < 0) break;
        out.caller.push_back(caller_ms);
        if (screen) {
            out.screen.push_back(screen_ms);
            out.after.push_back(screen_ms - caller_ms);
        }
        // Back over the letter; the next one differs, so the screen changes again.
        char bs = 8;
        if (write(caller.master, &bs, 1) != 1) break;
        std::string echo;
        until(caller.master, echo, "\b", 2000);
        if (screen) drain(sysop.master, 20);
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop(watcher);
    stop(door);
    return static_cast<int>(out.caller.size()) == n;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 300;
    if (n <= 0) n = 300;
    struct Row {
        const char* name;
        Setup setup;
        Samples s;
        bool ok = false;
    } rows[] = {{"headless (PEERSCOPE_DISPLAY=none)", Setup::HEADLESS, {}},
                {"socket display, nobody attached", Setup::SOCKET, {}},
                {"socket display, watcher attached", Setup::WATCHED, {}},
                {"socket display, watcher stopped (SIGSTOP)", Setup::WATCHER_STOPPED, {}},
                {"the door on its own terminal", Setup::TERMINAL, {}}};
    // In rounds, each setup in turn, so a change in the machine's load falls
    // on every setup alike.
    constexpr int ROUNDS = 5;
    for (Row& r : rows) r.ok = true;
    for (int round = 0; round < ROUNDS; ++round)
        for (Row& r : rows) {
            int keys = n / ROUNDS + (round < n % ROUNDS ? 1 : 0);
            Samples part;
            r.ok = run(r.setup, keys, part) && r.ok;
            r.s.caller.insert(r.s.caller.end(), part.caller.begin(), part.caller.end());
            r.s.screen.insert(r.s.screen.end(), part.screen.begin(), part.screen.end());
            r.s.after.insert(r.s.after.end(), part.after.begin(), part.after.end());
        }
    for (const Row& r : rows)
        if (!r.ok) std::printf("%s: the run did not complete\n", r.name);

    const Row& base = rows[0];
    double b50 = pct(base.s.caller, 50);
    double b99 = pct(base.s.caller, 99);
    std::printf("Caller's key to its echo at the caller, %d keys each (ms):\n", n);
    std::printf("  %-44s %8s %8s %8s   %s\n", "", "p50", "p99", "max", "ratio to headless p50 / p99");
    for (const Row& r : rows)
        std::printf("  %-44s %8.3f %8.3f %8.3f   %.2f / %.2f\n", r.name, pct(r.s.caller, 50), pct(r.s.caller, 99),
                    pct(r.s.caller, 100), pct(r.s.caller, 50) / b50, pct(r.s.caller, 99) / b99);
    const Row& watched = rows[2];
    const Row& direct = rows[4];
    std::printf("Caller's key to the echo in the sysop's terminal (ms):\n");
    std::printf("  %-44s %8s %8s %8s\n", "", "p50", "p99", "max");
    std::printf("  %-44s %8.3f %8.3f %8.3f\n", "through peerscope-watch", pct(watched.s.screen, 50),
                pct(watched.s.screen, 99), pct(watched.s.screen, 100));
    std::printf("  %-44s %8.3f %8.3f %8.3f\n", "the door's own terminal (baseline)", pct(direct.s.screen, 50),
                pct(direct.s.screen, 99), pct(direct.s.screen, 100));
    std::printf("  ratio p50 / p99: %.2f / %.2f\n", pct(watched.s.screen, 50) / pct(direct.s.screen, 50),
                pct(watched.s.screen, 99) / pct(direct.s.screen, 99));
    // The door changes its screen as it sends the echo: what the sysop's
    // terminal lags behind the caller is the screen's own way there.
    std::printf("The change on the door's screen (the caller's echo) to the sysop's terminal (ms):\n");
    std::printf("  %-44s %8s %8s %8s\n", "", "p50", "p99", "max");
    std::printf("  %-44s %8.3f %8.3f %8.3f\n", "through peerscope-watch", pct(watched.s.after, 50),
                pct(watched.s.after, 99), pct(watched.s.after, 100));
    std::printf("  %-44s %8.3f %8.3f %8.3f\n", "the door's own terminal (baseline)", pct(direct.s.after, 50),
                pct(direct.s.after, 99), pct(direct.s.after, 100));
    std::printf("  goal: p99 through the watcher within 20 ms: %s\n", pct(watched.s.after, 99) <= 20 ? "met" : "not met");
    bool all = true;
    for (const Row& r : rows) all = all && r.ok;
    return all ? 0 : 1;
}
