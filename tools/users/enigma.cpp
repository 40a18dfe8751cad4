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
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/users/record.h"
#include "tools/users/timestamp.h"

namespace {

// Account statuses.
constexpr int STATUS_DISABLED = 0;
constexpr int STATUS_INACTIVE = 1;
constexpr int STATUS_LOCKED = 3;  // the highest known

// The users in id order, a block at a time, each with the three properties
// the users file needs, looked up by the index ENiGMA½ keeps on user_property
// (its UNIQUE(user_id, prop_name)): one ordered pass, with nothing but the
// block in memory. A status stored as NULL comes as an empty blob, so it is
// told from a status not there at all. The property names are bound, never
// written into the text.
const char* const BLOCK_QUERY =
    "SELECT id, user_name,"
    " (SELECT prop_value FROM user_property WHERE user_id = user.id AND prop_name = ?1),"
    " (SELECT coalesce(prop_value, x'') FROM user_property WHERE user_id = user.id AND prop_name = ?2),"
    " (SELECT prop_value FROM user_property WHERE user_id = user.id AND prop_name = ?3)"
    " FROM user WHERE id >= ?4 ORDER BY id LIMIT ?5";
constexpr int BLOCK_USERS = 256;
// An index on user_property that the block query can look a user's properties up by.
const char* const INDEX_QUERY =
    "SELECT 1 FROM pragma_index_list('user_property') AS l, pragma_index_info(l.name) AS c"
    " WHERE l.partial = 0 AND c.seqno = 0 AND c.name = 'user_id'";

// Without such an index: the three properties and, apart, the users in id
// order, merged here by user id, two plain scans of the tables with every
// user's properties in memory. The properties in the order they lie; three
// comparisons, not IN, which SQLite would test against a little index of its
// own at every row.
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

// One connection to the database, read only: by its own path (no URI), so
// SQLite reads the log and the shared-memory index beside it and nothing is
// written; or, for a WAL database that no program has open, as it lies, so no
// log or index is made for it. The BBS may open the database meanwhile and
// change the file at a checkpoint, so that way holds for one read.
struct Db {
    sqlite3* db = nullptr;
    bool as_it_lies = false;
};

bool db_open(Db& d, const std::string& path, const ExportOptions& opts, ExportStats& stats, std::string& err) {
    // One thread uses the connection: no lock around each call into SQLite.
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    d.as_it_lies = closed_wal_database(path);
    const int rc = d.as_it_lies ? sqlite3_open_v2(immutable_uri(path).c_str(), &d.db, flags | SQLITE_OPEN_URI, nullptr)
                                : sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr);
    if (rc != SQLITE_OK) {
        err = fault(path, d.db, rc, opts, stats);
        sqlite3_close(d.db);
        d.db = nullptr;
        return false;
    }
    sqlite3_busy_handler(d.db, on_busy, const_cast<ExportOptions*>(&opts));
    if (opts.cancel != nullptr) sqlite3_progress_handler(d.db, 1000, on_progress, const_cast<ExportOptions*>(&opts));
    return true;
}

void db_close(Db& d) {
    sqlite3_close(d.db);
    d.db = nullptr;
}

// What shows a change of the database file: its identity, size and last change.
struct FileMark {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec changed{};
    bool operator==(const FileMark& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool file_mark(const std::string& path, FileMark& m) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    m = FileMark{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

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

// Whether user_property has an index by user id; a fault when it cannot be told.
bool user_index(sqlite3* db, const std::string& path, const ExportOptions& opts, ExportStats& stats, bool& has,
                std::string& err) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, INDEX_QUERY, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        err = fault(path, db, rc, opts, stats);
        return false;
    }
    rc = sqlite3_step(st);
    has = rc == SQLITE_ROW;
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        err = fault(path, db, rc, opts, stats);
        return false;
    }
    return true;
}

// The block query on a connection, its property names bound.
sqlite3_stmt* block_query(sqlite3* db, const std::string& path, ExportStats& stats, std::string& err) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, BLOCK_QUERY, -1, &st, nullptr) != SQLITE_OK) {
        err = path + ": not an ENiGMA½ user base: " + sqlite3_errmsg(db);
        stats.fault = ReadFault::malformed;
        return nullptr;
    }
    sqlite3_bind_text(st, 1, REAL_NAME, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, STATUS, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, LAST_LOGIN, -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 5, BLOCK_USERS);
    return st;
}

