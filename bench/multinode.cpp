// Many doors at once (250 by default), each with its own caller on a
// pseudo-terminal, all waiting at the main menu: their processor share in all
// and the median peak resident memory of one, beside as many idle `sleep`
// processes measured the same way in the same run; and how often a door's main
// thread wakes a second. Headless, and each with a sysop's terminal of its own.
//
// The door is the peerscope program next to this benchmark (or PEERSCOPE_BIN);
// PEERSCOPE_BENCH_SECONDS sets the measured time (default 30),
// PEERSCOPE_BENCH_NODES the number of doors (default 250).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double CPU_GOAL_PCT = 5.0;   // all the doors together, in per cent of one core
constexpr double RSS_GOAL_MB = 4.0;    // peak resident memory of one door (the median)

// The number of doors (and sleeps): PEERSCOPE_BENCH_NODES, default 250.
int node_count() {
    const char* s = std::getenv("PEERSCOPE_BENCH_NODES");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 250;
}

// One running process and the caller's end of its line.
struct Node {
    pid_t pid = -1;
    int master = -1;       // the caller's end of COM1 (-1 for the baseline)
    int display = -1;      // the master of the sysop's terminal (-1 when headless)
    std::string got;       // what the caller received
};

// The measured time in seconds.
int measure_seconds() {
    const char* s = std::getenv("PEERSCOPE_BENCH_SECONDS");
    int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 30;
}

// The door program: PEERSCOPE_BIN, or peerscope beside this benchmark.
std::string door_bin() {
    const char* s = std::getenv("PEERSCOPE_BIN");
    if (s && *s) return s;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "peerscope").string();
}

// A node's files in a fresh temporary directory, shared by every door.
std::string make_node_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(tmpl + "/" + name).parent_path());
        std::ofstream(tmpl + "/" + name, std::ios::binary) << bytes;
    };
    put("door.cfg", "GAP\r\nnode\r\nfree\r\nfree\r\n0\r\n");
    put("node/DOOR.SYS",
        "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nY\r\nY\r\nY\r\nAda Lovelace\r\nLondon\r\n"
        "555-0100\r\n555-0101\r\nsecret\r\n50\r\n3\r\n12-21-26\r\n3600\r\n60\r\nGR\r\n");
    put("qeldir.cfg", "Bench BBS\r\n.\r\n");
    put("mwork/users.dat", "");
    return tmpl;
}

