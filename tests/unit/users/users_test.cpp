// peerscope-users on small user bases built here from the BBSes' layouts: the
// records it writes, byte for byte, and what it does with bad input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/enigma_schema.h"
#include "tests/support/read_file.h"
#include "tests/support/userbases.h"
#include "tests/support/temp_dir.h"
#include "tools/users/export.h"
#include "tools/users/record.h"
#include "tools/users/timestamp.h"

namespace {

using userbases::door_record;
using userbases::LocalZone;
using userbases::NEW_YORK;

using test_support::read_file;

// The door records one after another.
std::string records(const std::vector<std::pair<std::string, std::string>>& users) {
    // The records are joined with nothing between them, no separator, header or trailer, so
    // comparing a whole file with this string also fixes the order and number of the users and
    // shows that no stray byte follows the last one.
    std::string out;
    for (const auto& u : users) out += door_record(u.first, u.second);
    return out;
}

// What stands in the last-on field of a user who never logged on. It is as wide as a date text:
// "12-21-26 14:42 " is 8 + 1 + 5 + 1 = 15 characters, its final blank included, so the fields
// after it keep their place.
const char* const NEVER = "               ";  // 15 blanks

// Options as the command line gives them; no waiting for locks in tests.
ExportOptions options(bool real_names, bool all) {
    // Fields not set here keep the defaults of ExportOptions. The test of an empty user base sets
    // allow_empty itself on the copy it gets back.
    ExportOptions o;
    o.real_names = real_names;
    o.all = all;
    // One try and no pause: a base that is locked becomes a fault at once. The two tests that hold
    // a lock count on this, as their expected messages say "for 0 ms".
    o.lock_tries = 1;
    o.lock_pause_ms = 0;
    return o;
}

// Names of the files in a directory, to show no temporary file is left.
std::vector<std::string> names_in(const std::string& dir) {
    // A directory iterator gives its entries in no set order, so they are sorted before tests
    // compare them with a fixed list.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. Within one test
// the runs share out/users.dat, stats_ and err_: a second run finds the first one's users file in
// place and has to replace it, and a test that needs another starting point writes or removes that
// file itself.
class UsersExport : public ::testing::Test {
  protected:
    // The output has a directory of its own, away from the user base, so that names_in("out")
    // should give users.dat alone and a temporary file left there would show at once.
    UsersExport() : zone_(NEW_YORK) { tmp_.dir("sbbs/data/user"); tmp_.dir("out"); }

    // Runs the export into out/users.dat; the fault, if any, in err_.
    bool run(UserBase base, const std::string& source, const ExportOptions& opts) {
        // stats_ and err_ are handed over as the last run left them. Tests that run several cases
        // compare stats_.written and stats_.skipped with one case's numbers, so they hold only if
        // the export starts its counts anew on each run.
        return users_export(base, source, out_path(), opts, stats_, err_);
    }
    std::string out_path() const { return tmp_.at("out/users.dat"); }

    // The expected times are New York's: 19:42 UTC on 21 December is 14:42 (five hours behind),
    // 12:00 UTC on 4 July is 08:00 (four hours behind, in summer time). Without a fixed zone they
    // would change with the machine.
    LocalZone zone_;
    TempDir tmp_;
    ExportStats stats_;
    std::string err_;
};

// A user.tab with the cases that matter: a deleted user, an inactive one, one
// who never logged on, a code page 437 name, both sides of summer time.
std::string sample_user_tab() {
    using userbases::tab_user;
    // The third argument holds the user's flags: "1" marks a deleted user, "40" an inactive one,
    // "41" both, and "80000" has neither mark, so that user is written. Texts such as "\x99"
    // "berg" are in two pieces because a hex escape takes in every hex digit after it, and "b" and
    // "e" would be read as part of the number.
    return tab_user("Sysop", "Joe Sysop", "0", "20261221T194200Z") +
           tab_user("Gone Gary", "Gary Gone", "1", "20250101T120000Z") +
           tab_user("Idle Ida", "Ida Idle", "40", "20240630T235900Z") +
           tab_user("New Ned", "Ned New", "0", "") +
           tab_user("\x8F" "ngstr\x94m", "\x8E" "sa \x99" "berg", "80000", "20260704T120000Z") +
           tab_user("Gone Idle", "Both Flags", "41", "20230101T000000Z") +
           userbases::tab_line({}) +  // a slot never used
           tab_user("Night Owl", "", "0", "20270101T045900Z");
}

// Shows which users are left out under each option. A deleted user is never written, even with
// --all, and being both deleted and inactive counts as deleted; --all brings back only Idle Ida.
TEST_F(UsersExport, UserTabRecordsByteForByte) {
    tmp_.write("sbbs/data/user/user.tab", sample_user_tab());
    // An old user.dat left behind by the upgrade is not read.
    tmp_.write("sbbs/data/user/user.dat", userbases::dat_user("Stale", "Stale", 0, 0));
    // Night Owl's 04:59 UTC on 1 January 2027 is 23:59 on 31 December 2026 in New York, so the
    // date and the year must come from local time and not from the text of the timestamp.
    struct Case {
        bool real_names, all;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {false, false,
         {{"Sysop", "12-21-26 14:42 "}, {"New Ned", NEVER}, {"\x8F" "ngstr\x94m", "07-04-26 08:00 "},
          {"Night Owl", "12-31-26 23:59 "}}},
        {false, true,
         {{"Sysop", "12-21-26 14:42 "}, {"Idle Ida", "06-30-24 19:59 "}, {"New Ned", NEVER},
          {"\x8F" "ngstr\x94m", "07-04-26 08:00 "}, {"Night Owl", "12-31-26 23:59 "}}},
        // Night Owl has no real name: nothing to write, so no record.
        {true, false,
         {{"Joe Sysop", "12-21-26 14:42 "}, {"Ned New", NEVER}, {"\x8E" "sa \x99" "berg", "07-04-26 08:00 "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.real_names ? "--real-names " : "") + (c.all ? "--all" : ""));
        // An assertion that ends the test, as a failed run would leave the previous case's file in
        // place and the comparisons below would then be about the wrong run.
        ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(c.real_names, c.all))) << err_;
        EXPECT_EQ(read_file(out_path()), records(c.expected));
        EXPECT_EQ(stats_.written, c.expected.size());
        // Being left out is not being skipped: deleted and inactive users, the unused slot and the
        // user without a real name add nothing to this count, which is for records that could not
        // be read.
        EXPECT_EQ(stats_.skipped, 0u);
    }
}

// With no user.tab in the directory the export falls back to user.dat. Its times are seconds since
// 1970 and its flags are numbers, 0x01 for deleted and 0x40 for inactive; a time of 0 means the
// user never logged on.
TEST_F(UsersExport, UserDatWithEtxPaddingByteForByte) {
    using userbases::dat_user;
    // 2026-12-21 19:42:00 UTC and 2024-06-30 23:59:00 UTC.
    tmp_.write("sbbs/data/user/user.dat", dat_user("Sysop", "Joe Sysop", 1797882120, 0) +
                                             dat_user("Gone Gary", "Gary Gone", 1735732800, 0x01) +
                                             dat_user("Idle Ida", "Ida Idle", 1719791940, 0x40) +
                                             dat_user("New Ned", "Ned New", 0, 0) +
                                             dat_user("Twenty-Five Letters Alias", "X", 1719791940, 0));
    // Gary (0x01) and Ida (0x40) are left out here. The 25-letter alias has to come out whole, and
    // the shorter names without a trace of the padding behind them.
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"Sysop", "12-21-26 14:42 "},
                                             {"New Ned", NEVER},
                                             {"Twenty-Five Letters Alias", "06-30-24 19:59 "}}));
    // Both options together: Ida comes back through --all, Gary does not, and each record now
    // carries the real name. The file of the run above is replaced, not added to.
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(true, true))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"Joe Sysop", "12-21-26 14:42 "},
                                             {"Ida Idle", "06-30-24 19:59 "},
                                             {"Ned New", NEVER},
                                             {"X", "06-30-24 19:59 "}}));
}

