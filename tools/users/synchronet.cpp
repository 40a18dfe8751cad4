// Synchronet's user.tab and user.dat.
#include "tools/users/synchronet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/users/timestamp.h"

namespace {

// user.tab field numbers.
constexpr size_t TAB_ALIAS = 1;
constexpr size_t TAB_NAME = 2;
constexpr size_t TAB_MISC = 16;
constexpr size_t TAB_LAST_ON = 30;
constexpr size_t TAB_FIELDS_NEEDED = TAB_LAST_ON + 1;

// user.dat fields: offset and length.
constexpr size_t DAT_ALIAS_OFS = 0, DAT_ALIAS_LEN = 25;
constexpr size_t DAT_NAME_OFS = 25, DAT_NAME_LEN = 25;
constexpr size_t DAT_LAST_ON_OFS = 354, DAT_HEX_LEN = 8;
constexpr size_t DAT_MISC_OFS = 538;
constexpr uint8_t ETX = 0x03;

constexpr size_t CHUNK_RECORDS = 128;  // records read under one lock

// A field as a text for messages: printable ASCII kept, the rest as "?".
std::string shown(std::string_view s) {
    std::string out = "'";
    for (char c : s.substr(0, 40)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (s.size() > 40) out += "...";
    return out + "'";
}

// A hexadecimal number of up to 8 digits; an empty field is 0.
bool parse_hex(std::string_view s, uint32_t& out) {
    if (s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// The decision shared by both layouts once the fields are split out: deleted
// and inactive users, empty slots, the flags and the last-on field read.
RecordKind decide(uint32_t misc, std::string_view alias, std::string_view name, const ExportOptions& opts,
                  SbbsUser& u) {
    if (alias.empty()) return RecordKind::left_out;  // a slot never used
    if (misc & SBBS_DELETED) return RecordKind::left_out;
    if ((misc & SBBS_INACTIVE) && !opts.all) return RecordKind::left_out;
    // Text is code page 437, but makeuser stores a name as the shell gave
    // it, UTF-8 on today's systems.
    u.name = rec_cp437_from_bbs_text(opts.real_names ? name : alias);
    if (u.name.empty()) return RecordKind::left_out;
    return RecordKind::user;
}

// A user.dat text field: up to its first ETX, CR, LF or zero byte.
std::string_view dat_text(const uint8_t* rec, size_t ofs, size_t len) {
    const char* p = reinterpret_cast<const char*>(rec + ofs);
    size_t n = 0;
    while (n < len && p[n] != ETX && p[n] != '\r' && p[n] != '\n' && p[n] != 0) ++n;
    return std::string_view(p, n);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Sets or clears a shared lock on [ofs, ofs + len); a set waits for the BBS's
// write lock for up to lock_tries attempts. False with errno set on failure.
bool lock_range(int fd, off_t ofs, off_t len, bool set, const ExportOptions& opts) {
    struct flock fl {};
    fl.l_type = set ? F_RDLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = ofs;
    fl.l_len = len;
    for (int attempt = 1;; ++attempt) {
        if (::fcntl(fd, F_SETLK, &fl) == 0) return true;
        if (errno == EINTR) continue;
        if (!set || (errno != EAGAIN && errno != EACCES) || attempt >= opts.lock_tries) return false;
        if (export_cancelled(opts)) return false;
        const timespec pause{opts.lock_pause_ms / 1000, (opts.lock_pause_ms % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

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

// Everything of one open user base file: its path, layout and descriptor.
struct Source {
    std::string path;
    bool tab;  // user.tab, else user.dat
    size_t rec_len;
    int fd;
    const ExportOptions* opts;
    ExportStats* stats;
};

void stats_fault(const Source& s, ReadFault fault) { s.stats->fault = fault; }

std::string locked_text(const Source& s, uint64_t first, uint64_t count) {
    const int ms = s.opts->lock_tries * s.opts->lock_pause_ms;
    return s.path + ": locked by another program: records " + std::to_string(first) + "-" +
           std::to_string(first + count - 1) + " stayed write-locked for " + std::to_string(ms) + " ms";
}

// The file's length once no record is half written: a length that is not a
// whole number of records is looked at again under a lock on the last one.
bool settled_size(const Source& s, uint64_t& records, std::string& err) {
    struct stat st {};
    if (::fstat(s.fd, &st) != 0) {
        err = s.path + ": " + std::strerror(errno);
        stats_fault(s, ReadFault::unreadable);
        return false;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size % s.rec_len != 0) {
        const off_t last = static_cast<off_t>(size / s.rec_len * s.rec_len);
        if (!lock_range(s.fd, last, static_cast<off_t>(s.rec_len), true, *s.opts)) {
            err = locked_text(s, size / s.rec_len + 1, 1);
            stats_fault(s, ReadFault::locked);
            return false;
        }
        if (::fstat(s.fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
        lock_range(s.fd, last, static_cast<off_t>(s.rec_len), false, *s.opts);
    }
    if (size % s.rec_len != 0) {
        err = s.path + ": record " + std::to_string(size / s.rec_len + 1) + " is cut short (" +
              std::to_string(size % s.rec_len) + " of " + std::to_string(s.rec_len) + " bytes)";
        stats_fault(s, ReadFault::malformed);
        return false;
    }
    records = size / s.rec_len;
    return true;
}

// Parses one record and acts on it: a record for out, a count, or the fault.
bool take_record(const Source& s, uint64_t number, const uint8_t* rec, RecordSink& out, ExportStats& stats,
                 std::string& err) {
    SbbsUser u{};
    std::string why;
    const RecordKind kind =
        s.tab ? sbbs_parse_tab(rec, s.rec_len, *s.opts, u, why) : sbbs_parse_dat(rec, s.rec_len, *s.opts, u, why);
    switch (kind) {
    case RecordKind::user:
        return export_user(out, stats, u.name, u.logged_on ? &u.last_on : nullptr, err);
    case RecordKind::left_out:
        ++stats.left_out;
        return true;
    case RecordKind::unreadable:
        export_skip(stats, "record " + std::to_string(number), why);
        return true;
    case RecordKind::malformed:
        // Record 1 not in the layout at all: most likely another version's file.
        err = s.path + ": " + (number == 1 ? "unknown version: " : "") + "record " + std::to_string(number) + " " + why;
        stats.fault = ReadFault::malformed;
        return false;
    }
    return false;
}

}  // namespace

// Fields by number; the flags, alias, name and last-on of one line.
RecordKind sbbs_parse_tab(const uint8_t* rec, size_t len, const ExportOptions& opts, SbbsUser& u, std::string& why) {
    if (len != SBBS_TAB_REC_LEN) {
        why = "is cut short (" + std::to_string(len) + " of " + std::to_string(SBBS_TAB_REC_LEN) + " bytes)";
        return RecordKind::malformed;
    }
    const char* line = reinterpret_cast<const char*>(rec);
    const size_t text_len = SBBS_TAB_REC_LEN - 1;
    if (line[text_len] != '\n') {
        why = "is not a " + std::to_string(SBBS_TAB_REC_LEN) + "-byte line ending in a line feed";
        return RecordKind::malformed;
    }

    std::string_view fields[TAB_FIELDS_NEEDED];
    size_t start = 0;
    for (size_t i = 0; i < TAB_FIELDS_NEEDED; ++i) {
        const void* tab = std::memchr(line + start, '\t', text_len - start);
        const size_t end = tab ? static_cast<size_t>(static_cast<const char*>(tab) - line) : text_len;
        fields[i] = std::string_view(line + start, end - start);
        if (!tab && i + 1 < TAB_FIELDS_NEEDED) {
            why = "has " + std::to_string(i + 1) + " fields, fewer than the " + std::to_string(TAB_FIELDS_NEEDED) +
                  " of a user.tab line";
            return RecordKind::malformed;
        }
        start = end + 1;
    }
    // A line feed among the fields read: a shorter line, not this layout.
    if (std::memchr(line, '\n', start - 1) != nullptr) {
        why = "is not a " + std::to_string(SBBS_TAB_REC_LEN) + "-byte line ending in a line feed";
        return RecordKind::malformed;
    }

    uint32_t misc = 0;
    if (!parse_hex(fields[TAB_MISC], misc)) {
        why = "misc flags " + shown(fields[TAB_MISC]) + " are not a hexadecimal number";
        return RecordKind::unreadable;
    }
    const RecordKind kind = decide(misc, fields[TAB_ALIAS], fields[TAB_NAME], opts, u);
    if (kind != RecordKind::user) return kind;
    const std::string_view last_on = fields[TAB_LAST_ON];
    u.logged_on = !last_on.empty();
    if (u.logged_on && !ts_parse_iso(last_on, u.last_on)) {
        why = "last-on " + shown(last_on) + " is not a date and time";
        return RecordKind::unreadable;
    }
    return RecordKind::user;
}

// Fixed fields ending at ETX; the last-on as hexadecimal Unix time, 0 for never.
RecordKind sbbs_parse_dat(const uint8_t* rec, size_t len, const ExportOptions& opts, SbbsUser& u, std::string& why) {
    if (len != SBBS_DAT_REC_LEN) {
        why = "is cut short (" + std::to_string(len) + " of " + std::to_string(SBBS_DAT_REC_LEN) + " bytes)";
        return RecordKind::malformed;
    }
    uint32_t misc = 0;
    const std::string_view misc_text = dat_text(rec, DAT_MISC_OFS, DAT_HEX_LEN);
    if (!parse_hex(misc_text, misc)) {
        why = "misc flags " + shown(misc_text) + " are not a hexadecimal number";
        return RecordKind::unreadable;
    }
    const RecordKind kind =
        decide(misc, dat_text(rec, DAT_ALIAS_OFS, DAT_ALIAS_LEN), dat_text(rec, DAT_NAME_OFS, DAT_NAME_LEN), opts, u);
    if (kind != RecordKind::user) return kind;
    uint32_t last_on = 0;
    const std::string_view last_text = dat_text(rec, DAT_LAST_ON_OFS, DAT_HEX_LEN);
    if (!parse_hex(last_text, last_on)) {
        why = "last-on " + shown(last_text) + " is not a hexadecimal number";
        return RecordKind::unreadable;
    }
    u.logged_on = last_on != 0;
    u.last_on = static_cast<time_t>(last_on);
    return RecordKind::user;
}

std::vector<std::string> sbbs_files(const std::string& sbbs_dir) {
    return {sbbs_dir + "/data/user/user.tab", sbbs_dir + "/data/user/user.dat"};
}

// user.tab first; user.dat only where no user.tab was made, since the upgrade
// to v3.20 leaves the old user.dat behind.
bool sbbs_export(const std::string& sbbs_dir, const ExportOptions& opts, RecordSink& out, ExportStats& stats,
                 std::string& err) {
    const std::string user_dir = sbbs_dir + "/data/user";
    Source s{user_dir + "/user.tab", true, SBBS_TAB_REC_LEN, -1, &opts, &stats};
    if (!file_exists(s.path)) {
        const std::string dat = user_dir + "/user.dat";
        if (!file_exists(dat)) {
            const bool dir_there = file_exists(sbbs_dir);
            err = dir_there ? s.path + ": no such file, nor a user.dat (up to v3.19) beside it"
                            : sbbs_dir + ": no such directory";
            stats.fault = dir_there ? ReadFault::missing : ReadFault::no_path;
            return false;
        }
        s = Source{dat, false, SBBS_DAT_REC_LEN, -1, &opts, &stats};
    }
    // Without blocking, so a FIFO in its place cannot hold the export in open();
    // anything but a regular file (a FIFO, a device, a directory) is refused.
    s.fd = ::open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (s.fd < 0) {
        const int e = errno;
        err = s.path + ": cannot open: " + std::strerror(e);
        stats.fault = e == ENOENT ? ReadFault::missing : ReadFault::unreadable;
        return false;
    }
    struct stat st {};
    if (::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = s.path + ": not a regular file";
        ::close(s.fd);
        return false;
    }

    bool ok = true;
    uint64_t records = 0;
    std::vector<uint8_t> buf(CHUNK_RECORDS * s.rec_len);
    if (!settled_size(s, records, err)) ok = false;
    for (uint64_t first = 0; ok && first < records; first += CHUNK_RECORDS) {
        if (export_cancelled(opts)) {
            err = s.path + ": the read was stopped";
            ok = false;
            break;
        }
        const uint64_t count = records - first < CHUNK_RECORDS ? records - first : CHUNK_RECORDS;
        const off_t ofs = static_cast<off_t>(first * s.rec_len);
        const size_t len = static_cast<size_t>(count) * s.rec_len;
        if (!lock_range(s.fd, ofs, static_cast<off_t>(len), true, opts)) {
            const bool held = errno == EAGAIN || errno == EACCES;
            err = held ? locked_text(s, first + 1, count) : s.path + ": cannot lock: " + std::strerror(errno);
            stats.fault = held ? ReadFault::locked : ReadFault::unreadable;
            ok = false;
            break;
        }
        size_t got = 0;
        const bool read_ok = read_at(s.fd, buf.data(), len, ofs, got);
        const int read_errno = errno;
        lock_range(s.fd, ofs, static_cast<off_t>(len), false, opts);
        if (!read_ok) {
            err = s.path + ": cannot read: " + std::strerror(read_errno);
            stats.fault = ReadFault::unreadable;
            ok = false;
            break;
        }
        for (uint64_t k = 0; ok && k < count; ++k) {
            // A file cut while it was read: the first record not there whole.
            const size_t at = static_cast<size_t>(k) * s.rec_len;
            if (got < at + s.rec_len) {
                err = s.path + ": record " + std::to_string(first + k + 1) + " is cut short (" +
                      std::to_string(got > at ? got - at : 0) + " of " + std::to_string(s.rec_len) + " bytes)";
                stats.fault = ReadFault::cut;
                ok = false;
                break;
            }
            ok = take_record(s, first + k + 1, buf.data() + at, out, stats, err);
        }
    }
    ::close(s.fd);
    return ok;
}
