// The export: the temporary output, the reader of the user base, the rename.
#include "tools/users/export.h"

#include <sys/stat.h>

#include "tools/users/out_file.h"

namespace {

// The users file being written as a sink of records.
struct OutSink final : RecordSink {
    OutFile& out;
    explicit OutSink(OutFile& f) : out(f) {}
    bool add(const uint8_t rec[USERS_REC_LEN], std::string& err) override { return out_add(out, rec, err); }
};

}  // namespace

// Reads everything first into the temporary file; OUT is replaced only at the end.
bool users_export(UserBase base, const std::string& source, const std::string& out_path, const ExportOptions& opts,
                  ExportStats& stats, std::string& err) {
    stats = ExportStats{};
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
