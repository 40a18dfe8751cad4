// For the developer: the search run inside this program, on the fake PC with
// no caller on a line, a sysop's keyboard answering "y" at once and nothing
// drawn anywhere. These are not the door's figures as a caller sees them (the
// README's are bench/door_search_bench.cpp's, the real door on a socket pair).
// Speed of the user search over a users file of 1,000,000 records (256 MB),
// on the fake PC, beside two baselines measured in the same
// iterations: `cat users.dat > /dev/null` (the machine's own speed for reading
// the file from the page cache), and a plain sequential read() of the file in
// 256-byte blocks (one system call per record, as the search once read it).
// Each search line reports records/s and MB/s of all three, the search's ratio
// to each, and the peak resident set size before and after the searches (it
// must not grow with the file).
//
// The texts searched for make a table: none matching with a rare first letter
// (qzx) and with one every name holds several times (exq), one letter, a text
// of 30 letters whose first, middle and last letters many names hold where
// they would lie, every 100th name matching, and the empty text (every name
// matches: the cost of drawing 1,000,000 result lines and 66,666 pages).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/search.h"
#include "platform/services/crt.h"
#include "platform/devices/keyboard.h"
#include "platform/run/run.h"
#include "tests/support/door_test.h"

namespace {

constexpr int64_t RECORDS = 1000000;
constexpr int64_t MATCH_EVERY = 100;   // the "peer" search matches every 100th record
constexpr size_t REC_SIZE = sizeof(UserRecord);

// The temporary BBS directory that holds mwork/users.dat, made once per run.
struct BenchFiles {
    std::string dir;     // host directory, also the door's current directory
    std::string users;   // host path of the users file
};
BenchFiles g_files;

// Peak resident set size of this process so far, in kilobytes.
long max_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Writes the users file: "Member Number 0000001", every 100th "Peer Number
// 0000100", three in four names followed by " Ellen", " Steve Reeves" or
// " Frederick Ebert" (the longer ones fill all 31 bytes, no zero byte). No
// name holds a Q, X or Z, and none the number 9999999.
void make_users_file() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_files.dir = tmpl;
    std::filesystem::create_directories(g_files.dir + "/mwork");
    g_files.users = g_files.dir + "/mwork/users.dat";
    std::ofstream cfg(g_files.dir + "/qeldir.cfg", std::ios::binary);
    cfg << "Benchmark BBS\r\n.\r\n";
    cfg.close();

    FILE* out = std::fopen(g_files.users.c_str(), "wb");
    if (!out) {
        std::perror("users file");
        std::exit(1);
    }
    static char chunk[4096 * REC_SIZE];
    int64_t k = 0;
    while (k < RECORDS) {
        size_t n = 0;
        for (; n < 4096 && k < RECORDS; ++n, ++k) {
            char* rec = chunk + n * REC_SIZE;
            std::memset(rec, 0, REC_SIZE);
            const char* first = k % MATCH_EVERY == 0 ? "Peer" : "Member";
            static const char* const more[] = {"", " Ellen", " Steve Reeves", " Frederick Ebert"};
            char name[64];
            std::snprintf(name, sizeof name, "%s Number %07lld%s", first, static_cast<long long>(k), more[k % 4]);
            std::memcpy(rec, name, std::min<size_t>(std::strlen(name), 31));
            std::memcpy(rec + 109, "12-21-26 19:42 ", 15);
        }
        if (std::fwrite(chunk, REC_SIZE, n, out) != n) {
            std::perror("users file");
            std::exit(1);
        }
    }
    // Written back and read once, so no benchmark pays for write-back or a cold cache.
    std::fflush(out);
    fsync(fileno(out));
    std::fclose(out);
}

