// The live users file: the door's file layer serving mwork\users.dat from a
// Synchronet, ENiGMA½ or WWIV user base read at each open, on the fake PC.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/enigma_schema.h"
#include "tests/support/read_file.h"
#include "app/search.h"
#include "platform/words/backend.h"
#include "platform/services/dos.h"
#include "platform/services/dosfile.h"
#include "platform/linux/run/diag.h"
#include "platform/linux/users/live_users.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"
#include "tests/support/door_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/userbases.h"
#include "tools/users/export.h"

namespace {

using userbases::tab_user;
using userbases::wwiv_user;

using userbases::LocalZone;

using test_support::read_file;

// Every name under a directory, to show nothing was left behind.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Entries of a /proc/self directory: threads, descriptors.
size_t count_in(const char* dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// An ENiGMA database with the schema's two tables, in WAL mode as the BBS runs it.
class EnigmaDb {
  public:
    // indexed false: the tables without ENiGMA½'s UNIQUE(user_id, prop_name).
    explicit EnigmaDb(const std::string& path, bool wal = true, bool indexed = true) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        if (wal) exec("PRAGMA journal_mode=WAL;");
        exec(indexed ? test_support::ENIGMA_USER_TABLES
                     : "CREATE TABLE IF NOT EXISTS user (id INTEGER PRIMARY KEY, user_name VARCHAR NOT NULL UNIQUE);"
                       "CREATE TABLE IF NOT EXISTS user_property (user_id INTEGER NOT NULL,"
                       " prop_name VARCHAR NOT NULL, prop_value VARCHAR);");
    }
    ~EnigmaDb() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_free(msg);
    }
    void user(int id, const std::string& name, const std::string& real_name, const std::string& status,
              const std::string& last_login) {
        exec("INSERT INTO user VALUES (" + std::to_string(id) + ", '" + name + "');"
             "INSERT INTO user_property VALUES (" + std::to_string(id) + ", 'real_name', '" + real_name + "');"
             "INSERT INTO user_property VALUES (" + std::to_string(id) + ", 'account_status', '" + status + "');" +
             (last_login.empty() ? std::string()
                                 : "INSERT INTO user_property VALUES (" + std::to_string(id) +
                                       ", 'last_login_timestamp', '" + last_login + "');"));
    }
    sqlite3* db_ = nullptr;
};

// One kind of user base: where it lives under the test's directory, how to
// make it with a few users, and how to add one more.
struct Kind {
    const char* what;
    UserBase base;
    const char* source;  // under the temporary directory
    std::function<void(const TempDir&)> make;
    std::function<void(const TempDir&, const std::string& name)> add;  // a user last on 12-21-26 14:42
};

const Kind KINDS[] = {
    {"Synchronet user.tab", UserBase::synchronet, "sbbs",
     [](const TempDir& t) {
         t.write("sbbs/data/user/user.tab", tab_user("Sysop", "Joe Sysop", "0", "20261221T194200Z") +
                                               tab_user("Gone Gary", "Gary", "1", "20250101T120000Z") +
                                               tab_user("Idle Ida", "Ida Idle", "40", "20240630T235900Z") +
                                               tab_user("Björn", "Björn B", "0", ""));
     },
     [](const TempDir& t, const std::string& name) {
         std::ofstream(t.at("sbbs/data/user/user.tab"), std::ios::binary | std::ios::app)
             << tab_user(name, name, "0", "20261221T194200Z");
     }},
    {"ENiGMA½ database", UserBase::enigma, "enigma/db/user.sqlite3",
     [](const TempDir& t) {
         EnigmaDb db(t.at("enigma/db/user.sqlite3"));
         db.user(1, "sysop", "Joe Sysop", "2", "2026-12-21T14:42:05.123-05:00");
         db.user(2, "disabled", "Dee", "0", "2026-01-01T00:00:00.000-05:00");
         db.user(3, "Jürgen", "Jürgen J", "2.0", "");
     },
     [](const TempDir& t, const std::string& name) {
         EnigmaDb db(t.at("enigma/db/user.sqlite3"));
         db.user(100, name, name, "2", "2026-12-21T19:42:00.000+00:00");
     }},
    {"WWIV user.lst", UserBase::wwiv, "wwiv",
     [](const TempDir& t) {
         t.write("wwiv/config.json", userbases::wwiv_config("data"));
         t.write("wwiv/data/user.lst", userbases::wwiv_user_lst(wwiv_user("SYSOP", "Joe Sysop", 0, 1797882120) +
                                                                 wwiv_user("GONE", "Gone", 0x01, 1797882120) +
                                                                 wwiv_user("IDLE", "Idle", 0x02, 0) +
                                                                 wwiv_user("NEW NED", "Ned New", 0, 0)));
     },
     [](const TempDir& t, const std::string& name) {
         std::ofstream(t.at("wwiv/data/user.lst"), std::ios::binary | std::ios::app)
             << wwiv_user(name, name, 0, 1797882120);
     }},
};