// An ENiGMA database with the schema's two tables: as ENiGMA½ makes them,
// with its UNIQUE(user_id, prop_name), which the export reads the users by,
// or without an index on the properties (the export must not depend on one).
class EnigmaDb {
  public:
    // The constructor makes the tables and leaves the connection open until the object goes, which
    // lets a test export from a database that another connection holds open, as a running BBS
    // would.
    explicit EnigmaDb(const std::string& path, bool indexed = true) {
        // A non-fatal check, because GoogleTest's fatal assertions return from the function and
        // cannot be used in a constructor. sqlite3_open makes the database if there is none at the
        // path.
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        // The plain form leaves out the UNIQUE constraint on user_property. SQLite makes an index
        // for such a constraint, so without it there is none to find a user's properties by.
        exec(indexed ? test_support::ENIGMA_USER_TABLES
                     : "CREATE TABLE user (id INTEGER PRIMARY KEY, user_name VARCHAR NOT NULL UNIQUE);"
                       "CREATE TABLE user_property (user_id INTEGER NOT NULL, prop_name VARCHAR NOT NULL,"
                       " prop_value VARCHAR);");
    }
    // sqlite3_close refuses while a prepared statement is still open, so user() finalizes each one
    // it prepares. When the last connection to a database in write-ahead mode closes, SQLite also
    // moves the log into the main file and deletes the log; tests that need the log must do their
    // work before this point.
    ~EnigmaDb() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        // SQLite allocates the message on an error and the caller frees it. It is printed by the
        // check before it is freed, and sqlite3_free does nothing with the null left after a
        // success.
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_free(msg);
    }
    // A user with its properties; a null property is left out.
    void user(int id, const std::string& name, const char* real_name, const char* status, const char* last_login) {
        // One statement handle serves the user row and then each property row: it is finalized
        // before the next prepare overwrites it, or the old statement would leak and keep the
        // database from closing.
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO user (id, user_name) VALUES (?, ?)", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, id);
        // SQLITE_TRANSIENT has SQLite copy the text. Binding it rather than pasting it into the
        // SQL also lets a name hold quotes or UTF-8 as it stands.
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        // The location row is there for every user, so one given no real name, status or login
        // still has a property row. Such a user must be found to lack a status, not to lack
        // properties.
        const std::pair<const char*, const char*> props[] = {
            {"real_name", real_name}, {"account_status", status}, {"last_login_timestamp", last_login},
            {"location", "Somewhere"}};
        for (const auto& p : props) {
            // No row at all is written for a null pointer. A row whose prop_value is NULL is
            // another case, which a test has to insert through exec.
            if (p.second == nullptr) continue;
            sqlite3_prepare_v2(db_, "INSERT INTO user_property VALUES (?, ?, ?)", -1, &st, nullptr);
            sqlite3_bind_int(st, 1, id);
            // The property names are string literals, which outlive the statement, so SQLite need
            // not copy them.
            sqlite3_bind_text(st, 2, p.first, -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, p.second, -1, SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
        }
    }
    sqlite3* db_ = nullptr;
};

// account_status decides who is written: 2 and 3 as a rule, 0 and 1 only with --all. The whole set
// of users runs once with ENiGMA's own index and once without, and both must give the same bytes.
TEST_F(UsersExport, EnigmaDatabaseByteForByte) {
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "UNIQUE(user_id, prop_name)" : "no index");
        // Each form gets a database file of its own; in one file the second CREATE TABLE would
        // fail on tables that are there already.
        const std::string path = tmp_.at(indexed ? "indexed.sqlite3" : "user.sqlite3");
        EnigmaDb db(path, indexed);
        // The offset in the timestamp counts, not the clock time alone: 14:42:05.123-05:00 and
        // 19:42:00+00:00 both show as 14:42, and 14:00+02:00 is 12:00 UTC, or 08:00 in New York.
        // Seconds are dropped.
        db.user(1, "sysop", "Joe Sysop", "2", "2026-12-21T14:42:05.123-05:00");
        db.user(2, "disabled", "Dee Disabled", "0", "2026-01-01T00:00:00.000-05:00");
        db.user(3, "inactive", "Ian Inactive", "1", nullptr);
        db.user(4, "locked", "Lou Locked", "3", "2026-07-04T14:00:00.000+02:00");
        // A status of "2.0" is taken as 2, so this user is written like the sysop.
        db.user(5, "Jürgen", "Łukasz Żółć", "2.0", nullptr);
        db.user(6, "日本", "Zoë Ångström-Ñúñez of the Very Long Surname", "2", "2026-12-21T19:42:00.000+00:00");
        db.user(7, "nostatus", "Nora", nullptr, nullptr);
        struct Case {
            bool real_names, all;
            std::vector<std::pair<std::string, std::string>> expected;
        } cases[] = {
            {false, false,
             {{"sysop", "12-21-26 14:42 "}, {"locked", "07-04-26 08:00 "}, {"J\x81rgen", NEVER},
              {"??", "12-21-26 14:42 "}}},
            {false, true,
             {{"sysop", "12-21-26 14:42 "}, {"disabled", "01-01-26 00:00 "}, {"inactive", NEVER},
              {"locked", "07-04-26 08:00 "}, {"J\x81rgen", NEVER}, {"??", "12-21-26 14:42 "}}},
            // Ł and Ż have no code page 437 form, ó does; the long name is cut to 30 bytes.
            {true, false,
             {{"Joe Sysop", "12-21-26 14:42 "}, {"Lou Locked", "07-04-26 08:00 "}, {"?ukasz ?\xA2??", NEVER},
              {"Zo\x89 \x8Fngstr\x94m-\xA5\xA3\xA4" "ez of the Very", "12-21-26 14:42 "}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.real_names ? "--real-names " : "") + (c.all ? "--all" : ""));
            ASSERT_TRUE(run(UserBase::enigma, path, options(c.real_names, c.all))) << err_;
            EXPECT_EQ(read_file(out_path()), records(c.expected));
            // Only user 7 counts as skipped, in every case and even with --all: without a status
            // there is no telling which group the user belongs to. Users left out because of their
            // status are not counted.
            EXPECT_EQ(stats_.skipped, 1u);
            EXPECT_EQ(stats_.first_skip, "user 7: has no account_status");
        }
    }
}

// An account_status stored as NULL is not one of 0-3; one not there at all is missing.
TEST_F(UsersExport, EnigmaStatusStoredAsNullIsToldFromNoStatus) {
    // Four databases: with and without the index, each with the NULL row and without it. Both ways
    // of reading the properties have to tell the two cases apart.
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "UNIQUE(user_id, prop_name)" : "no index");
        for (const bool stored : {false, true}) {
            // The names are is, ix, ns and nx, one for each pair, so no case opens the tables of
            // another.
            const std::string path = tmp_.at(std::string(indexed ? "i" : "n") + (stored ? "s" : "x") + ".sqlite3");
            EnigmaDb db(path, indexed);
            // The null status makes user() write no account_status row, so the line below alone
            // decides whether there is one.
            db.user(1, "nullstatus", "Nell", nullptr, nullptr);
            if (stored) db.exec("INSERT INTO user_property VALUES (1, 'account_status', NULL)");
            // No user is left to write, and still the run succeeds: out/users.dat is missing at
            // first and empty after that, so there are no users in it to protect.
            ASSERT_TRUE(run(UserBase::enigma, path, options(false, false))) << err_;
            EXPECT_EQ(stats_.skipped, 1u);
            // The stored NULL shows as empty text between the quotes, while the missing row has a
            // message of its own.
            EXPECT_EQ(stats_.first_skip, stored ? "user 1: account_status '' is not one of 0-3"
                                                : "user 1: has no account_status");
        }
    }
}

