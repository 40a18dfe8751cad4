// The host settings: the PEERSCOPE_* environment variables, read and checked
// before anything is set up. Pure: the environment and the facts about the
// host it needs are passed in, so every value can be tested.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Every setting, with its default filled in.
struct HostSettings {
    std::string com[4];       // PEERSCOPE_COM1..4: what stands behind each COM port
    bool com_given[4] = {};   // that variable was set (a drop file's handle then does not count)
    bool display = false;     // PEERSCOPE_DISPLAY: true for the terminal, false for none or a socket
    bool display_given = false;  // PEERSCOPE_DISPLAY was set
    std::string display_socket;  // PEERSCOPE_DISPLAY=socket:PATH: the PATH; empty: no socket
    std::string drives[26];   // PEERSCOPE_DRIVE_A..Z: host directory per letter; empty: unmapped
    uint8_t video_mode = 3;   // PEERSCOPE_VIDEO: 3 colour, 7 monochrome
    bool clock_given = false; // PEERSCOPE_CLOCK was set
    uint64_t clock_tod_us = 0;  // its time of day, microseconds since midnight
    double clock_rate = 1;    // PEERSCOPE_CLOCK_RATE
    int connect_timeout_s = 10;  // PEERSCOPE_CONNECT_TIMEOUT: seconds a connect line waits for its port
    std::string log_path;     // PEERSCOPE_LOG; empty: none
    bool utf8_in = true;      // PEERSCOPE_UTF8_IN: UTF-8 letters the caller types become PC bytes
    bool utf8_out = false;    // PEERSCOPE_UTF8_OUT: the door's output goes to the caller as UTF-8
    // PEERSCOPE_USERS=KIND:PATH: the users file served live from a BBS's user
    // base; empty kind: the users file on disk. PEERSCOPE_USERS_OPTIONS: the
    // exporter's --real-names and --all.
    std::string users_kind;   // synchronet, enigma or wwiv
    std::string users_path;   // the BBS directory or the database
    bool users_real_names = false;
    bool users_all = false;
};

// What the settings depend on besides their own values.
struct SettingsHost {
    std::function<const char*(const char*)> getenv;           // nullptr: not set
    bool stdin_tty = false;                                   // standard input is a terminal
    bool stdout_tty = false;                                  // standard output is a terminal
    std::function<bool(const std::string&)> is_directory;     // an existing directory
    std::function<bool(const std::string&)> uses_stdio;       // a COM value on standard I/O
};

// The longest path a Unix socket can have.
constexpr size_t SOCKET_PATH_MAX = 107;

// The longest wait of a connect line, in seconds.
constexpr int CONNECT_TIMEOUT_MAX = 3600;

// The fastest emulated clock allowed: beyond it emulated time would overflow.
constexpr double CLOCK_RATE_MAX = 1000000;

// Read every setting. False on a value that makes no sense, with err the line
// to report: the variable, the value and what is wrong with it.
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
