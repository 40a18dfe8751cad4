// The export: the temporary output, the reader of the user base, the rename.
#include "tools/users/export.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tools/users/out_file.h"

namespace {

// The users file being written as a sink of records.
struct OutSink final : RecordSink {
    OutFile& out;
    explicit OutSink(OutFile& f) : out(f) {}
    bool add(const uint8_t rec[USERS_REC_LEN], std::string& err) override { return out_add(out, rec, err); }
};

// Where a path leads once the links of its directories are followed: the
// directory resolved, then the last name as it is. Empty when the directory
// cannot be resolved.
std::string place_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved) == nullptr) return std::string();
    return std::string(resolved) + "/" + name;
}

// Whether two paths name one file after every link: the same file where both
// are there (a symbolic or a hard link to it too), the same place where
// neither is.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    const bool has_a = ::stat(a.c_str(), &sa) == 0;
    const bool has_b = ::stat(b.c_str(), &sb) == 0;
    if (has_a && has_b) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (has_a || has_b) return false;
    const std::string pa = place_of(a);
    return !pa.empty() && pa == place_of(b);
}

}  // namespace

// Reads everything first into the temporary file; OUT is replaced only at the end.
bool users_export(UserBase base, const std::string& source, const std::string& out_path, const ExportOptions& opts,
                  ExportStats& stats, std::string& err) {
    stats = ExportStats{};
    // OUT in place of one of the BBS's own files would replace that file with
    // the door's records.
    for (const std::string& file : users_files(base, source)) {
        if (!same_file(out_path, file)) continue;
        err = out_path;
        err += ": is the user base's own ";
        err += file;
        err += ", not a users file to replace: nothing written";
        return false;
    }
    OutFile out;
    if (!out_open(out, out_path, err)) return false;
    OutSink sink(out);
    bool ok = users_read(base, source, opts, sink, stats, err);
    // A base with no users where OUT has some is more likely a mistake (a wrong
    // path, a file being rebuilt) than a BBS that lost every user.
    struct stat st {};
    if (ok && stats.written == 0 && !opts.allow_empty && ::stat(out_path.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) >= USERS_REC_LEN) {
        const uint64_t had = static_cast<uint64_t>(st.st_size) / USERS_REC_LEN;
        err = source + ": no users to write, and " + out_path + " has " + std::to_string(had) + " user" +
              (had == 1 ? "" : "s") + ": left as it is (--allow-empty replaces it)";
        ok = false;
    }
    if (ok) ok = out_commit(out, err);
    if (!ok) {
        out_abort(out);
        stats.written = 0;
    }
    return ok;
}
