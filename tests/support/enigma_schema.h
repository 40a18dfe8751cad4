// The tables of an ENiGMA½ user base (db/user.sqlite3) that the door's
// readers use, as ENiGMA½ makes them: for the tests, the benchmarks and the
// fuzz target that write one.
#pragma once

namespace test_support {

// Safe to run on a base that has them already.
inline constexpr const char* ENIGMA_USER_TABLES =
    "CREATE TABLE IF NOT EXISTS user (id INTEGER PRIMARY KEY, user_name VARCHAR NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS user_property (user_id INTEGER NOT NULL, prop_name VARCHAR NOT NULL,"
    " prop_value VARCHAR, UNIQUE(user_id, prop_name));";

}  // namespace test_support
