// The host settings from the PEERSCOPE_* environment variables.
#include "platform/linux/run/settings.h"

#include <cmath>
#include <cstdlib>

namespace {

// A variable's value; an empty value counts as not set.
bool lookup(const SettingsHost& host, const std::string& name, std::string& value) {
    const char* v = host.getenv(name.c_str());
    if (!v || !*v) return false;
    value = v;
    return true;
}

// The error line for a variable and its value.
std::string bad(const std::string& name, const std::string& value, const char* why) {
    return name + ": " + settings_quote(value) + " " + why;
}

// Two decimal digits at text[at], as a number.
int two_digits(const std::string& text, size_t at) {
    char a = text[at];
    char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// A setting of on or off, left as it is when unset; false with err for any other value.
bool on_off(const SettingsHost& host, const char* name, bool& value, std::string& err) {
    std::string v;
    if (!lookup(host, name, v)) return true;
    if (v != "on" && v != "off") {
        err = bad(name, v, "is not on or off");
        return false;
    }
    value = v == "on";
    return true;
}

}  // namespace

// HH:MM:SS as microseconds since midnight.
bool settings_parse_clock(const std::string& text, uint64_t& tod_us) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    int h = two_digits(text, 0);
    int m = two_digits(text, 3);
    int s = two_digits(text, 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
    tod_us = (static_cast<uint64_t>(h) * 3600 + static_cast<uint64_t>(m) * 60 + static_cast<uint64_t>(s)) * 1000000;
    return true;
}

// A clock rate: a plain decimal number from 1 to CLOCK_RATE_MAX.
bool settings_parse_rate(const std::string& text, double& rate) {
    // Only digits and one point: no signs, exponents, hex, "inf" or blanks.
    int points = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '.') {
            ++points;
            continue;
        }
        if (c < '0' || c > '9') return false;
        ++digits;
    }
    if (digits == 0 || points > 1) return false;
    double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v) || v < 1) return false;
    rate = v;
    return true;
}

// A value in quotes for an error line.
std::string settings_quote(const std::string& value) {
    std::string r = "'";
    for (char c : value) r += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return r + "'";
}

// The log file's path.
std::string settings_log_path(const SettingsHost& host) {
    std::string v;
    return lookup(host, "PEERSCOPE_LOG", v) ? v : std::string();
}