// The fake PC with the live users file of a base bound, the BBS directory
// being bbs/ under the test's directory (with no mwork directory at all).
class LiveUsers : public ::testing::Test {
  protected:
    void SetUp() override {
        door_test_reset();
        tmp_.dir("bbs");
    }
    // lock_tries 1: no waiting for locks, unless a test waits on purpose.
    void bind(const Kind& k, bool real_names = false, bool all = false, int lock_tries = 1) {
        LiveUsersConfig c;
        c.base = k.base;
        c.source = tmp_.at(k.source);
        c.opts.real_names = real_names;
        c.opts.all = all;
        c.opts.lock_tries = lock_tries;
        c.opts.lock_pause_ms = lock_tries > 1 ? 1 : 0;
        pc_bind_virtual_files(live_users_files(c));
    }
    ShortString users_path() const { return ss_make((tmp_.at("bbs") + "\\mwork\\users.dat").c_str()); }

    // The served file read through the door's file layer as the search reads
    // it: the open's error, or every record up to the end.
    uint16_t served(std::string& bytes) {
        bytes.clear();
        RecordFile f;
        const uint16_t err = rec_open(f, users_path(), USERS_REC_LEN, FileMode::read_only);
        if (err) return err;
        for (;;) {
            bool eof = false;
            if (rec_eof(f, eof) != 0 || eof) break;
            uint8_t rec[USERS_REC_LEN];
            EXPECT_EQ(rec_read(f, rec), 0);
            bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
        }
        EXPECT_EQ(rec_close(f), 0);
        return 0;
    }
    // The exporter's output for the same base and options.
    std::string exported(const Kind& k, bool real_names = false, bool all = false) {
        ExportOptions o;
        o.real_names = real_names;
        o.all = all;
        o.allow_empty = true;
        ExportStats stats;
        std::string err;
        tmp_.dir("export");
        EXPECT_TRUE(users_export(k.base, tmp_.at(k.source), tmp_.at("export/users.dat"), o, stats, err)) << err;
        return read_file(tmp_.at("export/users.dat"));
    }

    LocalZone zone_;  // New York
    TempDir tmp_;
};

// A base of a kind with users "User 1" to "User n" (last on 12-21-26 14:42
// in New York), many blocks of records; an ENiGMA database with ENiGMA½'s
// index on the properties unless indexed is false.
void make_large(const TempDir& t, UserBase base, int n, bool indexed = true) {
    std::string bytes;
    switch (base) {
    case UserBase::synchronet:
        for (int k = 1; k <= n; ++k) bytes += tab_user("User " + std::to_string(k), "U", "0", "20261221T194200Z");
        t.write("sbbs/data/user/user.tab", bytes);
        break;
    case UserBase::wwiv:
        for (int k = 1; k <= n; ++k) bytes += wwiv_user("User " + std::to_string(k), "U", 0, 1797882120);
        t.write("wwiv/config.json", userbases::wwiv_config("data"));
        t.write("wwiv/data/user.lst", userbases::wwiv_user_lst(bytes));
        break;
    case UserBase::enigma: {
        if (!indexed) {
            // The tables made first without the index, which EnigmaDb then leaves as they are.
            EnigmaDb plain(t.at("enigma/db/user.sqlite3"), true, false);
        }
        EnigmaDb db(t.at("enigma/db/user.sqlite3"));
        db.exec("BEGIN");
        for (int k = 1; k <= n; ++k) db.user(k, "User " + std::to_string(k), "U", "2", "2026-12-21T19:42:00.000+00:00");
        db.exec("COMMIT");
        break;
    }
    }
}

