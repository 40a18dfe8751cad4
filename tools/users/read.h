// The readers of the BBSes' user bases: a user base, read only, as the
// records of the door's users file. peerscope-users writes them to a file;
// the door's host serves them as the users file itself.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "tools/users/record.h"

enum class UserBase { synchronet, enigma, wwiv };

struct ExportOptions {
    bool real_names = false;   // write the real name instead of the alias
    bool all = false;          // keep inactive and disabled users too
    bool allow_empty = false;  // let a base without users replace a users file that has some
    int lock_tries = 100;      // attempts at a lock the BBS holds ...
    int lock_pause_ms = 10;    // ... this far apart
    // Set by another thread to stop a read under way: the reader then gives up
    // at its next record or lock attempt and fails. nullptr: never stopped.
    const std::atomic<bool>* cancel = nullptr;
};

// True once the read under way has been asked to stop.
inline bool export_cancelled(const ExportOptions& opts) {
    return opts.cancel != nullptr && opts.cancel->load(std::memory_order_relaxed);
}

// How a fault of a read came about, for a caller that maps it to its own
// error numbers.
enum class ReadFault {
    none,
    missing,     // the user base is not there
    no_path,     // the directory it should be in is not there
    locked,      // the BBS's writer held it for as long as the reader waits
    unreadable,  // it cannot be opened or read (permissions, a read error)
    malformed,   // it is not a user base of that kind
    cut,         // its file got shorter while it was read: a record it had at the start is gone
    cancelled,   // the read was asked to stop
};

struct ExportStats {
    ReadFault fault = ReadFault::none;  // what the fault was, when the read failed
    uint64_t written = 0;               // users in the new file
    uint64_t left_out = 0;              // deleted, inactive or disabled users and empty slots
    uint64_t skipped = 0;               // records that could not be read
    std::string first_skip;             // which record was the first of those, and why
};

// What one record of a user base comes to.
enum class RecordKind {
    user,        // goes into the users file
    left_out,    // deleted, inactive or disabled (without --all), or no name to write
    unreadable,  // a field could not be read: skipped and counted
    malformed,   // the record is not of the layout at all: the export fails
};

// Where the records of a user base go, one by one, in the users file's order:
// the users file being written, or the door's view of a live user base.
struct RecordSink {
    virtual ~RecordSink() = default;
    // False, with the fault in err, when the record cannot be taken.
    virtual bool add(const uint8_t rec[USERS_REC_LEN], std::string& err) = 0;
};

// Hands one user's record to out (last_on nullptr: never logged on) and counts it.
bool export_user(RecordSink& out, ExportStats& stats, std::string_view cp437_name, const time_t* last_on,
                 std::string& err);
// Counts a record that could not be read; the first one's place and reason are kept.
void export_skip(ExportStats& stats, const std::string& where, const std::string& why);

// Reads the user base at source and hands a record to sink for each user
// kept. False, with a one-line fault naming the file in err and its kind in
// stats.fault, when it cannot.
bool users_read(UserBase base, const std::string& source, const ExportOptions& opts, RecordSink& sink,
                ExportStats& stats, std::string& err);

// The files the reader of base opens at source, there now or not: user.tab
// and user.dat; the database with its -wal, -shm and -journal; config.json and
// the user.lst it names (named only when config.json can be read).
std::vector<std::string> users_files(UserBase base, const std::string& source);

// The kind of BBS of a name on the command line or in a setting
// ("synchronet", "enigma", "wwiv"); false for any other.
bool users_base_named(const std::string& name, UserBase& base);
