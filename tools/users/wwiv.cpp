// WWIV's config.json and user.lst.
#include "tools/users/wwiv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// user.lst fields: offset and length.
constexpr size_t NAME_OFS = 0, NAME_LEN = 31;
// The name takes bytes 0 to 30 and the real name starts right after it, at 31, so a name without
// its zero byte runs straight into the real name.
constexpr size_t REAL_NAME_OFS = 31, REAL_NAME_LEN = 21;
constexpr size_t INACT_OFS = 576;
constexpr size_t DATEN_OFS = 796;  // u32, little-endian: Unix time of the last logoff, 0 for never

// 64 records of 1024 bytes make one read of 65536 bytes.
constexpr size_t CHUNK_RECORDS = 64;     // records read at a time
constexpr size_t CONFIG_MAX = 4u << 20;  // a config.json larger than this is not one
// Bounds the recursion of value(). The outermost value has depth 0, so a value inside 64
// containers is still read and one inside 65 is refused.
constexpr int JSON_DEPTH_MAX = 64;

// A JSON text read for two members, wherever they stand: the first string
// member named datadir and the first number member named userreclen.
struct JsonScan {
    // A view, not a copy: the caller's text must outlive the scan.
    std::string_view text;
    // The next byte to read. After a failure it stays where the scan gave up, and
    // wwiv_parse_config puts it in its message.
    size_t pos = 0;
    // Tells a datadir that was seen but is empty from one not seen, and keeps a later datadir from
    // replacing the first.
    bool has_dir = false;
    std::string dir;
    // Set by a whole number alone: a userreclen of 1024.5 or "1024" leaves it false, and a later
    // member of that name can still set it.
    bool has_len = false;
    int64_t len = 0;

    void blanks() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }
    // Skips blanks and consumes c if it comes next. On false the blanks are gone but the other
    // character stays, so callers can try one character after another.
    bool take(char c) {
        blanks();
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    }
    // Appends one code point in one to four bytes. string() has already joined surrogate pairs and
    // refused lone halves, so cp is a real code point of at most 0x10FFFF.
    static void put_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // 0xE9 becomes C3 A9: the top bits, 3, go into the lead byte and the low six, 0x29,
            // into the next.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // 0x20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // 0x1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(uint32_t& v) {
        if (pos + 4 > text.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[pos++];
            uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else return false;
            // The first digit ends up highest: "00e9" gives 0xE9.
            v = v << 4 | d;
        }
        return true;
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        while (pos < text.size()) {
            const char c = text[pos++];
            if (c == '"') return true;
            // JSON wants control characters escaped. Without the cast, bytes from 0x80 up would be
            // negative where char is signed and would be refused here too.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= text.size()) return false;
            const char e = text[pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp;
                if (!hex4(cp)) return false;
                // A code point above 0xFFFF is written as two escapes, a high half and then a low
                // one; a high half with anything else after it fails the string.
                if (cp >= 0xD800 && cp < 0xDC00) {
                    uint32_t low;
                    if (pos + 2 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return false;
                    pos += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    // A low half with no high half before it is no character.
                    return false;
                }
                put_utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        // The text ran out before the closing quote.
        return false;
    }
    // A number; is_int with its value when it is a whole number that fits.
    bool number(bool& is_int, int64_t& v) {
        blanks();
        const size_t start = pos;
        if (pos < text.size() && text[pos] == '-') ++pos;
        // Counted for two reasons: zero digits means this is no number, and the count later
        // decides whether the value fits.
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++digits;
        if (digits == 0) return false;
        is_int = true;
        if (pos < text.size() && text[pos] == '.') {
            is_int = false;
            ++pos;
            size_t frac = 0;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++frac;
            if (frac == 0) return false;
        }
        if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
            // An exponent makes it not whole for this scan, even where the value would be, as in
            // 1e3.
            is_int = false;
            ++pos;
            if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
            size_t exp = 0;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++exp;
            if (exp == 0) return false;
        }
        if (is_int) {
            // Fifteen digits stay far below the int64_t limit, so the sum below cannot overflow. A
            // longer number is still valid JSON, but is not offered as an integer.
            if (digits > 15) {
                is_int = false;
            } else {
                v = 0;
                // The comparison adds 1 to skip a minus sign: for "-12" the loop runs over 1 and
                // 2, giving 12, which is then negated.
                for (size_t i = start + (text[start] == '-'); i < pos; ++i) v = v * 10 + (text[i] - '0');
                if (text[start] == '-') v = -v;
            }
        }
        return true;
    }
    bool word(const char* w) {
        blanks();
        const size_t n = std::strlen(w);
        // substr shortens itself near the end of the text, so a cut-off word compares unequal.
        // What follows the word is left to the caller, which accepts a comma, a closing bracket or
        // the end.
        if (text.substr(pos, n) != w) return false;
        pos += n;
        return true;
    }
    // One value; key is the member name it stands under, empty in an array.
    bool value(const std::string& key, int depth) {
        if (depth > JSON_DEPTH_MAX) return false;
        blanks();
        if (pos >= text.size()) return false;
        const char c = text[pos];
        if (c == '{') {
            ++pos;
            if (take('}')) return true;
            for (;;) {
                std::string name;
                // The member's name goes down with its value, which is how a string or number
                // further in knows what it stands for. A comma must be followed by another name,
                // so {"a":1,} is refused.
                if (!string(name) || !take(':') || !value(name, depth + 1)) return false;
                if (take('}')) return true;
                if (!take(',')) return false;
            }
        }
        if (c == '[') {
            ++pos;
            if (take(']')) return true;
            for (;;) {
                // With an empty key an array element matches neither member: {"datadir":["x"]}
                // sets nothing.
                if (!value(std::string(), depth + 1)) return false;
                if (take(']')) return true;
                if (!take(',')) return false;
            }
        }
        if (c == '"') {
            std::string s;
            if (!string(s)) return false;
            // Depth plays no part, so a datadir in a nested object counts as well; the first in
            // text order wins.
            if (key == "datadir" && !has_dir) {
                has_dir = true;
                dir = s;
            }
            return true;
        }
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        bool is_int = false;
        int64_t v = 0;
        if (!number(is_int, v)) return false;
        if (key == "userreclen" && !has_len && is_int) {
            has_len = true;
            len = v;
        }
        return true;
    }
};

