// Fuzzes the ENiGMA½ reader of peerscope-users: the input describes a user
// database, which is built (a fresh SQLite file each run) and read as the
// program reads it. Input: one byte of options (bit 0 --real-names, bit 1
// --all), then users, each: an id byte, a name (a length byte and bytes), a
// property count byte (0-7), and per property a byte choosing its name
// (real_name, account_status, last_login_timestamp, another) and its kind
// (NULL, a whole number, a fraction, a text), and the value. Every user ends
// as written, left out or skipped; each record has its name ended by a zero
// byte at 30 at the latest and a last-on text of the right shape.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/enigma_schema.h"
#include "tests/support/fuzz_setup.h"
#include "tools/users/enigma.h"
#include "tools/users/record.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "enigma reader: %s\n", what);
    std::abort();
}

struct Input {
    const uint8_t* p;
    size_t n;
    bool byte(uint8_t& b) {
        if (n == 0) return false;
        b = *p++;
        --n;
        return true;
    }
    std::string text() {
        uint8_t len = 0;
        if (!byte(len)) return {};
        const size_t take = len < n ? len : n;
        std::string s(reinterpret_cast<const char*>(p), take);
        p += take;
        n -= take;
        return s;
    }
};

// The records the reader hands over, kept here.
struct Collect final : RecordSink {
    std::vector<uint8_t> buf;
    uint64_t records = 0;
    bool add(const uint8_t rec[USERS_REC_LEN], std::string&) override {
        buf.insert(buf.end(), rec, rec + USERS_REC_LEN);
        ++records;
        return true;
    }
};

const char* const PROPS[] = {"real_name", "account_status", "last_login_timestamp", "location"};

// The temporary directory for this process's database (under $TMPDIR, or
// /tmp), removed with it when the fuzzer ends.
std::string g_dir;
void remove_work_dir() {
    ::unlink((g_dir + "/user.sqlite3").c_str());
    ::rmdir(g_dir.c_str());
}
const std::string& work_dir() {
    if (g_dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/peerscope-enigma-fuzz-XXXXXX";
        check(mkdtemp(pattern.data()) != nullptr, "no temporary directory");
        g_dir = pattern;
        std::atexit(remove_work_dir);
    }
    return g_dir;
}

// Builds the database; the number of users in it.
int build(const std::string& path, Input& in) {
    ::unlink(path.c_str());
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "cannot make the database");
    // No journal and no syncing: the file only has to last for this run.
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db, test_support::ENIGMA_USER_TABLES, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* user = nullptr;
    sqlite3_stmt* prop = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO user (id, user_name) VALUES (?, ?)", -1, &user, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO user_property (user_id, prop_name, prop_value) VALUES (?, ?, ?)", -1, &prop,
                       nullptr);
    int users = 0;
    uint8_t id = 0;
    while (users < 64 && in.byte(id)) {
        const std::string name = in.text();
        sqlite3_bind_int(user, 1, id);
        sqlite3_bind_text(user, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(user) == SQLITE_DONE) ++users;
        sqlite3_reset(user);
        uint8_t count = 0;
        in.byte(count);
        for (int i = 0; i < (count & 7); ++i) {
            uint8_t what = 0;
            if (!in.byte(what)) break;
            // A property now and then for an id that has no user.
            sqlite3_bind_int(prop, 1, (what & 0x80) ? id + 1 : id);
            sqlite3_bind_text(prop, 2, PROPS[what & 3], -1, SQLITE_STATIC);
            uint8_t v = 0;
            switch ((what >> 2) & 3) {
            case 0:
                sqlite3_bind_null(prop, 3);
                break;
            case 1:
                in.byte(v);
                sqlite3_bind_int(prop, 3, static_cast<int8_t>(v));
                break;
            case 2:
                in.byte(v);
                sqlite3_bind_double(prop, 3, static_cast<int8_t>(v) / 4.0);
                break;
            default: {
                const std::string t = in.text();
                sqlite3_bind_text(prop, 3, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            }
            }
            sqlite3_step(prop);
            sqlite3_reset(prop);
        }
    }
    sqlite3_finalize(user);
    sqlite3_finalize(prop);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return users;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test_support::fuzz_new_york_zone();
    if (size == 0) return 0;
    ExportOptions opts;
    opts.real_names = data[0] & 1;
    opts.all = data[0] & 2;
    opts.lock_tries = 1;
    opts.lock_pause_ms = 0;
    Input in{data + 1, size - 1};
    const std::string db = work_dir() + "/user.sqlite3";
    const int users = build(db, in);

    Collect out;
    std::string err;
    ExportStats stats;
    const bool ok = enigma_export(db, opts, out, stats, err);
    check(ok, "a database of the right tables was not read");
    check(stats.written + stats.left_out + stats.skipped == static_cast<uint64_t>(users), "a user went missing");
    check(out.records == stats.written, "records and count disagree");
    check(out.buf.size() == stats.written * USERS_REC_LEN, "records not whole");
    check((stats.skipped == 0) == stats.first_skip.empty(), "skips and their reason disagree");
    for (char c : stats.first_skip) check(c != '\n' && c != '\r', "reason not one line");
    for (size_t at = 0; at < out.buf.size(); at += USERS_REC_LEN) {
        const uint8_t* rec = out.buf.data() + at;
        check(rec[0] != 0, "an empty name written");
        check(std::memchr(rec, 0, USERS_NAME_MAX + 1) != nullptr, "name not ended by byte 30");
        const uint8_t* last = rec + USERS_LAST_ON_OFS;
        bool blank = true;
        for (size_t i = 0; i < USERS_LAST_ON_LEN; ++i) blank = blank && last[i] == ' ';
        if (!blank) {
            const char* shape = "99-99-99 99:99 ";
            for (size_t i = 0; i < USERS_LAST_ON_LEN; ++i)
                check(shape[i] == '9' ? (last[i] >= '0' && last[i] <= '9') : last[i] == shape[i],
                      "last-on text of the wrong shape");
        }
    }
    return 0;
}
