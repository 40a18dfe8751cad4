// The text console: a window on the 80x25 screen with a current attribute,
// the console's byte rules, keys from the keyboard buffer, pauses, the break
// key, and standard input and output bound to the console.
#include "platform/services/crt.h"

#include <cstring>

#include "platform/base/base.h"
#include "platform/base/program_end.h"
#include "platform/base/run_end.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/video.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/words/cp437.h"

namespace {

constexpr size_t LINE_INPUT_MAX = 126;  // longest line std_read_line takes

struct ConsoleState {
    int left = 0;                  // window's left column, 0-based screen column
    int top = 0;                   // window's top row, 0-based screen row
    int right = SCREEN_COLS - 1;   // window's right column
    int bottom = SCREEN_ROWS - 1;  // window's bottom row
    uint8_t attr = 0x07;           // current text attribute
    bool check_snow = false;       // wait for the retrace before touching video memory
    bool break_pending = false;    // the run time's Ctrl-Break handler ran; acted on at the next read or write
    bool has_scan = false;         // the last read gave 0 for an extended key
    uint8_t scan = 0;              // its scan code, given by the next read
    bool reading = false;          // crt_read_key is waiting for a key
};

ConsoleState con;

// The cursor, kept where the BIOS keeps it: 0-based screen column and row.
BiosCursor& cur = bios_cursor;

// The cell at a 0-based screen column and row.
uint8_t* cell(int x, int y) {
    return pc_active_video() + static_cast<ptrdiff_t>(y) * SCREEN_ROW_BYTES + static_cast<ptrdiff_t>(x) * 2;
}

// Blank cells from column x0 to x1 of a row in the current attribute.
void blank_span(int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) {
        uint8_t* c = cell(x, y);
        c[0] = ' ';
        c[1] = con.attr;
    }
}

// Move the window's rows up by one; the bottom row becomes blank.
void scroll_window_up() {
    int width = (con.right - con.left + 1) * 2;
    for (int y = con.top; y < con.bottom; ++y) {
        uint8_t* dst = cell(con.left, y);
        const uint8_t* src = cell(con.left, y + 1);
        std::memmove(dst, src, static_cast<size_t>(width));
    }
    blank_span(con.bottom, con.left, con.right);
}

// One row down, scrolling the window at its bottom row.
void line_feed() {
    if (cur.row < con.bottom) {
        ++cur.row;
        return;
    }
    scroll_window_up();
}

// The console's byte rules for one byte.
void put(uint8_t b) {
    switch (b) {
    case 7: {
        HostDisplay* d = pc_display();
        if (d) d->bell();
        return;
    }
    case 8:
        if (cur.col > con.left) --cur.col;
        return;
    case 10:
        line_feed();
        return;
    case 13:
        cur.col = con.left;
        return;
    }
    uint8_t* c = cell(cur.col, cur.row);
    c[0] = b;
    c[1] = con.attr;
    if (++cur.col <= con.right) return;
    cur.col = con.left;
    line_feed();
}

// Copy standard output to standard error as UTF-8 text, for a BBS's log when
// nothing is drawn: BEL and CR are dropped, LF ends a line.
void copy_to_stderr(const char* s, size_t n) {
    char buf[1024];
    size_t used = 0;
    HostProcess* process = pc_process();
    if (!process) return;
    auto flush = [&] {
        if (used) process->write_error(buf, used);
        used = 0;
    };
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (b == 7 || b == 13) continue;
        if (used + 4 > sizeof buf) flush();
        if (b == 10) {
            buf[used++] = '\n';
            continue;
        }
        used += cp437_glyph_utf8(b, buf + used);
    }
    flush();
}

// Standard output without the break test.
void std_emit(const char* s, size_t n) {
    if (pc_hooks().std_out) pc_hooks().std_out(s, n);
    for (size_t i = 0; i < n; ++i) put(static_cast<uint8_t>(s[i]));
    HostDisplay* d = pc_display();
    if (!d || !d->visible()) copy_to_stderr(s, n);
}

// A pending Ctrl-Break ends the program here: "^C" and a line end, then exit
// code 255 after the exit handler. Nothing happens once the program is ending.
void act_on_break() {
    if (!con.break_pending || dos_ending()) return;
    con.break_pending = false;
    run_note_end(RunEnd::ctrl_break);
    std_emit("^C\r\n", 4);
    dos_halt(255);
}

// The run time's Ctrl-Break handler (vectors 1Bh and 23h): only marks the break.
void rt_break_handler() { con.break_pending = true; }

}  // namespace

// Program start: whole-screen window, the attribute under the cursor, a usable
// text mode, and the run time's Ctrl-Break handler.
void crt_init() {
    uint8_t mode = pc_video_mode();
    if (mode > 3 && mode != 7) pc_set_video_mode(3);
    con.left = 0;
    con.top = 0;
    con.right = SCREEN_COLS - 1;
    con.bottom = SCREEN_ROWS - 1;
    con.attr = cell(cur.col, cur.row)[1];
    con.break_pending = false;
    con.has_scan = false;
    cpu_set_vector(0x1B, rt_break_handler);
    cpu_set_vector(0x23, rt_break_handler);
}

// 7 on a monochrome display, 3 otherwise.
uint8_t crt_video_mode() { return pc_video_mode() == 7 ? 7 : 3; }

