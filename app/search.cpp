// User search over the BBS's users file: the prompt, the results header, the
// listing with its paging, and the closing pause.
#include "app/search.h"

#include "app/name_match.h"

#include "door/console/console.h"
#include "door/core/door.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/services/dosfile.h"
#include "platform/words/pccolors.h"

namespace {

constexpr uint8_t PAGE_SIZE = 15;          // a prompt comes at every multiple of this count
constexpr uint8_t NAME_COLUMN_WIDTH = 28;  // names shorter than this are padded with blanks
constexpr uint8_t MAX_PATH_LEN = 79;       // DOS paths are cut to this length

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

// The name as the caller is shown it: a control byte (0-31, 127) as "?", so a
// name in the users file cannot clear, retitle or query the caller's terminal.
ShortString shown_name(const ShortString& name) {
    ShortString shown = name;
    for (uint8_t i = 0; i < shown.len; ++i) {
        const uint8_t c = static_cast<uint8_t>(shown.s[i]);
        if (c < 0x20 || c == 0x7F) shown.s[i] = '?';
    }
    return shown;
}

// Writes one result line: three blanks, the name padded to 28, the last-on text.
void write_result_line(const ShortString& name, const UserRecord& rec) {
    con_write("   ");
    con_write(shown_name(name));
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
    const ShortString pattern = match_upper(text);
    NameMatcher matcher;
    match_prepare(matcher, pattern);

    for (;;) {
        bool at_end = false;
        check_file_step(rec_eof(users, at_end), __LINE__);
        if (at_end) break;

        // The records read ahead are tested where they lie; only a match is read out.
        const uint8_t* block = nullptr;
        size_t count = 0;
        check_file_step(rec_buffered(users, block, count), __LINE__);
        const size_t skip = match_first(matcher, block, count, sizeof(UserRecord));
        check_file_step(rec_skip(users, skip), __LINE__);
        if (count != 0 && skip == count) continue;

        // Here the record at the position matches, or is not there in full
        // (the read says why) or was read afresh and is tested again.
        UserRecord rec;
        check_file_step(rec_read(users, &rec), __LINE__);
        if (count == 0 && !match_record(matcher, reinterpret_cast<const uint8_t*>(&rec))) continue;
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