// A raw pseudo-terminal pair; the slave's path in name.
void raw_pty(int& master, int& slave, char* name, int cols, int rows) {
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    struct winsize ws = {static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    if (openpty(&master, &slave, name, &raw, &ws) != 0) std::abort();
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

// Start one door at the menu: headless, or with a sysop's terminal of its own.
Node start_door(const std::string& dir, bool with_display) {
    Node n;
    int slave = -1;
    char name[256] = {0};
    raw_pty(n.master, slave, name, 80, 25);
    int term_slave = -1;
    char term_name[256] = {0};
    if (with_display) raw_pty(n.display, term_slave, term_name, 80, 25);
    n.pid = fork();
    if (n.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setsid();
        int null = open("/dev/null", O_RDWR);
        int term = with_display ? term_slave : null;
        if (with_display) ioctl(term, TIOCSCTTY, 0);
        dup2(term, 0);
        dup2(term, 1);
        dup2(with_display ? term : null, 2);
        setenv("PEERSCOPE_COM1", name, 1);
        setenv("PEERSCOPE_COM2", "none", 1);
        setenv("PEERSCOPE_COM3", "none", 1);
        setenv("PEERSCOPE_COM4", "none", 1);
        setenv("PEERSCOPE_DISPLAY", with_display ? "terminal" : "none", 1);
        setenv("TERM", "xterm-256color", 1);
        execl(door_bin().c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    if (term_slave >= 0) close(term_slave);
    return n;
}

// Start one idle `sleep`, the baseline process.
Node start_sleep() {
    Node n;
    n.pid = fork();
    if (n.pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("sleep", "sleep", "100000", static_cast<char*>(nullptr));
        _exit(127);
    }
    return n;
}

// Read what is waiting on a descriptor; appended to got when given.
void drain(int fd, std::string* got) {
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return;
        if (got) got->append(buf, static_cast<size_t>(r));
    }
}

// Processor time of a process so far, every thread counted, in seconds, from
// the scheduler's nanosecond account (the tick counters in /proc/PID/stat round
// an idle process's share down to nothing).
double cpu_seconds(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream f(e.path() / "schedstat");
        unsigned long long ns = 0;
        if (f >> ns) total += static_cast<double>(ns) / 1e9;
    }
    return total;
}

// Peak resident memory of a process so far, in kilobytes.
long long rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

// Times the main thread of a process gave the processor up so far (each of
// its waits, and so each wake after one).
long long wakes(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.c_str() + 24);
    return 0;
}

// End every process and wait for it.
void stop_all(std::vector<Node>& nodes) {
    for (Node& n : nodes)
        if (n.pid > 0) kill(n.pid, SIGTERM);
    for (Node& n : nodes) {
        if (n.pid <= 0) continue;
        int st = 0;
        for (int i = 0; i < 200 && waitpid(n.pid, &st, WNOHANG) == 0; ++i) {
            drain(n.display, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waitpid(n.pid, &st, WNOHANG) == 0) {
            kill(n.pid, SIGKILL);
            waitpid(n.pid, &st, 0);
        }
        if (n.master >= 0) close(n.master);
        if (n.display >= 0) close(n.display);
    }
}

// What one group of processes used over the measured time.
struct Usage {
    double cpu_share = 0;   // total processor share, in per cent of one core
    double rss_mb = 0;      // median peak resident memory of one process, in megabytes
    double rss_max_mb = 0;  // the largest peak resident memory of one process, in megabytes
    double seconds = 0;     // the measured wall time
    double wakes_per_s = 0; // wakes of one process's main thread a second, the mean
};

// Measure a started group over the measured time, draining their terminals meanwhile.
Usage measure(std::vector<Node>& nodes, int seconds) {
    double before = 0;
    long long wakes_before = 0;
    for (const Node& n : nodes) {
        before += cpu_seconds(n.pid);
        wakes_before += wakes(n.pid);
    }
    auto t0 = std::chrono::steady_clock::now();
    auto end = t0 + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (Node& n : nodes) {
            drain(n.master, &n.got);
            drain(n.display, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double after = 0;
    long long wakes_after = 0;
    std::vector<long long> rss;
    for (const Node& n : nodes) {
        after += cpu_seconds(n.pid);
        wakes_after += wakes(n.pid);
        rss.push_back(rss_kb(n.pid));
    }
    Usage u;
    u.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    u.cpu_share = 100.0 * (after - before) / u.seconds;
    if (!nodes.empty())
        u.wakes_per_s = static_cast<double>(wakes_after - wakes_before) / u.seconds / static_cast<double>(nodes.size());
    std::sort(rss.begin(), rss.end());
    u.rss_mb = rss.empty() ? 0 : static_cast<double>(rss[rss.size() / 2]) / 1024.0;
    u.rss_max_mb = rss.empty() ? 0 : static_cast<double>(rss.back()) / 1024.0;
    return u;
}

// Wait until every door shows its caller the menu; false after 20 seconds.
bool wait_for_menus(std::vector<Node>& nodes) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        bool all = true;
        for (Node& n : nodes) {
            drain(n.master, &n.got);
            drain(n.display, nullptr);
            if (n.got.find("Command Me: ") == std::string::npos) all = false;
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The doors at the menu beside as many sleeping processes.
void run_nodes(benchmark::State& state, bool with_display) {
    const std::string dir = make_node_dir();
    const int seconds = measure_seconds();
    const int count = node_count();
    for (auto _ : state) {
        std::vector<Node> sleepers;
        for (int i = 0; i < count; ++i) sleepers.push_back(start_sleep());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Usage base = measure(sleepers, seconds);
        stop_all(sleepers);

        std::vector<Node> doors;
        for (int i = 0; i < count; ++i) doors.push_back(start_door(dir, with_display));
        if (!wait_for_menus(doors)) {
            stop_all(doors);
            state.SkipWithError("not every door reached the menu");
            break;
        }
        Usage door = measure(doors, seconds);
        stop_all(doors);

        state.SetIterationTime(door.seconds);
        state.counters["doors"] = count;
        state.counters["doors_cpu_pct_of_core"] = door.cpu_share;
        state.counters["sleep_cpu_pct_of_core"] = base.cpu_share;
        // Idle sleeps often use no measurable time at all; the ratio is then left out.
        if (base.cpu_share > 0) state.counters["cpu_ratio_to_sleep"] = door.cpu_share / base.cpu_share;
        state.counters["cpu_ratio_to_goal"] = door.cpu_share / CPU_GOAL_PCT;
        state.counters["door_rss_mb"] = door.rss_mb;
        state.counters["door_rss_max_mb"] = door.rss_max_mb;
        state.counters["door_wakes_per_s"] = door.wakes_per_s;
        state.counters["sleep_rss_mb"] = base.rss_mb;
        state.counters["rss_ratio_to_sleep"] = base.rss_mb > 0 ? door.rss_mb / base.rss_mb : 0;
        state.counters["rss_ratio_to_goal"] = door.rss_mb / RSS_GOAL_MB;
    }
    std::filesystem::remove_all(dir);
}

// The doors without a sysop's screen, as a BBS usually runs them.
void BM_DoorsAtMenuHeadless(benchmark::State& state) { run_nodes(state, false); }
// The doors each drawing on a sysop's terminal of its own.
void BM_DoorsAtMenuWithDisplay(benchmark::State& state) { run_nodes(state, true); }

}  // namespace

BENCHMARK(BM_DoorsAtMenuHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DoorsAtMenuWithDisplay)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
