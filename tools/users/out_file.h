// The door's users file written whole or not at all: records go to a
// temporary file in OUT's directory, which is renamed over OUT only when
// everything is there, so a door searching at that moment reads the old file
// or the new one, never half of one.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/users/record.h"

struct OutFile {
    std::string path;          // OUT as given
    std::string temp;          // the temporary file beside it; empty when none is open
    int fd = -1;               // the temporary file, open for writing
    mode_t mode = 0644;        // OUT's permission bits, or 0644 for a new OUT
    std::vector<uint8_t> buf;  // records not yet written to fd
    uint64_t records = 0;      // records taken so far
};

// Makes the temporary file. False, with the fault in err, when OUT's directory
// is missing or cannot take a file, or OUT is not a regular file.
bool out_open(OutFile& f, const std::string& path, std::string& err);

// Takes one record.
bool out_add(OutFile& f, const uint8_t rec[USERS_REC_LEN], std::string& err);

// Writes the rest, syncs, and renames the temporary file over OUT.
bool out_commit(OutFile& f, std::string& err);

// Removes the temporary file; OUT stays as it was. Harmless after a commit.
void out_abort(OutFile& f);

// Makes every signal whose default ends the program remove the temporary
// file of the export under way before it ends the program as it would have;
// a file-size limit (SIGXFSZ) becomes a write fault instead.
void out_remove_on_signals();
