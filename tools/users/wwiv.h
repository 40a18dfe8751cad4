// WWIV 5.x user bases: DATADIR/user.lst, packed 1024-byte records, user n at
// n * 1024 (record 0 unused), the data directory named by `datadir` in the
// BBS's config.json. Text is code page 437.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "tools/users/read.h"

constexpr size_t WWIV_REC_LEN = 1024;

// Bits of the inact byte.
constexpr uint8_t WWIV_DELETED = 0x01;
constexpr uint8_t WWIV_INACTIVE = 0x02;

// What a record gives the users file.
struct WwivUser {
    std::string name;  // the handle or the real name, code page 437
    bool logged_on;    // false: never logged on
    time_t last_on;    // when logged_on: the last logoff
};

// One user.lst record (len bytes). For RecordKind::user, u is filled; for
// unreadable and malformed, why says what is wrong. A name with no zero byte
// in its field is unreadable: a record the BBS is writing at this moment.
RecordKind wwiv_parse(const uint8_t* rec, size_t len, const ExportOptions& opts, WwivUser& u, std::string& why);

// The data directory and record length of a config.json's text: datadir
// (relative to wwiv_dir unless absolute) and userreclen. False with why when
// the text is no JSON or lacks either.
bool wwiv_parse_config(std::string_view json, const std::string& wwiv_dir, std::string& data_dir, int64_t& user_rec_len,
                       std::string& why);

// The files wwiv_export may open: WWIV_DIR/config.json, and DATADIR/user.lst
// when config.json can be read.
std::vector<std::string> wwiv_files(const std::string& wwiv_dir);

// Reads WWIV_DIR/config.json, then DATADIR/user.lst, and adds a record to
// out for each user kept, in user number order.
bool wwiv_export(const std::string& wwiv_dir, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                 std::string& err);
