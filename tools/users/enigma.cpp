// ENiGMA½'s user.sqlite3.
#include "tools/users/enigma.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "tools/users/record.h"
#include "tools/users/timestamp.h"

namespace {

// Account statuses.
constexpr int STATUS_DISABLED = 0;
constexpr int STATUS_INACTIVE = 1;
constexpr int STATUS_LOCKED = 3;  // the highest known

// The three properties the users file needs and, apart, the users in id
// order, merged here by user id: two plain scans of the tables, the
// properties in the order they lie (an index on user_property, walked whole,
// or a sort would cost more than the scan), fast whether or not the database
// indexes them. Three comparisons, not IN, which SQLite would test against a
// little index of its own at every row. The property names are bound, never
// written into the text.
const char* const USERS_QUERY = "SELECT id, user_name FROM user ORDER BY id";
const char* const PROPS_QUERY =
    "SELECT user_id, prop_name, prop_value FROM user_property NOT INDEXED"
    " WHERE prop_name = ?1 OR prop_name = ?2 OR prop_name = ?3";
const char* const REAL_NAME = "real_name";
const char* const STATUS = "account_status";
const char* const LAST_LOGIN = "last_login_timestamp";

const char* const TABLES_QUERY =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('user', 'user_property')";

// A column's text; empty for NULL.
std::string_view column_text(sqlite3_stmt* st, int col) {
    const unsigned char* p = sqlite3_column_text(st, col);
    if (p == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// One user with the properties found for it.
struct Row {
    int64_t id = 0;
    std::string alias;      // user.user_name
    std::string real_name;  // real_name, empty when there is none
    bool has_status = false;
    int status_type = SQLITE_NULL;  // how account_status is stored
    double status_number = 0;       // ... as a number
    std::string status_text;        // ... as a text
    std::string last_login;         // last_login_timestamp, empty for never
};

// The account status as a whole number, whether stored as 2, 2.0 or '2.0'.
bool status_of(const Row& r, int& out) {
    double v;
    switch (r.status_type) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        v = r.status_number;
        break;
    case SQLITE_TEXT: {
        char* end = nullptr;
        errno = 0;
        v = std::strtod(r.status_text.c_str(), &end);
        if (r.status_text.empty() || errno != 0 || *end != 0) return false;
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
// Its kind goes to stats.
std::string fault(const std::string& path, sqlite3* db, int rc, const ExportOptions& opts, ExportStats& stats) {
    const int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        stats.fault = ReadFault::locked;
        return path + ": locked by another program for " + std::to_string(opts.lock_tries * opts.lock_pause_ms) + " ms";
    }
    if (primary == SQLITE_NOTADB) {
        stats.fault = ReadFault::malformed;
        return path + ": not an SQLite database";
    }
    stats.fault = primary == SQLITE_CORRUPT     ? ReadFault::malformed
                  : primary == SQLITE_INTERRUPT ? ReadFault::cancelled
                                                : ReadFault::unreadable;
    return path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// While the BBS's writer holds the database: up to lock_tries pauses of
// lock_pause_ms, and none once the read is asked to stop.
int on_busy(void* ctx, int count) {
    const ExportOptions& opts = *static_cast<const ExportOptions*>(ctx);
    if (count + 1 >= opts.lock_tries || export_cancelled(opts)) return 0;
    const timespec pause{opts.lock_pause_ms / 1000, (opts.lock_pause_ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
    return 1;
}

// Every few thousand steps of a query: non-zero stops it once the read is asked to stop.
int on_progress(void* ctx) { return export_cancelled(*static_cast<const ExportOptions*>(ctx)) ? 1 : 0; }

// One user: kept, left out, or unreadable (why says what).
RecordKind take_row(const Row& r, const ExportOptions& opts, std::string& name, bool& logged_on, time_t& last_on,
                    std::string& why) {
    int status;
    if (!status_of(r, status)) {
        why = !r.has_status ? "has no account_status" : "account_status " + shown(r.status_text) + " is not one of 0-3";
        return RecordKind::unreadable;
    }
    if ((status == STATUS_DISABLED || status == STATUS_INACTIVE) && !opts.all) return RecordKind::left_out;
    name = rec_cp437_from_utf8(opts.real_names ? r.real_name : r.alias);
    if (name.empty()) return RecordKind::left_out;
    logged_on = !r.last_login.empty();
    if (logged_on && !ts_parse_iso(r.last_login, last_on)) {
        why = "last_login_timestamp " + shown(r.last_login) + " is not a date and time";
        return RecordKind::unreadable;
    }
    return RecordKind::user;
}

// Puts the property of the current row of props into r.
void take_property(sqlite3_stmt* props, Row& r) {
    const std::string_view key = column_text(props, 1);
    if (key == REAL_NAME) {
        r.real_name = column_text(props, 2);
    } else if (key == LAST_LOGIN) {
        r.last_login = column_text(props, 2);
    } else if (key == STATUS) {
        r.has_status = true;
        r.status_type = sqlite3_column_type(props, 2);
        r.status_number = sqlite3_column_double(props, 2);
        r.status_text = column_text(props, 2);
    }
}

// Adds the record of one user to out, or counts it.
bool emit(const Row& r, const ExportOptions& opts, RecordSink& out, ExportStats& stats, std::string& err) {
    std::string name, why;
    bool logged_on = false;
    time_t last_on = 0;
    switch (take_row(r, opts, name, logged_on, last_on, why)) {
    case RecordKind::user:
        return export_user(out, stats, name, logged_on ? &last_on : nullptr, err);
    case RecordKind::left_out:
        ++stats.left_out;
        return true;
    case RecordKind::unreadable:
    case RecordKind::malformed:
        export_skip(stats, "user " + std::to_string(r.id), why);
        return true;
    }
    return true;
}

// Both tables are there; a fault otherwise.
bool check_tables(sqlite3* db, const std::string& path, const ExportOptions& opts, ExportStats& stats,
                  std::string& err) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, TABLES_QUERY, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        err = fault(path, db, rc, opts, stats);
        return false;
    }
    int tables = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++tables;
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        err = fault(path, db, rc, opts, stats);
        return false;
    }
    if (tables != 2) {
        err = path + ": not an ENiGMA½ user base: no tables user and user_property";
        stats.fault = ReadFault::malformed;
        return false;
    }
    return true;
}

// Takes the properties in, then walks the users in id order.
bool read_users(sqlite3* db, const std::string& path, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                std::string& err) {
    if (!check_tables(db, path, opts, stats, err)) return false;
    sqlite3_stmt* users = nullptr;
    sqlite3_stmt* props = nullptr;
    if (sqlite3_prepare_v2(db, USERS_QUERY, -1, &users, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, PROPS_QUERY, -1, &props, nullptr) != SQLITE_OK) {
        err = path + ": not an ENiGMA½ user base: " + sqlite3_errmsg(db);
        stats.fault = ReadFault::malformed;
        sqlite3_finalize(users);
        return false;
    }
    sqlite3_bind_text(props, 1, REAL_NAME, -1, SQLITE_STATIC);
    sqlite3_bind_text(props, 2, STATUS, -1, SQLITE_STATIC);
    sqlite3_bind_text(props, 3, LAST_LOGIN, -1, SQLITE_STATIC);

    bool ok = true;
    int rc_users = SQLITE_DONE;
    int rc_props;
    std::unordered_map<int64_t, Row> by_id;
    while ((rc_props = sqlite3_step(props)) == SQLITE_ROW) take_property(props, by_id[sqlite3_column_int64(props, 0)]);
    // Properties of an id that no user has belong to nobody: never looked at.
    Row r;
    while (ok && rc_props == SQLITE_DONE && (rc_users = sqlite3_step(users)) == SQLITE_ROW) {
        r = Row{};
        r.id = sqlite3_column_int64(users, 0);
        const auto found = by_id.find(r.id);
        if (found != by_id.end()) r = std::move(found->second);
        r.id = sqlite3_column_int64(users, 0);
        r.alias = column_text(users, 1);
        ok = emit(r, opts, out, stats, err);
    }
    if (ok && rc_users != SQLITE_DONE && rc_users != SQLITE_ROW) {
        err = fault(path, db, rc_users, opts, stats);
        ok = false;
    }
    if (ok && rc_props != SQLITE_ROW && rc_props != SQLITE_DONE) {
        err = fault(path, db, rc_props, opts, stats);
        ok = false;
    }
    sqlite3_finalize(users);
    sqlite3_finalize(props);
    return ok;
}

// A database in WAL mode that no program has open: its header says WAL
// (file format versions 2) and neither the log nor the shared-memory index is
// there beside it, so every row is in the file itself. A reader opening it
// the ordinary way would make both files and leave them behind.
bool closed_wal_database(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t header[20];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) return false;
    if (header[18] != 2 || header[19] != 2) return false;
    struct stat st {};
    return ::stat((path + "-wal").c_str(), &st) != 0 && errno == ENOENT && ::stat((path + "-shm").c_str(), &st) != 0 &&
           errno == ENOENT;
}

// The database's path as an SQLite URI that opens it unchanging: read as it
// lies, with no lock, log or index.
std::string immutable_uri(const std::string& path) {
    std::string uri = "file:";
    for (char c : path) {
        if (c == '?' || c == '#' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            uri += hex;
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

std::vector<std::string> enigma_files(const std::string& db_path) {
    return {db_path, db_path + "-wal", db_path + "-shm", db_path + "-journal"};
}

// Opened read-only by its own path (no URI), so SQLite reads the log and the
// shared-memory index beside it and nothing is written. A WAL database that
// no program has open is read as it lies, so no log or index is made for it.
bool enigma_export(const std::string& db_path, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                   std::string& err) {
    struct stat sb {};
    if (::stat(db_path.c_str(), &sb) != 0) {
        const int e = errno;
        err = db_path + ": " + (e == ENOENT ? "no such file" : std::strerror(e));
        stats.fault = e == ENOENT ? ReadFault::missing : e == ENOTDIR ? ReadFault::no_path : ReadFault::unreadable;
        return false;
    }
    if (!S_ISREG(sb.st_mode)) {
        err = db_path + ": not a regular file";
        stats.fault = ReadFault::unreadable;
        return false;
    }
    sqlite3* db = nullptr;
    // One thread uses the connection: no lock around each call into SQLite.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    int rc = closed_wal_database(db_path)
                 ? sqlite3_open_v2(immutable_uri(db_path).c_str(), &db, flags | SQLITE_OPEN_URI, nullptr)
                 : sqlite3_open_v2(db_path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        err = fault(db_path, db, rc, opts, stats);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_handler(db, on_busy, const_cast<ExportOptions*>(&opts));
    if (opts.cancel != nullptr) sqlite3_progress_handler(db, 1000, on_progress, const_cast<ExportOptions*>(&opts));
    // One read transaction, so both scans see the same moment.
    rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    bool ok = rc == SQLITE_OK;
    if (!ok) err = fault(db_path, db, rc, opts, stats);
    if (ok) ok = read_users(db, db_path, opts, out, stats, err);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}