// Reads the whole users file with read() in 256-byte blocks; the seconds taken.
double plain_read_seconds() {
    const auto t0 = std::chrono::steady_clock::now();
    int fd = open(g_files.users.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    char buf[REC_SIZE];
    uint64_t sum = 0;
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        sum += static_cast<uint8_t>(buf[0]);
    }
    close(fd);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `cat users.dat > /dev/null`; the seconds taken, start-up included.
double cat_seconds() {
    const auto t0 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>("cat"), const_cast<char*>(g_files.users.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The search text of the current benchmark, for the fake PC's run.
ShortString g_text;
void run_find() { find_users(g_text); }

// A sysop who answers "y" at every prompt: a key whenever the keyboard is
// empty, drawing nothing. (A schedule of 66,667 keys would cost more to keep
// than the search takes.)
struct YesSysop final : HostDisplay {
    void poll_keys() override {
        if (!kbd_waiting()) kbd_push('y', 0);
    }
    void show(const uint8_t*, int, int, uint16_t) override {}
    void bell() override {}
    void suspend(int) override {}
    void resume() override {}
    bool visible() const override { return true; }
};
YesSysop g_yes;

// A fresh door window in local mode, in the benchmark's BBS directory.
void fresh_pc() {
    door_test_reset();
    pc_bind_display(&g_yes);
    crt_window(1, 1, 80, 23);
    crt_set_text_attr(7);
    fake::map_drive('C', "/");
    fake::set_cwd(g_files.dir);
}

// Times find_users with the given text against cat and the plain read, iteration by iteration.
void bench_search(benchmark::State& state, const char* text) {
    g_text = ss_make(text);
    const long rss_before = max_rss_kb();
    double search_s = 0;
    double cat_s = 0;
    double plain_s = 0;
    double ratio_min = 1e9;
    double ratio_max = 0;
    for (auto _ : state) {
        fresh_pc();
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = fake::run(run_find);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != -1) {
            state.SkipWithError("the search did not run to the end of the users file");
            return;
        }
        state.SetIterationTime(s);
        search_s += s;
        const double c = cat_seconds();
        cat_s += c;
        ratio_min = std::min(ratio_min, c / s);
        ratio_max = std::max(ratio_max, c / s);
        plain_s += plain_read_seconds();
    }
    const double iters = static_cast<double>(state.iterations());
    const double mb = static_cast<double>(RECORDS * REC_SIZE) / 1e6;
    const double search_rec = RECORDS * iters / search_s;
    const double cat_rec = RECORDS * iters / cat_s;
    const double plain_rec = RECORDS * iters / plain_s;
    state.counters["search_rec_per_s"] = search_rec;
    state.counters["search_MB_per_s"] = mb * iters / search_s;
    state.counters["cat_MB_per_s"] = mb * iters / cat_s;
    state.counters["ratio_search_to_cat"] = search_rec / cat_rec;
    state.counters["ratio_min"] = ratio_min;   // the lowest and highest of the iterations' ratios
    state.counters["ratio_max"] = ratio_max;
    state.counters["plain256_rec_per_s"] = plain_rec;
    state.counters["ratio_search_to_plain256"] = search_rec / plain_rec;
    state.counters["maxrss_before_KB"] = static_cast<double>(rss_before);
    state.counters["maxrss_after_KB"] = static_cast<double>(max_rss_kb());
}

// Texts that no name holds: the search reads every record and writes nothing.
void BM_NoMatchRareFirstLetter(benchmark::State& state) { bench_search(state, "qzx"); }
void BM_NoMatchCommonFirstLetter(benchmark::State& state) { bench_search(state, "exq"); }
void BM_NoMatchOneLetter(benchmark::State& state) { bench_search(state, "q"); }
// 30 letters: every name starts with its first letter, a quarter hold its last
// where it would end, a tenth of those its middle one too.
void BM_NoMatch30Letters(benchmark::State& state) { bench_search(state, "member number 9999999 steve re"); }

// Every 100th name matches: 10,000 result lines rendered into the screen, 666 pages.
void BM_Every100th(benchmark::State& state) { bench_search(state, "peer"); }
// The empty text: every name, 1,000,000 lines, 66,666 pages.
void BM_EmptyTextAllMatch(benchmark::State& state) { bench_search(state, ""); }

BENCHMARK(BM_NoMatchRareFirstLetter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoMatchCommonFirstLetter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoMatchOneLetter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoMatch30Letters)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Every100th)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EmptyTextAllMatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// Makes the users file, runs the benchmarks, and deletes the file again.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    make_users_file();
    cat_seconds();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_files.dir, ec);
    return 0;
}
