// Figures for the caller's line, each beside a baseline measured in the same
// run and given as a ratio:
//   LineWrite      bytes through a pty line's write() against cat writing the same bytes to a pty;
//   DoorListing/U/R  a search listing of U users (600: 56.7 KB; 50000: 4.7 MB), every page
//                  answered "y", from the real door to a pty caller, emulated clock at R times
//                  real time, against cat writing the very bytes the caller received (for 50000
//                  users at R = 1000 the door's own pauses take 1.7 s); the door's and
//                  cat's processor time per MB, and the door's rate as a multiple of 115200 bit/s;
//   ConWrite/N     N bytes of plain text (64 KB; 4 MB, where cat's start-up no longer counts)
//                  through the door's con_write, the emulated UART and a pty line, in this
//                  process at clock rate 1, against cat writing the same bytes, with the
//                  processor time per MB of both;
//   DoorIdleCpu    the processor share of the door waiting at its menu with a caller on the
//                  line, against a process that spins for the same interval (one whole core);
//   StartToMenu    from starting the door to the whole menu on its pty caller's side, against
//                  starting cat to write the same bytes to a pty (the median of 40 runs each);
//   KeyLatency/R/C a key sent at the menu at R bit/s (at gaps of 0-20 ms), clock rate C, to the
//                  first byte of the door's answer, median and 99th percentile, against the same
//                  key echoed by cat on a raw pseudo-terminal, keys to the two taking turns, and
//                  beside the 16550's receiver time-out (4 character times at R, over C), the
//                  least a key waits in the chip's FIFO before the door hears of it.
// LineWrite and ConWrite run the line and the door's send path inside this
// program: figures for the developer, not the README's (bench/figures.sh
// takes the others, which run the real door). KeyLatency takes 400 keys and
// StartToMenu 40 runs, 100 and 10 with PEERSCOPE_BENCH_QUICK=1.
// The door is the peerscope binary beside this program (or PEERSCOPE_BIN).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "door/console/console.h"
#include "door/core/door_state.h"
#include "door/serial/com.h"
#include "platform/words/backend.h"
#include "platform/linux/run/clock_linux.h"
#include "platform/linux/fd/fd_io.h"
#include "platform/linux/lines/lines.h"
#include "platform/linux/run/wake_setup.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"

