// A user base of any of the kinds, read by its reader.
#include "tools/users/read.h"

#include "tools/users/enigma.h"
#include "tools/users/synchronet.h"
#include "tools/users/wwiv.h"

// The reader of the kind of base; a fault of no kind of its own counts as unreadable.
bool users_read(UserBase base, const std::string& source, const ExportOptions& opts, RecordSink& sink,
                ExportStats& stats, std::string& err) {
    // Counters and the fault start afresh, so a caller may reuse one ExportStats for several
    // reads.
    stats = ExportStats{};
    bool ok = false;
    switch (base) {
    case UserBase::synchronet:
        ok = sbbs_export(source, opts, sink, stats, err);
        break;
    case UserBase::enigma:
        ok = enigma_export(source, opts, sink, stats, err);
        break;
    case UserBase::wwiv:
        ok = wwiv_export(source, opts, sink, stats, err);
        break;
    }
    // Cancellation is tested first and replaces the reader's own fault: a lock wait given up on
    // request comes back from sbbs_export as locked, and here becomes cancelled.
    if (!ok && export_cancelled(opts)) stats.fault = ReadFault::cancelled;
    // Covers a reader that fails without naming a fault, as sbbs_export does when the sink refuses
    // a record.
    if (!ok && stats.fault == ReadFault::none) stats.fault = ReadFault::unreadable;
    if (ok) stats.fault = ReadFault::none;
    return ok;
}

std::vector<std::string> users_files(UserBase base, const std::string& source) {
    switch (base) {
    case UserBase::synchronet:
        return sbbs_files(source);
    case UserBase::enigma:
        return enigma_files(source);
    case UserBase::wwiv:
        return wwiv_files(source);
    }
    return {};
}

// The match is exact and case-sensitive; base keeps its value when false is returned.
bool users_base_named(const std::string& name, UserBase& base) {
    if (name == "synchronet") base = UserBase::synchronet;
    else if (name == "enigma") base = UserBase::enigma;
    else if (name == "wwiv") base = UserBase::wwiv;
    else return false;
    return true;
}

bool export_user(RecordSink& out, ExportStats& stats, std::string_view cp437_name, const time_t* last_on,
                 std::string& err) {
    uint8_t rec[USERS_REC_LEN];
    rec_make(rec, cp437_name, last_on);
    // Counted only after the sink has taken the record, so written never includes a refused one.
    if (!out.add(rec, err)) return false;
    ++stats.written;
    return true;
}

void export_skip(ExportStats& stats, const std::string& where, const std::string& why) {
    // The test sees the count before the increment, so only the first skip stores its text, such
    // as "record 7: " and the reason.
    if (stats.skipped++ == 0) stats.first_skip = where + ": " + why;
}