// Read and check every setting.
bool settings_read(const SettingsHost& host, HostSettings& out, std::string& err) {
    HostSettings s;
    std::string v;
    bool any_stdio = false;
    for (int n = 0; n < 4; ++n) {
        std::string name = "PEERSCOPE_COM" + std::to_string(n + 1);
        s.com_given[n] = lookup(host, name, v);
        s.com[n] = s.com_given[n] ? v : "/dev/ttyS" + std::to_string(n);
        if (host.uses_stdio && host.uses_stdio(s.com[n])) any_stdio = true;
    }

    bool tty = host.stdin_tty && host.stdout_tty;
    s.display = tty && !any_stdio;
    if (lookup(host, "PEERSCOPE_DISPLAY", v)) {
        s.display_given = true;
        if (v == "none") {
            s.display = false;
        } else if (v.rfind("socket:", 0) == 0) {
            std::string path = v.substr(7);
            size_t slash = path.rfind('/');
            std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            if (path.empty() || path.back() == '/') {
                err = bad("PEERSCOPE_DISPLAY", v, "names no socket path");
                return false;
            }
            if (path.size() > SOCKET_PATH_MAX) {
                err = bad("PEERSCOPE_DISPLAY", v, "is too long for a socket path");
                return false;
            }
            if (!host.is_directory(dir)) {
                err = bad("PEERSCOPE_DISPLAY", v, "is in a directory that does not exist");
                return false;
            }
            s.display = false;
            s.display_socket = path;
        } else if (v != "terminal") {
            err = bad("PEERSCOPE_DISPLAY", v, "is not terminal, none or socket:PATH");
            return false;
        } else if (any_stdio) {
            err = bad("PEERSCOPE_DISPLAY", v, "cannot be used while a COM port uses stdio, fd:0 or fd:1");
            return false;
        } else if (!tty) {
            err = bad("PEERSCOPE_DISPLAY", v, "needs standard input and output to be a terminal");
            return false;
        } else {
            s.display = true;
        }
    }

    s.drives['C' - 'A'] = "/";
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char drive_name[] = "PEERSCOPE_DRIVE_?";
        drive_name[sizeof drive_name - 2] = letter;
        const std::string name = drive_name;
        if (!lookup(host, name, v)) continue;
        if (!host.is_directory(v)) {
            err = bad(name, v, "is not a directory");
            return false;
        }
        s.drives[letter - 'A'] = v;
    }

    if (lookup(host, "PEERSCOPE_VIDEO", v)) {
        if (v != "color" && v != "mono") {
            err = bad("PEERSCOPE_VIDEO", v, "is not color or mono");
            return false;
        }
        s.video_mode = v == "mono" ? 7 : 3;
    }

    if (lookup(host, "PEERSCOPE_CLOCK", v)) {
        if (!settings_parse_clock(v, s.clock_tod_us)) {
            err = bad("PEERSCOPE_CLOCK", v, "is not a time of day HH:MM:SS");
            return false;
        }
        s.clock_given = true;
    }

    if (lookup(host, "PEERSCOPE_CLOCK_RATE", v)) {
        if (!settings_parse_rate(v, s.clock_rate)) {
            err = bad("PEERSCOPE_CLOCK_RATE", v, "is not a number of 1 or more");
            return false;
        }
        // A huge rate would overflow emulated time within the run.
        if (s.clock_rate > CLOCK_RATE_MAX) {
            err = bad("PEERSCOPE_CLOCK_RATE", v, "is more than 1000000");
            return false;
        }
    }

    if (lookup(host, "PEERSCOPE_CONNECT_TIMEOUT", v)) {
        const bool digits = v.size() <= 4 && v.find_first_not_of("0123456789") == std::string::npos;
        const int secs = digits ? std::stoi(v) : 0;
        if (secs < 1 || secs > CONNECT_TIMEOUT_MAX) {
            err = bad("PEERSCOPE_CONNECT_TIMEOUT", v, "is not a number of seconds from 1 to 3600");
            return false;
        }
        s.connect_timeout_s = secs;
    }

    s.log_path = settings_log_path(host);

    if (!on_off(host, "PEERSCOPE_UTF8_IN", s.utf8_in, err)) return false;
    if (!on_off(host, "PEERSCOPE_UTF8_OUT", s.utf8_out, err)) return false;
    if (lookup(host, "PEERSCOPE_USERS", v)) {
        const size_t colon = v.find(':');
        const std::string kind = colon == std::string::npos ? v : v.substr(0, colon);
        if (kind != "synchronet" && kind != "enigma" && kind != "wwiv") {
            err = bad("PEERSCOPE_USERS", v, "is not synchronet:DIR, enigma:DATABASE or wwiv:DIR");
            return false;
        }
        if (colon == std::string::npos || colon + 1 == v.size()) {
            err = bad("PEERSCOPE_USERS", v, "names no user base after the colon");
            return false;
        }
        s.users_kind = kind;
        s.users_path = v.substr(colon + 1);
    }
    if (lookup(host, "PEERSCOPE_USERS_OPTIONS", v)) {
        // The exporter's options, as its command line gives them: blanks or commas between.
        std::string word;
        for (size_t i = 0; i <= v.size(); ++i) {
            const char c = i < v.size() ? v[i] : ' ';
            if (c != ' ' && c != ',' && c != '\t') {
                word += c;
                continue;
            }
            if (word.empty()) continue;
            if (word == "--real-names") {
                s.users_real_names = true;
            } else if (word == "--all") {
                s.users_all = true;
            } else {
                err = bad("PEERSCOPE_USERS_OPTIONS", v, "holds something other than --real-names and --all");
                return false;
            }
            word.clear();
        }
        if (s.users_kind.empty()) {
            err = bad("PEERSCOPE_USERS_OPTIONS", v, "is set without PEERSCOPE_USERS");
            return false;
        }
    }

    out = s;
    return true;
}
