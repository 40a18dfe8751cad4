// DOS paths on the host: drive mapping, current directories, and path lookup
// with DOS's indifference to the case of names.
#include "platform/services/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/words/doserror.h"

namespace {

constexpr int DRIVES = 26;
constexpr uint8_t DRIVE_C = 2;

struct PathState {
    std::string root[DRIVES];   // host directory of each drive; empty when unmapped
    std::string dir[DRIVES];    // each drive's current directory, "WORK\X" style
    uint8_t current = DRIVE_C;  // current drive, 0 = A:
    bool set_up = false;        // the default mapping has been made
};

PathState paths;

// The default mapping, made on first use so it holds before any set-up call.
void ensure_set_up() {
    if (paths.set_up) return;
    paths.set_up = true;
    paths.root[DRIVE_C].assign(1, '/');
}

// ASCII upper case of a-z, as DOS compares names.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Names equal without regard to the case of a-z.
bool same_name(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return a[i] == 0 && i == b.size();
}

// Join a directory and a name.
std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Outcome of looking a name up in a host directory.
enum class Lookup { found, missing, denied };

// Find a name in a host directory as written, or else without regard to case
// (the first of several such names in byte order, so the choice is stable).
Lookup find_name(const std::string& dir, const std::string& name, std::string& found) {
    struct stat st;
    if (::stat(join(dir, name).c_str(), &st) == 0) {
        found = name;
        return Lookup::found;
    }
    if (errno == EACCES) return Lookup::denied;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno == EACCES ? Lookup::denied : Lookup::missing;
    bool any = false;
    while (dirent* e = ::readdir(d)) {
        if (!same_name(e->d_name, name)) continue;
        if (any && std::strcmp(e->d_name, found.c_str()) >= 0) continue;
        found = e->d_name;
        any = true;
    }
    ::closedir(d);
    return any ? Lookup::found : Lookup::missing;
}

// Whether a host path is a directory.
bool is_dir(const std::string& host) {
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Split a DOS directory text ("A\B") into names.
void split_into(const std::string& text, std::vector<std::string>& out) {
    std::string cur;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.empty()) out.push_back(cur);
}

// A resolved path: its drive, its names as found on the host, its host path.
struct Resolved {
    uint8_t drive = DRIVE_C;
    std::vector<std::string> names;
    std::string host;
};

// The drive of a DOS path and its names from the drive's root, with the
// drive's current directory before a relative path and "." and ".." worked
// out; nothing is looked up on the host. 3 for a drive with no mapping.
uint16_t dos_names(const char* p, size_t n, uint8_t& drive, std::vector<std::string>& wanted) {
    ensure_set_up();
    if (n > DOS_PATH_MAX) n = DOS_PATH_MAX;
    const void* nul = std::memchr(p, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const char*>(nul) - p);
    size_t i = 0;
    drive = paths.current;
    if (n >= 2 && p[1] == ':') {
        char letter = upper(p[0]);
        if (letter < 'A' || letter > 'Z') return DOS_PATH_NOT_FOUND;
        drive = static_cast<uint8_t>(letter - 'A');
        i = 2;
    }
    if (paths.root[drive].empty()) return DOS_PATH_NOT_FOUND;
    wanted.clear();
    bool absolute = i < n && (p[i] == '\\' || p[i] == '/');
    if (!absolute) split_into(paths.dir[drive], wanted);
    std::vector<std::string> given;
    split_into(std::string(p + i, n - i), given);
    for (const std::string& name : given) {
        if (name == ".") continue;
        if (name == "..") {
            if (!wanted.empty()) wanted.pop_back();  // the root's parent is the root
            continue;
        }
        wanted.push_back(name);
    }
    return 0;
}

// Walk a DOS path on the host. last_is_dir: the last name must be a directory.
uint16_t walk(const char* p, size_t n, bool last_is_dir, Resolved& r) {
    std::vector<std::string> wanted;
    uint16_t err = dos_names(p, n, r.drive, wanted);
    if (err) return err;
    r.host = paths.root[r.drive];
    r.names.clear();
    for (size_t k = 0; k < wanted.size(); ++k) {
        bool last = k + 1 == wanted.size();
        std::string found;
        Lookup l = find_name(r.host, wanted[k], found);
        if (l == Lookup::denied) return DOS_ACCESS_DENIED;
        if (l == Lookup::missing) {
            if (!last || last_is_dir) return DOS_PATH_NOT_FOUND;
            r.host = join(r.host, wanted[k]);
            return DOS_FILE_NOT_FOUND;
        }
        r.host = join(r.host, found);
        r.names.push_back(found);
        if ((!last || last_is_dir) && !is_dir(r.host)) return DOS_PATH_NOT_FOUND;
    }
    if (last_is_dir && !is_dir(r.host)) return DOS_PATH_NOT_FOUND;
    return 0;
}

}  // namespace

// A DOS path as a host path.
uint16_t dospath_resolve(const char* dos_path, size_t n, std::string& host) {
    Resolved r;
    uint16_t err = walk(dos_path, n, false, r);
    host = r.host;
    return err;
}

