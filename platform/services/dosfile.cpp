// DOS files on the host: text files read line by line or number by number,
// and files of fixed-size records.
#include "platform/services/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/base.h"
#include "platform/machine/machine.h"
#include "platform/services/dos.h"
#include "platform/services/dospath.h"
#include "platform/words/backend.h"

namespace {

constexpr int CTRL_Z = 0x1A;             // ends a text file
constexpr int NUMBER_RUN_MAX = 32;       // characters of a number run that count
constexpr uint32_t MADE_WAIT_US = 2000;  // longest wait between looks at a file the host makes

// The DOS error number for a failed host open.
uint16_t open_error(int e) {
    switch (e) {
    case ENOENT:
        return DOS_FILE_NOT_FOUND;
    case ENOTDIR:
        return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_TOO_MANY_OPEN;
    }
    return DOS_ACCESS_DENIED;
}

// The file the host makes for a DOS path, when it makes one: true then, with
// the open's result in err. The open waits for the making, as a long read
// would, at service points of the lines: a terminate request ends the program
// there, and dropping the file on the way out stops the making.
bool open_made(const ShortString& path, bool for_write, VirtualFileHold& made, uint16_t& err) {
    HostVirtualFiles* files = pc_virtual_files();
    if (!files) return false;
    uint8_t drive = 0;
    std::vector<std::string> names;
    if (dospath_names(path.s, path.len, drive, names) != 0) return false;
    VirtualFileHold f(files->open(names));
    if (!f) return false;
    // Read only, like a file without its owner's write permission.
    if (for_write) {
        err = DOS_ACCESS_DENIED;
        return true;
    }
    while (!f->ready()) {
        pc_service_lines();
        if (HostClock* clock = pc_clock()) clock->wait(MADE_WAIT_US);
    }
    err = f->error();
    if (err == 0) made = std::move(f);
    return true;
}

// Open a DOS path on the host. Only a regular file opens: a directory, FIFO,
// device or socket is refused (5) before any open, since opening a FIFO blocks
// until a writer comes and a device may spin or act on its own. The open itself
// cannot block either, should the name be swapped between the two looks.
// For writing, a file without its owner's write permission is read-only in
// the DOS sense and is refused (5) even where the host would allow it.
uint16_t open_dos_noted(const ShortString& path, bool for_write, int& fd, VirtualFileHold& made, std::string& host) {
    fd = -1;
    made.reset();
    uint16_t made_err = 0;
    if (open_made(path, for_write, made, made_err)) return made_err;
    uint16_t err = dospath_resolve(path.s, path.len, host);
    if (err) return err;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return open_error(errno);
    if (!S_ISREG(st.st_mode)) return DOS_ACCESS_DENIED;
    if (for_write && !(st.st_mode & S_IWUSR)) return DOS_ACCESS_DENIED;
    int h = ::open(host.c_str(), (for_write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (h < 0) return open_error(errno);
    if (::fstat(h, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(h);
        return DOS_ACCESS_DENIED;
    }
    ::fcntl(h, F_SETFL, ::fcntl(h, F_GETFL) & ~O_NONBLOCK);
    fd = h;
    return 0;
}

// The last open, for the sysop's log should a run-time error follow it.
FileOpenNote g_last_open;

// open_dos_noted, with the open noted.
uint16_t open_dos(const ShortString& path, bool for_write, int& fd, VirtualFileHold& made) {
    std::string host;
    const uint16_t err = open_dos_noted(path, for_write, fd, made, host);
    g_last_open.dos_path.assign(path.s, path.len);
    g_last_open.host_path = host;
    g_last_open.error = err;
    return err;
}

// One host read at an offset (-1: at the file position), retried after a
// signal. A service point of the lines first, so during a long read or a long
// scan of a file the caller still gets what was sent, and SIGTERM, SIGHUP or a
// hang-up still end the program.
ssize_t host_read(int fd, void* buf, size_t n, off_t at) {
    pc_service_lines();
    ssize_t r;
    do r = at < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, at);
    while (r < 0 && errno == EINTR);
    return r;
}

// The next bytes of a file the host makes, as a host read would give them: 0
// at the end, -1 for bytes that will never come. Bytes not made yet are
// waited for (with wait) at service points of the lines, as the open waits
// for its first ones; without wait they read as 0 bytes.
ssize_t made_read(VirtualFileHold& made, uint64_t& at, void* buf, size_t n, bool wait) {
    for (;;) {
        pc_service_lines();
        size_t got = 0;
        switch (made->read(at, static_cast<uint8_t*>(buf), n, got)) {
        case MadeBytes::some:
            at += got;
            return static_cast<ssize_t>(got);
        case MadeBytes::end:
            return 0;
        case MadeBytes::fault:
            return -1;
        case MadeBytes::later:
            break;
        }
        if (!wait) return 0;
        if (HostClock* clock = pc_clock()) clock->wait(MADE_WAIT_US);
    }
}

// Whether a file the host makes has a byte at offset at: 1, 0 (the end is
// before it) or -1 (it will never come); waits as made_read does.
int made_has(VirtualFileHold& made, uint64_t at) {
    for (;;) {
        pc_service_lines();
        size_t got = 0;
        switch (made->read(at, nullptr, 0, got)) {
        case MadeBytes::some:
            return 1;
        case MadeBytes::end:
            return 0;
        case MadeBytes::fault:
            return -1;
        case MadeBytes::later:
            break;
        }
        if (HostClock* clock = pc_clock()) clock->wait(MADE_WAIT_US);
    }
}

// The next byte of a text file without taking it; -1 at Ctrl-Z or the end
// (reading is then done for good). A host read failure is error 100.
int peek(TextFile& f) {
    if (f.done) return -1;
    if (f.pos >= f.end) {
        if (f.made) f.made->read_past(f.made_pos);
        ssize_t r = f.made ? made_read(f.made, f.made_pos, f.buf, sizeof f.buf, true)
                           : host_read(f.fd, f.buf, sizeof f.buf, -1);
        if (r < 0) f.error = RT_DISK_READ_ERROR;
        if (r <= 0) {
            f.done = true;
            return -1;
        }
        f.pos = 0;
        f.end = static_cast<uint16_t>(r);
    }
    int c = f.buf[f.pos];
    if (c == CTRL_Z) {
        f.done = true;
        return -1;
    }
    return c;
}

// Whether a read may go on: open, no error so far. A closed file is error 103.
bool readable(TextFile& f) {
    if (f.error) return false;
    if (f.fd < 0 && !f.made) {
        f.error = RT_FILE_NOT_OPEN;
        return false;
    }
    return true;
}

// Move past the rest of the line and its end: CR, CR LF or LF.
void skip_rest_of_line(TextFile& f) {
    for (int c = peek(f); c >= 0; c = peek(f)) {
        ++f.pos;
        if (c == 10) return;
        if (c != 13) continue;
        if (peek(f) == 10) ++f.pos;
        return;
    }
}

// Convert a number run: optional sign, then decimal digits or "$" and hex
// digits, the value within signed 32 bits.
bool parse_number(const char* s, int n, int32_t& out) {
    int i = 0;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    unsigned base = 10;
    if (i < n && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= n) return false;
    uint64_t limit = neg ? 0x80000000ULL : 0x7FFFFFFFULL;
    uint64_t v = 0;
    for (; i < n; ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else return false;
        v = v * base + d;
        if (v > limit) return false;
    }
    out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

}  // namespace

void VirtualFileRelease::operator()(HostVirtualFile* f) const { delete f; }

const FileOpenNote& dosfile_last_open() { return g_last_open; }

// Open a text file for reading.
uint16_t txt_open(TextFile& f, const ShortString& path) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.pos = 0;
    f.end = 0;
    f.done = false;
    f.error = 0;
    f.made_pos = 0;
    return open_dos(path, false, f.fd, f.made);
}

// Read one line: it ends at CR, CR LF or a lone LF; bytes past 255 are skipped.
// A lone LF ends a line on purpose, so LF-only files of Linux BBSes read right.
void txt_read_line(TextFile& f, ShortString& out) {
    out.len = 0;
    if (!readable(f)) return;
    for (int c = peek(f); c >= 0; c = peek(f)) {
        ++f.pos;
        if (c == 10) return;
        if (c == 13) {
            if (peek(f) == 10) ++f.pos;
            return;
        }
        if (out.len < SHORT_MAX) out.s[out.len++] = static_cast<char>(c);
    }
}

// Read a number by the text-file number rule, then skip the rest of its line.
// Nothing but blanks and line ends up to the end gives 0 without error.
void txt_read_number(TextFile& f, int32_t& out) {
    out = 0;
    if (!readable(f)) return;
    int c = peek(f);
    while (c >= 0 && c <= 32) {
        ++f.pos;
        c = peek(f);
    }
    if (c < 0) return;
    char run[NUMBER_RUN_MAX];
    int n = 0;
    while (c > 32) {
        ++f.pos;
        if (n < NUMBER_RUN_MAX) run[n++] = static_cast<char>(c);
        c = peek(f);
    }
    int32_t v = 0;
    if (!parse_number(run, n, v)) {
        f.error = RT_INVALID_NUMERIC;
        return;
    }
    out = v;
    skip_rest_of_line(f);
}

// Skip one line.
void txt_skip_line(TextFile& f) {
    if (!readable(f)) return;
    skip_rest_of_line(f);
}

// Close the file; closing one that is not open is error 103.
uint16_t txt_close(TextFile& f) {
    if (f.fd < 0 && !f.made) return RT_FILE_NOT_OPEN;
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.made.reset();
    f.pos = 0;
    f.end = 0;
    f.done = false;
    return 0;
}

// Open a record file read-only (mode 0) or for reading and writing (mode 2).
uint16_t rec_open(RecordFile& f, const ShortString& path, uint16_t rec_size, FileMode mode) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.rec_size = rec_size;
    f.pos = 0;
    f.known_records = 0;
    f.buf_at = 0;
    f.buf_len = 0;
    bool for_write = false;
    switch (mode) {
    case FileMode::read_only:
        for_write = false;
        break;
    case FileMode::read_write:
        for_write = true;
        break;
    }
    return open_dos(path, for_write, f.fd, f.made);
}

// Fill the read-ahead buffer from byte offset at with as many whole records as
// it holds, or what there is up to the end of the file. From a file the host
// makes, the first record is waited for and the rest is what is made so far.
static void fill_records(RecordFile& f, int64_t at) {
    const size_t cap = sizeof f.buf - sizeof f.buf % f.rec_size;
    f.buf_at = at;
    f.buf_len = 0;
    // Records before the buffer are read again only after a seek back.
    if (f.made) f.made->read_past(static_cast<uint64_t>(at));
    while (f.buf_len < cap) {
        const int64_t from = at + static_cast<int64_t>(f.buf_len);
        uint64_t made_at = static_cast<uint64_t>(from);
        ssize_t r = f.made ? made_read(f.made, made_at, f.buf + f.buf_len, cap - f.buf_len, f.buf_len < f.rec_size)
                           : host_read(f.fd, f.buf + f.buf_len, cap - f.buf_len, static_cast<off_t>(from));
        if (r <= 0) break;
        f.buf_len += static_cast<size_t>(r);
    }
}

// Read the record at the position; a record not there in full is error 100 and
// the position stays. A record wholly in the buffer comes from there; any other
// fills the buffer afresh from that record on, so the end of the file and a
// partial last record are always looked at on the host.
uint16_t rec_read(RecordFile& f, void* buf) {
    if (f.fd < 0 && !f.made) return RT_FILE_NOT_OPEN;
    uint8_t* out = static_cast<uint8_t*>(buf);
    const size_t want = f.rec_size;
    if (want == 0) {
        ++f.pos;
        return 0;
    }
    const int64_t at = f.pos * f.rec_size;
    if (at < f.buf_at || at + static_cast<int64_t>(want) > f.buf_at + static_cast<int64_t>(f.buf_len))
        fill_records(f, at);
    // Here at lies in the buffer or at its end.
    const size_t offset = static_cast<size_t>(at - f.buf_at);
    const size_t there = f.buf_len - offset;
    const size_t got = there < want ? there : want;
    std::memcpy(out, f.buf + offset, got);
    if (got < want) {
        std::memset(out + got, 0, want - got);
        return RT_DISK_READ_ERROR;
    }
    ++f.pos;
    return 0;
}

// The whole records in the buffer from the position on; the buffer is filled
// from the position when the record there is not wholly in it.
uint16_t rec_buffered(RecordFile& f, const uint8_t*& records, size_t& count) {
    records = f.buf;
    count = 0;
    if (f.fd < 0 && !f.made) return RT_FILE_NOT_OPEN;
    if (f.rec_size == 0) return 0;
    const int64_t at = f.pos * f.rec_size;
    if (at < f.buf_at || at + f.rec_size > f.buf_at + static_cast<int64_t>(f.buf_len)) fill_records(f, at);
    const size_t offset = static_cast<size_t>(at - f.buf_at);
    records = f.buf + offset;
    count = (f.buf_len - offset) / f.rec_size;
    return 0;
}

// Move the position on by n records.
uint16_t rec_skip(RecordFile& f, size_t n) {
    if (f.fd < 0 && !f.made) return RT_FILE_NOT_OPEN;
    f.pos += static_cast<int64_t>(n);
    return 0;
}

// Move to a record number; a negative one is a seek error and the position stays.
uint16_t rec_seek(RecordFile& f, int32_t recno) {
    if (f.fd < 0 && !f.made) return RT_FILE_NOT_OPEN;
    if (recno < 0) return RT_SEEK_ERROR;
    f.pos = recno;
    return 0;
}

// At the end when the position is at or past the record count, a partial last
// record counted as one (reading it then gives error 100).
uint16_t rec_eof(RecordFile& f, bool& eof) {
    eof = true;
    if (f.fd < 0 && !f.made) return RT_FILE_NOT_OPEN;
    // The size is looked up again only where it would end the file, so a
    // sequential scan costs no system call per record and growth is still seen.
    if (f.pos < f.known_records) {
        eof = false;
        return 0;
    }
    if (f.made && f.rec_size == 0) return 0;
    if (f.made) {
        // Its bytes come in order: the position is before the end once a byte
        // there is made, and at the end once all of it is made short of it.
        const int has = made_has(f.made, static_cast<uint64_t>(f.pos) * f.rec_size);
        if (has < 0) return RT_DISK_READ_ERROR;
        eof = has == 0;
        if (!eof) f.known_records = f.pos + 1;
        return 0;
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return RT_DISK_READ_ERROR;
    const int64_t size = st.st_size;
    f.known_records = f.rec_size ? (size + f.rec_size - 1) / f.rec_size : 0;
    eof = f.pos >= f.known_records;
    return 0;
}

// Close; closing one that is not open is error 103.
uint16_t rec_close(RecordFile& f) {
    if (f.fd < 0 && !f.made) return RT_FILE_NOT_OPEN;
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    f.made.reset();
    f.pos = 0;
    f.buf_len = 0;
    return 0;
}
