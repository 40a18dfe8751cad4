// The export: the temporary output, the reader of the user base, the rename.
#include "tools/users/export.h"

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
    if (ok) ok = out_commit(out, err);
    if (!ok) {
        out_abort(out);
        stats.written = 0;
    }
    return ok;
}