// The door's records of users "User 1" to "User n", as make_large makes them.
std::string large_records(int n) {
    std::string out;
    for (int k = 1; k <= n; ++k) out += userbases::door_record("User " + std::to_string(k), "12-21-26 14:42 ");
    return out;
}

// Reads on from the position to the end of the file, or to the first fault
// (its error number then in err).
std::string read_on(RecordFile& f, uint16_t& err) {
    std::string bytes;
    err = 0;
    for (;;) {
        bool eof = false;
        err = rec_eof(f, eof);
        if (err || eof) break;
        uint8_t rec[USERS_REC_LEN];
        err = rec_read(f, rec);
        if (err) break;
        bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    return bytes;
}

// The same bytes as peerscope-users writes, for every base and option.
TEST_F(LiveUsers, TheServedFileHoldsTheExportersRecords) {
    for (const Kind& k : KINDS) {
        for (int options = 0; options < 4; ++options) {
            const bool real_names = options & 1, all = options & 2;
            SCOPED_TRACE(std::string(k.what) + (real_names ? " --real-names" : "") + (all ? " --all" : ""));
            const std::string source = k.source;
            std::filesystem::remove_all(tmp_.at(source.substr(0, source.find('/'))));
            k.make(tmp_);
            bind(k, real_names, all);
            std::string bytes;
            ASSERT_EQ(served(bytes), 0);
            EXPECT_GT(bytes.size(), 0u);
            EXPECT_EQ(bytes, exported(k, real_names, all));
        }
    }
}

// Each open reads the base as it is then; a view already open stays as it was.
TEST_F(LiveUsers, AChangeToTheBaseShowsAtTheNextOpen) {
    for (const Kind& k : KINDS) {
        SCOPED_TRACE(k.what);
        k.make(tmp_);
        bind(k);
        const std::string source = k.source;
        const std::string base_dir = tmp_.at(source.substr(0, source.find('/')));
        const std::vector<std::string> files = tree(base_dir);
        std::string before;
        ASSERT_EQ(served(before), 0);
        RecordFile held;
        ASSERT_EQ(rec_open(held, users_path(), USERS_REC_LEN, FileMode::read_only), 0);
        k.add(tmp_, "NEWCOMER");
        std::string after;
        ASSERT_EQ(served(after), 0);
        EXPECT_EQ(after, before + userbases::door_record("NEWCOMER", "12-21-26 14:42 "));
        EXPECT_EQ(after, exported(k));
        // Read in place: nothing made beside the base (no journal, log or index of SQLite's).
        EXPECT_EQ(tree(base_dir), files);
        // The file opened before the change reads as the base was at its open
        // (a base of less than a block is read whole before the open ends).
        std::string old_view;
        for (bool eof = false; rec_eof(held, eof) == 0 && !eof;) {
            uint8_t rec[USERS_REC_LEN];
            ASSERT_EQ(rec_read(held, rec), 0);
            old_view.append(reinterpret_cast<const char*>(rec), sizeof rec);
        }
        EXPECT_EQ(old_view, before);
        EXPECT_EQ(rec_close(held), 0);
    }
}

// A base of many blocks is served whole, each kind (ENiGMA½ read by its index
// and, without one, by the two scans), as the exporter writes it.
TEST_F(LiveUsers, ABaseOfManyBlocksIsServedWhole) {
    struct Case {
        const Kind& kind;
        bool indexed;
    } cases[] = {{KINDS[0], true}, {KINDS[1], true}, {KINDS[1], false}, {KINDS[2], true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind.what) + (c.indexed ? "" : " without an index"));
        std::filesystem::remove_all(tmp_.at("enigma"));
        make_large(tmp_, c.kind.base, 3000, c.indexed);
        if (c.kind.base == UserBase::enigma) {
            EnigmaDb db(tmp_.at(c.kind.source));
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db.db_, "SELECT count(*) FROM sqlite_master WHERE type = 'index'", -1, &st, nullptr);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            // user.user_name's UNIQUE, and user_property's when indexed.
            EXPECT_EQ(sqlite3_column_int(st, 0), c.indexed ? 2 : 1);
            sqlite3_finalize(st);
        }
        bind(c.kind);
        std::string bytes;
        ASSERT_EQ(served(bytes), 0);
        EXPECT_EQ(bytes, large_records(3000));
        EXPECT_EQ(bytes, exported(c.kind));
    }
}

