// The search as a caller sees it: the real door (the peerscope binary beside
// this program, or PEERSCOPE_BIN) with its caller on a socket pair, each
// figure beside a baseline measured in the same run and given as a ratio:
//   NoMatch/TEXT  a search of 1,000,000 users (256 MB, in the page cache) that
//                 matches nobody, from the Enter of the text to the "That's
//                 All!" at the caller, beside `cat users.dat > /dev/null`;
//   Every100th    the same file, every 100th user matching: 10,000 lines in
//                 667 pages, each "More (y/N)?" answered "y" by the caller, at
//                 clock rate 1000 (the door's half-second pause after each "y"
//                 takes 0.5 ms), beside the same cat;
//   EmptyText     every user of 50,000 matching: 3,334 pages at clock rate
//                 1000, beside cat writing the very bytes the caller received
//                 to a socket pair;
//   Memory        the door's peak resident memory after those searches of the
//                 large file, beside its peak at the menu before them.
// The fast clock shortens the pauses; the door's time limit (DOOR.SYS) is set
// to its longest, 32,767 minutes (22 days at clock rate 1000). The idle limit
// (three minutes without a key, emulated time) has no setting: at clock rate
// 1000 it is 180 ms of real time, far more than a caller's answer takes here,
// so no rate above 1000 is used.
// PEERSCOPE_BENCH_QUICK=1 runs fewer iterations.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RECORDS = 1000000;
constexpr int EMPTY_RECORDS = 50000;
constexpr int MATCH_EVERY = 100;
constexpr size_t REC_SIZE = 256;
constexpr double LISTING_RATE = 1000;  // the clock rate of the listings
constexpr int PAGE = 15;               // a "More (y/N)?" at every 15th match

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Iterations: fewer with PEERSCOPE_BENCH_QUICK=1.
int iterations(int full, int quick) {
    const char* q = std::getenv("PEERSCOPE_BENCH_QUICK");
    return q && *q && std::strcmp(q, "0") != 0 ? quick : full;
}

// The door binary: PEERSCOPE_BIN, or peerscope beside this program.
std::string door_bin() {
    if (const char* b = std::getenv("PEERSCOPE_BIN")) return b;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "peerscope").string();
}

void put_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A BBS in a fresh temporary directory: door.cfg, a DOOR.SYS for a caller on
// COM1 with the longest time limit, qeldir.cfg and a users file of n records:
// "Member Number 0000001", every 100th "Peer Number 0000100", three in four
// followed by " Ellen", " Steve Reeves" or " Frederick Ebert" (the longer ones
// fill all 31 bytes). No name holds a Q, X or Z, and none 9999999.
std::string make_bbs(int n) {
    std::string dir = (std::filesystem::temp_directory_path() / "peerscope-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    put_file(dir + "/door.cfg", "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
    const char* lines[] = {"COM1:", "115200", "8", "1", "115200", "Y",  "N",        "Y",    "Y",     "BENCH CALLER",
                           "HERE",  "1",      "2", "S", "30",     "12", "01-15-94", "3600", "32767", "GR"};
    std::string ds;
    for (const char* l : lines) ds += std::string(l) + "\r\n";
    put_file(dir + "/node1/DOOR.SYS", ds);
    put_file(dir + "/qeldir.cfg", "Benchmark BBS\r\n.\r\n");
    std::filesystem::create_directories(dir + "/mwork");
    FILE* out = std::fopen((dir + "/mwork/users.dat").c_str(), "wb");
    if (!out) std::abort();
    static char chunk[4096 * REC_SIZE];
    int k = 0;
    while (k < n) {
        size_t got = 0;
        for (; got < 4096 && k < n; ++got, ++k) {
            char* rec = chunk + got * REC_SIZE;
            std::memset(rec, 0, REC_SIZE);
            static const char* const more[] = {"", " Ellen", " Steve Reeves", " Frederick Ebert"};
            char name[64];
            std::snprintf(name, sizeof name, "%s Number %07d%s", k % MATCH_EVERY == 0 ? "Peer" : "Member", k,
                          more[k % 4]);
            std::memcpy(rec, name, std::min<size_t>(std::strlen(name), 31));
            std::memcpy(rec + 109, "12-21-26 19:42 ", 15);
        }
        if (std::fwrite(chunk, REC_SIZE, got, out) != got) std::abort();
    }
    std::fflush(out);
    fsync(fileno(out));
    std::fclose(out);
    return dir;
}

// Runs cat with its output to fd (or /dev/null when fd < 0); the seconds taken, start-up included.
double cat_seconds(const std::string& path, int fd = -1) {
    const auto t0 = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fd < 0) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return since(t0);
}

// The door in dir with COM1 on its end of a socket pair; the caller holds the other.
struct Door {
    int caller = -1;
    pid_t pid = -1;
    std::string got;

