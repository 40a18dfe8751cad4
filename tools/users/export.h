// peerscope-users: a BBS's user base, read only, to the door's users file.
#pragma once
#include <string>

#include "tools/users/read.h"

// Reads the user base at source and replaces the users file out_path with
// what it holds. False, with a one-line fault naming the file in err, when it
// cannot; out_path is then as it was.
bool users_export(UserBase base, const std::string& source, const std::string& out_path, const ExportOptions& opts,
                  ExportStats& stats, std::string& err);
