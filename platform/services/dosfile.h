// DOS files: text files read line by line, and files of fixed-size records.
// Paths are DOS paths (drive letter, either separator), cut to 79 characters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include "platform/words/pstring.h"

struct HostVirtualFile;
// Frees a file the host made (platform/words/backend.h) when its holder goes.
struct VirtualFileRelease {
    void operator()(HostVirtualFile* f) const;
};
using VirtualFileHold = std::unique_ptr<HostVirtualFile, VirtualFileRelease>;

// Only regular files open (a directory, FIFO, device or socket is error 5, and
// opening never blocks). Every host read of a file is a service point of the
// lines (not of the screen), so during a long read or a long scan of a file the
// caller still gets what was sent, and SIGTERM, SIGHUP or a hang-up still end
// the program.
//
// A file the host makes (HostVirtualFiles, bound by the host) opens by its
// name like any other, read only (for writing it is error 5), and reads as a
// regular file of its bytes while the host is still making them: its open
// waits for the first bytes (or the fault that fails it), and a read or an
// end-of-file test waits for bytes not made yet (or for the making to end
// short of them), all while serving the lines the same way, so SIGTERM, SIGHUP
// or a hang-up during the making end the program too, and the making stops
// with it. It is read forward: the bytes before a text file's read-ahead, or
// before a record file's, are given back, and reading them again (a seek back
// past the read-ahead) is error 100, as is a fault of the making after the
// open.

// A text file open for reading. Lines end at CR, CR LF or a lone LF; a line
// longer than 255 is cut and the rest skipped; Ctrl-Z or the end of the file
// ends all reading (empty lines and zeros from there, no error). After a failed
// read every later read gives an empty text or 0 and the error stays in `error`.
struct TextFile {
    int fd = -1;            // host descriptor, -1 when closed or made by the host
    VirtualFileHold made;   // the file the host made, when it is one
    uint64_t made_pos = 0;  // its next unread byte
    uint8_t buf[512];       // read-ahead buffer
    uint16_t pos = 0;       // next unread byte in buf
    uint16_t end = 0;       // bytes valid in buf
    bool done = false;      // Ctrl-Z or end of file reached
    uint16_t error = 0;     // first error since the open, 0 when none
};

// The last file the program opened or tried to open (text or records), so
// that the host can name it in its log when a run-time error follows.
struct FileOpenNote {
    std::string dos_path;   // the path as the program gave it; empty before any open
    std::string host_path;  // the host path it named; empty when none was found (a missing directory)
    uint16_t error = 0;     // the open's DOS error number, 0 when it opened
};
const FileOpenNote& dosfile_last_open();

// Open for reading only. Returns a DOS error number, 0 on success.
uint16_t txt_open(TextFile& f, const ShortString& path);
// Read one line into out and move past its line end.
void txt_read_line(TextFile& f, ShortString& out);
// Read a number: skip codes 0-32 (line ends too), take the run above 32 (first
// 32 count), an optional sign and decimal digits or "$" and hex digits within
// signed 32 bits; anything else fails (error 106). Then skip the rest of the line.
void txt_read_number(TextFile& f, int32_t& out);
// Skip one line.
void txt_skip_line(TextFile& f);
// Close; always closes. Returns a DOS error number, 0 on success.
uint16_t txt_close(TextFile& f);

// Access modes of an open (DOS service 3Dh).
enum class FileMode : uint8_t { read_only = 0, read_write = 2 };

// Bytes a record file reads from the host at a time.
constexpr size_t RECORD_READ_AHEAD = 65536;

// A file of fixed-size records. Reads go through a read-ahead buffer of whole
// records, so a sequential scan costs one host read per 64 KB; a change the
// file undergoes meanwhile is seen once the buffer is used up.
struct RecordFile {
    int fd = -1;                     // host descriptor, -1 when closed or made by the host
    VirtualFileHold made;            // the file the host made, when it is one
    uint16_t rec_size = 0;           // bytes per record
    int64_t pos = 0;                 // current record number
    int64_t known_records = 0;       // records at the last size look-up, a partial last one counted
    int64_t buf_at = 0;              // file offset of buf[0]
    size_t buf_len = 0;              // bytes valid in buf; 0 when empty
    uint8_t buf[RECORD_READ_AHEAD];  // read-ahead: bytes buf_at .. buf_at + buf_len of the file
};

// Open a record file. Returns a DOS error number, 0 on success.
uint16_t rec_open(RecordFile& f, const ShortString& path, uint16_t rec_size, FileMode mode);
// Read the record at the current position into buf (rec_size bytes) and advance.
// A record not there in full is error 100.
uint16_t rec_read(RecordFile& f, void* buf);
// The whole records the read-ahead holds from the current position on, without
// moving: records points at the first, count says how many (0 when not even the
// record at the position is there in full; rec_read then tells why). The
// buffer is filled afresh from the position when it holds none of them. The
// records stay valid until the next call on the file.
uint16_t rec_buffered(RecordFile& f, const uint8_t*& records, size_t& count);
// Move the position on by n records.
uint16_t rec_skip(RecordFile& f, size_t n);
// Move to a record number counted from 0; a negative number is an error.
uint16_t rec_seek(RecordFile& f, int32_t recno);
// End-of-file test: true when the position is at or past the last whole or partial record.
uint16_t rec_eof(RecordFile& f, bool& eof);
// Close. Returns a DOS error number, 0 on success.
uint16_t rec_close(RecordFile& f);