// The records come to the door while the base is still being read: with
// record 2001 of the user.tab held write-locked by the BBS, the first
// thousand are read; once the lock is gone, the rest follow.
TEST_F(LiveUsers, TheFirstRecordsAreServedWhileTheReadWaitsFurtherOn) {
    make_large(tmp_, UserBase::synchronet, 3000);
    bind(KINDS[0], false, false, 60000);  // waits up to a minute for the lock
    const int fd = ::open(tmp_.at("sbbs/data/user/user.tab").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 2000 * 1000;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    RecordFile f;
    ASSERT_EQ(rec_open(f, users_path(), USERS_REC_LEN, FileMode::read_only), 0);
    std::string bytes;
    for (int k = 0; k < 1000; ++k) {
        bool eof = true;
        ASSERT_EQ(rec_eof(f, eof), 0);
        ASSERT_FALSE(eof);
        uint8_t rec[USERS_REC_LEN];
        ASSERT_EQ(rec_read(f, rec), 0);
        bytes.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    EXPECT_EQ(bytes, large_records(1000));
    fl.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    uint16_t err = 0;
    bytes += read_on(f, err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(bytes, large_records(3000));
    EXPECT_EQ(rec_close(f), 0);
    ::close(fd);
}

// A fault after the first block: the records read before it are served, then
// the door's read there fails with error 100, as a disk read error would
// (the search ends with that run-time error), and the reason goes to the log.
TEST_F(LiveUsers, AFaultAfterTheFirstBlockFailsTheReadThereWithError100) {
    std::string log_err;
    tmp_.dir("log");
    ASSERT_TRUE(diag_open_log(tmp_.at("log/peerscope.log"), log_err)) << log_err;
    make_large(tmp_, UserBase::synchronet, 3000);
    bind(KINDS[0]);
    const int fd = ::open(tmp_.at("sbbs/data/user/user.tab").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 2000 * 1000;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    RecordFile f;
    ASSERT_EQ(rec_open(f, users_path(), USERS_REC_LEN, FileMode::read_only), 0);
    uint16_t err = 0;
    const std::string bytes = read_on(f, err);
    EXPECT_EQ(err, RT_DISK_READ_ERROR);
    // Whole records up to the locked one's read, at least the first block.
    EXPECT_GE(bytes.size(), 256 * USERS_REC_LEN);
    EXPECT_LE(bytes.size(), 2000 * USERS_REC_LEN);
    EXPECT_EQ(bytes, large_records(static_cast<int>(bytes.size() / USERS_REC_LEN)));
    EXPECT_EQ(rec_close(f), 0);
    const std::string log = read_file(tmp_.at("log/peerscope.log"));
    EXPECT_NE(log.find("PEERSCOPE_USERS: " + tmp_.at("sbbs/data/user/user.tab") + ": locked by another program"),
              std::string::npos)
        << log;

    fake::set_cwd(tmp_.root());
    tmp_.write("qeldir.cfg", "Test BBS\r\n" + tmp_.at("bbs") + "\r\n");
    const int code = fake::run([] { find_users(ss_make("nobody")); });
    EXPECT_EQ(code, RT_DISK_READ_ERROR);
    EXPECT_NE(fake::std_out().find("Runtime error 100 at "), std::string::npos) << fake::std_out();
    ::close(fd);
}

// A base that loses users while it is read: Synchronet's and WWIV's file cut
// to 4,000 records after the open fails the door's read at the first record
// gone with error 100, as a users file cut short during a search does (the
// records before it served, and the reason in the log); ENiGMA½'s users past
// 4,000 removed are left out, as deleted users are. The reader is a few
// blocks ahead of the door at most, so it had not got there. Closing a file
// read in part stops its reader.
TEST_F(LiveUsers, ABaseThatLosesUsersWhileReadFailsTheReadThereOrLeavesThemOut) {
    struct Case {
        const Kind& kind;
        std::function<void(const TempDir&)> lose;
        uint16_t error;
        const char* reason;  // in the log
    } cases[] = {
        {KINDS[0],
         [](const TempDir& t) { ASSERT_EQ(::truncate(t.at("sbbs/data/user/user.tab").c_str(), 4000 * 1000), 0); },
         RT_DISK_READ_ERROR, "user.tab: record 4001 is cut short (0 of 1000 bytes)"},
        {KINDS[1],
         [](const TempDir& t) {
             EnigmaDb db(t.at("enigma/db/user.sqlite3"));
             db.exec("DELETE FROM user WHERE id > 4000; DELETE FROM user_property WHERE user_id > 4000;");
         },
         0, nullptr},
        {KINDS[2],
         [](const TempDir& t) { ASSERT_EQ(::truncate(t.at("wwiv/data/user.lst").c_str(), 4001 * 1024), 0); },
         RT_DISK_READ_ERROR, "user.lst: record 4001 is cut short (0 of 1024 bytes)"},
    };
    std::string log_err;
    tmp_.dir("log");
    ASSERT_TRUE(diag_open_log(tmp_.at("log/peerscope.log"), log_err)) << log_err;
    const size_t threads = count_in("/proc/self/task");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.what);
        make_large(tmp_, c.kind.base, 6000);
        bind(c.kind);
        RecordFile f;
        ASSERT_EQ(rec_open(f, users_path(), USERS_REC_LEN, FileMode::read_only), 0);
        uint8_t rec[USERS_REC_LEN];
        ASSERT_EQ(rec_read(f, rec), 0);
        c.lose(tmp_);
        uint16_t err = 0;
        const std::string bytes = read_on(f, err);
        const std::string log = read_file(tmp_.at("log/peerscope.log"));
        EXPECT_EQ(err, c.error) << log;
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(rec), sizeof rec) + bytes == large_records(4000))
            << bytes.size() / USERS_REC_LEN + 1 << " records";
        if (c.reason) {
            EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        }
        EXPECT_EQ(rec_close(f), 0);

        // Read in part and closed, with the reader waiting for the door.
        ASSERT_EQ(rec_open(f, users_path(), USERS_REC_LEN, FileMode::read_only), 0);
        ASSERT_EQ(rec_read(f, rec), 0);
        EXPECT_EQ(rec_close(f), 0);
        EXPECT_EQ(count_in("/proc/self/task"), threads);
    }
}

