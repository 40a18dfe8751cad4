// Synchronet user bases: data/user/user.tab (v3.20 and later: 1000-byte lines
// of TAB-separated fields, TAB padding, a line feed at the end) and
// data/user/user.dat (up to v3.19: 834-byte records of fixed fields padded
// with ETX). Record n (from 1) is user number n. Text is code page 437.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "tools/users/read.h"

constexpr size_t SBBS_TAB_REC_LEN = 1000;
constexpr size_t SBBS_DAT_REC_LEN = 834;

// Bits of the misc field.
constexpr uint32_t SBBS_DELETED = 0x01;
constexpr uint32_t SBBS_INACTIVE = 0x40;

// What a record gives the users file.
struct SbbsUser {
    std::string name;  // the alias or the real name, in code page 437
    bool logged_on;    // false: never logged on
    time_t last_on;    // when logged_on
};

// One user.tab line (len bytes). For RecordKind::user, u is filled; for
// unreadable and malformed, why says what is wrong.
RecordKind sbbs_parse_tab(const uint8_t* rec, size_t len, const ExportOptions& opts, SbbsUser& u, std::string& why);

// One user.dat record (len bytes), likewise.
RecordKind sbbs_parse_dat(const uint8_t* rec, size_t len, const ExportOptions& opts, SbbsUser& u, std::string& why);

// The files sbbs_export may open: SBBS_DIR/data/user/user.tab and user.dat.
std::vector<std::string> sbbs_files(const std::string& sbbs_dir);

// Reads SBBS_DIR/data/user/user.tab, or user.dat when there is no user.tab,
// under shared locks on the records as the BBS's own readers take them, and
// adds a record to out for each user kept.
bool sbbs_export(const std::string& sbbs_dir, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                 std::string& err);
