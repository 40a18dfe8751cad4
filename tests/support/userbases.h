// Small Synchronet and WWIV user bases built from their documented layouts,
// for the tests and the benchmarks of peerscope-users and the live users file.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace userbases {

// New York's rules written out, so no time zone files are needed: EST, and
// EDT from the second Sunday of March to the first Sunday of November.
inline constexpr const char* NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";

// Sets TZ for one test and puts it back.
class LocalZone {
  public:
    explicit LocalZone(const char* tz = NEW_YORK) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~LocalZone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    bool had_;
    std::string old_;
};

constexpr size_t TAB_LINE_LEN = 1000;  // user.tab: one user per 1000-byte line
constexpr size_t DAT_REC_LEN = 834;    // user.dat: one user per 834-byte record

// Fields of user.tab by number.
constexpr int TAB_ALIAS = 1, TAB_NAME = 2, TAB_HANDLE = 3, TAB_MISC = 16, TAB_LAST_ON = 30;
// The fields a line of v3.20 carries (more than the exporter reads).
constexpr int TAB_FIELD_COUNT = 64;

// One user.tab line: fields 0 to TAB_FIELD_COUNT-1 split by TAB (those not
// given empty), padding (TAB, as the BBS writes it) to byte 999, a line feed.
inline std::string tab_line(const std::map<int, std::string>& fields, int field_count = TAB_FIELD_COUNT,
                            char pad = '\t') {
    std::string line;
    for (int i = 0; i < field_count; ++i) {
        if (i > 0) line += '\t';
        auto f = fields.find(i);
        if (f != fields.end()) line += f->second;
    }
    line.resize(TAB_LINE_LEN - 1, pad);
    return line + '\n';
}

// A typical user.tab line for alias, real name, misc flags (hex) and last-on.
inline std::string tab_user(const std::string& alias, const std::string& name, const std::string& misc,
                            const std::string& last_on) {
    return tab_line({{0, "1"}, {TAB_ALIAS, alias}, {TAB_NAME, name}, {TAB_HANDLE, alias.substr(0, 8)},
                     {TAB_MISC, misc}, {TAB_LAST_ON, last_on}, {31, "20200101T000000Z"}});
}

// user.dat fields: offsets and lengths.
constexpr size_t DAT_ALIAS = 0, DAT_NAME = 25, DAT_TEXT_LEN = 25;
constexpr size_t DAT_LAST_ON = 354, DAT_MISC = 538, DAT_HEX_LEN = 8;

// One user.dat record: ETX (0x03) everywhere but the fields given; the last-on
// (Unix time) and the misc flags as 8 hex digits.
inline std::string dat_user(const std::string& alias, const std::string& name, unsigned long last_on,
                            unsigned long misc) {
    std::string rec(DAT_REC_LEN, '\x03');
    rec.replace(DAT_ALIAS, alias.size(), alias);
    rec.replace(DAT_NAME, name.size(), name);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", last_on);
    rec.replace(DAT_LAST_ON, DAT_HEX_LEN, hex);
    std::snprintf(hex, sizeof hex, "%08lX", misc);
    rec.replace(DAT_MISC, DAT_HEX_LEN, hex);
    return rec;
}

// WWIV 5 user.lst: user n at n * 1024, record 0 unused.
constexpr size_t WWIV_REC_LEN = 1024;
constexpr size_t WWIV_NAME = 0, WWIV_REAL_NAME = 31, WWIV_LAST_ON_TEXT = 174, WWIV_INACT = 576, WWIV_SL = 584,
                 WWIV_DATEN = 796;

// One user.lst record: the name (NUL-ended, blanks after the NUL as WWIV
// leaves them), the real name, the "MM/DD/YY" last-on text, the inact flags
// and daten (little-endian Unix time of the last logoff, 0 for never).
inline std::string wwiv_user(const std::string& name, const std::string& real_name, unsigned inact,
                             unsigned long daten) {
    std::string rec(WWIV_REC_LEN, '\0');
    std::string padded = name;
    padded += '\0';
    padded.resize(31, ' ');
    rec.replace(WWIV_NAME, 31, padded.substr(0, 31));
    rec.replace(WWIV_REAL_NAME, real_name.size() < 20 ? real_name.size() : 20, real_name.substr(0, 20));
    if (daten == 0) {
        rec.replace(WWIV_LAST_ON_TEXT, 6, "Never.");
    } else {
        char text[16];
        const time_t t = static_cast<time_t>(daten);
        struct tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(text, sizeof text, "%m/%d/%y", &tm);
        rec.replace(WWIV_LAST_ON_TEXT, 8, text);
    }
    rec[WWIV_INACT] = static_cast<char>(inact);
    rec[WWIV_SL] = 10;
    for (int i = 0; i < 4; ++i) rec[WWIV_DATEN + static_cast<size_t>(i)] = static_cast<char>((daten >> (8 * i)) & 0xFF);
    return rec;
}

// user.lst from its users (record 0 left empty, as WWIV leaves it).
inline std::string wwiv_user_lst(const std::string& users) { return std::string(WWIV_REC_LEN, '\0') + users; }

// A config.json as WWIV 5 writes it, nested objects and all, naming the data
// directory and the user record length.
inline std::string wwiv_config(const std::string& datadir, const std::string& userreclen = "1024") {
    return "{\n  \"config\": {\n    \"version\": 1,\n    \"header\": {\"signature\": \"WWIV\", \"written_by_wwiv_num_version\": 581},\n"
           "    \"config\": {\n      \"systemname\": \"Test \\\"BBS\\\" \\u00e9\",\n      \"sysopname\": \"Sysop\",\n"
           "      \"msgsdir\": \"msgs/\",\n      \"datadir\": \"" + datadir + "\",\n"
           "      \"maxusers\": 500,\n      \"userreclen\": " + userreclen + ",\n"
           "      \"newuser_restrict\": [1, 2.5, true, false, null],\n      \"req_ratio\": 0.0\n    }\n  }\n}\n";
}

// One record of the door's users file: the name and a zero byte, the 15-byte
// last-on text at byte 109, zeros elsewhere (each cut to its field).
inline std::string door_record(const std::string& name, const std::string& last_on) {
    std::string rec(256, '\0');
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 108), rec.begin());
    std::copy_n(last_on.begin(), std::min<size_t>(last_on.size(), 15), rec.begin() + 109);
    return rec;
}

}  // namespace userbases
