// What the wait for a pseudo-terminal's relay costs a caller at the end, beside
// a baseline measured in the same run and given as a ratio:
//   QuitToBbs/WAY  from the caller's Q to "back at the BBS" through the stand-in
//                  BBS (tests/tools/standin_bbs.cpp), the median of RUNS runs taking
//                  turns with the baseline: the socket pair way (the door's line is
//                  a socket, so it does not wait) against WAY, the door on a
//                  pseudo-terminal read at once ("pty") or through WWIV's byte pump
//                  ("pump", which stops reading once the door has exited); with
//                  how many of the runs brought the farewell whole.
// Each time includes the door's own quarter-second pause after "Quit" and, for
// the pty and pair ways, the stand-in's 300 ms look for late bytes after the
// door's end, which the pump does not take: its time is beside the pair's only
// as the same door's end on a line where it does not wait. The door and the
// stand-in are the programs beside this one (or PEERSCOPE_BIN and STANDIN_BBS).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 9 runs, 3 with PEERSCOPE_BENCH_QUICK=1 (bench/figures.sh --quick).
const int RUNS = [] {
    const char* q = std::getenv("PEERSCOPE_BENCH_QUICK");
    return q && *q && std::strcmp(q, "0") != 0 ? 3 : 9;
}();

// Seconds since t0.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A program beside this one, unless the variable names it.
std::string beside(const char* variable, const std::string& name) {
    if (const char* b = std::getenv(variable)) return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string p(self, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/') + 1) + name;
}

void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A node for the door: node1.cfg (GAP), the DOOR.SYS template, qeldir.cfg and an empty users file.
struct Node {
    std::filesystem::path dir;
    Node() {
        char tmpl[] = "/tmp/exit_bench.XXXXXX";
        dir = mkdtemp(tmpl);
        put_file(file("node1.cfg"), "GAP\nnode1\n\n\n0\n");
        const char* lines[] = {"COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "Y", "BENCH CALLER",
                               "HERE", "1", "2", "S", "30", "12", "01-15-94", "3600", "45", "GR"};
        std::string ds;
        for (const char* l : lines) ds += std::string(l) + "\n";
        put_file(file("drop.template"), ds);
        std::filesystem::create_directories(dir / "node1");
        std::filesystem::create_directories(dir / "mwork");
        put_file(file("mwork/users.dat"), "");
        put_file(file("qeldir.cfg"), "bench\n.\n");
    }
    ~Node() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

// Read from fd into got until it holds want or timeout_s passed; true when it does.
bool read_until(int fd, std::string& got, const std::string& want, double timeout_s) {
    auto t0 = Clock::now();
    while (got.find(want) == std::string::npos && since(t0) < timeout_s) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got.find(want) != std::string::npos;
}

// One call through the stand-in: seconds from Q to "back at the BBS", and
// whether the farewell came whole (its three blank lines and the last colour
// reset before the BBS). A negative time when the call did not get there.
double quit_to_bbs(const std::string& way, bool& whole) {
    Node node;
    const bool pair = way == "pair";
    // The pair way hands over the socket in DOOR32.SYS; the others run the door on standard I/O.
    if (pair) {
        put_file(node.file("node1.cfg"), "DOOR32\nnode1\n\n\n0\n");
        put_file(node.file("drop.template"), "2\n{fd}\n38400\nBBS\n1\nBENCH CALLER\nB\n30\n45\n1\n1\n");
    }
    std::vector<std::string> argv = {beside("STANDIN_BBS", "standin_bbs"), way, node.file("drop.template"),
                                     node.file(pair ? "node1/DOOR32.SYS" : "node1/DOOR.SYS"),
                                     node.file("caller.port"), "--", "env", "-C", node.dir.string()};
    if (!pair) argv.push_back("PEERSCOPE_COM1=stdio");
    argv.push_back(beside("PEERSCOPE_BIN", "peerscope"));
    argv.push_back("node1.cfg");
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    double result = -1;
    int port = 0;
    for (int i = 0; i < 1000 && port == 0; ++i) {
        std::ifstream in(node.file("caller.port"));
        if (!(in >> port)) port = 0;
        if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string got;
    if (port != 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        read_until(fd, got, "Command Me: ", 20)) {
        got.clear();
        auto t0 = Clock::now();
        if (write(fd, "q", 1) == 1 && read_until(fd, got, "back at the BBS\r\n", 20)) {
            result = since(t0);
            const std::string tail = "\x1b[0;37;40mback at the BBS\r\n";
            whole = got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0 &&
                    std::count(got.begin(), got.end(), '\n') == 6;
        }
    }
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The door through WAY against the same door through the socket pair, turn about.
void QuitToBbs(benchmark::State& state, const std::string& way) {
    for (auto _ : state) {
        std::vector<double> base, door;
        int whole = 0;
        int base_whole = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < RUNS; ++i) {
            bool w = false;
            double t = quit_to_bbs("pair", w);
            if (t >= 0) base.push_back(t);
            base_whole += w;
            w = false;
            t = quit_to_bbs(way, w);
            if (t >= 0) door.push_back(t);
            whole += w;
        }
        state.SetIterationTime(since(t0));
        if (door.size() < static_cast<size_t>(RUNS) || base.size() < static_cast<size_t>(RUNS)) state.SkipWithError("a call did not get back to the BBS");
        state.counters["ms"] = median(door) * 1000;
        state.counters["pair_ms"] = median(base) * 1000;
        state.counters["ratio"] = median(base) / std::max(median(door), 1e-6);
        state.counters["whole"] = whole;
        state.counters["pair_whole"] = base_whole;
        state.counters["runs"] = RUNS;
    }
}
BENCHMARK_CAPTURE(QuitToBbs, pty, std::string("pty"))->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QuitToBbs, pump, std::string("pump"))->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
