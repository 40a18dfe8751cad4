// ENiGMA½'s user.sqlite3.
#include "tools/users/enigma.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/users/record.h"
#include "tools/users/timestamp.h"

namespace {

// Account statuses.
constexpr int STATUS_DISABLED = 0;
constexpr int STATUS_INACTIVE = 1;
constexpr int STATUS_LOCKED = 3;  // the highest known

// Every user by id with the three properties the users file needs. The
// property names are bound, never written into the text.
const char* const USERS_QUERY =
    "SELECT u.id, u.user_name,"
    " (SELECT p.prop_value FROM user_property p WHERE p.user_id = u.id AND p.prop_name = ?1),"
    " (SELECT p.prop_value FROM user_property p WHERE p.user_id = u.id AND p.prop_name = ?2),"
    " (SELECT p.prop_value FROM user_property p WHERE p.user_id = u.id AND p.prop_name = ?3)"
    " FROM user u ORDER BY u.id";

const char* const TABLES_QUERY =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('user', 'user_property')";

// A column's text; empty for NULL.
std::string_view column_text(sqlite3_stmt* st, int col) {
    const unsigned char* p = sqlite3_column_text(st, col);
    if (p == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// The account status as a whole number, whether stored as 2, 2.0 or '2.0'.
bool status_of(sqlite3_stmt* st, int col, int& out) {
    double v;
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        v = sqlite3_column_double(st, col);
        break;
    case SQLITE_TEXT: {
        const std::string text(column_text(st, col));
        char* end = nullptr;
        errno = 0;
        v = std::strtod(text.c_str(), &end);
        if (text.empty() || errno != 0 || *end != 0) return false;
        break;
    }
    default:
        return false;
    }
    if (!(v >= 0 && v <= STATUS_LOCKED) || v != std::floor(v)) return false;
    out = static_cast<int>(v);
    return true;
}

// A value for messages: printable ASCII kept, the rest as "?".
std::string shown(std::string_view s) {
    std::string out = "'";
    for (char c : s.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (s.size() > 40) out += "...";
    return out + "'";
}

// The fault for an SQLite result code: locked, not a database, or SQLite's own words.
std::string fault(const std::string& path, sqlite3* db, int rc, const ExportOptions& opts) {
    const int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return path + ": locked by another program for " + std::to_string(opts.lock_tries * opts.lock_pause_ms) +
               " ms";
    if (primary == SQLITE_NOTADB) return path + ": not an SQLite database";
    return path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// One row: kept, left out, or unreadable (why says what).
RecordKind take_row(sqlite3_stmt* st, const ExportOptions& opts, std::string& name, bool& logged_on,
                    time_t& last_on, std::string& why) {
    int status;
    if (!status_of(st, 3, status)) {
        why = sqlite3_column_type(st, 3) == SQLITE_NULL ? "has no account_status"
                                                        : "account_status " + shown(column_text(st, 3)) +
                                                              " is not one of 0-3";
        return RecordKind::unreadable;
    }
    if ((status == STATUS_DISABLED || status == STATUS_INACTIVE) && !opts.all) return RecordKind::left_out;
    name = rec_cp437_from_utf8(column_text(st, opts.real_names ? 2 : 1));
    if (name.empty()) return RecordKind::left_out;
    const std::string_view last = column_text(st, 4);
    logged_on = !last.empty();
    if (logged_on && !ts_parse_iso(last, last_on)) {
        why = "last_login_timestamp " + shown(last) + " is not a date and time";
        return RecordKind::unreadable;
    }
    return RecordKind::user;
}

// Reads every row of the users query into out.
bool read_users(sqlite3* db, const std::string& path, const ExportOptions& opts, OutFile& out, ExportStats& stats,
                std::string& err) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, TABLES_QUERY, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        err = fault(path, db, rc, opts);
        return false;
    }
    int tables = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++tables;
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        err = fault(path, db, rc, opts);
        return false;
    }
    if (tables != 2) {
        err = path + ": not an ENiGMA½ user base: no tables user and user_property";
        return false;
    }

    rc = sqlite3_prepare_v2(db, USERS_QUERY, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        err = path + ": not an ENiGMA½ user base: " + sqlite3_errmsg(db);
        return false;
    }
    sqlite3_bind_text(st, 1, "real_name", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "account_status", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "last_login_timestamp", -1, SQLITE_STATIC);
    bool ok = true;
    std::string name, why;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        bool logged_on = false;
        time_t last_on = 0;
        switch (take_row(st, opts, name, logged_on, last_on, why)) {
        case RecordKind::user: {
            uint8_t rec[USERS_REC_LEN];
            rec_make(rec, name, logged_on ? &last_on : nullptr);
            ok = out_add(out, rec, err);
            ++stats.written;
            break;
        }
        case RecordKind::left_out:
            ++stats.left_out;
            break;
        case RecordKind::unreadable:
        case RecordKind::malformed:
            if (stats.skipped++ == 0) stats.first_skip = "user " + std::to_string(sqlite3_column_int64(st, 0)) + ": " + why;
            break;
        }
    }
    if (ok && rc != SQLITE_DONE) {
        err = fault(path, db, rc, opts);
        ok = false;
    }
    sqlite3_finalize(st);
    return ok;
}

}  // namespace

// Opened read-only by its own path (no URI), so SQLite reads the log and the
// shared-memory index beside it and nothing is written.
bool enigma_export(const std::string& db_path, const ExportOptions& opts, OutFile& out, ExportStats& stats,
                   std::string& err) {
    struct stat sb{};
    if (::stat(db_path.c_str(), &sb) != 0) {
        err = db_path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno));
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        err = db_path + ": not a regular file";
        return false;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        err = fault(db_path, db, rc, opts);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, opts.lock_tries * opts.lock_pause_ms);
    // One read transaction, so every row comes from the same moment.
    rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    bool ok = rc == SQLITE_OK;
    if (!ok) err = fault(db_path, db, rc, opts);
    if (ok) ok = read_users(db, db_path, opts, out, stats, err);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}
