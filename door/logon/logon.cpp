// Door logon: picks the drop-file reader by the BBS type, and the steps that
// every reader shares (existence test, open, close, messages, number texts).
#include "door/logon/logon.h"

#include "door/core/door.h"
#include "door/core/door_state.h"
#include "platform/services/crt.h"

namespace {

// One BBS type and the reader of its drop file.
struct BbsType {
    const char* name;  // the upper-case BBS type of the door configuration file
    void (*reader)();  // the reader that logs the caller on from its drop file
};

// Compared in this order; the first equal name wins.
constexpr BbsType BBS_TYPES[] = {
    {"GAP", read_door_sys},    {"PCB", read_pcboard_sys},   {"SF", read_sfdoors_dat},    {"RBBS", read_dorinfo1_def},
    {"WC", read_callinfo_bbs}, {"TRITEL", read_tritel_sys}, {"DOOR32", read_door32_sys},
};

// The value of a hexadecimal digit, or -1 for any other byte.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Complete the drop-file directory, log on through the reader of the BBS type,
// then announce a locked port rate.
void door_logon(const ShortString& bbs_type) {
    if (door.dropfile_dir.len == 0 || door.dropfile_dir.s[door.dropfile_dir.len - 1] != '\\') {
        ss_append_char(door.dropfile_dir, '\\');  // dropped when the directory already holds 255
    }
    const ShortString type = upper_copy(bbs_type);
    void (*reader)() = nullptr;
    for (const BbsType& t : BBS_TYPES) {
        if (ss_equal(type, t.name)) {
            reader = t.reader;
            break;
        }
    }
    if (reader == nullptr) {
        ShortString msg = ss_make("\xFE Error in configuration--invalid BBS type '");
        ss_append(msg, type);
        ss_append(msg, "'!");
        door_startup_error(msg);
    }
    reader();
    if (door.locked_rate == 0) return;
    ShortString notice = ss_make("\xFE Serial port locked at: ");
    ss_append(notice, ss_from_int(door.locked_rate));
    ss_append(notice, "\r\n");
    std_write(notice);
}

// True when the name is not empty and the file opens for reading; it is closed at once.
// Opened read-only, not for reading and writing: the door never writes a drop file,
// so a read-only drop file is found.
bool file_exists(const ShortString& name) {
    if (name.len == 0) return false;
    RecordFile f;
    if (rec_open(f, name, 128, FileMode::read_only) != 0) return false;
    rec_close(f);
    return true;
}

// Remove blanks (code 32 only) from the front, then from the end.
void trim_blanks(ShortString& s) {
    uint8_t start = 0;
    while (start < s.len && s.s[start] == ' ') ++start;
    uint8_t end = s.len;
    while (end > start && s.s[end - 1] == ' ') --end;
    ss_assign(s, s.s + start, static_cast<size_t>(end - start));
}

// A start-up error made of text, the upper-cased drop-file directory, the name and tail.
void drop_error(const char* text, const char* upper_name, const char* tail) {
    ShortString msg = ss_make(text);
    ss_append(msg, upper_copy(door.dropfile_dir));
    ss_append(msg, upper_name);
    ss_append(msg, tail);
    door_startup_error(msg);
}

// The drop-file directory followed directly by the file's name (the platform cuts it to 79).
ShortString drop_path(const char* name) {
    ShortString path = door.dropfile_dir;
    ss_append(path, name);
    return path;
}

// The existence test and the open of a text drop file, each with its start-up error.
void drop_open_text(TextFile& f, const char* test_name, const char* open_name, const char* upper_name) {
    if (!file_exists(drop_path(test_name))) drop_error("\xFE ERROR: ", upper_name, " not found!");
    if (txt_open(f, drop_path(open_name)) != 0) drop_error("\xFE ERROR opening file:  ", upper_name, "!");
}

// Close the drop file (always), then the one test for a failed read or close.
void drop_close_text(TextFile& f, const char* text, const char* upper_name, const char* tail) {
    const uint16_t read_error = f.error;
    const uint16_t close_error = txt_close(f);
    if (read_error == 0 && close_error == 0) return;
    drop_error(text, upper_name, tail);
}

// The number syntax of a number line applied to a whole text.
bool drop_number(const char* s, size_t n, int32_t& out) {
    size_t i = 0;
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == n) return false;
    const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
    int64_t value = 0;
    for (; i < n; ++i) {
        const int d = hex_digit(s[i]);
        if (d < 0 || d >= base) return false;
        value = value * base + d;
        if (value > limit) return false;
    }
    out = static_cast<int32_t>(negative ? -value : value);
    return true;
}
