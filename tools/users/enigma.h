// ENiGMA½ user bases: db/user.sqlite3, a table user(id, user_name) and the
// key/value table user_property(user_id, prop_name, prop_value). Text is UTF-8.
#pragma once
#include <string>

#include "tools/users/read.h"

// The files enigma_export may open: the database, and the log, the
// shared-memory index and the rollback journal SQLite keeps beside it.
std::vector<std::string> enigma_files(const std::string& db_path);

// Reads the database read-only through SQLite, in place (its write-ahead log
// is read with it), and adds a record to out for each user kept, by id.
bool enigma_export(const std::string& db_path, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                   std::string& err);