// The snow check setting; it changes nothing on this display.
void crt_set_check_snow(bool on) { con.check_snow = on; }

// The snow check setting.
bool crt_check_snow() { return con.check_snow; }

// Set the window (1-based, inclusive) and put the cursor at its top left;
// a rectangle off the screen or inside out is ignored.
void crt_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > SCREEN_COLS || bottom > SCREEN_ROWS) return;
    if (left > right || top > bottom) return;
    con.left = left - 1;
    con.top = top - 1;
    con.right = right - 1;
    con.bottom = bottom - 1;
    cur.col = con.left;
    cur.row = con.top;
}

// The current text attribute.
uint8_t crt_text_attr() { return con.attr; }

// Set the current text attribute.
void crt_set_text_attr(uint8_t attr) { con.attr = attr; }

// One byte by the byte rules.
void crt_write_char(uint8_t b) {
    act_on_break();
    put(b);
}

// Bytes by the byte rules.
void crt_write(const char* s, size_t n) {
    act_on_break();
    for (size_t i = 0; i < n; ++i) put(static_cast<uint8_t>(s[i]));
}

// The window's bottom row, 1-based.
int crt_window_bottom() { return con.bottom + 1; }

// Blank the window in the current attribute; cursor to its top left.
void crt_clr_scr() {
    for (int y = con.top; y <= con.bottom; ++y) blank_span(y, con.left, con.right);
    cur.col = con.left;
    cur.row = con.top;
}

// Blank from the cursor to the window's right edge.
void crt_clr_eol() { blank_span(cur.row, cur.col, con.right); }

// Move the cursor inside the window; each value is taken as a byte, and a
// target outside the window leaves the cursor where it is.
void crt_goto_xy(int x, int y) {
    int col = x & 0xFF;
    int row = y & 0xFF;
    if (col < 1 || row < 1) return;
    int sx = con.left + col - 1;
    int sy = con.top + row - 1;
    if (sx > con.right || sy > con.bottom) return;
    cur.col = sx;
    cur.row = sy;
}

// Window-relative cursor column, 1-based.
int crt_where_x() { return cur.col - con.left + 1; }

// Window-relative cursor row, 1-based.
int crt_where_y() { return cur.row - con.top + 1; }

// Whether a key waits; a pending Ctrl-Break counts, so the read that follows
// acts on it. A service point; an empty answer is an empty poll.
bool crt_key_pressed() {
    pc_service_point();
    if (con.has_scan || kbd_waiting()) return true;
    if (con.break_pending && !dos_ending()) return true;
    pc_idle();
    return false;
}

// Whether an extended key waits in the buffer, wherever it is in line.
bool crt_extended_key_waiting(uint8_t scan) { return kbd_holds(0, scan); }

// Wait for a key: its code, or 0 and then the scan code of an extended key.
uint8_t crt_read_key() {
    struct Reading {
        Reading() { con.reading = true; }
        ~Reading() { con.reading = false; }
    } reading;
    for (;;) {
        act_on_break();
        if (con.has_scan) {
            con.has_scan = false;
            return con.scan;
        }
        uint8_t code = 0;
        uint8_t scan = 0;
        if (kbd_take(code, scan)) {
            if (code != 0) return code;
            con.has_scan = true;
            con.scan = scan;
            return 0;
        }
        pc_service_point();
        if (!kbd_waiting() && !con.break_pending) pc_idle();
    }
}

// Wait ms milliseconds of emulated time, serving the PC meanwhile.
void crt_delay(unsigned ms) {
    if (!pc_clock()) return;
    uint64_t deadline = pc_time_us() + static_cast<uint64_t>(ms) * 1000;
    for (;;) {
        pc_service_point();
        if (pc_time_us() >= deadline) return;
        pc_idle_until(deadline);
    }
}

// Standard output: the console's byte rules, and a text copy on standard error
// when nothing is drawn.
void std_write(const char* s, size_t n) {
    act_on_break();
    std_emit(s, n);
}

// Standard line input with echo: Backspace and Esc edit, Enter ends the line.
void std_read_line(ShortString& out) {
    out.len = 0;
    for (;;) {
        uint8_t k = crt_read_key();
        if (k == 0) {
            crt_read_key();  // the scan code of an extended key: ignored
            continue;
        }
        if (k == 13) {
            put(13);
            put(10);
            return;
        }
        if (k == 8 || k == 27) {
            int erase = k == 8 ? (out.len > 0 ? 1 : 0) : out.len;
            for (int i = 0; i < erase; ++i) {
                put(8);
                put(' ');
                put(8);
            }
            out.len = static_cast<uint8_t>(out.len - erase);
            continue;
        }
        if (k < 32 || out.len >= LINE_INPUT_MAX) continue;
        out.s[out.len++] = static_cast<char>(k);
        put(k);
    }
}

// The cursor as a 1-based screen column and row.
void crt_cursor(int& col, int& row) {
    col = cur.col + 1;
    row = cur.row + 1;
}

// Whether crt_read_key is waiting: only a key, a break or a request can end it.
bool crt_reading_key() { return con.reading; }

// Power-on console: whole-screen window, attribute 07h, cursor home.
void crt_reset() {
    con = ConsoleState{};
    cur.col = 0;
    cur.row = 0;
}
