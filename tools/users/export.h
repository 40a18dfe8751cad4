// peerscope-users: a BBS's user base, read only, to the door's users file.
#pragma once
#include <cstdint>
#include <string>

enum class UserBase { synchronet, enigma };

struct ExportOptions {
    bool real_names = false;  // write the real name instead of the alias
    bool all = false;         // keep inactive and disabled users too
    bool allow_empty = false; // let a base without users replace a users file that has some
    int lock_tries = 100;     // attempts at a lock the BBS holds ...
    int lock_pause_ms = 10;   // ... this far apart
};

struct ExportStats {
    uint64_t written = 0;    // users in the new file
    uint64_t left_out = 0;   // deleted, inactive or disabled users and empty slots
    uint64_t skipped = 0;    // records that could not be read
    std::string first_skip;  // which record was the first of those, and why
};

// What one record of a user base comes to.
enum class RecordKind {
    user,        // goes into the users file
    left_out,    // deleted, inactive or disabled (without --all), or no name to write
    unreadable,  // a field could not be read: skipped and counted
    malformed,   // the record is not of the layout at all: the export fails
};

// Reads the user base at source and replaces the users file out_path with
// what it holds. False, with a one-line fault naming the file in err, when it
// cannot; out_path is then as it was.
bool users_export(UserBase base, const std::string& source, const std::string& out_path, const ExportOptions& opts,
                  ExportStats& stats, std::string& err);