// The users a block at a time, each block a read of its own, taken whole
// before its records go to out: while out waits (the door's caller reading a
// page), the database is not held. A database read as it lies gets a new
// connection for a block once the file changed (the BBS may have opened it
// and checkpointed since), and a block read while it changed is read again.
bool read_by_blocks(Db& d, const std::string& path, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                    std::string& err) {
    sqlite3_stmt* st = block_query(d.db, path, stats, err);
    if (st == nullptr) return false;
    std::vector<Row> block;
    int64_t from = std::numeric_limits<int64_t>::min();
    int changes = 0;  // reads of this block spoilt by a change of the file
    FileMark seen;    // the file as read as it lies by the last block
    bool have_seen = false;
    bool ok = true;
    for (bool more = true; ok && more;) {
        // The connection reading as it lies serves on while the file is as it
        // read it and no program has it open; else a new one is opened.
        FileMark now;
        if (d.db != nullptr && d.as_it_lies &&
            !(have_seen && file_mark(path, now) && now == seen && closed_wal_database(path))) {
            sqlite3_finalize(st);
            st = nullptr;
            db_close(d);
        }
        if (d.db == nullptr) {
            ok = db_open(d, path, opts, stats, err);
            if (ok) sqlite3_exec(d.db, "PRAGMA cache_size = -64", nullptr, nullptr, nullptr);
            if (ok) ok = (st = block_query(d.db, path, stats, err)) != nullptr;
            if (!ok) break;
        }
        FileMark before, after;
        const bool marked = d.as_it_lies && file_mark(path, before);
        // The rows of the last block are filled again, their texts' room kept.
        size_t rows = 0;
        sqlite3_bind_int64(st, 4, from);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (rows == block.size()) block.emplace_back();
            Row& r = block[rows++];
            r.id = sqlite3_column_int64(st, 0);
            r.alias = column_text(st, 1);
            r.real_name = column_text(st, 2);
            r.status_type = sqlite3_column_type(st, 3);
            r.has_status = r.status_type != SQLITE_NULL;
            r.status_number = sqlite3_column_double(st, 3);
            r.status_text = column_text(st, 3);
            r.last_login = column_text(st, 4);
        }
        sqlite3_reset(st);
        const bool changed =
            d.as_it_lies && rc != SQLITE_INTERRUPT && (!marked || !file_mark(path, after) || !(after == before));
        if (rc != SQLITE_DONE && !changed) {
            err = fault(path, d.db, rc, opts, stats);
            ok = false;
            break;
        }
        if (changed) {
            // This block again, from a new connection.
            sqlite3_finalize(st);
            st = nullptr;
            db_close(d);
            if (changes++ >= opts.lock_tries || export_cancelled(opts)) {
                err = path + ": changed by another program at each of " + std::to_string(changes) +
                      " reads of a block of users";
                stats.fault = export_cancelled(opts) ? ReadFault::cancelled : ReadFault::locked;
                ok = false;
                break;
            }
            continue;
        }
        changes = 0;
        seen = after;
        have_seen = marked;
        more = rows == static_cast<size_t>(BLOCK_USERS) && block[rows - 1].id < std::numeric_limits<int64_t>::max();
        if (more) from = block[rows - 1].id + 1;
        for (size_t k = 0; ok && k < rows; ++k) ok = emit(block[k], opts, out, stats, err);
    }
    sqlite3_finalize(st);
    return ok;
}

// Takes the properties in, then walks the users in id order, in one read.
bool read_by_scans(sqlite3* db, const std::string& path, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                   std::string& err) {
    // One read transaction, so both scans see the same moment.
    const int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        err = fault(path, db, rc, opts, stats);
        return false;
    }
    sqlite3_stmt* users = nullptr;
    sqlite3_stmt* props = nullptr;
    if (sqlite3_prepare_v2(db, USERS_QUERY, -1, &users, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, PROPS_QUERY, -1, &props, nullptr) != SQLITE_OK) {
        err = path + ": not an ENiGMA½ user base: " + sqlite3_errmsg(db);
        stats.fault = ReadFault::malformed;
        sqlite3_finalize(users);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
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
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
}

// By blocks where the database has ENiGMA½'s index, else by the two scans.
bool read_users(Db& d, const std::string& path, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                std::string& err) {
    sqlite3* db = d.db;
    bool indexed = false;
    if (!check_tables(db, path, opts, stats, err)) return false;
    // One pass reads each page once: beyond the upper pages of the trees a
    // cache buys nothing, and SQLite's default 2 MB would be most of the
    // memory a door reading the base live holds. (After the look at the
    // tables, so the schema is read and the setting waits for no lock.)
    sqlite3_exec(db, "PRAGMA cache_size = -64", nullptr, nullptr, nullptr);
    if (!user_index(db, path, opts, stats, indexed, err)) return false;
    return indexed ? read_by_blocks(d, path, opts, out, stats, err) : read_by_scans(db, path, opts, out, stats, err);
}

}  // namespace

std::vector<std::string> enigma_files(const std::string& db_path) {
    return {db_path, db_path + "-wal", db_path + "-shm", db_path + "-journal"};
}

// Read only, nothing written (see db_open).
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
    Db d;
    if (!db_open(d, db_path, opts, stats, err)) return false;
    const bool ok = read_users(d, db_path, opts, out, stats, err);
    db_close(d);
    return ok;
}
