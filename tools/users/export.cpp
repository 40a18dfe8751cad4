// The export: the temporary output, the reader of the user base, the rename.
#include "tools/users/export.h"

#include <sys/stat.h>

#include "tools/users/enigma.h"
#include "tools/users/out_file.h"
#include "tools/users/synchronet.h"

// Reads everything first into the temporary file; OUT is replaced only at the end.
bool users_export(UserBase base, const std::string& source, const std::string& out_path, const ExportOptions& opts,
                  ExportStats& stats, std::string& err) {
    stats = ExportStats{};
    OutFile out;
    if (!out_open(out, out_path, err)) return false;
    bool ok = false;
    switch (base) {
    case UserBase::synchronet:
        ok = sbbs_export(source, opts, out, stats, err);
        break;
    case UserBase::enigma:
        ok = enigma_export(source, opts, out, stats, err);
        break;
    }
    // A base with no users where OUT has some is more likely a mistake (a wrong
    // path, a file being rebuilt) than a BBS that lost every user.
    struct stat st{};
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
