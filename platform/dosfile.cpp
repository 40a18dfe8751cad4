// DOS text files and record files.
#include "platform/dosfile.h"

// Holds no files: both opens return 2 (file not found), and text reads yield an empty line or 0.
uint16_t txt_open(TextFile&, const ShortString&) { return 2; }
void txt_read_line(TextFile&, ShortString& out) { out.len = 0; }
void txt_read_number(TextFile&, int32_t& out) { out = 0; }
void txt_skip_line(TextFile&) {}
uint16_t txt_close(TextFile&) { return 0; }
uint16_t rec_open(RecordFile&, const ShortString&, uint16_t, FileMode) { return 2; }
uint16_t rec_read(RecordFile&, void*) { return 100; }
uint16_t rec_seek(RecordFile&, int32_t) { return 0; }
// Reports the end at once, so a loop testing it first never reaches rec_read.
uint16_t rec_eof(RecordFile&, bool& eof) { eof = true; return 0; }
uint16_t rec_close(RecordFile&) { return 0; }