// A text field: up to its first zero byte; found tells whether there was one.
std::string_view field(const uint8_t* rec, size_t ofs, size_t len, bool& found) {
    // The view points into rec and holds only as long as those bytes stay unchanged; wwiv_export
    // reads records again into the same place.
    const char* p = reinterpret_cast<const char*>(rec + ofs);
    const void* zero = std::memchr(p, 0, len);
    found = zero != nullptr;
    return std::string_view(p, found ? static_cast<size_t>(static_cast<const char*>(zero) - p) : len);
}

uint32_t u32_le(const uint8_t* p) {
    // Bytes 78 56 34 12 give 0x12345678. The casts come before the shifts because a byte would
    // otherwise be shifted as a signed int, and 0x80 or more would not fit at << 24.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads up to len bytes at ofs, going on after short reads. The end of the file is not a failure:
// the result is true with got below len, so callers must check got.
bool read_at(int fd, uint8_t* buf, size_t len, off_t ofs, size_t& got) {
    got = 0;
    while (got < len) {
        const ssize_t r = ::pread(fd, buf + got, len - got, ofs + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return true;
}

void pause_ms(int ms) {
    // The nanosecond part must stay below one second: 1500 ms is split into 1 s and 500000000 ns.
    // A signal may end the pause early, as the rest is not waited for.
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Opens a regular file read-only without blocking; false with errno set, or
// EINVAL for a file that is not a regular one.
int open_regular(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type can be checked
    // only once the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which could change errno itself. open_fault takes EINVAL to mean
        // "not a regular file".
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The fault of an open that failed, and its kind.
void open_fault(const std::string& path, int e, std::string& err, ExportStats& stats) {
    if (e == EINVAL) {
        err = path + ": not a regular file";
        stats.fault = ReadFault::unreadable;
    } else if (e == ENOENT) {
        err = path + ": no such file";
        stats.fault = ReadFault::missing;
    } else if (e == ENOTDIR) {
        err = path + ": " + std::strerror(e);
        stats.fault = ReadFault::no_path;
    } else {
        err = path + ": cannot open: " + std::strerror(e);
        stats.fault = ReadFault::unreadable;
    }
}

// The data directory from WWIV_DIR/config.json.
bool read_config(const std::string& wwiv_dir, std::string& data_dir, std::string& err, ExportStats& stats) {
    struct stat st {};
    // Checked first, so that a wrong directory is reported as no_path and not as a missing
    // config.json.
    if (::stat(wwiv_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = wwiv_dir + ": no such directory";
        stats.fault = ReadFault::no_path;
        return false;
    }
    const std::string path = wwiv_dir + "/config.json";
    const int fd = open_regular(path);
    if (fd < 0) {
        open_fault(path, errno, err, stats);
        if (stats.fault == ReadFault::missing) err += " (WWIV 5 keeps its configuration there)";
        return false;
    }
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            err = path + ": cannot read: " + std::strerror(errno);
            stats.fault = ReadFault::unreadable;
            ok = false;
            break;
        }
        if (r == 0) break;
        text.append(buf, static_cast<size_t>(r));
        // Tested after each append, so the text exceeds the limit by at most one buffer before the
        // read stops.
        if (text.size() > CONFIG_MAX) {
            err = path + ": not a WWIV configuration: larger than " + std::to_string(CONFIG_MAX >> 20) + " MB";
            stats.fault = ReadFault::malformed;
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return false;
    int64_t rec_len = 0;
    std::string why;
    if (!wwiv_parse_config(text, wwiv_dir, data_dir, rec_len, why)) {
        err = path + ": " + why;
        stats.fault = ReadFault::malformed;
        return false;
    }
    // The field offsets above hold for 1024-byte records alone; with another length they would
    // pick out the wrong bytes.
    if (rec_len != static_cast<int64_t>(WWIV_REC_LEN)) {
        err = path + ": userreclen is " + std::to_string(rec_len) + ", not the " + std::to_string(WWIV_REC_LEN) +
              " of WWIV 5";
        stats.fault = ReadFault::malformed;
        return false;
    }
    return true;
}

// Adds the record of one user to out, or counts it.
bool take(const WwivUser& u, RecordKind kind, uint64_t number, const std::string& why, RecordSink& out,
          ExportStats& stats, std::string& err) {
    // Only a failing export_user stops the export. A record that is still unreadable after the
    // retries is counted as skipped, and the next user follows.
    switch (kind) {
    case RecordKind::user:
        // A null pointer stands for a user who never logged on.
        return export_user(out, stats, u.name, u.logged_on ? &u.last_on : nullptr, err);
    case RecordKind::left_out:
        ++stats.left_out;
        return true;
    case RecordKind::unreadable:
    case RecordKind::malformed:
        export_skip(stats, "user " + std::to_string(number), why);
        return true;
    }
    return true;
}

}  // namespace

// Name, real name, flags and the last logoff of one record.
RecordKind wwiv_parse(const uint8_t* rec, size_t len, const ExportOptions& opts, WwivUser& u, std::string& why) {
    if (len != WWIV_REC_LEN) {
        why = "is cut short (" + std::to_string(len) + " of " + std::to_string(WWIV_REC_LEN) + " bytes)";
        return RecordKind::malformed;
    }
    bool ended = false;
    const std::string_view name = field(rec, NAME_OFS, NAME_LEN, ended);
    // Tested before the flags, so a half-written record is reported for another read and not
    // judged by bytes that may still change.
    if (!ended) {
        why = "the name has no end (the BBS was writing the record)";
        return RecordKind::unreadable;
    }
    if (name.empty()) return RecordKind::left_out;  // a slot never used
    const uint8_t inact = rec[INACT_OFS];
    // Deleted users stay out even with opts.all, which brings back the inactive ones alone.
    if (inact & WWIV_DELETED) return RecordKind::left_out;
    if ((inact & WWIV_INACTIVE) && !opts.all) return RecordKind::left_out;
    bool real_ended = false;
    // Code page 437, or UTF-8 where the BBS took a name as typed: as for Synchronet.
    u.name = rec_cp437_from_bbs_text(opts.real_names ? field(rec, REAL_NAME_OFS, REAL_NAME_LEN, real_ended) : name);
    // With opts.real_names a user without a real name is left out; the handle does not take its
    // place.
    if (u.name.empty()) return RecordKind::left_out;
    const uint32_t daten = u32_le(rec + DATEN_OFS);
    u.logged_on = daten != 0;
    u.last_on = static_cast<time_t>(daten);
    return RecordKind::user;
}

// The whole text must be one JSON value; both members must be there.
bool wwiv_parse_config(std::string_view json, const std::string& wwiv_dir, std::string& data_dir, int64_t& user_rec_len,
                       std::string& why) {
    JsonScan scan;
    scan.text = json;
    // Blanks after the value are skipped before the end is tested, so a final newline is accepted
    // and a second value is not.
    if (!scan.value(std::string(), 0) || (scan.blanks(), scan.pos != json.size())) {
        why = "not a WWIV configuration: not JSON (at byte " + std::to_string(scan.pos) + ")";
        return false;
    }
    if (!scan.has_dir || scan.dir.empty()) {
        why = "not a WWIV configuration: no datadir";
        return false;
    }
    if (!scan.has_len) {
        why = "not a WWIV configuration: no userreclen";
        return false;
    }
    // Trailing separators of both kinds go, but one character is kept so that "/" remains the
    // root. With wwiv_dir "/bbs", "data/" becomes "/bbs/data".
    std::string dir = scan.dir;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    data_dir = dir[0] == '/' ? dir : wwiv_dir + "/" + dir;
    user_rec_len = scan.len;
    return true;
}

// config.json is listed whether or not it exists. A failure to read it only drops user.lst from
// the list; its message and fault are discarded here.
std::vector<std::string> wwiv_files(const std::string& wwiv_dir) {
    std::vector<std::string> files = {wwiv_dir + "/config.json"};
    std::string data_dir, err;
    ExportStats stats;
    if (read_config(wwiv_dir, data_dir, err, stats)) files.push_back(data_dir + "/user.lst");
    return files;
}

// config.json for the data directory, then user.lst in chunks; a record
// whose name is not ended is read again, as the BBS writes without a lock.
bool wwiv_export(const std::string& wwiv_dir, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                 std::string& err) {
    std::string data_dir;
    if (!read_config(wwiv_dir, data_dir, err, stats)) return false;
    const std::string path = data_dir + "/user.lst";
    const int fd = open_regular(path);
    if (fd < 0) {
        open_fault(path, errno, err, stats);
        return false;
    }

    // A length that is not a whole number of records: a record being added.
    // Looked at again as a lock would be waited for.
    uint64_t size = 0;
    bool ok = true;
    for (int attempt = 1;; ++attempt) {
        struct stat st {};
        // The open file is measured anew on each try, so a record completed during the pause is
        // seen.
        if (::fstat(fd, &st) != 0) {
            err = path + ": " + std::strerror(errno);
            stats.fault = ReadFault::unreadable;
            ok = false;
            break;
        }
        size = static_cast<uint64_t>(st.st_size);
        if (size % WWIV_REC_LEN == 0) break;
        // With lock_tries 3 the size is looked at three times, with two pauses. A size of 2500
        // that stays so is reported as record 2 cut short, 452 of 1024 bytes.
        if (attempt >= opts.lock_tries || export_cancelled(opts)) {
            err = path + ": record " + std::to_string(size / WWIV_REC_LEN) + " is cut short (" +
                  std::to_string(size % WWIV_REC_LEN) + " of " + std::to_string(WWIV_REC_LEN) + " bytes)";
            stats.fault = ReadFault::malformed;
            ok = false;
            break;
        }
        pause_ms(opts.lock_pause_ms);
    }
    // Fixed from here on: users added to the file during the export are not read.
    const uint64_t records = size / WWIV_REC_LEN;
    std::vector<uint8_t> buf(CHUNK_RECORDS * WWIV_REC_LEN);
    // Record 0 is not a user.
    for (uint64_t first = 1; ok && first < records; first += CHUNK_RECORDS) {
        if (export_cancelled(opts)) {
            err = path + ": the read was stopped";
            ok = false;
            break;
        }
        // With 100 records the chunks are 1 to 64 and then 65 to 99, which is 35.
        const uint64_t count = records - first < CHUNK_RECORDS ? records - first : CHUNK_RECORDS;
        const off_t ofs = static_cast<off_t>(first * WWIV_REC_LEN);
        size_t got = 0;
        if (!read_at(fd, buf.data(), static_cast<size_t>(count) * WWIV_REC_LEN, ofs, got)) {
            err = path + ": cannot read: " + std::strerror(errno);
            stats.fault = ReadFault::unreadable;
            ok = false;
            break;
        }
        for (uint64_t k = 0; ok && k < count; ++k) {
            const uint64_t number = first + k;
            uint8_t* rec = buf.data() + k * WWIV_REC_LEN;
            const size_t at = static_cast<size_t>(k) * WWIV_REC_LEN;
            // The file has shrunk since it was measured. Whole records before this one have
            // already been handled and stay in out.
            if (got < at + WWIV_REC_LEN) {
                err = path + ": record " + std::to_string(number) + " is cut short (" +
                      std::to_string(got > at ? got - at : 0) + " of " + std::to_string(WWIV_REC_LEN) + " bytes)";
                stats.fault = ReadFault::cut;
                ok = false;
                break;
            }
            WwivUser u{};
            std::string why;
            RecordKind kind = wwiv_parse(rec, WWIV_REC_LEN, opts, u, why);
            // The first parse counts as a try: lock_tries 3 allows two more reads. If they run
            // out, or the export is cancelled, the record stays unreadable and take() counts it.
            for (int attempt = 1; kind == RecordKind::unreadable && attempt < opts.lock_tries; ++attempt) {
                if (export_cancelled(opts)) break;
                pause_ms(opts.lock_pause_ms);
                size_t again = 0;
                // Reads this one record over its old bytes in the buffer; its neighbours are
                // untouched.
                if (!read_at(fd, rec, WWIV_REC_LEN, static_cast<off_t>(number * WWIV_REC_LEN), again) ||
                    again != WWIV_REC_LEN)
                    break;
                kind = wwiv_parse(rec, WWIV_REC_LEN, opts, u, why);
            }
            // A false from take() ends both loops through ok, and the file is still closed below.
            ok = take(u, kind, number, why, out, stats, err);
        }
    }
    ::close(fd);
    return ok;
}
