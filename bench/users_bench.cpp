// peerscope-users exporting 100,000 users, beside `cat` reading the same user
// base file once (to /dev/null), both as real processes in the same
// iterations. Reports the export's time, users/s, cat's time and the ratio of
// the two, for a Synchronet user.tab, a user.dat and an ENiGMA½ database.
// The input is in the page cache for both; the export's time includes
// writing and syncing the 25.6 MB users file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/enigma_schema.h"
#include "tests/support/userbases.h"

// Builds three user bases with the same number of generated users in a temporary directory, then
// times an exporter process on each of them. main calls make_files first, because it fills the
// shared g_files paths that every benchmark reads, and it removes the directory once the
// benchmarks have run. Each benchmark hands its source and the file inside it to bench_export,
// which alternates exporter and cat through run_seconds. Only the exporter's seconds become the
// iteration time; cat's are summed separately for the counters.
extern char** environ;

namespace {

constexpr int USERS = 100000;

// The benchmark's files, made once per run.
struct BenchFiles {
    // Every other path here lies below this one, so removing this directory removes them all.
    // make_files sets the fields by position, so their order matters.
    std::string dir;     // temporary directory
    std::string sbbs;    // a Synchronet directory with data/user/user.tab
    std::string sbbs19;  // one with data/user/user.dat
    std::string db;      // an ENiGMA user.sqlite3
    std::string out;     // the users file written
};
BenchFiles g_files;

// The name of user k: first and last names from short lists, some flags set.
std::string name_of(int k) {
    static const char* const FIRST[] = {"John", "Mary", "Jürgen", "Åsa", "José", "Wei", "Amara", "Lars"};
    static const char* const LAST[] = {"Smith", "Johnson", "Müller", "Öberg", "Peña", "Tanaka", "Okafor"};
    // The first name changes with every k, the last name with every eighth, and the number keeps
    // each name unique, as the UNIQUE user_name column needs. For k = 9 this gives FIRST[1],
    // LAST[1] and so "Mary Johnson 9".
    return std::string(FIRST[k % 8]) + " " + LAST[(k / 8) % 7] + " " + std::to_string(k);
}

// The same name in code page 437, as Synchronet keeps it.
std::string cp437_of(const std::string& utf8) {
    static const std::pair<const char*, const char*> MAP[] = {
        {"ü", "\x81"}, {"Å", "\x8F"}, {"é", "\x82"}, {"Ö", "\x99"}, {"ñ", "\xA4"}};
    std::string s = utf8;
    for (const auto& m : MAP) {
        // The search restarts from the beginning after each replacement. It ends because the
        // single byte put in can't contain the two-byte UTF-8 sequence being sought.
        for (size_t at; (at = s.find(m.first)) != std::string::npos;) s.replace(at, std::strlen(m.first), m.second);
    }
    return s;
}

void write_whole(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void make_files() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-users-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_files = {tmpl, tmpl + "/sbbs", tmpl + "/sbbs19", tmpl + "/user.sqlite3", tmpl + "/mwork/users.dat"};
    std::filesystem::create_directories(tmpl + "/mwork");

    std::string tab, dat;
    tab.reserve(static_cast<size_t>(USERS) * userbases::TAB_LINE_LEN);
    dat.reserve(static_cast<size_t>(USERS) * userbases::DAT_REC_LEN);
    char when[32];
    for (int k = 0; k < USERS; ++k) {
        const std::string name = cp437_of(name_of(k));
        const time_t t = 1700000000 + static_cast<time_t>(k) * 613;
        tm utc{};
        gmtime_r(&t, &utc);
        std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
        const char* misc = k % 50 == 0 ? "1" : k % 20 == 0 ? "40" : "0";
        tab += userbases::tab_user(name.substr(0, 25), "Real " + name.substr(0, 20), misc, k % 10 == 0 ? "" : when);
        dat += userbases::dat_user(name.substr(0, 25), "Real " + name.substr(0, 20), k % 10 == 0 ? 0ul : static_cast<unsigned long>(t),
                                   std::strtoul(misc, nullptr, 16));
    }
    write_whole(g_files.sbbs + "/data/user/user.tab", tab);
    write_whole(g_files.sbbs19 + "/data/user/user.dat", dat);

    sqlite3* db = nullptr;
    sqlite3_open(g_files.db.c_str(), &db);
    sqlite3_exec(db,
                 (std::string("PRAGMA journal_mode=WAL;") + test_support::ENIGMA_USER_TABLES + "BEGIN;").c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* user = nullptr;
    sqlite3_stmt* prop = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO user VALUES (?, ?)", -1, &user, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO user_property VALUES (?, ?, ?)", -1, &prop, nullptr);
    auto add_prop = [&](int id, const char* key, const std::string& value) {
        sqlite3_bind_int(prop, 1, id);
        sqlite3_bind_text(prop, 2, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(prop, 3, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(prop);
        sqlite3_reset(prop);
    };
    for (int k = 1; k <= USERS; ++k) {
        const std::string name = name_of(k);
        sqlite3_bind_int(user, 1, k);
        sqlite3_bind_text(user, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(user);
        sqlite3_reset(user);
        add_prop(k, "real_name", "Real " + name);
        add_prop(k, "account_status", k % 20 == 0 ? "1" : "2");
        add_prop(k, "last_login_timestamp", "2026-12-21T14:42:05.123-05:00");
        add_prop(k, "location", "Somewhere");
        add_prop(k, "email_address", "user@example.com");
    }
    sqlite3_finalize(user);
    sqlite3_finalize(prop);
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Runs a program, standard output to /dev/null; the seconds until it ended.
double run_seconds(const std::vector<std::string>& args, benchmark::State& state) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Stays -1 if the spawn fails, which WIFEXITED doesn't take for a normal exit, so the check
    // below reports that case too.
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError(("failed: " + args[0]).c_str());
    return s;
}

// Export against cat, iteration by iteration; input is the file cat reads.
void bench_export(benchmark::State& state, const char* kind, const std::string& source, const std::string& input) {
    const std::vector<std::string> cat = {"cat", input};
    const std::vector<std::string> exporter = {PEERSCOPE_USERS_BIN, kind, source, g_files.out};
    run_seconds(cat, state);  // into the page cache
    double export_s = 0, cat_s = 0;
    for (auto _ : state) {
        const double s = run_seconds(exporter, state);
        state.SetIterationTime(s);
        export_s += s;
        cat_s += run_seconds(cat, state);
    }
    const double iters = static_cast<double>(state.iterations());
    // Total users over total seconds: five exports taking 2.5 s together give 200,000 users/s.
    state.counters["users_per_s"] = USERS * iters / export_s;
    state.counters["cat_ms"] = cat_s / iters * 1000;
    state.counters["input_MB"] = static_cast<double>(std::filesystem::file_size(input)) / 1e6;
    state.counters["ratio_export_to_cat"] = export_s / cat_s;
}

void BM_ExportUserTab(benchmark::State& state) {
    bench_export(state, "synchronet", g_files.sbbs, g_files.sbbs + "/data/user/user.tab");
}
void BM_ExportUserDat(benchmark::State& state) {
    bench_export(state, "synchronet", g_files.sbbs19, g_files.sbbs19 + "/data/user/user.dat");
}
// The database is a single file, so it serves both as the exporter's source and as cat's input.
void BM_ExportEnigma(benchmark::State& state) { bench_export(state, "enigma", g_files.db, g_files.db); }

// Five iterations, two with PEERSCOPE_BENCH_QUICK=1 (bench/figures.sh --quick).
const int ITERATIONS = [] {
    const char* q = std::getenv("PEERSCOPE_BENCH_QUICK");
    return q && *q && std::strcmp(q, "0") != 0 ? 2 : 5;
}();
BENCHMARK(BM_ExportUserTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);
BENCHMARK(BM_ExportUserDat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);
BENCHMARK(BM_ExportEnigma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ITERATIONS);

}  // namespace

int main(int argc, char** argv) {
    make_files();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // With an error code passed in, a failed removal doesn't throw.
    std::filesystem::remove_all(g_files.dir, ec);
    return 0;
}
