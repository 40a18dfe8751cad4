// The cost of the live users file to a caller: from the Enter of a search to
// its first result line, and the door's peak memory, the real door with
// PEERSCOPE_USERS on a Synchronet user.tab, an ENiGMA½ database and a WWIV
// user.lst of 10,000, 100,000 and 1,000,000 users (ENiGMA½ 300,000), beside
// the same by a second door of the same run on the users file
// peerscope-users exported from the same base; each door's caller on a
// pseudo-terminal. Every 100th user's name holds "Peer", the first user's too
// (ENiGMA½'s users have the 20 properties it gives a user at sign-up and
// log-on), so the door on the exported file lists its first line after one
// read. Each iteration is one such search of each door, answered "n" at the
// first "More"; after the iterations each door searches the whole base three
// times for a text no user has (to "Sorry, no users found."), and then its
// peak memory (VmHWM) is read.
// Each time is the median; extra_ms is live minus file. Beside the times,
// each door's processor time per search (all its threads, the reader's
// included, from the kernel's tick account summed over the iterations), which
// a machine loaded by other work changes little.
// The doors are the peerscope binary beside this program (or PEERSCOPE_BIN,
// and PEERSCOPE_FILE_BIN for the door on the file).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/enigma_schema.h"
#include "tests/support/userbases.h"
#include "tools/users/export.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The door binary: PEERSCOPE_BIN, or peerscope beside this program.
std::string door_bin() {
    if (const char* b = std::getenv("PEERSCOPE_BIN")) return b;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "peerscope";
    std::string p(self, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/') + 1) + "peerscope";
}

// The door on the exported file: PEERSCOPE_FILE_BIN, or the same door.
std::string file_door_bin() {
    if (const char* b = std::getenv("PEERSCOPE_FILE_BIN")) return b;
    return door_bin();
}

void put_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file written a piece at a time, for bases of a gigabyte.
std::ofstream new_file(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return std::ofstream(path, std::ios::binary | std::ios::trunc);
}

// The name of user k: "Peer" for every 100th, "Member" for the others.
std::string name_of(int k) { return std::string(k % 100 == 0 ? "Peer" : "Member") + " Number " + std::to_string(k); }

// A user base of `users` users of one kind under dir; the setting that names it.
std::string make_base(UserBase kind, const std::string& dir, int users) {
    const long t0 = 1797882120;
    switch (kind) {
    case UserBase::synchronet: {
        std::ofstream tab = new_file(dir + "/sbbs/data/user/user.tab");
        char when[32];
        for (int k = 0; k < users; ++k) {
            const time_t t = t0 - k * 613L;
            struct tm tm{};
            gmtime_r(&t, &tm);
            std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &tm);
            tab << userbases::tab_user(name_of(k), "Real " + std::to_string(k), "0", when);
        }
        return dir + "/sbbs";
    }
    case UserBase::enigma: {
        const std::string path = dir + "/enigma/db/user.sqlite3";
        std::filesystem::create_directories(dir + "/enigma/db");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     (std::string("PRAGMA journal_mode=WAL;") + test_support::ENIGMA_USER_TABLES + "BEGIN;").c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* u = nullptr;
        sqlite3_stmt* p = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO user VALUES (?, ?)", -1, &u, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO user_property VALUES (?, ?, ?)", -1, &p, nullptr);
        char when[40];
        for (int k = 0; k < users; ++k) {
            sqlite3_bind_int(u, 1, k + 1);
            const std::string name = name_of(k);
            sqlite3_bind_text(u, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(u);
            sqlite3_reset(u);
            const time_t t = t0 - k * 613L;
            struct tm tm{};
            gmtime_r(&t, &tm);
            std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S.000+00:00", &tm);
            const std::string real = "Real " + std::to_string(k);
            // The properties ENiGMA½ gives a user at sign-up and log-on, 20 in all.
            const std::pair<const char*, std::string> props[] = {
                {"real_name", real}, {"account_status", "2"}, {"last_login_timestamp", when},
                {"account_created", when}, {"login_count", "12"}, {"location", "Somewhere, Earth"},
                {"affiliation", "None"}, {"email_address", "user" + std::to_string(k) + "@example.com"},
                {"web_address", ""}, {"sex", "M"}, {"birthdate", "1970-01-01T00:00:00.000+00:00"},
                {"term_height", "25"}, {"term_width", "80"}, {"theme_id", "luciano_blocktronics"},
                {"auth_factor1_otp", "0"}, {"pw_pbkdf2_salt", std::string(64, 'a')},
                {"pw_pbkdf2_dk", std::string(128, 'b')}, {"message_conf_tag", "local"},
                {"message_area_tag", "local_general"}, {"file_base_area_tag", "local_uploads"}};
            for (const auto& pr : props) {
                sqlite3_bind_int(p, 1, k + 1);
                sqlite3_bind_text(p, 2, pr.first, -1, SQLITE_STATIC);
                sqlite3_bind_text(p, 3, pr.second.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(p);
                sqlite3_reset(p);
            }
        }
        sqlite3_finalize(u);
        sqlite3_finalize(p);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return path;
    }
    case UserBase::wwiv: {
        std::ofstream lst = new_file(dir + "/wwiv/data/user.lst");
        lst << userbases::wwiv_user_lst("");
        for (int k = 0; k < users; ++k)
            lst << userbases::wwiv_user(name_of(k), "Real " + std::to_string(k), 0,
                                        static_cast<unsigned long>(t0 - k * 613L));
        put_file(dir + "/wwiv/config.json", userbases::wwiv_config("data"));
        return dir + "/wwiv";
    }
    }
    return "";
}

const char* kind_name(UserBase kind) {
    switch (kind) {
    case UserBase::synchronet: return "synchronet";
    case UserBase::enigma: return "enigma";
    case UserBase::wwiv: return "wwiv";
    }
    return "";
}

// A door on a node of its own, its caller on a raw pseudo-terminal.
struct Door {
    std::string dir;
    int master = -1;
    pid_t pid = -1;
    std::string got;

    // users: the PEERSCOPE_USERS value, or empty for the users file in dir/mwork.
    Door(const std::string& node_dir, const std::string& users, const std::string& bin) : dir(node_dir) {
        put_file(dir + "/door.cfg", "GAP\r\nnode1\r\nfree\r\nfree\r\n0\r\n");
        const char* lines[] = {"COM1:", "115200", "8", "1", "115200", "Y", "N", "Y", "Y", "BENCH CALLER", "HERE",
                               "1", "2", "S", "30", "12", "01-15-94", "3600", "32000", "GR"};
        std::string ds;
        for (const char* l : lines) ds += std::string(l) + "\r\n";
        put_file(dir + "/node1/DOOR.SYS", ds);
        put_file(dir + "/qeldir.cfg", "bench\r\n" + dir + "\r\n");
        int slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            setenv("PEERSCOPE_COM1", name, 1);
            setenv("PEERSCOPE_COM2", "none", 1);
            setenv("PEERSCOPE_COM3", "none", 1);
            setenv("PEERSCOPE_COM4", "none", 1);
            setenv("PEERSCOPE_DISPLAY", "none", 1);
            if (!users.empty()) setenv("PEERSCOPE_USERS", users.c_str(), 1);
            execl(bin.c_str(), "peerscope", "door.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(slave);
    }
    ~Door() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    bool until(const std::string& want, double timeout_s = 30) {
        const auto t0 = Clock::now();
        while (got.find(want) == std::string::npos) {
            if (ms_since(t0) > timeout_s * 1000) return false;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[65536];
            const ssize_t r = read(master, buf, sizeof buf);
            if (r <= 0) return false;
            got.append(buf, static_cast<size_t>(r));
        }
        return true;
    }
    bool send(const std::string& s) { return write(master, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }

    // One search for "peer": ms from its Enter to the first result line; -1 on failure.
    double search() {
        got.clear();
        if (!send("s") || !until("search for: ")) return -1;
        got.clear();
        const auto t0 = Clock::now();
        send("peer\r");
        if (!until("   Peer Number 0 ")) return -1;
        const double ms = ms_since(t0);
        if (!until("More (y/N)?") || !send("n") || !until("That's All!") || !send("x") || !until("Command Me: "))
            return -1;
        return ms;
    }

    // One search of the whole base for a text no user has: ms from its Enter
    // to "Sorry, no users found."; -1 on failure.
    double search_all() {
        got.clear();
        if (!send("s") || !until("search for: ")) return -1;
        got.clear();
        const auto t0 = Clock::now();
        send("qqqzzz\r");
        if (!until("Sorry, no users found.", 600)) return -1;
        const double ms = ms_since(t0);
        if (!until("That's All!") || !send("x") || !until("Command Me: ")) return -1;
        return ms;
    }

    // The door's peak resident memory so far, in MB (VmHWM); 0 when it cannot be told.
    double peak_mb() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        return 0;
    }
};

// Processor time a process has used so far, every thread counted (those gone too), in ms.
double cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> f;
    std::string word;
    for (size_t i = close + 2; i <= stat.size(); ++i) {
        if (i == stat.size() || stat[i] == ' ') {
            f.push_back(word);
            word.clear();
        } else {
            word += stat[i];
        }
    }
    if (f.size() < 13) return 0;
    const double ticks = std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One finished kind and size, for the table printed after the run.
struct Row {
    std::string base;
    int users;
    double live_ms, file_ms, live_all_ms, file_all_ms, live_peak_mb, file_peak_mb;
};
std::vector<Row> g_rows;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One kind and size: a live door and a door on the exported file, searched in turns.
void LiveSearch(benchmark::State& state, UserBase kind) {
    const int users = static_cast<int>(state.range(0));
    std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-live-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::string dir = tmpl;
    const std::string source = make_base(kind, dir, users);
    ExportOptions opts;
    ExportStats stats;
    std::string err;
    std::filesystem::create_directories(dir + "/file/mwork");
    if (!users_export(kind, source, dir + "/file/mwork/users.dat", opts, stats, err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    std::vector<double> live_ms, file_ms;
    {
        Door live(dir + "/live", std::string(kind_name(kind)) + ":" + source, door_bin());
        Door file(dir + "/file", "", file_door_bin());
        if (!live.until("Command Me: ") || !file.until("Command Me: ")) {
            state.SkipWithError("no menu");
            return;
        }
        // One search each first, so both doors and the base are warm.
        live.search();
        file.search();
        const double live_cpu0 = cpu_ms(live.pid), file_cpu0 = cpu_ms(file.pid);
        for (auto _ : state) {
            const double l = live.search();
            const double f = file.search();
            if (l < 0 || f < 0) {
                state.SkipWithError("a search did not finish");
                break;
            }
            live_ms.push_back(l);
            file_ms.push_back(f);
            state.SetIterationTime(l / 1000);
        }
        const double n = static_cast<double>(live_ms.size() > 0 ? live_ms.size() : 1);
        state.counters["live_cpu_ms"] = (cpu_ms(live.pid) - live_cpu0) / n;
        state.counters["file_cpu_ms"] = (cpu_ms(file.pid) - file_cpu0) / n;
        std::vector<double> live_all, file_all;
        bool all_done = live_ms.size() == static_cast<size_t>(state.iterations());
        for (int k = 0; k < 3 && all_done; ++k) {
            live_all.push_back(live.search_all());
            file_all.push_back(file.search_all());
            all_done = live_all.back() >= 0 && file_all.back() >= 0;
        }
        if (!all_done && live_ms.size() == static_cast<size_t>(state.iterations()))
            state.SkipWithError("a search of the whole base did not finish");
        state.counters["live_all_ms"] = median(live_all);
        state.counters["file_all_ms"] = median(file_all);
        const double lp = live.peak_mb(), fp = file.peak_mb();
        state.counters["live_peak_mb"] = lp;
        state.counters["file_peak_mb"] = fp;
        state.counters["peak_ratio"] = fp > 0 ? lp / fp : 0;
        if (all_done)
            g_rows.push_back({kind_name(kind), users, median(live_ms), median(file_ms), median(live_all), median(file_all),
                              lp, fp});
    }
    const double l = median(live_ms), f = median(file_ms);
    state.counters["users"] = users;
    state.counters["live_ms"] = l;
    state.counters["file_ms"] = f;
    state.counters["extra_ms"] = l - f;
    state.counters["ratio_live_to_file"] = f > 0 ? l / f : 0;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void Synchronet(benchmark::State& s) { LiveSearch(s, UserBase::synchronet); }
void Enigma(benchmark::State& s) { LiveSearch(s, UserBase::enigma); }
void Wwiv(benchmark::State& s) { LiveSearch(s, UserBase::wwiv); }

BENCHMARK(Synchronet)
    ->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(Enigma)
    ->Arg(10000)->Arg(100000)->Arg(300000)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(Wwiv)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmarks, then a table of what they measured, one row a kind and size
// (on standard output, after Google Benchmark's own report).
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rows.empty()) return 0;
    std::printf("\n| base | users | first line: live | on the file | live - file | whole base: live | on the file |"
                " peak memory: live | on the file | live / file |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : g_rows)
        std::printf("| %s | %d | %.1f ms | %.1f ms | %.1f ms | %.0f ms | %.0f ms | %.2f MB | %.2f MB | %.2f |\n",
                    r.base.c_str(), r.users, r.live_ms, r.file_ms, r.live_ms - r.file_ms, r.live_all_ms, r.file_all_ms,
                    r.live_peak_mb, r.file_peak_mb, r.file_peak_mb > 0 ? r.live_peak_mb / r.file_peak_mb : 0);
    return 0;
}
