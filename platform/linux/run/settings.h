// The host settings: the PEERSCOPE_* environment variables and the settings
// file (peerscope.conf), read and checked before anything is set up. Pure: the
// environment, the file and the facts about the host it needs are passed in,
// so every value can be tested. Every setting is in one table (SETTINGS),
// which the reading, the usage text and the check for unknown names share.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One setting, or a family of them (PEERSCOPE_COM1 to PEERSCOPE_COM4).
struct SettingInfo {
    const char* name;   // the name; for a family, the first of it
    char last;          // for a family, the last letter or digit of its names; 0 for one name
    const char* kind;   // the kind of value, as usage shows it (LINE, DIR, on|off, ...)
    const char* range;  // the values it takes, as an error says what a value is not
    const char* sets;   // what it sets, in a few words
    const char* help;   // its one-line help, with the default
};

// Every setting the door reads, in the order usage lists them.
extern const SettingInfo SETTINGS[];
extern const size_t SETTINGS_COUNT;

// The setting of a name, or nullptr when the table has none.
const SettingInfo* settings_find(const std::string& name);

// Every name of the table, families written out (PEERSCOPE_COM1 ... COM4).
std::vector<std::string> settings_names();

// The known name nearest to an unknown one (fewest letters changed, added or
// taken away); the first such in the table on a tie.
std::string settings_nearest(const std::string& name);

// The usage lines of every setting: "  NAME=KIND  help", one a line.
std::string settings_usage();

// A settings file: NAME=value a line, # comments and blank lines.
struct SettingsFile {
    std::string path;                                  // as given, for the error lines
    std::map<std::string, std::string> values;         // name -> value
    std::map<std::string, int> lines;                  // name -> its line number
    std::vector<std::pair<std::string, int>> unknown;  // PEERSCOPE_ names the table lacks, with their lines
};

// Take a settings file apart. False with err ("PATH:N: what is wrong") on a
// line that is not NAME=value, a name that is no PEERSCOPE_ setting, or a name
// set twice (out then holds the lines before it). PEERSCOPE_CONF is taken
// from the environment only.
bool settings_parse_file(const std::string& path, const std::string& text, SettingsFile& out, std::string& err);

// Every setting, with its default filled in.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name is the loop the compiler writes into the copy of the arrays.
struct HostSettings {
    std::string com[4];          // PEERSCOPE_COM1..4: what stands behind each COM port
    bool com_given[4] = {};      // that variable was set (a drop file's handle then does not count)
    bool display = false;        // PEERSCOPE_DISPLAY: true for the terminal, false for none or a socket
    bool display_given = false;  // PEERSCOPE_DISPLAY was set
    std::string display_socket;  // PEERSCOPE_DISPLAY=socket:PATH: the PATH; empty: no socket
    std::string drives[26];      // PEERSCOPE_DRIVE_A..Z: host directory per letter; empty: unmapped
    uint8_t video_mode = 3;      // PEERSCOPE_VIDEO: 3 colour, 7 monochrome
    bool clock_given = false;    // PEERSCOPE_CLOCK was set
    uint64_t clock_tod_us = 0;   // its time of day, microseconds since midnight
    double clock_rate = 1;       // PEERSCOPE_CLOCK_RATE
    int connect_timeout_s = 10;  // PEERSCOPE_CONNECT_TIMEOUT: seconds a connect line waits for its port
    std::string log_path;        // PEERSCOPE_LOG; empty: none
    bool utf8_in = true;         // PEERSCOPE_UTF8_IN: UTF-8 letters the caller types become PC bytes
    bool utf8_out = false;       // PEERSCOPE_UTF8_OUT: the door's output goes to the caller as UTF-8
    // PEERSCOPE_USERS=KIND:PATH: the users file served live from a BBS's user
    // base; empty kind: the users file on disk. PEERSCOPE_USERS_OPTIONS: the
    // exporter's --real-names and --all.
    std::string users_kind;  // synchronet, enigma or wwiv
    std::string users_path;  // the BBS directory or the database
    bool users_real_names = false;
    bool users_all = false;
};

// What the settings depend on besides their own values.
struct SettingsHost {
    std::function<const char*(const char*)> getenv;        // nullptr: not set
    bool stdin_tty = false;                                // standard input is a terminal
    bool stdout_tty = false;                               // standard output is a terminal
    std::function<bool(const std::string&)> is_directory;  // an existing directory
    std::function<bool(const std::string&)> uses_stdio;    // a COM value on standard I/O
    const SettingsFile* file = nullptr;                    // the settings file read; nullptr: none
    std::vector<std::string> env_names;                    // the PEERSCOPE_ names in the environment
};

// Each PEERSCOPE_ name of the environment or the settings file that the table
// does not know, as a warning line with the nearest known name.
std::vector<std::string> settings_unknown(const SettingsHost& host);

// The longest path a Unix socket can have.
constexpr size_t SOCKET_PATH_MAX = 107;

// The longest wait of a connect line, in seconds.
constexpr int CONNECT_TIMEOUT_MAX = 3600;

// The fastest emulated clock allowed: beyond it emulated time would overflow.
constexpr double CLOCK_RATE_MAX = 1000000;

// Read every setting, the environment's value over the file's. False on a
// value that makes no sense, with err the line to report: the variable, the
// value and what is wrong with it (after "PATH:N: " for a value of the file).
bool settings_read(const SettingsHost& host, HostSettings& out, std::string& err);

// PEERSCOPE_LOG alone, as settings_read takes it (empty: none), so that an
// error in another setting can still be told to the log.
std::string settings_log_path(const SettingsHost& host);

// HH:MM:SS as microseconds since midnight; false when it is not a time of day.
bool settings_parse_clock(const std::string& text, uint64_t& tod_us);

// A number of 1 or more (decimal, a fraction allowed) up to CLOCK_RATE_MAX.
bool settings_parse_rate(const std::string& text, double& rate);

// A value as it is shown in an error line, in quotes, with control
// characters shown as '?' so the report stays on one line.
std::string settings_quote(const std::string& value);
