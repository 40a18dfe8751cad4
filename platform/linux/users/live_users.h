// The door's users file served live from the BBS's own user base
// (PEERSCOPE_USERS): whenever the door opens a file named mwork\users.dat,
// the user base is read then, by the readers of peerscope-users, into the
// records that file would hold. Nothing is written anywhere.
#pragma once
#include <string>

#include "platform/words/backend.h"
#include "tools/users/read.h"

struct LiveUsersConfig {
    UserBase base = UserBase::synchronet;
    std::string source;  // the BBS directory or the database, absolute
    ExportOptions opts;  // --real-names, --all, and the lock waits
};

// The files the host makes for it: one HostVirtualFile per open, read on a
// thread of its own and served a block at a time as it is read. A fault is
// told in one diagnostic line (the reason) and opens as 2 (the user base is
// not there), 3 (its directory is not there) or 5 (locked, unreadable, not a
// user base of its kind); one that comes after the first block, or a file cut
// short while it is read, fails the read there instead.
HostVirtualFiles* live_users_files(const LiveUsersConfig& config);

// The last names of the path it serves: MWORK\USERS.DAT under any directory.
bool live_users_serves(const std::vector<std::string>& names);

// Read the user base through, counting the users the users file would hold;
// false with err (the fault, naming the file) when it cannot be read.
bool live_users_count(const LiveUsersConfig& config, uint64_t& users, std::string& err);

// At start: the user base read once on a thread of its own, so that one that is
// missing or cannot be read is in the log before a caller's search, while the
// door starts without waiting for it. Stop stops the read and waits for it.
void live_users_probe_start(const LiveUsersConfig& config);
void live_users_probe_stop();