    Door(const std::string& dir, double rate) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // Descriptor 3 without close-on-exec (dup2 onto itself would keep it).
            if (sv[0] == 3) fcntl(3, F_SETFD, 0);
            else dup2(sv[0], 3);
            setenv("PEERSCOPE_COM1", "fd:3", 1);
            setenv("PEERSCOPE_COM2", "none", 1);
            setenv("PEERSCOPE_COM3", "none", 1);
            setenv("PEERSCOPE_COM4", "none", 1);
            setenv("PEERSCOPE_DISPLAY", "none", 1);
            setenv("PEERSCOPE_CLOCK", "10:00:00", 1);
            setenv("PEERSCOPE_CLOCK_RATE", std::to_string(static_cast<int>(rate)).c_str(), 1);
            const std::string bin = door_bin();
            execl(bin.c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(sv[0]);
        caller = sv[1];
    }
    ~Door() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (caller >= 0) ::close(caller);
    }
    // Read what is there (waiting up to wait_ms for it); false at the end of the line.
    bool take(int wait_ms) {
        struct pollfd p = {caller, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return true;
        char buf[65536];
        ssize_t r = ::read(caller, buf, sizeof buf);
        if (r <= 0) return false;
        got.append(buf, static_cast<size_t>(r));
        return true;
    }
    // Read until got holds want after from; false after timeout_s.
    bool until(const std::string& want, double timeout_s = 30, size_t from = 0) {
        auto t0 = Clock::now();
        while (got.find(want, from) == std::string::npos) {
            if (since(t0) > timeout_s || !take(20)) return false;
        }
        return true;
    }
    void send(const std::string& s) {
        if (::write(caller, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::perror("send");
    }
    // A line of /proc/PID/status in kB.
    long status_kb(const char* key) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string k;
        long v = 0;
        while (f >> k) {
            if (k == key) {
                f >> v;
                return v;
            }
        }
        return 0;
    }
};

// The search prompt: "s" at the menu, the prompt read, what came so far dropped.
bool to_prompt(Door& door) {
    door.send("s");
    if (!door.until("search for: ")) return false;
    door.got.clear();
    return true;
}

// From the Enter of text to "That's All!", each "More (y/N)?" answered "y";
// then a key back to the menu. The seconds taken, the pages counted; -1 on failure.
double search(Door& door, const std::string& text, int& pages) {
    if (!to_prompt(door)) return -1;
    pages = 0;
    const std::string more = "More (y/N)?";
    const std::string end = "That's All!";
    size_t seen = 0;
    const auto t0 = Clock::now();
    door.send(text + "\r");
    for (;;) {
        const size_t had = door.got.size();
        if (!door.take(20)) return -1;
        if (since(t0) > 120) return -1;
        const size_t from = had > end.size() ? had - end.size() : 0;
        for (size_t at = door.got.find(more, std::max(seen, from)); at != std::string::npos;
             at = door.got.find(more, seen)) {
            seen = at + 1;
            ++pages;
            door.send("y");
        }
        if (door.got.find(end, from) != std::string::npos) break;
    }
    const double s = since(t0);
    door.send("x");
    if (!door.until("Command Me: ", 30)) return -1;
    return s;
}

std::string g_big;     // the BBS of 1,000,000 users
long g_menu_hwm = 0;   // the peak resident memory of a door at the menu, before any search
long g_after_hwm = 0;  // and after every search of the large file

// A door on the large BBS at the menu, its peak memory noted once.
bool door_at_menu(Door& door) {
    if (!door.until("Command Me: ")) return false;
    if (g_menu_hwm == 0) g_menu_hwm = door.status_kb("VmHWM:");
    return true;
}

void NoMatch(benchmark::State& state, const std::string& text) {
    Door door(g_big, 1);
    if (!door_at_menu(door)) {
        state.SkipWithError("no menu");
        return;
    }
    double door_s = 0, cat_s = 0, rmin = 1e9, rmax = 0;
    for (auto _ : state) {
        int pages = 0;
        const double s = search(door, text, pages);
        if (s < 0) {
            state.SkipWithError("the search did not end");
            return;
        }
        const double c = cat_seconds(g_big + "/mwork/users.dat");
        state.SetIterationTime(s);
        door_s += s;
        cat_s += c;
        rmin = std::min(rmin, c / s);
        rmax = std::max(rmax, c / s);
    }
    const double n = static_cast<double>(state.iterations());
    const double gb = static_cast<double>(RECORDS) * REC_SIZE / 1e9;
    state.counters["door_ms"] = door_s / n * 1000;
    state.counters["door_GBps"] = gb * n / door_s;
    state.counters["cat_ms"] = cat_s / n * 1000;
    state.counters["cat_GBps"] = gb * n / cat_s;
    state.counters["ratio"] = cat_s / door_s;
    state.counters["ratio_min"] = rmin;
    state.counters["ratio_max"] = rmax;
    g_after_hwm = std::max(g_after_hwm, door.status_kb("VmHWM:"));
    door.send("q");
}

void Every100th(benchmark::State& state) {
    Door door(g_big, LISTING_RATE);
    if (!door_at_menu(door)) {
        state.SkipWithError("no menu");
        return;
    }
    double door_s = 0, cat_s = 0;
    int pages = 0;
    for (auto _ : state) {
        const double s = search(door, "peer", pages);
        if (s < 0) {
            state.SkipWithError("the listing did not end");
            return;
        }
        state.SetIterationTime(s);
        door_s += s;
        cat_s += cat_seconds(g_big + "/mwork/users.dat");
    }
    const double n = static_cast<double>(state.iterations());
    const double lines = RECORDS / MATCH_EVERY;
    const double pauses_s = pages * 0.5 / LISTING_RATE;
    state.counters["door_ms"] = door_s / n * 1000;
    state.counters["pages"] = pages;
    state.counters["pauses_ms"] = pauses_s * 1000;
    state.counters["us_per_line_less_pauses"] = (door_s / n - pauses_s) / lines * 1e6;
    state.counters["cat_ms"] = cat_s / n * 1000;
    state.counters["ratio"] = cat_s / door_s;
    state.counters["ratio_less_pauses"] = cat_s / n / (door_s / n - pauses_s);
    g_after_hwm = std::max(g_after_hwm, door.status_kb("VmHWM:"));
    door.send("q");
}

void EmptyText(benchmark::State& state) {
    const std::string dir = make_bbs(EMPTY_RECORDS);
    double door_s = 0, cat_s = 0;
    int pages = 0;
    size_t bytes = 0;
    {
        Door door(dir, LISTING_RATE);
        if (!door.until("Command Me: ")) {
            state.SkipWithError("no menu");
            std::filesystem::remove_all(dir);
            return;
        }
        for (auto _ : state) {
            const double s = search(door, "", pages);
            if (s < 0) {
                state.SkipWithError("the listing did not end");
                break;
            }
            // What the caller received up to the end, written by cat to a socket pair.
            const size_t end = door.got.find("That's All!");
            const std::string listing = door.got.substr(0, end);
            bytes = listing.size();
            put_file(dir + "/listing", listing);
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) break;
            const auto t0 = Clock::now();
            size_t read_in = 0;
            pid_t pid = 0;
            {
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                posix_spawn_file_actions_adddup2(&actions, sv[0], STDOUT_FILENO);
                const std::string path = dir + "/listing";
                char* const argv[] = {const_cast<char*>("cat"), const_cast<char*>(path.c_str()), nullptr};
                posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
                posix_spawn_file_actions_destroy(&actions);
            }
            ::close(sv[0]);
            char buf[65536];
            for (ssize_t r; (r = ::read(sv[1], buf, sizeof buf)) > 0;) read_in += static_cast<size_t>(r);
            waitpid(pid, nullptr, 0);
            ::close(sv[1]);
            cat_s += since(t0);
            if (read_in != bytes) state.SkipWithError("cat's bytes lost");
            state.SetIterationTime(s);
            door_s += s;
        }
        door.send("q");
    }
    std::filesystem::remove_all(dir);
    const double n = static_cast<double>(state.iterations());
    const double pauses_s = pages * 0.5 / LISTING_RATE;
    state.counters["door_ms"] = door_s / n * 1000;
    state.counters["lines"] = EMPTY_RECORDS;
    state.counters["pages"] = pages;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["pauses_ms"] = pauses_s * 1000;
    state.counters["us_per_line_less_pauses"] = (door_s / n - pauses_s) / EMPTY_RECORDS * 1e6;
    state.counters["cat_ms"] = cat_s / n * 1000;
    state.counters["ratio"] = cat_s / door_s;
    state.counters["ratio_less_pauses"] = cat_s / n / (door_s / n - pauses_s);
}