// The served file is read forward: a seek back within the door's read-ahead
// reads as ever, one past it is error 100.
TEST_F(LiveUsers, ASeekBackPastTheReadAheadIsError100) {
    make_large(tmp_, UserBase::wwiv, 3000);
    bind(KINDS[2]);
    RecordFile f;
    ASSERT_EQ(rec_open(f, users_path(), USERS_REC_LEN, FileMode::read_only), 0);
    uint8_t rec[USERS_REC_LEN];
    ASSERT_EQ(rec_seek(f, 1000), 0);
    ASSERT_EQ(rec_read(f, rec), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), sizeof rec), large_records(1001).substr(1000 * 256));
    ASSERT_EQ(rec_seek(f, 1000), 0);
    EXPECT_EQ(rec_read(f, rec), 0);
    ASSERT_EQ(rec_seek(f, 0), 0);
    EXPECT_EQ(rec_read(f, rec), RT_DISK_READ_ERROR);
    EXPECT_EQ(rec_close(f), 0);
}

// Read only: an open for reading and writing is refused with 5, as a read-only
// users file is; other names are opened on disk as ever.
TEST_F(LiveUsers, OnlyTheUsersFileIsServedAndOnlyForReading) {
    KINDS[0].make(tmp_);
    bind(KINDS[0]);
    RecordFile f;
    EXPECT_EQ(rec_open(f, users_path(), USERS_REC_LEN, FileMode::read_write), DOS_ACCESS_DENIED);
    tmp_.write("bbs/mwork/other.dat", std::string(256, 'x'));
    EXPECT_EQ(rec_open(f, ss_make((tmp_.at("bbs") + "\\mwork\\other.dat").c_str()), 256, FileMode::read_only), 0);
    EXPECT_EQ(rec_close(f), 0);
    // Found whatever the case of its names, and as a text file too.
    TextFile t;
    ASSERT_EQ(txt_open(t, ss_make((tmp_.at("bbs") + "/MWork/Users.Dat").c_str())), 0);
    ShortString line;
    txt_read_line(t, line);
    EXPECT_EQ(std::string(line.s, line.len).substr(0, 5), "Sysop");
    EXPECT_EQ(txt_close(t), 0);
}