// Users of many blocks, ids from the lowest to the highest there are, with
// gaps: read by ENiGMA½'s index a block at a time, the same records as the
// two scans of a database without it give, in id order.
TEST_F(UsersExport, EnigmaUsersOfManyBlocksReadByTheIndexAsByTheScans) {
    // The lowest and the highest 64-bit values are real ids here, so a reader that starts from
    // "greater than the last id", or adds one to an id to go on, cannot lose the first user or
    // overflow at the last.
    std::vector<int64_t> ids = {std::numeric_limits<int64_t>::min(), -3, 0};
    // After each multiple of 7 two ids are left out: 1 to 7, then 10 to 14, then 17 to 21. A block
    // of ids is therefore not the same as a block of users.
    for (int64_t id = 1; id <= 900; id += (id % 7 == 0 ? 3 : 1)) ids.push_back(id);
    ids.push_back(std::numeric_limits<int64_t>::max());
    std::string by_scans;
    // The database without the index comes first, since its output is what the second pass is
    // compared with.
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "UNIQUE(user_id, prop_name)" : "no index");
        const std::string path = tmp_.at(indexed ? "indexed.sqlite3" : "user.sqlite3");
        EnigmaDb db(path, indexed);
        // One transaction for all the rows. Outside of one, each INSERT would be a transaction of
        // its own with its own write to disk, and the test would be slow.
        db.exec("BEGIN");
        // Inserted last id first, so the rows do not lie in id order.
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            // Ids divisible by 5 get status 0 and are left out, 0 itself among them. The two
            // extremes stay in: in C++ the remainder of the lowest is -3 and of the highest 2, so
            // both must appear in the output.
            db.exec("INSERT INTO user VALUES (" + std::to_string(*id) + ", 'user " + std::to_string(*id) + "');"
                    "INSERT INTO user_property VALUES (" + std::to_string(*id) + ", 'account_status', " +
                    (*id % 5 == 0 ? "0" : "2") + ");");
        }
        // The export reads through another connection, which sees only what has been committed.
        db.exec("COMMIT");
        ASSERT_TRUE(run(UserBase::enigma, path, options(false, false))) << err_;
        const std::string got = read_file(out_path());
        if (!indexed) {
            by_scans = got;
            continue;
        }
        // Agreement with the scans alone would not show a mistake that both ways make.
        EXPECT_EQ(got, by_scans);
        // Built from the ids themselves with the same rule as the inserts, in ascending order, so
        // it checks the content and the order without leaning on either reader.
        std::vector<std::pair<std::string, std::string>> expected;
        for (int64_t id : ids)
            if (id % 5 != 0) expected.push_back({"user " + std::to_string(id), NEVER});
        EXPECT_EQ(got, records(expected));
    }
}

TEST_F(UsersExport, EnigmaRowsStillInTheWriteAheadLogAreRead) {
    const std::string path = tmp_.at("user.sqlite3");
    EnigmaDb db(path);
    // Turning off the automatic checkpoint keeps SQLite from copying the log into the main file.
    // The tables were made before the switch to write-ahead mode and are in the main file already;
    // the users added from here on are not.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    db.user(1, "sysop", "Joe Sysop", "2", nullptr);
    db.user(2, "newcomer", "Nell Newcomer", "2", nullptr);
    // The BBS still has the database open; its rows are in the log only.
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    // Taken after the inserts and before the export, so that the comparison at the end shows
    // whether the export changed the BBS's main file, for one by a checkpoint of the log.
    const std::string main_file = read_file(path);
    ASSERT_TRUE(run(UserBase::enigma, path, options(false, false))) << err_;
    // Reading the main file alone would find the tables but neither user.
    EXPECT_EQ(read_file(out_path()), records({{"sysop", NEVER}, {"newcomer", NEVER}}));
    EXPECT_EQ(read_file(path), main_file);
}

// One bad record does not end the export: the run succeeds, the good records before and after it
// are written and the bad ones are counted.
TEST_F(UsersExport, UnreadableRecordsAreSkippedAndCounted) {
    using userbases::tab_user;
    // The second record has month 13 and day 41, the third has flags that are no number. The last
    // one shows that reading goes on behind them.
    tmp_.write("sbbs/data/user/user.tab", tab_user("Sysop", "Joe", "0", "20261221T194200Z") +
                                             tab_user("Bad Date", "X", "0", "20261341T000000Z") +
                                             tab_user("Bad Flags", "X", "zz", "") +
                                             tab_user("Last", "X", "0", ""));
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"Sysop", "12-21-26 14:42 "}, {"Last", NEVER}}));
    EXPECT_EQ(stats_.skipped, 2u);
    // Only the first of the two is kept as text, the count tells of the other. Records are
    // numbered from 1.
    EXPECT_EQ(stats_.first_skip, "record 2: last-on '20261341T000000Z' is not a date and time");
}

