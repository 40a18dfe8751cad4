// The host settings from the PEERSCOPE_* environment variables and the settings file.
#include "platform/linux/run/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Turns PEERSCOPE_* names and values into a checked HostSettings, with this table as the one list
// of known names, their wording for errors and their help. settings_parse_file splits the settings
// file's text into values, line numbers and unknown names; lookup then asks the environment first
// and that file second. settings_read takes its values through lookup, checks them and stops at
// the first bad one with an error line that says where the value came from. Names missing from the
// table only give warnings, through settings_unknown, with the nearest known name as a hint.
const SettingInfo SETTINGS[] = {
    {"PEERSCOPE_CONF", 0, "FILE", "a settings file", "the settings file",
     "read FILE in place of peerscope.conf beside the door configuration file (environment only)"},
    {"PEERSCOPE_COM1", '4', "LINE",
     "a tty path, stdio, fd:N, telnet:fd:N, connect:HOST:PORT, telnet:connect:HOST:PORT, telnet:listen:HOST:PORT "
     "or none",
     "the line behind COM1 to COM4",
     "what stands behind the COM port: a tty, stdio, fd:N, telnet:fd:N, [telnet:]connect:HOST:PORT, "
     "telnet:listen:HOST:PORT, none (default /dev/ttyS0 to /dev/ttyS3)"},
    {"PEERSCOPE_DISPLAY", 0, "terminal|none|socket:PATH", "terminal, none or socket:PATH", "the sysop's screen",
     "the sysop's screen: this terminal, none, or a socket for peerscope-watch (default terminal on a terminal)"},
    {"PEERSCOPE_DRIVE_A", 'Z', "DIR", "a directory", "a DOS drive",
     "the host directory DOS drive A: to Z: stands for (default C: is /)"},
    {"PEERSCOPE_VIDEO", 0, "color|mono", "color or mono", "the video mode",
     "colour (mode 3) or monochrome (mode 7) video (default color)"},
    {"PEERSCOPE_CLOCK", 0, "HH:MM:SS", "a time of day HH:MM:SS", "the PC's clock",
     "the time of day the PC's clock starts at (default the host's local time)"},
    {"PEERSCOPE_CLOCK_RATE", 0, "N", "a number of 1 or more", "the PC's clock rate",
     "how many times faster than real time the PC's clock runs, 1 to 1000000 (default 1)"},
    {"PEERSCOPE_CONNECT_TIMEOUT", 0, "SECONDS", "a number of seconds from 1 to 3600", "the connect wait",
     "how long a connect line waits for its port to answer, 1 to 3600 s (default 10)"},
    {"PEERSCOPE_LOG", 0, "FILE", "a file", "the log",
     "append diagnostics and each run's start and end to FILE (default none)"},
    {"PEERSCOPE_UTF8_IN", 0, "on|off", "on or off", "the caller's keys",
     "UTF-8 letters the caller types become the PC's bytes (default on)"},
    {"PEERSCOPE_UTF8_OUT", 0, "on|off", "on or off", "the caller's output",
     "the door's output goes to the caller as UTF-8 (default off)"},
    {"PEERSCOPE_USERS", 0, "KIND:PATH", "synchronet:DIR, enigma:DATABASE or wwiv:DIR", "the live users file",
     "search the BBS's own user base: synchronet:DIR, enigma:DATABASE or wwiv:DIR (default the users file)"},
    {"PEERSCOPE_USERS_OPTIONS", 0, "OPTIONS", "--real-names and --all", "the live users file's names",
     "--real-names for the real names, --all to keep inactive users (with PEERSCOPE_USERS)"},
};
// Worked out from the table itself, so a new entry needs no second edit here.
const size_t SETTINGS_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

