// Door logon from the BBS's drop file: seven formats.
#pragma once
#include <cstdint>
#include "platform/services/dosfile.h"
#include "platform/words/pstring.h"

void door_logon(const ShortString& bbs_type);
bool file_exists(const ShortString& name);
void read_door_sys();
void read_dorinfo1_def();
void read_callinfo_bbs();
void read_sfdoors_dat();
void read_tritel_sys();
void read_pcboard_sys();
void read_door32_sys();
void trim_blanks(ShortString& s);

// Shared by the readers. A start-up error: text (it begins with the byte 0xFE),
// the upper-cased drop-file directory, the file's upper-case name, then tail.
[[noreturn]] void drop_error(const char* text, const char* upper_name, const char* tail);
// The drop-file directory followed directly by name.
ShortString drop_path(const char* name);
// Existence test under test_name, then the open for reading under open_name;
// each failure ends the program with its message naming the file as upper_name.
void drop_open_text(TextFile& f, const char* test_name, const char* open_name, const char* upper_name);
// Close the file, then end with the reader's read-error message (text, the
// directory, upper_name, tail) when any read or the close failed.
void drop_close_text(TextFile& f, const char* text, const char* upper_name, const char* tail);
// A whole text as a number: an optional sign, then decimal digits or "$" and
// hexadecimal digits, within signed 32 bits. False, and out untouched, otherwise.
bool drop_number(const char* s, size_t n, int32_t& out);