// The first run creates the users file, the second replaces it, and each has its own rule for the
// permissions.
TEST_F(UsersExport, PermissionsFollowOutOr0644) {
    tmp_.write("sbbs/data/user/user.tab", userbases::tab_user("Sysop", "Joe", "0", ""));
    // With this mask a file merely created as 0644 would end up as 0600, so the first check passes
    // only if the export sets the mode regardless of the mask.
    const mode_t old_mask = umask(077);
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    struct stat st{};
    ASSERT_EQ(stat(out_path().c_str(), &st), 0);
    // st_mode also holds the file type; the mask 07777 leaves the permission bits only.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A mode that differs from the default, so that the second run is seen to keep the mode of the
    // file it replaces rather than set 0644 again.
    chmod(out_path().c_str(), 0640);
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    ASSERT_EQ(stat(out_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The mask belongs to the whole process and would otherwise apply to files made by later
    // tests.
    umask(old_mask);
    EXPECT_EQ(names_in(tmp_.at("out")), std::vector<std::string>{"users.dat"});
}

TEST_F(UsersExport, FaultsNameTheFileAndLeaveOutUntouched) {
    using userbases::tab_user;
    // One sound record, put in front of most of the damaged ones: the fault has to be found at
    // record 2, after a record that could have been written, and still nothing may reach the users
    // file.
    const std::string good = tab_user("Sysop", "Joe", "0", "");
    std::string unended = good;
    // Byte 999 is the last of the 1000-byte record, where the line feed belongs. When record 1
    // lacks it the file is taken for another layout, while the same damage in a later record is
    // reported as that record's fault.
    unended[999] = '\t';
    // Two entries worth a second look: replacing byte 4 by a line feed leaves record 2 at 1000
    // bytes with its proper end, so the stray line feed inside must be what is noticed; and with
    // neither file there the message names user.tab, the one looked for first, and mentions
    // user.dat.
    struct Case {
        const char* what;
        UserBase base;
        const char* source;  // under the temporary directory
        std::string tab, dat;  // files put in sbbs/data/user (none when empty)
        std::string fault;   // the message after the directory's path
    } cases[] = {
        {"truncated user.tab record", UserBase::synchronet, "sbbs", good + good.substr(0, 400), "",
         "/sbbs/data/user/user.tab: record 2 is cut short (400 of 1000 bytes)"},
        {"user.tab line with too few fields", UserBase::synchronet, "sbbs",
         good + userbases::tab_line({{1, "Short"}, {2, "Line"}}, 12, ' '), "",
         "/sbbs/data/user/user.tab: record 2 has 12 fields, fewer than the 31 of a user.tab line"},
        {"user.tab of another layout", UserBase::synchronet, "sbbs", unended + good, "",
         "/sbbs/data/user/user.tab: unknown version: record 1 is not a 1000-byte line ending in a line feed"},
        {"user.tab with a shorter line inside", UserBase::synchronet, "sbbs", good + std::string(good).replace(4, 1, "\n"),
         "", "/sbbs/data/user/user.tab: record 2 is not a 1000-byte line ending in a line feed"},
        {"truncated user.dat record", UserBase::synchronet, "sbbs", "",
         userbases::dat_user("Sysop", "Joe", 0, 0).substr(0, 500),
         "/sbbs/data/user/user.dat: record 1 is cut short (500 of 834 bytes)"},
        {"no user base", UserBase::synchronet, "sbbs", "", "",
         "/sbbs/data/user/user.tab: no such file, nor a user.dat (up to v3.19) beside it"},
        {"no BBS directory", UserBase::synchronet, "nowhere", "", "", "/nowhere: no such directory"},
        {"no database", UserBase::enigma, "missing.sqlite3", "", "", "/missing.sqlite3: no such file"},
        {"not a database", UserBase::enigma, "sbbs/data/user/user.tab", good, "",
         "/sbbs/data/user/user.tab: not an SQLite database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before put there. A user.tab left over would be read in place of
        // the user.dat a later case is about.
        std::filesystem::remove_all(tmp_.at("sbbs/data/user"));
        tmp_.dir("sbbs/data/user");
        if (!c.tab.empty()) tmp_.write("sbbs/data/user/user.tab", c.tab);
        if (!c.dat.empty()) tmp_.write("sbbs/data/user/user.dat", c.dat);
        // Put back for each case, with text that is no valid record, so any write to the file
        // would show.
        tmp_.write("out/users.dat", "the old file");
        EXPECT_FALSE(run(c.base, tmp_.at(c.source), options(false, false)));
        EXPECT_EQ(err_, tmp_.root() + c.fault);
        EXPECT_EQ(read_file(out_path()), "the old file");
        // The fault must also leave no half-written temporary file beside the old one.
        EXPECT_EQ(names_in(tmp_.at("out")), std::vector<std::string>{"users.dat"});
    }
}

// A user base that is not a regular file: refused at once, without blocking
// on a FIFO and without reading a device that never ends or gives nothing.
TEST_F(UsersExport, AUserBaseThatIsNoRegularFileIsRefused) {
    // kind matters only when link is null; the entries with a link leave it 0.
    struct Case {
        const char* what;
        UserBase base;
        const char* name;    // made under sbbs/data/user
        const char* link;    // a symbolic link to this, or
        char kind;           // 'p' a FIFO, 'd' a directory
    } cases[] = {
        {"user.tab a FIFO", UserBase::synchronet, "user.tab", nullptr, 'p'},
        {"user.tab a directory", UserBase::synchronet, "user.tab", nullptr, 'd'},
        {"user.tab a link to /dev/zero", UserBase::synchronet, "user.tab", "/dev/zero", 0},
        {"user.dat a link to /dev/urandom", UserBase::synchronet, "user.dat", "/dev/urandom", 0},
        {"user.dat a FIFO", UserBase::synchronet, "user.dat", nullptr, 'p'},
        {"database a FIFO", UserBase::enigma, "user.sqlite3", nullptr, 'p'},
        {"database a directory", UserBase::enigma, "user.sqlite3", nullptr, 'd'},
        {"database a link to /dev/null", UserBase::enigma, "user.sqlite3", "/dev/null", 0},
    };
    // The old file holds real users, so it would be a loss if a device that gives nothing were
    // taken for an empty user base.
    const std::string old = records({{"Sysop", NEVER}, {"Ann", NEVER}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a symbolic link itself and does not follow it, so the device a case
        // before pointed to is left alone.
        std::filesystem::remove_all(tmp_.at("sbbs/data/user"));
        tmp_.dir("sbbs/data/user");
        const std::string path = tmp_.at(std::string("sbbs/data/user/") + c.name);
        if (c.link) {
            ASSERT_EQ(symlink(c.link, path.c_str()), 0);
        } else if (c.kind == 'p') {
            // Nobody opens the other end for writing. A plain open for reading would wait there
            // for good, and the test would hang rather than fail.
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        } else {
            tmp_.dir(std::string("sbbs/data/user/") + c.name);
        }
        tmp_.write("out/users.dat", old);
        // Synchronet's base is given as the BBS directory, ENiGMA's as the database file itself.
        EXPECT_FALSE(run(c.base, c.base == UserBase::synchronet ? tmp_.at("sbbs") : path, options(false, false)));
        // The message names the path inside the user base, also where it is a link, and not the
        // device behind it.
        EXPECT_EQ(err_, path + ": not a regular file");
        EXPECT_EQ(read_file(out_path()), old);
        EXPECT_EQ(names_in(tmp_.at("out")), std::vector<std::string>{"users.dat"});
    }
}

// A base without users to write replaces a users file that has users only
// when asked; an empty or missing users file it replaces as ever.
TEST_F(UsersExport, AnEmptyUserBaseKeepsAUsersFileThatHasUsers) {
    using userbases::tab_user;
    // Two records of 256 bytes, the size from which the expected message works out how many users
    // the old file has.
    const std::string two = records({{"Sysop", NEVER}, {"Ann", NEVER}});
    const std::string enigma_empty = tmp_.at("empty.sqlite3");
    { EnigmaDb db(enigma_empty); }
    const std::string enigma_gone = tmp_.at("gone.sqlite3");
    {
        // The inner scope closes the database before the cases use it, and so does the one-line
        // block above.
        EnigmaDb db(enigma_gone);
        db.user(1, "ghost", "Gh Ost", "0", nullptr);  // disabled: left out
    }
    // An empty text in out means a users file of 0 bytes, while "-" means none at all; both may be
    // replaced without asking. An empty tab still writes a user.tab, so the base exists and has no
    // users, which is not the same as the fault of a missing base.
    struct Case {
        const char* what;
        UserBase base;
        std::string tab;      // user.tab for synchronet
        std::string source;   // the database for enigma
        std::string out;      // users.dat before; "-" for none
        bool allow_empty;
        bool ok;
    } cases[] = {
        {"empty user.tab over two users", UserBase::synchronet, "", "", two, false, false},
        {"only deleted users over two users", UserBase::synchronet, tab_user("Gone", "G", "1", ""), "", two, false,
         false},
        {"empty database over two users", UserBase::enigma, "", enigma_empty, two, false, false},
        {"only disabled users over one user", UserBase::enigma, "", enigma_gone, door_record("Sysop", NEVER), false,
         false},
        {"empty user.tab over two users, asked", UserBase::synchronet, "", "", two, true, true},
        {"empty database over two users, asked", UserBase::enigma, "", enigma_empty, two, true, true},
        {"empty user.tab over an empty file", UserBase::synchronet, "", "", "", false, true},
        {"empty user.tab, no users file yet", UserBase::synchronet, "", "", "-", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tmp_.write("sbbs/data/user/user.tab", c.tab);
        // The file of the case before must go first, or the case with "-" would find it there.
        std::filesystem::remove(out_path());
        if (c.out != "-") tmp_.write("out/users.dat", c.out);
        ExportOptions o = options(false, false);
        o.allow_empty = c.allow_empty;
        // The enigma cases have their database path in c.source; the synchronet ones leave it
        // empty and use the BBS directory.
        const std::string source = c.base == UserBase::synchronet ? tmp_.at("sbbs") : c.source;
        EXPECT_EQ(run(c.base, source, o), c.ok) << err_;
        // Success with no users to write gives a file of 0 bytes, not a missing file.
        if (c.ok) {
            EXPECT_EQ(read_file(out_path()), "");
        } else {
            // 512 bytes are 2 users and 256 are 1, which is also the case for the singular in the
            // message.
            const size_t had = c.out.size() / 256;
            EXPECT_EQ(err_, source + ": no users to write, and " + out_path() + " has " + std::to_string(had) +
                                (had == 1 ? " user" : " users") + ": left as it is (--allow-empty replaces it)");
            EXPECT_EQ(read_file(out_path()), c.out);
        }
        EXPECT_EQ(names_in(tmp_.at("out")), std::vector<std::string>{"users.dat"});
    }
}

// OUT naming, after links, a file the reader opens (the user base itself, a
// file beside it SQLite keeps, WWIV's config.json) is refused before a thing
// is written: the BBS's file keeps every byte and no temporary file is left.
TEST_F(UsersExport, OutThatIsAFileOfTheUserBaseIsRefused) {
    using userbases::tab_user;
    // Each kind of base is set up once. The refused runs must change nothing, so all the cases can
    // share these files.
    tmp_.write("sbbs/data/user/user.tab", tab_user("Sysop", "Joe", "0", ""));
    tmp_.dir("enigma");
    tmp_.dir("open");
    {
        // The connection stays open through the copying. Once it closes SQLite folds the log into
        // the database and deletes it, and there would be no user.sqlite3-wal to copy.
        EnigmaDb db(tmp_.at("enigma/user.sqlite3"));
        db.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        db.user(1, "sysop", "Joe Sysop", "2", nullptr);
        // Copies of the database and its log as they lie while the BBS has them open.
        std::filesystem::copy_file(tmp_.at("enigma/user.sqlite3"), tmp_.at("open/user.sqlite3"));
        std::filesystem::copy_file(tmp_.at("enigma/user.sqlite3-wal"), tmp_.at("open/user.sqlite3-wal"));
    }
    tmp_.write("wwiv/config.json", userbases::wwiv_config("data/"));
    tmp_.write("wwiv/data/user.lst", userbases::wwiv_user_lst(userbases::wwiv_user("SYSOP", "Joe", 0, 0)));
    // Four ways to reach a base's file under another name. The symbolic links, to a file or to a
    // directory above it, show when the path is resolved. The hard link does not: it is an equal
    // name of the same file, so only comparing the files themselves tells.
    std::filesystem::create_symlink(tmp_.at("sbbs/data/user/user.tab"), tmp_.at("out/tab-link"));
    std::filesystem::create_symlink(tmp_.at("sbbs"), tmp_.at("out/sbbs-link"));
    std::filesystem::create_hard_link(tmp_.at("wwiv/data/user.lst"), tmp_.at("out/lst-hard-link"));
    std::filesystem::create_symlink(tmp_.at("wwiv/config.json"), tmp_.at("out/config-link"));
    // Some of these outputs do not exist yet, such as the -shm and -journal files beside
    // open/user.sqlite3. They are refused by name, since SQLite would take a file made there for
    // its own.
    struct Case {
        UserBase base;
        std::string source, out, file;  // the base, OUT, the base's file OUT is
    } cases[] = {
        {UserBase::synchronet, tmp_.at("sbbs"), tmp_.at("sbbs/data/user/user.tab"), "sbbs/data/user/user.tab"},
        {UserBase::synchronet, tmp_.at("sbbs"), tmp_.at("out/tab-link"), "sbbs/data/user/user.tab"},
        {UserBase::synchronet, tmp_.at("sbbs"), tmp_.at("out/sbbs-link/data/user/user.tab"), "sbbs/data/user/user.tab"},
        {UserBase::synchronet, tmp_.at("sbbs"), tmp_.at("out/sbbs-link/data/../data/user/./user.tab"),
         "sbbs/data/user/user.tab"},
        // user.dat is not there: OUT would make it, for the BBS to read.
        {UserBase::synchronet, tmp_.at("sbbs"), tmp_.at("out/sbbs-link/data/user/user.dat"), "sbbs/data/user/user.dat"},
        {UserBase::enigma, tmp_.at("enigma/user.sqlite3"), tmp_.at("enigma/user.sqlite3"), "enigma/user.sqlite3"},
        {UserBase::enigma, tmp_.at("open/user.sqlite3"), tmp_.at("open/user.sqlite3-wal"), "open/user.sqlite3-wal"},
        {UserBase::enigma, tmp_.at("open/user.sqlite3"), tmp_.at("open/user.sqlite3-shm"), "open/user.sqlite3-shm"},
        {UserBase::enigma, tmp_.at("open/user.sqlite3"), tmp_.at("open/user.sqlite3-journal"),
         "open/user.sqlite3-journal"},
        {UserBase::wwiv, tmp_.at("wwiv"), tmp_.at("wwiv/data/user.lst"), "wwiv/data/user.lst"},
        {UserBase::wwiv, tmp_.at("wwiv"), tmp_.at("out/lst-hard-link"), "wwiv/data/user.lst"},
        {UserBase::wwiv, tmp_.at("wwiv"), tmp_.at("wwiv/config.json"), "wwiv/config.json"},
        {UserBase::wwiv, tmp_.at("wwiv"), tmp_.at("out/config-link"), "wwiv/config.json"},
    };
    // Every file there with its bytes, every link with where it leads.
    const auto snapshot = [this] {
        // Pairs of the path below the root and the content; for a link, "-> " and its target stand
        // in place of the content.
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_.root())) {
            // The root is cut off the front, which keeps the listing readable when a comparison
            // fails.
            const std::string rel = e.path().string().substr(tmp_.root().size());
            // The link test has to come first: is_regular_file follows links, so a link to
            // user.tab would be recorded with the bytes of user.tab and a changed target would go
            // unseen. The iterator does not go into linked directories, so sbbs-link is one entry.
            if (e.is_symlink()) files.push_back({rel, "-> " + std::filesystem::read_symlink(e.path()).string()});
            else if (e.is_regular_file()) files.push_back({rel, read_file(e.path().string())});
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    // Taken once, before the first case, and compared after each. It covers the whole temporary
    // directory, so a temporary file left beside OUT is seen wherever OUT leads.
    const auto before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // Called directly, as run() would write to out/users.dat whatever the case says.
        EXPECT_FALSE(users_export(c.base, c.source, c.out, options(false, false), stats_, err_));
        // The message gives OUT as the caller wrote it, links and all, and then the real file it
        // leads to, so that the user can see why a harmless-looking name is refused.
        EXPECT_EQ(err_, c.out + ": is the user base's own " + tmp_.at(c.file) +
                            ", not a users file to replace: nothing written");
        EXPECT_EQ(snapshot(), before);
    }
    // A file beside them that the reader does not open is written as ever.
    EXPECT_TRUE(users_export(UserBase::wwiv, tmp_.at("wwiv"), tmp_.at("wwiv/data/users.dat"), options(false, false),
                             stats_, err_))
        << err_;
    // Shows that the refusal is about single files and not about the whole data directory.
    EXPECT_EQ(read_file(tmp_.at("wwiv/data/users.dat")), records({{"SYSOP", NEVER}}));
}

// A sound SQLite database that belongs to some other program has to be told from a file that is no
// database at all, which has its own message.
TEST_F(UsersExport, DatabaseWithoutTheTablesIsAFault) {
    const std::string path = tmp_.at("other.sqlite3");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Making a table is what gives the file its content: SQLite writes nothing to a new database
    // until something is stored in it.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE message (id INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    tmp_.write("out/users.dat", "the old file");
    EXPECT_FALSE(run(UserBase::enigma, path, options(false, false)));
    EXPECT_EQ(err_, path + ": not an ENiGMA½ user base: no tables user and user_property");
    EXPECT_EQ(read_file(out_path()), "the old file");
}

TEST_F(UsersExport, AnEnigmaDatabaseAWriterHoldsIsAFault) {
    const std::string path = tmp_.at("user.sqlite3");
    // The database stays in SQLite's default rollback-journal mode, unlike in the write-ahead
    // test, where readers and a writer can work side by side.
    EnigmaDb db(path);
    db.user(1, "sysop", "Joe Sysop", "2", nullptr);
    // Without a write-ahead log, a writer's exclusive lock keeps readers out.
    db.exec("BEGIN EXCLUSIVE");
    tmp_.write("out/users.dat", "the old file");
    EXPECT_FALSE(run(UserBase::enigma, path, options(false, false)));
    // The time in the message is 0 ms because options() allows one try with no pause.
    EXPECT_EQ(err_, path + ": locked by another program for 0 ms");
    EXPECT_EQ(read_file(out_path()), "the old file");
    // Ends the lock. The same export then succeeds on the same file, so nothing but the lock was
    // in its way, and the old users file is replaced.
    db.exec("COMMIT");
    EXPECT_TRUE(run(UserBase::enigma, path, options(false, false))) << err_;
}

// The source is sound here, so the fault can come only from the output path.
TEST_F(UsersExport, OutInAMissingDirectoryIsAFault) {
    tmp_.write("sbbs/data/user/user.tab", userbases::tab_user("Sysop", "Joe", "0", ""));
    ExportStats stats;
    std::string err;
    const std::string out = tmp_.at("no/such/users.dat");
    EXPECT_FALSE(users_export(UserBase::synchronet, tmp_.at("sbbs"), out, options(false, false), stats, err));
    EXPECT_EQ(err, out + ": directory " + tmp_.at("no/such") + " does not exist");
    // The missing directories are reported and not created, not even the first of them.
    EXPECT_FALSE(std::filesystem::exists(tmp_.at("no")));
}

TEST_F(UsersExport, AUserTabTheBbsHoldsWriteLockedIsAFault) {
    tmp_.write("sbbs/data/user/user.tab", userbases::tab_user("Sysop", "Joe", "0", "") +
                                             userbases::tab_user("Writer", "W", "0", ""));
    tmp_.write("out/users.dat", "the old file");
    // The BBS writing record 2: an open-file lock conflicts with the
    // exporter's record lock even inside one process.
    const int fd = open(tmp_.at("sbbs/data/user/user.tab").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Zeroed as a whole because the open-file lock commands require l_pid to be 0.
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Bytes 1000 to 1999, which is record 2 alone, as a record is 1000 bytes long. The message
    // names records 1-2 all the same: it speaks of the stretch the exporter wanted to lock, not of
    // the one that is held.
    fl.l_start = 1000;
    fl.l_len = 1000;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    EXPECT_FALSE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false)));
    EXPECT_EQ(err_, tmp_.at("sbbs/data/user/user.tab") +
                        ": locked by another program: records 1-2 stayed write-locked for 0 ms");
    // Record 1 was free and readable, but a base that can be read only in part must not replace
    // the users file.
    EXPECT_EQ(read_file(out_path()), "the old file");
    // A read lock of another reader does not stand in the way.
    fl.l_type = F_RDLCK;
    // Setting a lock again on the same descriptor and range turns the write lock into a read lock,
    // and read locks of several holders go together.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    EXPECT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    close(fd);
}

// Synchronet's makeuser stores a name as the shell gave it: UTF-8 names are
// made code page 437 as ENiGMA's are; code page 437 names stay as they are.
TEST_F(UsersExport, SynchronetNamesStoredAsUtf8AreMadeCodePage437) {
    using userbases::tab_user;
    // In the first record both names are UTF-8, in the second both are code page 437, so one file
    // holds both and the choice must be made for each name and not for the file.
    tmp_.write("sbbs/data/user/user.tab", tab_user("Björn", "Åsa Öberg", "0", "20261221T194200Z") +
                                             tab_user("\x8F" "ngstr\x94m", "Jos\x82", "0", ""));
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    // ö arrives as the two bytes C3 B6 and leaves as the one byte 94. The second name already has
    // 94 for its ö and must not be converted again.
    EXPECT_EQ(read_file(out_path()), records({{"Bj\x94rn", "12-21-26 14:42 "}, {"\x8F" "ngstr\x94m", NEVER}}));
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(true, false))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"\x8F" "sa \x99" "berg", "12-21-26 14:42 "}, {"Jos\x82", NEVER}}));
    tmp_.write("sbbs/data/user/user.dat", userbases::dat_user("Jürgen", "X", 1797882120, 0));
    // user.tab is preferred when both files are there, so it has to go before the user.dat just
    // written is read.
    std::filesystem::remove(tmp_.at("sbbs/data/user/user.tab"));
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"J\x81rgen", "12-21-26 14:42 "}}));
}