// The peak memories noted by the searches of the large file.
void Memory(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(0.001);
    state.counters["menu_MB"] = static_cast<double>(g_menu_hwm) / 1024;
    state.counters["after_MB"] = static_cast<double>(g_after_hwm) / 1024;
    state.counters["ratio"] = g_menu_hwm > 0 ? static_cast<double>(g_after_hwm) / static_cast<double>(g_menu_hwm) : 0;
}

}  // namespace

BENCHMARK_CAPTURE(NoMatch, qzx, std::string("qzx"))
    ->UseManualTime()
    ->Iterations(iterations(5, 2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NoMatch, exq, std::string("exq"))
    ->UseManualTime()
    ->Iterations(iterations(5, 2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NoMatch, q, std::string("q"))
    ->UseManualTime()
    ->Iterations(iterations(5, 2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NoMatch, letters30, std::string("member number 9999999 steve re"))
    ->UseManualTime()
    ->Iterations(iterations(5, 2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Every100th)->UseManualTime()->Iterations(iterations(3, 1))->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyText)->UseManualTime()->Iterations(iterations(2, 1))->Unit(benchmark::kMillisecond);
BENCHMARK(Memory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Makes the large BBS, runs the benchmarks, and removes it again.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_big = make_bbs(RECORDS);
    cat_seconds(g_big + "/mwork/users.dat");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_big);
    return 0;
}