// The base cannot be read: the open fails with the door's error for a file it
// cannot open, the reason goes to the log, and nothing is left behind: no
// file, no thread, no descriptor.
TEST_F(LiveUsers, BasesThatCannotBeReadGiveTheDoorsErrorAndLeaveNothingBehind) {
    std::string log_err;
    tmp_.dir("log");
    ASSERT_TRUE(diag_open_log(tmp_.at("log/peerscope.log"), log_err)) << log_err;
    const bool root = geteuid() == 0;  // permissions do not stop root
    struct Case {
        const char* what;
        const Kind& kind;
        std::function<void(const TempDir&)> spoil;  // after the base is made
        uint16_t error;
        std::string reason;  // in the log's last line
    } cases[] = {
        {"no user.tab", KINDS[0], [](const TempDir& t) { std::filesystem::remove(t.at("sbbs/data/user/user.tab")); },
         DOS_FILE_NOT_FOUND, "user.tab: no such file"},
        {"no Synchronet directory", KINDS[0], [](const TempDir& t) { std::filesystem::remove_all(t.at("sbbs")); },
         DOS_PATH_NOT_FOUND, "sbbs: no such directory"},
        {"user.tab of garbage", KINDS[0],
         [](const TempDir& t) { t.write("sbbs/data/user/user.tab", std::string(3000, '\x7f')); }, DOS_ACCESS_DENIED,
         "unknown version: record 1"},
        {"user.tab unreadable", KINDS[0], [](const TempDir& t) { ::chmod(t.at("sbbs/data/user/user.tab").c_str(), 0); },
         DOS_ACCESS_DENIED, "cannot open: Permission denied"},
        {"no ENiGMA database", KINDS[1], [](const TempDir& t) { std::filesystem::remove_all(t.at("enigma")); },
         DOS_FILE_NOT_FOUND, "user.sqlite3: no such file"},
        {"ENiGMA database of garbage", KINDS[1],
         [](const TempDir& t) {
             std::filesystem::remove_all(t.at("enigma"));
             t.write("enigma/db/user.sqlite3", std::string(8192, 'g'));
         },
         DOS_ACCESS_DENIED, "not an SQLite database"},
        {"ENiGMA database unreadable", KINDS[1],
         [](const TempDir& t) { ::chmod(t.at("enigma/db/user.sqlite3").c_str(), 0); }, DOS_ACCESS_DENIED,
         "user.sqlite3: "},
        {"no WWIV config.json", KINDS[2], [](const TempDir& t) { std::filesystem::remove(t.at("wwiv/config.json")); },
         DOS_FILE_NOT_FOUND, "config.json: no such file"},
        {"no WWIV directory", KINDS[2], [](const TempDir& t) { std::filesystem::remove_all(t.at("wwiv")); },
         DOS_PATH_NOT_FOUND, "wwiv: no such directory"},
        {"config.json of garbage", KINDS[2], [](const TempDir& t) { t.write("wwiv/config.json", "not json"); },
         DOS_ACCESS_DENIED, "not a WWIV configuration: not JSON"},
        {"user.lst unreadable", KINDS[2], [](const TempDir& t) { ::chmod(t.at("wwiv/data/user.lst").c_str(), 0); },
         DOS_ACCESS_DENIED, "user.lst: cannot open: Permission denied"},
        {"user.lst with a record being added", KINDS[2],
         [](const TempDir& t) {
             std::ofstream(t.at("wwiv/data/user.lst"), std::ios::binary | std::ios::app) << std::string(100, 'x');
         },
         DOS_ACCESS_DENIED, "record 5 is cut short (100 of 1024 bytes)"},
    };
    const size_t threads = count_in("/proc/self/task");
    const size_t fds = count_in("/proc/self/fd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (root && std::string(c.what).find("unreadable") != std::string::npos) continue;
        std::filesystem::remove_all(tmp_.at("sbbs"));
        std::filesystem::remove_all(tmp_.at("enigma"));
        std::filesystem::remove_all(tmp_.at("wwiv"));
        c.kind.make(tmp_);
        c.spoil(tmp_);
        bind(c.kind);
        const std::vector<std::string> before = tree(tmp_.root());
        std::string bytes;
        EXPECT_EQ(served(bytes), c.error);
        const std::string log = read_file(tmp_.at("log/peerscope.log"));
        const size_t last = log.rfind("PEERSCOPE_USERS: ");
        ASSERT_NE(last, std::string::npos) << log;
        EXPECT_NE(log.find(c.reason, last), std::string::npos) << log.substr(last);
        EXPECT_EQ(tree(tmp_.root()), before);
        EXPECT_EQ(count_in("/proc/self/task"), threads);
        EXPECT_EQ(count_in("/proc/self/fd"), fds);
    }
}