// Names holding control bytes (an OSC that retitles the terminal, a clear,
// BEL) are written with "?" in their place, from user.tab, user.dat and
// WWIV's user.lst alike, so no caller's terminal is sent them.
TEST_F(UsersExport, ControlBytesInNamesAreWrittenAsQuestionMarks) {
    using userbases::tab_user;
    // The first text is in two pieces because the "E" of "Evil" is a hex digit and would be taken
    // into the escape before it.
    const std::string osc = "\x1B]0;X\x07" "Evil", clear = "A\x1B[2JB\x07";
    // Only the control bytes ESC and BEL change, one "?" for each. The printable rest of the
    // sequence stays, so "A", ESC, "[2JB", BEL gives "A?[2JB?", and the length of the name does
    // not change.
    const auto expected = records({{"?]0;X?Evil", NEVER}, {"A?[2JB?", NEVER}});
    tmp_.write("sbbs/data/user/user.tab", tab_user(osc, "", "0", "") + tab_user(clear, "", "0", ""));
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), expected);
    // With user.tab gone the next run reads the user.dat written below. The expected bytes are the
    // same for all three kinds of file.
    std::filesystem::remove(tmp_.at("sbbs/data/user/user.tab"));
    tmp_.write("sbbs/data/user/user.dat", userbases::dat_user(osc, "X", 0, 0) + userbases::dat_user(clear, "X", 0, 0));
    ASSERT_TRUE(run(UserBase::synchronet, tmp_.at("sbbs"), options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), expected);
    tmp_.write("wwiv/config.json", userbases::wwiv_config("data/"));
    tmp_.dir("wwiv/data");
    tmp_.write("wwiv/data/user.lst",
               userbases::wwiv_user_lst(userbases::wwiv_user(osc, "", 0, 0) + userbases::wwiv_user(clear, "", 0, 0)));
    ASSERT_TRUE(run(UserBase::wwiv, tmp_.at("wwiv"), options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), expected);
}

