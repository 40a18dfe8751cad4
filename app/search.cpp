// User search over the BBS's users file: the prompt, the results header, the
// listing with its paging, and the closing pause.
#include "app/search.h"

#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "platform/dosfile.h"
#include "platform/pccolors.h"

namespace {

constexpr uint8_t PAGE_SIZE = 15;        // a prompt comes at every multiple of this count
constexpr uint8_t NAME_COLUMN_WIDTH = 28; // names shorter than this are padded with blanks
constexpr uint8_t MAX_PATH_LEN = 79;      // DOS paths are cut to this length

// Ends the program with the run-time error report when a file step failed.
void check_file_step(uint16_t code, uint16_t line) {
    if (code == 0) return;
    dos_run_error(code, RT_MODULE_SEARCH, line);
}

// The BBS directory: line 2 of qeldir.cfg in the current directory, read afresh.
ShortString read_bbs_dir() {
    TextFile cfg;
    check_file_step(txt_open(cfg, ss_make("qeldir.cfg")), __LINE__);
    ShortString title;
    txt_read_line(cfg, title);
    check_file_step(cfg.error, __LINE__);
    ShortString dir;
    txt_read_line(cfg, dir);
    check_file_step(cfg.error, __LINE__);
    check_file_step(txt_close(cfg), __LINE__);
    return dir;
}

// The name field's length: up to its first zero byte, all 31 bytes when there is none.
uint8_t name_length(const UserRecord& rec) {
    const void* zero = std::memchr(rec.name, 0, sizeof rec.name);
    if (!zero) return sizeof rec.name;
    return static_cast<uint8_t>(static_cast<const uint8_t*>(zero) - rec.name);
}

// Bytes of a record upper-cased at a time: the 31 of the name field and the
// byte after it, 32 being a size the compiler does in a few vector steps.
constexpr size_t KEY_BYTES = 32;
static_assert(KEY_BYTES > sizeof UserRecord::name && KEY_BYTES <= sizeof(UserRecord), "key covers the name field");

// The record's first 32 bytes upper-cased (a-z only) into key; bytes past the
// name's length are never looked at. The search does this for every record.
void upper_name_field(const UserRecord& rec, char (&key)[KEY_BYTES]) {
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&rec);
    for (size_t i = 0; i < KEY_BYTES; ++i) {
        const uint8_t c = raw[i];
        key[i] = static_cast<char>(c - ((c >= 'a' && c <= 'z') ? 'a' - 'A' : 0));
    }
}

// True when pattern occurs in the record's name (up to its first zero byte) as
// a run of consecutive bytes, key holding the upper-cased field; an empty
// pattern matches every name, the empty one too. The name's length is looked
// up only for a match: the leftmost run found in the field is the one that
// ends first, so when it goes past the name's end, every other does too.
bool name_contains(const UserRecord& rec, const char (&key)[KEY_BYTES], const ShortString& pattern) {
    if (pattern.len == 0) return true;
    if (pattern.len > sizeof rec.name) return false;
    // Most names lack the pattern's first byte: a pass over the whole key,
    // which the compiler does in vector steps, tells so before any scan.
    uint8_t seen = 0;
    for (size_t i = 0; i < KEY_BYTES; ++i) seen |= key[i] == pattern.s[0];
    if (!seen) return false;
    const char* at = key;
    const char* const last = key + (sizeof rec.name - pattern.len);
    while (at <= last) {
        at = static_cast<const char*>(std::memchr(at, pattern.s[0], static_cast<size_t>(last - at) + 1));
        if (!at) return false;
        if (std::memcmp(at, pattern.s, pattern.len) == 0)
            return static_cast<size_t>(at - key) + pattern.len <= name_length(rec);
        ++at;
    }
    return false;
}

// Writes one result line: three blanks, the name padded to 28, the last-on text.
void write_result_line(const ShortString& name, const UserRecord& rec) {
    con_write("   ");
    con_write(name);
    for (int pad = name.len; pad < NAME_COLUMN_WIDTH; ++pad) con_write(" ");
    con_writeln(ss_make(reinterpret_cast<const char*>(rec.last_on), sizeof rec.last_on));
}

}  // namespace

// Asks for the partial name and returns the line as typed.
ShortString ask_search_text() {
    con_writeln("");
    con_writeln("");
    con_set_color(PC_WHITE, PC_BLACK);
    con_write("   Enter partial name to search for: ");
    con_set_color(PC_YELLOW, PC_BLACK);
    return con_read_line();
}

// Clears the screen and writes the title with the search text and the column header.
void results_header(const ShortString& text) {
    con_clear();
    con_set_color(PC_WHITE, PC_BLACK);
    con_write("The following names contain the string '");
    con_set_color(PC_YELLOW, PC_BLACK);
    con_write(text);
    con_set_color(PC_WHITE, PC_BLACK);
    con_writeln("'...");
    con_writeln("");
    con_set_color(PC_LIGHT_RED, PC_BLACK);
    con_writeln("   User Name                   Last On");
    con_writeln("   ------------------------------------------");
}

// Lists every user whose upper-cased name contains the upper-cased search text,
// asking for more at every 15th match.
void find_users(const ShortString& text) {
    ShortString path = read_bbs_dir();
    ss_append(path, "\\mwork\\users.dat");
    if (path.len > MAX_PATH_LEN) path.len = MAX_PATH_LEN;

    // The users file is only read, so a read-only one is searched too.
    RecordFile users;
    check_file_step(rec_open(users, path, sizeof(UserRecord), FileMode::read_only), __LINE__);

    con_set_color(PC_LIGHT_GRAY, PC_BLACK);
    // 32 bits: a 16-bit count would wrap past 32,767 matches and lose the paging.
    int32_t matches = 0;
    // The search's own copy holds the pattern; it heads every later page.
    const ShortString pattern = upper_copy(text);

    for (;;) {
        bool at_end = false;
        check_file_step(rec_eof(users, at_end), __LINE__);
        if (at_end) break;

        UserRecord rec;
        check_file_step(rec_read(users, &rec), __LINE__);
        char key[KEY_BYTES];
        upper_name_field(rec, key);
        if (!name_contains(rec, key, pattern)) continue;
        const ShortString name = ss_make(reinterpret_cast<const char*>(rec.name), name_length(rec));

        // The count is raised before the line, so the first page shows 14 names.
        ++matches;
        if (matches % PAGE_SIZE == 0) {
            const uint8_t answer = ask_more();
            con_set_color(PC_YELLOW, PC_BLACK);
            if (answer != 'y' && answer != 'Y') {
                con_writeln(" No");
                crt_delay(250);
                check_file_step(rec_close(users), __LINE__);
                return;
            }
            con_writeln(" Yes");
            crt_delay(500);
            con_clear();
            results_header(pattern);
            con_set_color(PC_LIGHT_GRAY, PC_BLACK);
        }
        write_result_line(name, rec);
    }

    check_file_step(rec_close(users), __LINE__);
    if (matches != 0) return;
    con_set_color(PC_LIGHT_MAGENTA, PC_BLACK);
    con_writeln("");
    con_writeln("   Sorry, no users found.");
}

// Asks whether to show the next page and returns the key given.
uint8_t ask_more() {
    con_set_color(PC_LIGHT_BLUE, PC_BLACK);
    con_writeln("");
    con_write("More (y/N)?");
    con_set_color(PC_YELLOW, PC_BLACK);
    return con_get_key();
}

// Ends the listing and waits for any key.
void search_done_pause() {
    con_set_color(PC_LIGHT_BLUE, PC_BLACK);
    con_writeln("");
    con_write("That's All!  Press a key to continue...");
    con_get_key();
}