// The names of a DOS path from its drive's root, upper-cased as DOS compares them.
uint16_t dospath_names(const char* dos_path, size_t n, uint8_t& drive, std::vector<std::string>& names) {
    uint16_t err = dos_names(dos_path, n, drive, names);
    for (std::string& name : names)
        for (char& c : name) c = upper(c);
    return err;
}

// A DOS path that must be an existing directory.
uint16_t dospath_resolve_dir(const char* dos_path, size_t n, std::string& host, uint8_t& drive, std::string& dos_dir) {
    Resolved r;
    uint16_t err = walk(dos_path, n, true, r);
    drive = r.drive;
    if (err) return err;
    if (n == 0 || (n == 2 && dos_path[1] == ':')) return DOS_PATH_NOT_FOUND;  // nothing named
    host = r.host;
    dos_dir.clear();
    for (const std::string& name : r.names) {
        if (!dos_dir.empty()) dos_dir += '\\';
        dos_dir += name;
    }
    return 0;
}

// Host directory of a drive's current directory.
std::string dospath_host_cwd(uint8_t drive) {
    ensure_set_up();
    if (drive >= DRIVES || paths.root[drive].empty()) return std::string();
    std::string host = paths.root[drive];
    std::vector<std::string> names;
    split_into(paths.dir[drive], names);
    for (const std::string& name : names) host = join(host, name);
    return host;
}

// The current drive.
uint8_t dospath_drive() {
    ensure_set_up();
    return paths.current;
}

// Select a drive; one with no mapping stays unselected, as DOS keeps the old one.
void dospath_select(uint8_t drive) {
    ensure_set_up();
    if (drive >= DRIVES || paths.root[drive].empty()) return;
    paths.current = drive;
}

// A drive's current directory.
std::string dospath_dir(uint8_t drive) {
    ensure_set_up();
    if (drive >= DRIVES) return std::string();
    return paths.dir[drive];
}

// Set a drive's current directory.
void dospath_set_dir(uint8_t drive, const std::string& dos_dir) {
    ensure_set_up();
    if (drive < DRIVES) paths.dir[drive] = dos_dir;
}

// Power-on: C: is "/" and current, at its root.
void dospath_reset() {
    for (int d = 0; d < DRIVES; ++d) {
        paths.root[d].clear();
        paths.dir[d].clear();
    }
    paths.current = DRIVE_C;
    paths.set_up = false;
    ensure_set_up();
}

// Map a drive letter to a host directory (nullptr or empty: no mapping); its
// current directory goes back to its root.
void dos_map_drive(char letter, const char* host_dir) {
    ensure_set_up();
    char l = upper(letter);
    if (l < 'A' || l > 'Z') return;
    int d = l - 'A';
    std::string root = host_dir ? host_dir : "";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    paths.root[d] = root;
    paths.dir[d].clear();
}

// Make the DOS current directory the one that stands for a host directory. The
// current drive stays C: whenever C: holds the directory (as it always does
// while C: is "/"), so a Linux absolute path, which names a place on the
// current drive, keeps naming the same file whatever other drives are mapped.
// Only when C: does not hold it does the drive with the longest root that
// does become current, so that names relative to it are still found there.
namespace {

// The drive and DOS directory (no drive, no leading backslash) of an existing
// host directory: on C: whenever C: holds it, else on the drive with the
// longest root that does. False when no mapped drive holds it.
bool dos_of_host(const char* host_dir, int& drive, std::string& dos_dir) {
    ensure_set_up();
    char buf[PATH_MAX];
    if (!host_dir || !::realpath(host_dir, buf)) return false;
    std::string dir = buf;
    int best = -1;
    size_t best_len = 0;
    std::string best_rest;
    for (int d = 0; d < DRIVES; ++d) {
        if (paths.root[d].empty()) continue;
        char rbuf[PATH_MAX];
        if (!::realpath(paths.root[d].c_str(), rbuf)) continue;
        std::string root = rbuf;
        std::string rest;
        if (root == "/") {
            rest = dir.substr(1);
        } else if (dir == root) {
            rest.clear();
        } else if (dir.compare(0, root.size(), root) == 0 && dir[root.size()] == '/') {
            rest = dir.substr(root.size() + 1);
        } else {
            continue;
        }
        if (best == DRIVE_C) continue;
        if (d != DRIVE_C && best >= 0 && root.size() <= best_len) continue;
        best = d;
        best_len = root.size();
        best_rest = rest;
    }
    if (best < 0) return false;
    for (char& c : best_rest)
        if (c == '/') c = '\\';
    drive = best;
    dos_dir = best_rest;
    return true;
}

}  // namespace

bool dos_set_cwd_from_host(const char* host_dir) {
    int drive = 0;
    std::string dir;
    if (!dos_of_host(host_dir, drive, dir)) {
        paths.current = DRIVE_C;
        paths.dir[DRIVE_C].clear();
        return false;
    }
    paths.current = static_cast<uint8_t>(drive);
    paths.dir[drive] = dir;
    return true;
}

bool dospath_of_host_dir(const char* host_dir, std::string& dos_path) {
    int drive = 0;
    std::string dir;
    if (!dos_of_host(host_dir, drive, dir)) return false;
    dos_path = std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
    return true;
}