// A WWIV directory: config.json naming the data directory, user.lst there.
class WwivExport : public UsersExport {
  protected:
    // data is where the test puts user.lst and has to match the datadir in config; nothing here
    // checks that it does. An empty user_lst writes no file but still makes the directory.
    void make(const std::string& config, const std::string& user_lst, const std::string& data = "wwiv/data") {
        tmp_.write("wwiv/config.json", config);
        tmp_.dir(data);
        if (!user_lst.empty()) tmp_.write(data + "/user.lst", user_lst);
    }
    // The export is given the WWIV directory and finds the data directory through config.json.
    bool run_wwiv(const ExportOptions& opts) { return run(UserBase::wwiv, tmp_.at("wwiv"), opts); }
};

// 2026-12-21 19:42:00 UTC, 2024-06-30 23:59:00 UTC, 2026-07-04 12:00:00 UTC.
constexpr unsigned long T1 = 1797882120, T2 = 1719791940, T3 = 1783166400;

std::string sample_user_lst() {
    using userbases::wwiv_user;
    // The third argument holds WWIV's flags: 0x01 for a deleted user, 0x02 for an inactive one and
    // 0x03 for both. The inactive bit is not the one in Synchronet's files, where it is 0x40.
    return userbases::wwiv_user_lst(wwiv_user("SYSOP", "Joe Sysop", 0, T1) +
                                    wwiv_user("GONE GARY", "Gary Gone", 0x01, T2) +
                                    wwiv_user("IDLE IDA", "Ida Idle", 0x02, T2) +
                                    wwiv_user("NEW NED", "Ned New", 0, 0) +
                                    wwiv_user("", "", 0, 0) +  // a slot never used
                                    wwiv_user("\x8E" "SA \x99" "BERG", "\x8F" "sa \x99" "berg", 0, T3) +
                                    wwiv_user("GONE IDLE", "Both Flags", 0x03, T1) +
                                    wwiv_user("NO REAL NAME", "", 0, T1));
}