namespace {

using Clock = std::chrono::steady_clock;

// A count of repetitions: fewer with PEERSCOPE_BENCH_QUICK=1 (bench/figures.sh --quick).
int repetitions(int full, int quick) {
    const char* q = std::getenv("PEERSCOPE_BENCH_QUICK");
    return q && *q && std::strcmp(q, "0") != 0 ? quick : full;
}

// Seconds since t0.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A raw pseudo-terminal pair.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;
    Pty() {
        char buf[128];
        if (openpty(&master, &slave, buf, nullptr, nullptr) != 0) return;
        name = buf;
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// Read from fd into got until it holds want (or n bytes when want is empty),
// or timeout_s passed. True when it got there.
bool read_until(int fd, std::string& got, const std::string& want, size_t n, double timeout_s) {
    auto t0 = Clock::now();
    auto done = [&] { return want.empty() ? got.size() >= n : got.find(want) != std::string::npos; };
    while (!done() && since(t0) < timeout_s) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return done();
}

// Write all of s to fd.
void write_all(int fd, const std::string& s) { fd_write_all(fd, s.data(), s.size()); }

// A temporary directory, removed with its files at the end.
struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Write a whole file.
void put_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    write_all(fd, bytes);
    close(fd);
}

// What cat took to write the bytes to a pty whose other end reads them all:
// the seconds from its start to the last byte read, and its processor time.
struct CatRun {
    double seconds = 0;
    double cpu_seconds = 0;
};
CatRun cat_run(const std::string& bytes) {
    TempDir dir;
    put_file(dir.file("listing"), bytes);
    Pty pty;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pty.slave, STDOUT_FILENO);
        execlp("cat", "cat", dir.file("listing").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string got;
    read_until(pty.master, got, "", bytes.size(), 60);
    CatRun run;
    run.seconds = since(t0);
    struct rusage ru{};
    wait4(pid, nullptr, 0, &ru);
    run.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return run;
}

// Seconds cat takes to write the bytes to a pty whose other end reads them all.
double cat_seconds(const std::string& bytes) { return cat_run(bytes).seconds; }

// A listing like the search's: header, then result rows with colour sequences.
std::string listing(size_t bytes) {
    std::string out = "\x1b[2J\x1b[0;1;37;40mThe following names contain the string 'e'...\r\n";
    for (int i = 0; out.size() < bytes; ++i) {
        out += "   User number " + std::to_string(i) + std::string(14, ' ') + "01-15-94       \x1b[0;37;40m\r\n";
        if (i % 15 == 14) out += "\x1b[0;1;34;40m\r\nMore (y/N)?\x1b[0;1;33;40m Yes\r\n";
    }
    return out;
}

// The door binary: PEERSCOPE_BIN, or peerscope beside this program.
std::string door_bin() {
    if (const char* b = std::getenv("PEERSCOPE_BIN")) return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "peerscope";
    std::string p(self, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/') + 1) + "peerscope";
}

// A BBS for the door: door.cfg (GAP, locked at a rate), a DOOR.SYS for a
// caller on COM1 with the longest time limit, qeldir.cfg, and users whose
// names all hold an "e".
void make_bbs(const TempDir& dir, int users, int locked) {
    put_file(dir.file("door.cfg"), "GAP\r\nnode1\r\nfree\r\nfree\r\n" + std::to_string(locked) + "\r\n");
    mkdir(dir.file("node1").c_str(), 0755);
    const char* lines[] = {"COM1:", "115200", "8", "1", "115200", "Y", "N", "Y", "Y", "BENCH CALLER", "HERE",
                           "1", "2", "S", "30", "12", "01-15-94", "3600", "32767", "GR"};
    std::string ds;
    for (const char* l : lines) ds += std::string(l) + "\r\n";
    put_file(dir.file("node1/DOOR.SYS"), ds);
    put_file(dir.file("qeldir.cfg"), "bench\r\n.\r\n");
    mkdir(dir.file("mwork").c_str(), 0755);
    std::string recs;
    for (int i = 0; i < users; ++i) {
        std::string r(256, '\0');
        std::string name = "Pete Number " + std::to_string(i);
        r.replace(0, name.size(), name);
        r.replace(109, 15, "01-15-94       ");
        recs += r;
    }
    put_file(dir.file("mwork/users.dat"), recs);
}

// The door running on a BBS with its COM1 on a pty the caller holds.
struct Door {
    TempDir dir;
    Pty caller;
    pid_t pid = -1;
    std::string got;  // every byte the caller received

    Door(int users, double clock_rate, int locked = 115200) {
        make_bbs(dir, users, locked);
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.path.c_str()) != 0) _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("PEERSCOPE_COM1", caller.name.c_str(), 1);
            setenv("PEERSCOPE_COM2", "none", 1);
            setenv("PEERSCOPE_COM3", "none", 1);
            setenv("PEERSCOPE_COM4", "none", 1);
            setenv("PEERSCOPE_DISPLAY", "none", 1);
            setenv("PEERSCOPE_CLOCK", "10:00:00", 1);
            setenv("PEERSCOPE_CLOCK_RATE", std::to_string(clock_rate).c_str(), 1);
            std::string bin = door_bin();
            execl(bin.c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Door() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool until(const std::string& want, double timeout_s = 20) {
        return read_until(caller.master, got, want, 0, timeout_s);
    }
    void send(const std::string& s) { write_all(caller.master, s); }
};

// Processor seconds a process has used so far, every thread counted, from the
// scheduler's nanosecond account (the tick-based counters are too coarse for
// a process that is idle nearly all the time).
double cpu_seconds(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return 0;
    while (struct dirent* e = readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        int fd = open((dir + "/" + e->d_name + "/schedstat").c_str(), O_RDONLY);
        if (fd < 0) continue;
        char buf[128];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        total += static_cast<double>(std::strtoull(buf, nullptr, 10)) / 1e9;
    }
    return total;
}

// Processor seconds a thread of this process has used so far.
double thread_cpu_seconds(std::thread& t) {
    clockid_t id;
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
    struct timespec ts;
    if (clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Bytes handed to a pty line one at a time (as the UART does), read on the
// other end, against cat writing the same bytes to a pty.
void LineWrite(benchmark::State& state) {
    const std::string bytes = listing(4 * 1024 * 1024);
    double line_s = 0;
    double cat_s = 0;
    for (auto _ : state) {
        Pty pty;
        std::string err, diag;
        std::unique_ptr<HostLine> line(make_host_line(pty.name, err, diag));
        line->set_control(true, true);
        line->set_format(115200, 8, 'N', 1);
        std::string got;
        auto t0 = Clock::now();
        std::thread reader([&] { read_until(pty.master, got, "", bytes.size(), 60); });
        for (char c : bytes) {
            while (!line->write(static_cast<uint8_t>(c))) {
            }
        }
        reader.join();
        line_s = since(t0);
        // The reader has every byte: its end goes first, so the line does not
        // wait at close for a relay to catch up.
        ::close(pty.master);
        pty.master = -1;
        line->close();
        cat_s = cat_seconds(bytes);
        state.SetIterationTime(line_s);
        if (got.size() != bytes.size()) state.SkipWithError("bytes lost");
    }
    state.counters["line_MBps"] = static_cast<double>(bytes.size()) / line_s / 1e6;
    state.counters["cat_MBps"] = static_cast<double>(bytes.size()) / cat_s / 1e6;
    state.counters["ratio"] = cat_s / line_s;
}
BENCHMARK(LineWrite)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A search that lists every user, answering "y" at each "More (y/N)?", from
// the search text's Enter to "That's All!". Beside the rates: the door's
// processor time for the listing, and the half-second pause the door makes
// after each "y" (at the clock rate), which no speed of the send path takes
// off the listing's time.
void DoorListing(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    const double rate = static_cast<double>(state.range(1));
    double door_s = 0;
    double cat_s = 0;
    double cat_cpu_s = 0;
    double cpu_s = 0;
    int pages = 0;
    size_t listed = 0;
    for (auto _ : state) {
        Door door(users, rate);
        if (!door.until("Command Me: ")) {
            state.SkipWithError("no menu");
            return;
        }
        door.send("s");
        if (!door.until("search for: ")) {
            state.SkipWithError("no search prompt");
            return;
        }
        door.got.clear();
        double c0 = cpu_seconds(door.pid);
        auto t0 = Clock::now();
        door.send("e\r");
        size_t seen = 0;
        pages = 0;
        // Each look starts a little before the bytes just read, so the reader
        // costs the same for every chunk however long the listing grows.
        const std::string more_text = "More (y/N)?";
        const std::string end_text = "That's All!";
        for (;;) {
            const size_t had = door.got.size();
            if (!read_until(door.caller.master, door.got, "", had + 1, 20)) break;
            const size_t from = had > end_text.size() ? had - end_text.size() : 0;
            size_t more = door.got.find(more_text, std::max(seen, from));
            if (more != std::string::npos) {
                seen = more + 1;
                ++pages;
                door.send("y");
            }
            if (door.got.find(end_text, from) != std::string::npos) break;
        }
        door_s = since(t0);
        cpu_s = cpu_seconds(door.pid) - c0;
        listed = door.got.size();
        door.send("x");
        door.until("Command Me: ", 5);
        door.send("q");
        const CatRun cat = cat_run(door.got.substr(0, listed));
        cat_s = cat.seconds;
        cat_cpu_s = cat.cpu_seconds;
        state.SetIterationTime(door_s);
    }
    const double mb = static_cast<double>(listed) / 1e6;
    state.counters["door_KBps"] = static_cast<double>(listed) / door_s / 1e3;
    state.counters["cat_KBps"] = static_cast<double>(listed) / cat_s / 1e3;
    state.counters["door_cpu_ms_per_MB"] = cpu_s * 1e3 / mb;
    state.counters["cat_cpu_ms_per_MB"] = cat_cpu_s * 1e3 / mb;
    state.counters["cpu_ratio"] = cat_cpu_s / cpu_s;
    // 115200 bit/s with 10 bits a byte: 11,520 bytes a second.
    state.counters["times_115200"] = static_cast<double>(listed) / door_s / 11520.0;
    state.counters["bytes"] = static_cast<double>(listed);
    state.counters["ratio"] = cat_s / door_s;
    state.counters["door_cpu_ms"] = cpu_s * 1e3;
    state.counters["pauses_ms"] = pages * 500.0 / rate;
    // The ratio with the door's own pauses taken off its time: what the send
    // path and the caller's answers cost beside cat.
    const double pauses_s = pages * 0.5 / rate;
    if (door_s > pauses_s) state.counters["ratio_less_pauses"] = cat_s / (door_s - pauses_s);
}
// No rate above 1000: the door's idle limit (three minutes without a key, in
// emulated time, with no setting) is 180 ms of real time at 1000 and 1.8 ms
// at 100000, where a caller's "y" a little late under load ends the run. The
// time limit is the longest DOOR.SYS gives (make_bbs).
BENCHMARK(DoorListing)
    ->Args({600, 1})
    ->Args({600, 1000})
    ->Args({50000, 1000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Plain text in con_write calls of 250 bytes to a caller on a pty, with the
// door's own serial driver over the emulated UART, bound to the real clock
// and a real pty line in this process.
void ConWrite(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "Line " + std::to_string(i) + " of a plain text for the caller.\r\n";
    text.resize(size);
    double door_s = 0;
    double door_cpu_s = 0;
    double cat_s = 0;
    double cat_cpu_s = 0;
    for (auto _ : state) {
        wake_init();
        pc_reset();
        pc_bind_clock(&linux_clock(), 0, 1.0);
        Pty pty;
        std::string err, diag;
        std::unique_ptr<HostLine> line(make_host_line(pty.name, err, diag));
        pc_bind_line(1, line.get());
        door_state_reset();
        com_reset();
        door.connect_rate = 115200;
        door.com_port = 1;
        door.ansi_flag = 0;
        com_open(1);
        com_set_params(115200, 8, 0, 1);
        std::string got;
        auto t0 = Clock::now();
        const double c0 = cpu_seconds(getpid());
        std::thread reader([&] { read_until(pty.master, got, "", text.size(), 60); });
        const double r0 = thread_cpu_seconds(reader);
        for (size_t at = 0; at < text.size(); at += 250) {
            std::string piece = text.substr(at, 250);
            con_write(ss_make(piece.data(), piece.size()));
        }
        pc_refresh_now();
        // The reader's own processor time is the caller's, not the door's.
        const double r1 = thread_cpu_seconds(reader);
        reader.join();
        door_s = since(t0);
        door_cpu_s = cpu_seconds(getpid()) - c0 - (r1 - r0);
        // The reader has every byte: its end goes first (see LineWrite).
        ::close(pty.master);
        pty.master = -1;
        com_close();
        io_close_lines();
        pc_reset();
        const CatRun cat = cat_run(text);
        cat_s = cat.seconds;
        cat_cpu_s = cat.cpu_seconds;
        state.SetIterationTime(door_s);
        if (got != text) state.SkipWithError("bytes lost or changed");
    }
    const double mb = static_cast<double>(text.size()) / 1e6;
    state.counters["door_MBps"] = mb / door_s;
    state.counters["cat_MBps"] = mb / cat_s;
    state.counters["ratio"] = cat_s / door_s;
    state.counters["door_cpu_ms_per_MB"] = door_cpu_s * 1e3 / mb;
    state.counters["cat_cpu_ms_per_MB"] = cat_cpu_s * 1e3 / mb;
    state.counters["cpu_ratio"] = cat_cpu_s / door_cpu_s;
}
BENCHMARK(ConWrite)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The door at its menu with a caller connected, for a few seconds.
void DoorIdleCpu(benchmark::State& state) {
    const double seconds = 3;
    double door_share = 0;
    double spin_share = 0;
    for (auto _ : state) {
        Door door(10, 1);
        if (!door.until("Command Me: ")) {
            state.SkipWithError("no menu");
            return;
        }
        double c0 = cpu_seconds(door.pid);
        pid_t spin = fork();
        if (spin == 0) {
            volatile unsigned long spins = 0;
            for (;;) spins = spins + 1;
        }
        double s0 = cpu_seconds(spin);
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double wall = since(t0);
        door_share = (cpu_seconds(door.pid) - c0) / wall;
        spin_share = (cpu_seconds(spin) - s0) / wall;
        kill(spin, SIGKILL);
        waitpid(spin, nullptr, 0);
        door.send("q");
        state.SetIterationTime(wall);
    }
    state.counters["door_core_pct"] = door_share * 100;
    state.counters["spin_core_pct"] = spin_share * 100;
    state.counters["ratio"] = spin_share > 0 ? door_share / spin_share : 0;
}
BENCHMARK(DoorIdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Milliseconds from writing a key to fd to the first byte that comes back.
double answer_ms(int fd, char key) {
    auto t0 = Clock::now();
    write_all(fd, std::string(1, key));
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return 5000;
    return since(t0) * 1000;
}

// The value at a fraction of the way through sorted figures.
double percentile(std::vector<double> v, double at) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(at * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

// Milliseconds from starting the door (no sysop's screen) to the menu's last
// byte at its caller, and from starting cat on a file of the same bytes to
// their last byte at a pty's other end, taking turns; medians of many runs.
void StartToMenu(benchmark::State& state) {
    const int runs = repetitions(40, 10);
    std::vector<double> door_ms;
    std::vector<double> cat_ms;
    for (auto _ : state) {
        std::string menu;
        double total = 0;
        for (int i = 0; i < runs; ++i) {
            auto t0 = Clock::now();
            {
                Door door(10, 1);
                if (!door.until("Command Me: ", 10)) {
                    state.SkipWithError("no menu");
                    return;
                }
                door_ms.push_back(since(t0) * 1000);
                menu = door.got;
                door.send("q");
            }
            double c = cat_seconds(menu) * 1000;
            cat_ms.push_back(c);
            total += door_ms.back() / 1000;
        }
        state.SetIterationTime(total);
    }
    state.counters["door_median_ms"] = percentile(door_ms, 0.5);
    state.counters["cat_median_ms"] = percentile(cat_ms, 0.5);
    state.counters["ratio"] = percentile(door_ms, 0.5) / std::max(percentile(cat_ms, 0.5), 1e-6);
}

// One key at the menu (drawing the menu again) against cat echoing a key on a
// raw pty, taking turns, at gaps that vary from 0 to 20 ms.
void KeyLatency(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const double clock_rate = static_cast<double>(state.range(1));
    const int keys = repetitions(400, 100);
    std::vector<double> door_ms;
    std::vector<double> echo_ms;
    std::vector<double> timed_ms;
    for (auto _ : state) {
        Door door(10, clock_rate, rate);
        if (!door.until("Command Me: ")) {
            state.SkipWithError("no menu");
            return;
        }
        Pty echo;
        pid_t cat = fork();
        if (cat == 0) {
            dup2(echo.slave, STDIN_FILENO);
            dup2(echo.slave, STDOUT_FILENO);
            execlp("cat", "cat", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The timed echo: the time-out as a program, sleeping as exactly as this
        // machine lets it (no timer slack).
        Pty timed;
        const long limit_ns = static_cast<long>(4 * 10 * 1e9 / rate / clock_rate);
        pid_t timer = fork();
        if (timer == 0) {
            prctl(PR_SET_TIMERSLACK, 1UL);
            for (;;) {
                char c;
                if (read(timed.slave, &c, 1) <= 0) _exit(0);
                struct timespec ts = {limit_ns / 1000000000L, limit_ns % 1000000000L};
                clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
                if (write(timed.slave, &c, 1) != 1) _exit(0);
            }
        }
        std::mt19937 gaps(7);
        std::uniform_int_distribution<int> gap_us(0, 20000);
        std::string junk;
        auto t0 = Clock::now();
        for (int i = 0; i < keys; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us(gaps)));
            door.got.clear();
            door_ms.push_back(answer_ms(door.caller.master, 'x'));
            door.until("Command Me: ", 5);
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us(gaps)));
            junk.clear();
            echo_ms.push_back(answer_ms(echo.master, 'x'));
            read_until(echo.master, junk, "x", 0, 5);
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us(gaps)));
            junk.clear();
            timed_ms.push_back(answer_ms(timed.master, 'x'));
            read_until(timed.master, junk, "x", 0, 5);
        }
        state.SetIterationTime(since(t0));
        door.send("q");
        kill(cat, SIGTERM);
        waitpid(cat, nullptr, 0);
        kill(timer, SIGTERM);
        waitpid(timer, nullptr, 0);
    }
    state.counters["door_median_ms"] = percentile(door_ms, 0.5);
    state.counters["door_p99_ms"] = percentile(door_ms, 0.99);
    state.counters["echo_median_ms"] = percentile(echo_ms, 0.5);
    state.counters["echo_p99_ms"] = percentile(echo_ms, 0.99);
    state.counters["ratio_p99"] = percentile(door_ms, 0.99) / std::max(percentile(echo_ms, 0.99), 1e-6);
    // Ten bits a character (start, 8 data, stop), four characters.
    const double limit_ms = 4 * 10 * 1000.0 / rate / clock_rate;
    state.counters["limit_ms"] = limit_ms;
    state.counters["p50_to_limit"] = percentile(door_ms, 0.5) / limit_ms;
    state.counters["p50_less_limit_ms"] = percentile(door_ms, 0.5) - limit_ms;
    state.counters["timed_echo_median_ms"] = percentile(timed_ms, 0.5);
    state.counters["timed_echo_p99_ms"] = percentile(timed_ms, 0.99);
    state.counters["p50_to_timed_echo"] = percentile(door_ms, 0.5) / std::max(percentile(timed_ms, 0.5), 1e-6);
}
BENCHMARK(StartToMenu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyLatency)
    ->Args({115200, 1})
    ->Args({38400, 1})
    ->Args({2400, 1})
    ->Args({115200, 1000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
