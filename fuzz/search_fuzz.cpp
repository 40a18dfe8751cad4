// Fuzzes find_users over arbitrary users files and search texts on the fake PC.
// Input: one byte n, then n bytes of search text (fewer when the input is
// short), then the users file. Every run must end at the end of the file, or
// with run-time error 100 when the file ends in a partial record.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/search.h"
#include "platform/services/crt.h"
#include "tests/support/door_test.h"

namespace {

std::string g_dir;     // temporary BBS directory of the current input, the door's current directory
ShortString g_text;    // the search text of the current input

// Makes a temporary BBS directory with its qeldir.cfg for one input.
void make_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "peerscope-search-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    g_dir = tmpl;
    std::filesystem::create_directories(g_dir + "/mwork");
    std::ofstream(g_dir + "/qeldir.cfg", std::ios::binary) << "Fuzz BBS\r\n.\r\n";
}

// Removes it again, so nothing is left behind however the fuzzer stops.
void remove_dir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

// The descriptors open in this process.
std::set<int> open_fds() {
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return fds;
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
    }
    closedir(d);
    fds.erase(own);
    return fds;
}

// Closes what a run left open: a run-time error ends the program with its files
// open, which the host would close at the exit that the fake PC only pretends.
void close_left_open(const std::set<int>& before) {
    for (int fd : open_fds()) {
        if (!before.count(fd)) close(fd);
    }
}

void run_find() { find_users(g_text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    make_dir();
    size_t n = size > 0 ? data[0] : 0;
    const size_t text_start = size > 0 ? 1 : 0;
    if (n > size - text_start) n = size - text_start;
    g_text = ss_make(reinterpret_cast<const char*>(data + text_start), n);
    const size_t file_start = text_start + n;
    const size_t file_size = size - file_start;
    {
        std::ofstream users(g_dir + "/mwork/users.dat", std::ios::binary | std::ios::trunc);
        users.write(reinterpret_cast<const char*>(data + file_start), static_cast<std::streamsize>(file_size));
    }
    door_test_reset();
    crt_window(1, 1, 80, 23);
    crt_set_text_attr(7);
    fake::map_drive('C', "/");
    fake::set_cwd(g_dir);
    // One "y" for every prompt the file could ask.
    fake::text(std::string(file_size / sizeof(UserRecord) / 15 + 1, 'y'));
    const std::set<int> before = open_fds();
    const int rc = fake::run(run_find);
    close_left_open(before);
    remove_dir();
    const int expected = file_size % sizeof(UserRecord) == 0 ? -1 : 100;
    if (rc != expected) {
        std::fprintf(stderr, "find_users ended with %d, expected %d\n", rc, expected);
        std::abort();
    }
    return 0;
}