// The same rules as for the other bases, on WWIV's records: a deleted user is out under every
// option, an inactive one is in with --all, and an unused slot gives no record.
TEST_F(WwivExport, UserLstRecordsByteForByte) {
    make(userbases::wwiv_config("data/"), sample_user_lst());
    // With --real-names the user without a real name is dropped and does not fall back to the name
    // SYSOP-style users are known by, though the first two cases write that record.
    struct Case {
        bool real_names, all;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {false, false,
         {{"SYSOP", "12-21-26 14:42 "}, {"NEW NED", NEVER}, {"\x8E" "SA \x99" "BERG", "07-04-26 08:00 "},
          {"NO REAL NAME", "12-21-26 14:42 "}}},
        {false, true,
         {{"SYSOP", "12-21-26 14:42 "}, {"IDLE IDA", "06-30-24 19:59 "}, {"NEW NED", NEVER},
          {"\x8E" "SA \x99" "BERG", "07-04-26 08:00 "}, {"NO REAL NAME", "12-21-26 14:42 "}}},
        {true, false, {{"Joe Sysop", "12-21-26 14:42 "}, {"Ned New", NEVER}, {"\x8F" "sa \x99" "berg", "07-04-26 08:00 "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.real_names ? "--real-names " : "") + (c.all ? "--all" : ""));
        ASSERT_TRUE(run_wwiv(options(c.real_names, c.all))) << err_;
        EXPECT_EQ(read_file(out_path()), records(c.expected));
        EXPECT_EQ(stats_.written, c.expected.size());
        // The unused slot and the user with no real name are left out quietly; neither counts as a
        // record that could not be read.
        EXPECT_EQ(stats_.skipped, 0u);
    }
}

// A name WWIV took as UTF-8 is made code page 437, as Synchronet's are; one
// in code page 437 stays as it is.
TEST_F(WwivExport, NamesStoredAsUtf8AreMadeCodePage437) {
    using userbases::wwiv_user;
    // The first user's names are UTF-8, the second's are code page 437. The byte 8E cannot begin a
    // UTF-8 sequence, so the second name is kept as it is.
    make(userbases::wwiv_config("data/"),
         userbases::wwiv_user_lst(wwiv_user("BJÖRN", "Björn Åberg", 0, 0) + wwiv_user("\x8E" "SA", "\x8F" "sa", 0, 0)));
    ASSERT_TRUE(run_wwiv(options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"BJ\x99RN", NEVER}, {"\x8E" "SA", NEVER}}));
    ASSERT_TRUE(run_wwiv(options(true, false))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"Bj\x94rn \x8F" "berg", NEVER}, {"\x8F" "sa", NEVER}}));
}

// The data directory wherever config.json says: relative to the WWIV
// directory, with or without a slash, or absolute.
TEST_F(WwivExport, DataDirectoryAsConfigJsonNamesIt) {
    const std::string lst = userbases::wwiv_user_lst(userbases::wwiv_user("SYSOP", "Joe", 0, 0));
    for (const std::string& datadir : {std::string("data"), std::string("data/"), std::string("elsewhere/d"),
                                       tmp_.at("abs/data") + "/"}) {
        SCOPED_TRACE(datadir);
        // The place below the temporary directory that the datadir stands for: "data/" becomes
        // "wwiv/data/", while the absolute one is the abs/data directory outside wwiv.
        const std::string rel = datadir[0] == '/' ? "abs/data" : "wwiv/" + datadir;
        // Without this the "data/" case could pass on the user.lst left by the "data" case.
        std::filesystem::remove_all(tmp_.at("wwiv"));
        make(userbases::wwiv_config(datadir), lst, rel);
        ASSERT_TRUE(run_wwiv(options(false, false))) << err_;
        EXPECT_EQ(read_file(out_path()), records({{"SYSOP", NEVER}}));
    }
}

// WWIV writes without a lock: a name field with no zero byte is a record
// being written. Read again, it is taken once whole; still unended after the
// wait, it is skipped and counted.
TEST_F(WwivExport, ARecordWithAnUnendedNameIsSkippedAndCounted) {
    using userbases::wwiv_user;
    // 31 letters fill the name field to its last byte and leave no room for the zero that ends it.
    // The sound records on both sides show that only this one is lost.
    make(userbases::wwiv_config("data"),
         userbases::wwiv_user_lst(wwiv_user("SYSOP", "Joe", 0, T1) + wwiv_user(std::string(31, 'X'), "", 0, 0) +
                                  wwiv_user("LAST", "", 0, 0)));
    ASSERT_TRUE(run_wwiv(options(false, false))) << err_;
    EXPECT_EQ(read_file(out_path()), records({{"SYSOP", "12-21-26 14:42 "}, {"LAST", NEVER}}));
    // One record counts as skipped. With one try and no pause the test does not wait for the name
    // to be completed.
    EXPECT_EQ(stats_.skipped, 1u);
    EXPECT_EQ(stats_.first_skip, "user 2: the name has no end (the BBS was writing the record)");
}