// Held by the BBS's writer past the reader's wait: 5, as for a file the door
// cannot open. Synchronet's record lock and ENiGMA's exclusive transaction.
TEST_F(LiveUsers, ALockedBaseGivesTheDoorsErrorForAFileItCannotOpen) {
    // Synchronet: the BBS writing record 2 (an open-file lock conflicts with
    // the reader's record lock inside one process too).
    KINDS[0].make(tmp_);
    bind(KINDS[0]);
    const int fd = ::open(tmp_.at("sbbs/data/user/user.tab").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1000;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    std::string bytes;
    EXPECT_EQ(served(bytes), DOS_ACCESS_DENIED);
    fl.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    EXPECT_EQ(served(bytes), 0);
    ::close(fd);

    // ENiGMA without a write-ahead log: a writer's exclusive lock keeps readers out.
    EnigmaDb db(tmp_.at("plain/user.sqlite3"), false);
    db.user(1, "sysop", "Joe", "2", "");
    Kind plain = KINDS[1];
    plain.source = "plain/user.sqlite3";
    bind(plain);
    db.exec("BEGIN EXCLUSIVE");
    EXPECT_EQ(served(bytes), DOS_ACCESS_DENIED);
    db.exec("COMMIT");
    EXPECT_EQ(served(bytes), 0);
    EXPECT_EQ(bytes, userbases::door_record("sysop", std::string(15, ' ')));
}

// Through the search: the run-time error report with the error number, the
// exit code that number.
TEST_F(LiveUsers, TheSearchEndsWithTheRunTimeErrorReport) {
    fake::set_cwd(tmp_.root());
    tmp_.write("qeldir.cfg", "Test BBS\r\n" + tmp_.at("bbs") + "\r\n");
    bind(KINDS[2]);  // no WWIV directory made
    const int code = fake::run([] { find_users(ss_make("")); });
    EXPECT_EQ(code, DOS_PATH_NOT_FOUND);
    EXPECT_NE(fake::std_out().find("Runtime error 003 at "), std::string::npos) << fake::std_out();
}

// The users file's DOS path for a run of the fake PC.
std::string g_users_path;

// A terminate request (SIGTERM, SIGHUP, a hang-up) while a large base is read
// ends the program at the open as during a search, and the read stops: no
// thread is left.
TEST_F(LiveUsers, TheProgramEndingDuringTheReadStopsIt) {
    tmp_.write("wwiv/config.json", userbases::wwiv_config("data"));
    tmp_.write("wwiv/data/user.lst", "");
    // 64 GiB of empty slots: far longer to read than the test runs.
    ASSERT_EQ(::truncate(tmp_.at("wwiv/data/user.lst").c_str(), 64LL << 30), 0);
    bind(KINDS[2]);
    g_users_path = tmp_.at("bbs") + "\\mwork\\users.dat";
    const size_t threads = count_in("/proc/self/task");
    const int code = fake::run([] {
        // Asked for before the open: the first look at the lines while the
        // read runs ends the program.
        pc_request_terminate();
        RecordFile f;
        rec_open(f, ss_make(g_users_path.c_str()), USERS_REC_LEN, FileMode::read_only);
        ADD_FAILURE() << "the open returned";
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(count_in("/proc/self/task"), threads);
}

}  // namespace