namespace {

// The name of the table for one of a family's names: PEERSCOPE_COM3 is PEERSCOPE_COM1's.
bool in_family(const SettingInfo& info, const std::string& name) {
    // An entry whose last is not 0 stands for a run of names that differ in their final character
    // alone. With first PEERSCOPE_COM1 and last '4', PEERSCOPE_COM3 matches; PEERSCOPE_COM5 fails
    // the range and PEERSCOPE_COM10 the length. The equal length also makes sure that name is not
    // empty when back() is called.
    const std::string first = info.name;
    if (info.last == 0) return name == first;
    if (name.size() != first.size() || name.compare(0, first.size() - 1, first, 0, first.size() - 1) != 0) return false;
    const char c = name.back();
    return c >= first.back() && c <= info.last;
}

// Where a value came from, for its error line: "" for the environment,
// "PATH:N: " for the settings file.
std::string where(const SettingsHost& host, const std::string& name) {
    // This must choose the source just as lookup does: a non-empty environment value wins.
    // Otherwise an error line would blame a line of the file for a value that came from the
    // environment.
    const char* v = host.getenv(name.c_str());
    if ((v && *v) || !host.file) return "";
    auto it = host.file->lines.find(name);
    return it == host.file->lines.end() ? "" : host.file->path + ":" + std::to_string(it->second) + ": ";
}

// A setting's value, from the environment or else the settings file; an empty
// value counts as not set. Every name read is one of the table's.
bool lookup(const SettingsHost& host, const std::string& name, std::string& value) {
    // A name missing from the table is a mistake in the program, not in the user's input, so it
    // ends the process at once. It also lets not_in_range use the result of settings_find without
    // a null check.
    if (!settings_find(name)) std::abort();
    const char* v = host.getenv(name.c_str());
    if (v && *v) {
        value = v;
        return true;
    }
    // When nothing is found, value keeps what it held before. Callers that reuse one string must
    // go by the result, not by the string.
    if (!host.file) return false;
    auto it = host.file->values.find(name);
    if (it == host.file->values.end() || it->second.empty()) return false;
    value = it->second;
    return true;
}

// The error line for a setting and its value.
std::string bad(const SettingsHost& host, const std::string& name, const std::string& value, const std::string& why) {
    return where(host, name) + name + ": " + settings_quote(value) + " " + why;
}

// The error line for a value that is not of the setting's range.
std::string not_in_range(const SettingsHost& host, const std::string& name, const std::string& value) {
    // The table's range text is written to follow "is not", so a new entry's wording has to read
    // well there.
    return bad(host, name, value, std::string("is not ") + settings_find(name)->range);
}

// Letters to change, add or take away to make a into b.
size_t distance(const std::string& a, const std::string& b) {
    // Edit distance with a single row kept: before round i, row[j] is the cost of turning the
    // first i-1 letters of a into the first j of b. Row 0 is j, since j letters must be added to
    // nothing.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diag holds the previous round's row[j-1], which the inner loop has already overwritten
        // by the time it is needed. That is why up is saved before row[j] changes.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The three choices are to drop a letter of a, to add a letter of b, or to keep or
            // change one. COM9 against COM1 costs 1: three letters kept at 0 and one changed.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// The warning line for an unknown name.
std::string unknown_line(const std::string& prefix, const std::string& name) {
    return prefix + name + " is not a setting of the door and is ignored (is " + settings_nearest(name) + " meant?)";
}

// Two decimal digits at text[at], as a number.
int two_digits(const std::string& text, size_t at) {
    // Reads two characters without a length check, so the caller must have made sure that at + 1
    // is inside the text. The result is 0 to 99, or -1 when either character is not a digit.
    char a = text[at];
    char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// A setting of on or off, left as it is when unset; false with err for any other value.
bool on_off(const SettingsHost& host, const char* name, bool& value, std::string& err) {
    // Only the exact lower-case words count, so "ON" or "1" is an error rather than a guess.
    std::string v;
    if (!lookup(host, name, v)) return true;
    if (v != "on" && v != "off") {
        err = not_in_range(host, name, v);
        return false;
    }
    value = v == "on";
    return true;
}

}  // namespace

// HH:MM:SS as microseconds since midnight.
bool settings_parse_clock(const std::string& text, uint64_t& tod_us) {
    // The length of exactly 8 is checked first, because the fixed positions read below depend on
    // it. A failure leaves tod_us untouched.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    int h = two_digits(text, 0);
    int m = two_digits(text, 3);
    int s = two_digits(text, 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
    // Counted in 64 bits because a day in microseconds does not fit in 32: 23:59:59 is 86399 s, or
    // 86399000000. As a small example, 01:02:03 is 3723 s and gives 3723000000.
    tod_us = (static_cast<uint64_t>(h) * 3600 + static_cast<uint64_t>(m) * 60 + static_cast<uint64_t>(s)) * 1000000;
    return true;
}

// A clock rate: a plain decimal number from 1 to CLOCK_RATE_MAX.
bool settings_parse_rate(const std::string& text, double& rate) {
    // Only digits and one point: no signs, exponents, hex, "inf" or blanks.
    int points = 0;
    // Counted apart from the points so that "." and an empty text are refused, while "1.5" and
    // "5." pass.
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
    // A very long run of digits can overflow strtod to infinity, which isfinite catches. Only the
    // lower limit is tested here: ".5" fails, and settings_read compares the result with
    // CLOCK_RATE_MAX to give that case its own message.
    if (!std::isfinite(v) || v < 1) return false;
    rate = v;
    return true;
}

// A value in quotes for an error line.
std::string settings_quote(const std::string& value) {
    std::string r = "'";
    // Control characters become '?', so a value cannot break the one-line message or send codes to
    // a terminal. The cast matters where char is signed: without it, bytes from 0x80 up, as in
    // UTF-8 names, would be negative and be replaced too.
    for (char c : value) r += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return r + "'";
}

// Gives the entry that covers a name, families included, or null for an unknown name. The pointer
// leads into the static table, so it stays valid and is not to be freed.
const SettingInfo* settings_find(const std::string& name) {
    for (const SettingInfo& info : SETTINGS)
        if (in_family(info, name)) return &info;
    return nullptr;
}

// Spells out each family, so PEERSCOPE_COM1 with last '4' gives four names and PEERSCOPE_DRIVE_A
// gives 26. The order is the table's, which settings_nearest relies on to settle ties.
std::vector<std::string> settings_names() {
    std::vector<std::string> out;
    for (const SettingInfo& info : SETTINGS) {
        std::string name = info.name;
        if (info.last == 0) {
            out.push_back(name);
            continue;
        }
        for (char c = name.back(); c <= info.last; ++c) {
            name.back() = c;
            out.push_back(name);
        }
    }
    return out;
}

// Strictly less keeps the first of equally near names: PEERSCOPE_COM9 is one letter away from all
// four COM names, and PEERSCOPE_COM1 is suggested.
std::string settings_nearest(const std::string& name) {
    std::string best;
    size_t best_d = SIZE_MAX;
    for (const std::string& known : settings_names()) {
        const size_t d = distance(name, known);
        if (d < best_d) best = known, best_d = d;
    }
    return best;
}

std::string settings_usage() {
    std::string out;
    for (const SettingInfo& info : SETTINGS) {
        std::string name = info.name;
        // A family is shown once with its last character, as in PEERSCOPE_COM1..4=LINE.
        if (info.last) name += std::string("..") + info.last;
        out += "  " + name + "=" + info.kind + "\n";
        // The help under it, wrapped at 78 columns.
        std::string line = "      ";
        const std::string help = info.help;
        for (size_t at = 0; at < help.size();) {
            size_t end = help.find(' ', at);
            if (end == std::string::npos) end = help.size();
            const std::string word = help.substr(at, end - at);
            // A line of 6 characters holds only the indent. Testing for that keeps a word too long
            // for the width from putting out an empty line before it.
            if (line.size() > 6 && line.size() + 1 + word.size() > 78) {
                out += line + "\n";
                line = "      ";
            }
            line += (line.size() > 6 ? " " : "") + word;
            at = end + 1;
        }
        out += line + "\n";
    }
    return out;
}

// Clears out before reading, so nothing of an earlier file remains. On a failure out holds the
// lines taken up to the bad one and should not be used.
bool settings_parse_file(const std::string& path, const std::string& text, SettingsFile& out, std::string& err) {
    SettingsFile& f = out;
    f = SettingsFile();
    f.path = path;
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(at, eol - at);
        at = eol + 1;
        // Counted before blank and comment lines are skipped, so the numbers in messages match
        // those an editor shows.
        ++number;
        const std::string here = path + ":" + std::to_string(number) + ": ";
        // Blanks at the ends (a CR of a CR LF file among them) do not count.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
        const size_t eq = line.find('=');
        const std::string name = eq == std::string::npos ? "" : line.substr(0, eq);
        // An empty name covers both a line without '=' and one that begins with it. Blanks in the
        // name are refused, so "NAME = value" is an error, not a setting with an odd name.
        if (name.empty() || name.find_first_of(" \t") != std::string::npos) {
            err = here + settings_quote(line) + " is not NAME=value";
            return false;
        }
        if (name.rfind("PEERSCOPE_", 0) != 0) {
            err = here + name + " is not a setting of the door (its names begin with PEERSCOPE_)";
            return false;
        }
        // Needs its own test because the table does know this name, and the lookup below would
        // accept it.
        if (name == "PEERSCOPE_CONF") {
            err = here + "PEERSCOPE_CONF names a settings file from the environment only";
            return false;
        }
        // Tested before the name is looked up, so an unknown name set twice is an error as well,
        // though once is only a warning.
        if (f.lines.count(name)) {
            err = here + name + " is set twice (first on line " + std::to_string(f.lines[name]) + ")";
            return false;
        }
        f.lines[name] = number;
        if (!settings_find(name)) {
            f.unknown.emplace_back(name, number);
            continue;
        }
        // Blanks straight after '=' stay part of the value; only the ends of the whole line were
        // trimmed. An empty value is stored too, and lookup later treats it as not set.
        f.values[name] = line.substr(eq + 1);
    }
    return true;
}

std::vector<std::string> settings_unknown(const SettingsHost& host) {
    std::vector<std::string> out;
    for (const std::string& name : host.env_names)
        if (name.rfind("PEERSCOPE_", 0) == 0 && !settings_find(name)) out.push_back(unknown_line("", name));
    if (host.file)
        for (const auto& [name, line] : host.file->unknown)
            out.push_back(unknown_line(host.file->path + ":" + std::to_string(line) + ": ", name));
    return out;
}

// The log file's path.
std::string settings_log_path(const SettingsHost& host) {
    std::string v;
    return lookup(host, "PEERSCOPE_LOG", v) ? v : std::string();
}

// Read and check every setting.
bool settings_read(const SettingsHost& host, HostSettings& out, std::string& err) {
    // Built up in a local copy and handed over at the end, so out is unchanged when a check fails.
    // Settings that are not given keep the defaults of HostSettings, apart from those worked out
    // below.
    HostSettings s;
    std::string v;
    bool any_stdio = false;
    for (int n = 0; n < 4; ++n) {
        std::string name = "PEERSCOPE_COM" + std::to_string(n + 1);
        s.com_given[n] = lookup(host, name, v);
        s.com[n] = s.com_given[n] ? v : "/dev/ttyS" + std::to_string(n);
        // Asked of the line in effect, given or default, since a port that talks over standard
        // input or output rules out a sysop's screen on the same terminal.
        if (host.uses_stdio && host.uses_stdio(s.com[n])) any_stdio = true;
    }

    bool tty = host.stdin_tty && host.stdout_tty;
    // Without a setting the screen is quietly left off when it cannot work. Asking for "terminal"
    // outright in the same situation is an error below.
    s.display = tty && !any_stdio;
    if (lookup(host, "PEERSCOPE_DISPLAY", v)) {
        s.display_given = true;
        if (v == "none") {
            s.display = false;
        } else if (v.rfind("socket:", 0) == 0) {
            std::string path = v.substr(7);
            size_t slash = path.rfind('/');
            // The directory part for the check below: "x.sock" gives ".", "/x.sock" gives "/" and
            // "/run/door/x.sock" gives "/run/door". The slash at 0 is its own case because cutting
            // there would leave an empty name.
            std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            if (path.empty() || path.back() == '/') {
                err = bad(host, "PEERSCOPE_DISPLAY", v, "names no socket path");
                return false;
            }
            if (path.size() > SOCKET_PATH_MAX) {
                err = bad(host, "PEERSCOPE_DISPLAY", v, "is too long for a socket path");
                return false;
            }
            if (!host.is_directory(dir)) {
                err = bad(host, "PEERSCOPE_DISPLAY", v, "is in a directory that does not exist");
                return false;
            }
            s.display = false;
            s.display_socket = path;
        } else if (v != "terminal") {
            err = not_in_range(host, "PEERSCOPE_DISPLAY", v);
            return false;
        } else if (any_stdio) {
            err = bad(host, "PEERSCOPE_DISPLAY", v, "cannot be used while a COM port uses stdio, fd:0 or fd:1");
            return false;
        } else if (!tty) {
            err = bad(host, "PEERSCOPE_DISPLAY", v, "needs standard input and output to be a terminal");
            return false;
        } else {
            s.display = true;
        }
    }

    // Set before the loop so that a PEERSCOPE_DRIVE_C value can replace it.
    s.drives['C' - 'A'] = "/";
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        char drive_name[] = "PEERSCOPE_DRIVE_?";
        // sizeof counts the closing zero byte, so minus 2 is the '?' that the letter replaces.
        drive_name[sizeof drive_name - 2] = letter;
        const std::string name = drive_name;
        if (!lookup(host, name, v)) continue;
        if (!host.is_directory(v)) {
            err = not_in_range(host, name, v);
            return false;
        }
        s.drives[letter - 'A'] = v;
    }

    if (lookup(host, "PEERSCOPE_VIDEO", v)) {
        if (v != "color" && v != "mono") {
            err = not_in_range(host, "PEERSCOPE_VIDEO", v);
            return false;
        }
        s.video_mode = v == "mono" ? 7 : 3;
    }

    if (lookup(host, "PEERSCOPE_CLOCK", v)) {
        if (!settings_parse_clock(v, s.clock_tod_us)) {
            err = not_in_range(host, "PEERSCOPE_CLOCK", v);
            return false;
        }
        // Kept apart from the time because midnight, 00:00:00, is 0 microseconds and a valid
        // choice.
        s.clock_given = true;
    }

    if (lookup(host, "PEERSCOPE_CLOCK_RATE", v)) {
        if (!settings_parse_rate(v, s.clock_rate)) {
            err = not_in_range(host, "PEERSCOPE_CLOCK_RATE", v);
            return false;
        }
        // A huge rate would overflow emulated time within the run.
        if (s.clock_rate > CLOCK_RATE_MAX) {
            err = bad(host, "PEERSCOPE_CLOCK_RATE", v, "is more than 1000000");
            return false;
        }
    }

    if (lookup(host, "PEERSCOPE_CONNECT_TIMEOUT", v)) {
        // At most four digits keeps std::stoi from overflowing and throwing. Anything else becomes
        // 0 and fails the range test, so "36000" and "10s" get the same message.
        const bool digits = v.size() <= 4 && v.find_first_not_of("0123456789") == std::string::npos;
        const int secs = digits ? std::stoi(v) : 0;
        if (secs < 1 || secs > CONNECT_TIMEOUT_MAX) {
            err = not_in_range(host, "PEERSCOPE_CONNECT_TIMEOUT", v);
            return false;
        }
        s.connect_timeout_s = secs;
    }

    s.log_path = settings_log_path(host);

    if (!on_off(host, "PEERSCOPE_UTF8_IN", s.utf8_in, err)) return false;
    if (!on_off(host, "PEERSCOPE_UTF8_OUT", s.utf8_out, err)) return false;
    if (lookup(host, "PEERSCOPE_USERS", v)) {
        const size_t colon = v.find(':');
        // Only the first colon splits the value, so the path may contain more. Without a colon the
        // whole value is the kind: "wwiv" is then told that its path is missing, while "other" is
        // told which kinds exist.
        const std::string kind = colon == std::string::npos ? v : v.substr(0, colon);
        if (kind != "synchronet" && kind != "enigma" && kind != "wwiv") {
            err = not_in_range(host, "PEERSCOPE_USERS", v);
            return false;
        }
        if (colon == std::string::npos || colon + 1 == v.size()) {
            err = bad(host, "PEERSCOPE_USERS", v, "names no user base after the colon");
            return false;
        }
        s.users_kind = kind;
        s.users_path = v.substr(colon + 1);
    }
    if (lookup(host, "PEERSCOPE_USERS_OPTIONS", v)) {
        // The exporter's options, as its command line gives them: blanks or commas between.
        std::string word;
        // Runs one step past the end with a made-up blank, so the last word is finished by the
        // same code as the others. Several separators in a row only give empty words, which are
        // skipped.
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
                err = bad(host, "PEERSCOPE_USERS_OPTIONS", v, "holds something other than --real-names and --all");
                return false;
            }
            word.clear();
        }
        // Relies on PEERSCOPE_USERS having been read just above; these options mean nothing
        // without a user base.
        if (s.users_kind.empty()) {
            err = bad(host, "PEERSCOPE_USERS_OPTIONS", v, "is set without PEERSCOPE_USERS");
            return false;
        }
    }

    out = s;
    return true;
}