TEST_F(WwivExport, FaultsNameTheFileAndLeaveOutUntouched) {
    const std::string lst = userbases::wwiv_user_lst(userbases::wwiv_user("SYSOP", "Joe", 0, 0));
    // kind tells a file that is not there from one that is there but unusable, apart from the
    // wording of the message. In the "not JSON" case the text is 19 bytes long and stops after a
    // comma, so the fault at byte 19 is its very end, where the next member should begin.
    struct Case {
        const char* what;
        std::string config;  // wwiv/config.json; none when empty
        std::string lst;     // wwiv/data/user.lst; none when empty
        std::string fault;   // after the temporary directory's path
        ReadFault kind;
    } cases[] = {
        {"no config.json", "", lst, "/wwiv/config.json: no such file (WWIV 5 keeps its configuration there)",
         ReadFault::missing},
        {"config.json not JSON", "{\"datadir\": \"data\",", lst,
         "/wwiv/config.json: not a WWIV configuration: not JSON (at byte 19)", ReadFault::malformed},
        {"no datadir", "{\"config\": {\"userreclen\": 1024}}", lst,
         "/wwiv/config.json: not a WWIV configuration: no datadir", ReadFault::malformed},
        {"no userreclen", "{\"datadir\": \"data\"}", lst,
         "/wwiv/config.json: not a WWIV configuration: no userreclen", ReadFault::malformed},
        {"another record length", userbases::wwiv_config("data", "1000"), lst,
         "/wwiv/config.json: userreclen is 1000, not the 1024 of WWIV 5", ReadFault::malformed},
        {"no user.lst", userbases::wwiv_config("data"), "", "/wwiv/data/user.lst: no such file", ReadFault::missing},
        {"user.lst cut short", userbases::wwiv_config("data"), lst + std::string(100, 'x'),
         "/wwiv/data/user.lst: record 2 is cut short (100 of 1024 bytes)", ReadFault::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the files of the case before, so that an empty config or lst really means a
        // missing file.
        std::filesystem::remove_all(tmp_.at("wwiv"));
        tmp_.dir("wwiv/data");
        if (!c.config.empty()) tmp_.write("wwiv/config.json", c.config);
        if (!c.lst.empty()) tmp_.write("wwiv/data/user.lst", c.lst);
        tmp_.write("out/users.dat", "the old file");
        EXPECT_FALSE(run_wwiv(options(false, false)));
        EXPECT_EQ(err_, tmp_.root() + c.fault);
        // The kind of fault is handed back in stats_, beside the message in err_.
        EXPECT_EQ(stats_.fault, c.kind);
        EXPECT_EQ(read_file(out_path()), "the old file");
        EXPECT_EQ(names_in(tmp_.at("out")), std::vector<std::string>{"users.dat"});
    }
    // A missing WWIV directory is reported as such, and not as a missing config.json within it.
    EXPECT_FALSE(run(UserBase::wwiv, tmp_.at("nowhere"), options(false, false)));
    EXPECT_EQ(err_, tmp_.at("nowhere") + ": no such directory");
}

TEST(UsersText, BbsTextIsUtf8OnlyWhenItIsValidUtf8BeyondAscii) {
    // Text that is valid UTF-8 is converted; anything else is kept as code page 437. In "Björn
    // \x94" the lone 94 makes the whole text invalid, so even its sound ö stays as the bytes C3
    // B6. C9 CD BB fails at the second byte: C9 calls for a continuation byte and CD is none. A
    // byte 9B is a control only as the UTF-8 pair C2 9B; alone it is kept.
    struct Case {
        const char* text;
        const char* cp437;
    } cases[] = {
        {"Plain", "Plain"},
        {"Björn", "Bj\x94rn"},                      // UTF-8
        {"Bj\x94rn", "Bj\x94rn"},                    // code page 437 already
        {"\x8F" "sa", "\x8F" "sa"},                   // 0x8F cannot start a UTF-8 sequence
        {"Björn \x94", "Bj\xC3\xB6rn \x94"},          // mixed: not valid UTF-8, left as it is
        {"\xC9\xCD\xBB", "\xC9\xCD\xBB"},              // box drawing, not UTF-8
        {"日本", "??"},
        // Control bytes, in code page 437 text and in UTF-8, are "?".
        {"\x1B]0;X\x07" "Evil", "?]0;X?Evil"},         // OSC: the terminal's title
        {"A\x1B[2JB", "A?[2JB"},                     // the terminal cleared
        {"\x1BP1$r\x1B\\ \r\n\x7F\x08", "?P1$r?\\ ????"},   // DCS, CR LF, DEL, BS
        {"Bj\x94rn\x1B[2J", "Bj\x94rn?[2J"},        // code page 437
        {"Björn\x1B[2J", "Bj\x94rn?[2J"},           // UTF-8
        {"CSI \xC2\x9B" "2J", "CSI ?2J"},           // C1 as UTF-8
        {"\x9B" "2", "\x9B" "2"},                   // 0x9B in code page 437 is the cent sign
    };
    // The input is printed when a case fails, since the cases have no names.
    for (const Case& c : cases) EXPECT_EQ(rec_cp437_from_bbs_text(c.text), c.cp437) << c.text;
}

TEST(UsersText, Utf8ToCodePage437) {
    struct Case {
        const char* utf8;
        const char* cp437;
    } cases[] = {
        {"Plain ASCII ~", "Plain ASCII ~"},
        {"Jürgen Müller", "J\x81rgen M\x81ller"},
        {"Straße ½ ░", "Stra\xE1" "e \xAB \xB0"},
        {"Łódź", "?\xA2" "d?"},
        {"emoji 😀 end", "emoji ? end"},
        {"tab\there\x7F", "tab?here?"},
        {"\xC0\x80 overlong", "?? overlong"},
        {"\xED\xA0\x80 surrogate", "??? surrogate"},
        {"cut \xE2\x82", "cut ??"},
        {"\xFF\xFE", "??"},
    };
    for (const Case& c : cases) EXPECT_EQ(rec_cp437_from_utf8(c.utf8), c.cp437) << c.utf8;
}

TEST(UsersText, IsoTimestamps) {
    // These tests do not use the fixture, so the zone is set here. It matters to the timestamp
    // with no offset and to the texts in last_on.
    LocalZone zone(NEW_YORK);
    // Both the compact and the dashed form are read, but not a mix of them, as in
    // "2026-1221T19:42:00Z". The day must exist, so 29 February passes in 2024 and fails in 2023;
    // hour 24, a point with no digits after it and text after the zone are refused. 20:42 at +0100
    // is 19:42 UTC, hence 14:42.
    struct Case {
        const char* text;
        bool ok;
        const char* last_on;  // as the users file shows it, in New York
    } cases[] = {
        {"20261221T194200Z", true, "12-21-26 14:42 "},
        {"2026-12-21T14:42:00.123-05:00", true, "12-21-26 14:42 "},
        {"2026-12-21T20:42:00+0100", true, "12-21-26 14:42 "},
        {"2026-12-21 19:42:00+00", true, "12-21-26 14:42 "},
        {"2026-12-21T14:42:00", true, "12-21-26 14:42 "},  // no zone: local
        {"20240229T120000Z", true, "02-29-24 07:00 "},
        {"20230229T120000Z", false, ""},
        {"20261221T244200Z", false, ""},
        {"20261221194200Z", false, ""},
        {"2026-12-21T19:42:00Zjunk", false, ""},
        {"2026-12-21T19:42:00.Z", false, ""},
        {"2026-1221T19:42:00Z", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        time_t t = 0;
        EXPECT_EQ(ts_parse_iso(c.text, t), c.ok) << c.text;
        // A refused text gives no time to format, so last_on is left empty for those cases.
        if (!c.ok) continue;
        char text[USERS_LAST_ON_LEN];
        rec_last_on_text(&t, text);
        // The length is given because the field is compared as a block of fixed size, with no need
        // for a zero at its end; the blank after the minutes is part of it.
        EXPECT_EQ(std::string(text, sizeof text), c.last_on) << c.text;
    }
}

}  // namespace
