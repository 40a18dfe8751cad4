// The sysop's terminal drawn with ncurses (wide characters): exactly the 80x25
// cells of the PC's screen, each byte as its code page 437 glyph and each
// attribute as its colours. Nothing the door sends reaches the terminal as bytes.
//
// Drawing never blocks the PC: ncurses writes into a memory file, and its bytes
// go to the terminal through a descriptor of its own that never blocks. While
// the terminal takes nothing (a stopped terminal, a stalled link), frames are
// dropped; once it takes bytes again, the screen is drawn whole after a long
// stall (the terminal may have been reset meanwhile) and brought up to date
// after a short one (a slow link, which a whole picture would only slow more).
#include "platform/linux/screen/terminal.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/fd/fd_io.h"
#include "platform/linux/run/clock_linux.h"
#include "platform/linux/screen/keys.h"
#include "platform/words/cp437.h"
#include "platform/words/pccolors.h"

namespace {

constexpr int COLS_PC = 80;
constexpr int ROWS_PC = 25;
constexpr int CELL_BYTES = COLS_PC * ROWS_PC * 2;

// Curses numbers its colours as ANSI does (COLOR_RED is 1): PC_ANSI_ORDER gives both.
static_assert(COLOR_RED == 1 && COLOR_BLUE == 4 && COLOR_YELLOW == 3 && COLOR_CYAN == 6);

// How the terminal shows the 16 foregrounds.
enum class ColourMode {
    SIXTEEN,  // 16 colours: bright foregrounds are colours 8-15
    EIGHT,    // 8 colours: bright foregrounds are bold
    NONE,     // no colours: bright is bold, a light background is reverse
};

struct TerminalState {
    std::atomic<bool> active{false};        // the terminal is taken
    std::atomic<bool> resized{false};       // a SIGWINCH came since the last draw
    SCREEN* screen = nullptr;               // the ncurses screen on standard I/O
    bool suspended = false;                 // given to another program for now
    ColourMode colours = ColourMode::NONE;  // how attributes become colours
    uint8_t shadow[CELL_BYTES];             // the cells as they are drawn now
    bool shadow_valid = false;              // false: draw every cell next time
    int cursor_visible = -1;                // the cursor as last set (-1: not yet)
    struct termios saved;                   // the terminal's mode as it was found
    bool saved_ok = false;                  // saved holds it
    char restore_seq[256];                  // terminfo strings that give the screen back
    size_t restore_len = 0;                 // bytes used in restore_seq
    KeyDecoder keys;                        // the key decoder's state
    KeySink key_sink = nullptr;             // where decoded keys go; nullptr: nowhere
    void* key_ctx = nullptr;                // and its context
    bool input_dead = false;                // the terminal's input has ended
    uint8_t last[CELL_BYTES];               // the last picture the PC showed
    bool have_last = false;                 // last holds one
    int last_col = 1;                       // and its cursor, 1-based
    int last_row = 1;
    uint16_t last_shape = 0x0607;  // and its cursor shape
    // What ncurses writes, on its way to the terminal.
    int mem_fd = -1;              // the memory file ncurses writes into
    FILE* mem_fp = nullptr;       // the same, as ncurses's output stream
    int out_fd = -1;              // the terminal, written without blocking
    bool out_own = false;         // out_fd is a non-blocking descriptor of our own
    int out_flags = -1;           // else standard output's flags as found
    std::string pending;          // bytes taken from ncurses, not yet written
    size_t pending_at = 0;        // how many of them are written
    bool dropped = false;         // a frame was dropped: draw again once it moves
    uint64_t stuck_since_us = 0;  // since when the terminal takes nothing (0: it takes bytes)
    bool long_stall = false;      // it took nothing for WHOLE_AFTER_US: draw whole
    bool out_dead = false;        // writing failed for good: nothing more is sent
};
TerminalState g_term;

// How long the terminal may take no byte at all before the door gives up
// writing to it when it has to (handing the terminal over, the end).
constexpr int STUCK_GIVE_UP_MS = 2000;
// A stall at least this long is followed by a whole picture.
constexpr uint64_t WHOLE_AFTER_US = 1000000;
// While the terminal takes nothing, bytes are tried again this often.
constexpr uint64_t STUCK_RETRY_US = 55000;

// The terminal's descriptor for writing without blocking: a new open of the
// same terminal, so the flag stays ours; else standard output itself, made
// non-blocking around each write.
void open_output() {
    g_term.out_fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    g_term.out_own = g_term.out_fd >= 0;
    if (!g_term.out_own) {
        g_term.out_fd = STDOUT_FILENO;
        g_term.out_flags = fcntl(STDOUT_FILENO, F_GETFL);
    }
}

// One write that never blocks; -1 with errno as write() sets it.
ssize_t write_nowait(const char* p, size_t n) {
    if (g_term.out_own) return ::write(g_term.out_fd, p, n);
    if (g_term.out_flags == -1) {
        errno = EAGAIN;
        return -1;
    }
    fcntl(STDOUT_FILENO, F_SETFL, g_term.out_flags | O_NONBLOCK);
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    int e = errno;
    fcntl(STDOUT_FILENO, F_SETFL, g_term.out_flags);
    errno = e;
    return w;
}

// Move what ncurses wrote since the last call to the pending bytes.
void collect() {
    if (!g_term.mem_fp) return;
    std::fflush(g_term.mem_fp);
    struct stat st;
    if (fstat(g_term.mem_fd, &st) != 0 || st.st_size <= 0) return;
    size_t n = static_cast<size_t>(st.st_size);
    if (!g_term.out_dead) {
        size_t at = g_term.pending.size();
        g_term.pending.resize(at + n);
        ssize_t r = ::pread(g_term.mem_fd, g_term.pending.data() + at, n, 0);
        g_term.pending.resize(at + (r > 0 ? static_cast<size_t>(r) : 0));
    }
    // The stream appends, so it goes on at the start of the emptied file.
    if (ftruncate(g_term.mem_fd, 0) != 0) { /* the next collect sends these bytes again */
    }
}

// Bytes for the terminal that ncurses did not write (pictures, the end).
void queue(const std::string& bytes) {
    if (!g_term.out_dead) g_term.pending += bytes;
}

// The terminal took bytes: a stall before it, if long, asks for a whole picture.
void note_progress() {
    if (g_term.stuck_since_us != 0 && linux_clock().now_us() - g_term.stuck_since_us >= WHOLE_AFTER_US)
        g_term.long_stall = true;
    g_term.stuck_since_us = 0;
}

// Write what the terminal takes now; true when nothing is left pending.
bool flush_some() {
    auto write_once = [](const uint8_t* p, size_t n) {
        ssize_t w = write_nowait(reinterpret_cast<const char*>(p), n);
        if (w > 0) note_progress();
        return w;
    };
    switch (fd_write_taken(write_once, g_term.pending.data(), g_term.pending.size(), g_term.pending_at)) {
    case FdTaken::full:
        if (g_term.stuck_since_us == 0) g_term.stuck_since_us = linux_clock().now_us();
        return false;
    case FdTaken::gone:
        // The terminal is gone: nothing written to it matters any more.
        g_term.out_dead = true;
        break;
    case FdTaken::all:
        break;
    }
    g_term.pending.clear();
    g_term.pending_at = 0;
    return true;
}

// Write everything pending, waiting while the terminal takes bytes; false
// when it took nothing for STUCK_GIVE_UP_MS (the rest is dropped).
bool flush_all() {
    uint64_t since = linux_clock().now_us();
    size_t at = g_term.pending_at;
    while (!flush_some()) {
        uint64_t now = linux_clock().now_us();
        if (g_term.pending_at != at) {
            at = g_term.pending_at;
            since = now;
        } else if (now - since >= static_cast<uint64_t>(STUCK_GIVE_UP_MS) * 1000) {
            g_term.pending.clear();
            g_term.pending_at = 0;
            return false;
        }
        struct pollfd p = {g_term.out_fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return true;
}

// Whether bytes are still waiting for the terminal.
bool stuck() { return g_term.pending_at < g_term.pending.size(); }

// Let go of the output's descriptors.
void close_output() {
    if (g_term.mem_fp) std::fclose(g_term.mem_fp);
    g_term.mem_fp = nullptr;
    g_term.mem_fd = -1;
    if (g_term.out_own) ::close(g_term.out_fd);
    g_term.out_fd = -1;
    g_term.out_own = false;
    g_term.pending.clear();
    g_term.pending_at = 0;
}

// Why a start failed: the descriptor limit when that is the cause.
std::string start_error(int e, const std::string& otherwise) {
    if (e == EMFILE || e == ENFILE) return std::string("no file descriptor is left (") + std::strerror(e) + ")";
    return otherwise;
}

// The terminal's mode while the door draws: raw input, no echo, and output
// without newline translation, as ncurses expects of it.
void set_raw() {
    if (!g_term.saved_ok) return;
    struct termios t = g_term.saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR | TABDLY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
}


// A terminfo string, or nullptr when the terminal has none.
const char* cap(const char* name) {
    char* s = tigetstr(name);
    // (char*)-1 is how tigetstr tells a capability that is not a string.
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;  // NOLINT(performance-no-int-to-ptr)
    return s;
}

// The colour pair of a foreground (0-15, or 0-7) on a background 0-7 among
// count foregrounds. Light grey on black is pair 0, which the door paints
// itself (assume_default_colors), so 8 colours fit exactly the 64 pairs every
// 8-colour terminal has.
short pair_of(int fg, int bg, int count) { return static_cast<short>(bg * count + (fg ^ 7)); }

// Where decoded keys go: the sink, or nowhere before one was given.
void drop_key(void*, const PcKey&) {}
KeySink key_sink() { return g_term.key_sink ? g_term.key_sink : drop_key; }

// The curses attributes and colour pair for a PC attribute byte.
void curses_attr(uint8_t attr, attr_t& a, short& pair) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    a = (attr & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    switch (g_term.colours) {
    case ColourMode::SIXTEEN:
        pair = pair_of(fg, bg, 16);
        return;
    case ColourMode::EIGHT:
        pair = pair_of(fg & 7, bg, 8);
        if (fg & 8) a |= A_BOLD;
        return;
    case ColourMode::NONE:
        if (fg & 8) a |= A_BOLD;
        if (bg != 0) a |= A_REVERSE;
        return;
    }
}

// Set up the colour pairs the terminal can show.
void init_colours() {
    g_term.colours = ColourMode::NONE;
    if (!has_colors() || start_color() == ERR || COLORS < 8 || COLOR_PAIRS < 64) return;
    if (assume_default_colors(COLOR_WHITE, COLOR_BLACK) == ERR) return;
    int count = COLORS >= 16 && COLOR_PAIRS >= 128 ? 16 : 8;
    g_term.colours = count == 16 ? ColourMode::SIXTEEN : ColourMode::EIGHT;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < count; ++fg) {
            short pair = pair_of(fg, bg, count);
            if (pair != 0) init_pair(pair, static_cast<short>(PC_ANSI_ORDER[fg & 7] + (fg & 8)), PC_ANSI_ORDER[bg]);
        }
}

// Keep the strings that put the screen back, for a crash.
void keep_restore_seq() {
    g_term.restore_len = 0;
    for (const char* name : {"rmcup", "sgr0", "cnorm"}) {
        const char* s = cap(name);
        if (!s) continue;
        size_t n = std::strlen(s);
        if (g_term.restore_len + n > sizeof g_term.restore_seq) continue;
        std::memcpy(g_term.restore_seq + g_term.restore_len, s, n);
        g_term.restore_len += n;
    }
}

// Draw one cell at a screen position.
void put_cell(int row, int col, uint8_t ch, uint8_t attr) {
    attr_t a;
    short pair;
    curses_attr(attr, a, pair);
    wchar_t w[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), 0};
    cchar_t cc;
    setcchar(&cc, w, a, pair, nullptr);
    // The bottom right cell draws but reports an error (the cursor cannot move on).
    mvadd_wch(row, col, &cc);
}

// Take a new window size from the terminal after a SIGWINCH.
void take_new_size() {
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    clearok(curscr, TRUE);
    g_term.shadow_valid = false;
}

// Draw the cells that changed since the last draw, the note when the terminal
// is too small, and the cursor.
void draw(const uint8_t* cells, int cursor_col, int cursor_row, uint16_t shape) {
    if (g_term.resized.exchange(false)) take_new_size();
    int rows = LINES;
    int cols = COLS;
    bool small = rows < ROWS_PC || cols < COLS_PC;
    int show_rows = rows < ROWS_PC ? rows : ROWS_PC;
    int show_cols = cols < COLS_PC ? cols : COLS_PC;
    // A small terminal keeps its last row for the note.
    int cell_rows = small ? show_rows - 1 : ROWS_PC;
    bool full = !g_term.shadow_valid;
    if (full) erase();
    for (int r = 0; r < cell_rows; ++r) {
        for (int c = 0; c < show_cols; ++c) {
            int i = (r * COLS_PC + c) * 2;
            if (!full && g_term.shadow[i] == cells[i] && g_term.shadow[i + 1] == cells[i + 1]) continue;
            put_cell(r, c, cells[i], cells[i + 1]);
        }
    }
    std::memcpy(g_term.shadow, cells, CELL_BYTES);
    g_term.shadow_valid = true;
    if (small && full && show_rows > 0) {
        char note[96];
        std::snprintf(note, sizeof note, "Peerscope needs 80x25; showing %dx%d", cols, rows);
        attrset(A_REVERSE);
        mvhline(show_rows - 1, 0, ' ', show_cols);
        mvaddnstr(show_rows - 1, 0, note, show_cols);
        attrset(A_NORMAL);
    }
    // INT 10h hides the cursor with bit 13 of the shape (2000h).
    bool hidden =
        (shape & 0x2000) != 0 || cursor_col < 1 || cursor_col > show_cols || cursor_row < 1 || cursor_row > cell_rows;
    int want = hidden ? 0 : 1;
    if (want != g_term.cursor_visible) {
        curs_set(want);
        g_term.cursor_visible = want;
    }
    if (!hidden) move(cursor_row - 1, cursor_col - 1);
    wnoutrefresh(stdscr);
    doupdate();
    collect();
    flush_some();
}

// Draw a picture unless the terminal is still taking the last one: then the
// frame is dropped. Every byte of earlier frames does reach the terminal, so
// ncurses knows what it shows and the next picture is a plain update, or a
// whole one after a long stall.
void draw_or_drop(const uint8_t* cells, int cursor_col, int cursor_row, uint16_t shape) {
    if (g_term.out_dead) return;
    if (stuck() && !flush_some()) {
        g_term.dropped = true;
        return;
    }
    if (g_term.long_stall) {
        clearok(curscr, TRUE);
        g_term.shadow_valid = false;
    }
    g_term.dropped = false;
    g_term.long_stall = false;
    draw(cells, cursor_col, cursor_row, shape);
}

// The SGR sequence that shows a PC attribute outside ncurses.
void append_sgr(std::string& out, uint8_t attr) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    out += "\033[0";
    if ((fg & 8) && g_term.colours == ColourMode::SIXTEEN) {
        out += ";9";
    } else {
        if (fg & 8) out += ";1";
        out += ";3";
    }
    out += static_cast<char>('0' + PC_ANSI_ORDER[fg & 7]);
    out += ";4";
    out += static_cast<char>('0' + PC_ANSI_ORDER[bg]);
    if (attr & 0x80) out += ";5";
    out += 'm';
}

// Print the top rows of a picture of the cells on the ordinary screen, so it
// stays readable once the program has ended; blank rows at the end are left out.
void print_picture(const uint8_t* cells, int width, int rows = ROWS_PC) {
    if (width > COLS_PC) width = COLS_PC;
    if (rows > ROWS_PC) rows = ROWS_PC;
    // A cell is blank when it shows nothing: a space-like glyph on black.
    auto blank = [&](int r, int c) {
        int i = (r * COLS_PC + c) * 2;
        uint8_t ch = cells[i];
        return (ch == 0 || ch == ' ' || ch == 0xFF) && (cells[i + 1] & 0x70) == 0;
    };
    int last_row = -1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c)
            if (!blank(r, c)) last_row = r;
    std::string out = "\r";
    for (int r = 0; r <= last_row; ++r) {
        int end = width;
        while (end > 0 && blank(r, end - 1)) --end;
        int attr = -1;
        for (int c = 0; c < end; ++c) {
            int i = (r * COLS_PC + c) * 2;
            if (cells[i + 1] != attr) {
                attr = cells[i + 1];
                append_sgr(out, static_cast<uint8_t>(attr));
            }
            char g[4];
            out.append(g, cp437_glyph_utf8(cells[i], g));
        }
        out += "\033[0m\r\n";
    }
    queue(out);
}

// The display the PC draws on.
struct TerminalDisplay final : HostDisplay {
    // Keep the picture and draw what changed.
    void show(const uint8_t* cells, int cursor_col, int cursor_row, uint16_t cursor_shape) override {
        std::memcpy(g_term.last, cells, CELL_BYTES);
        g_term.have_last = true;
        g_term.last_col = cursor_col;
        g_term.last_row = cursor_row;
        g_term.last_shape = cursor_shape;
        if (!g_term.active || g_term.suspended) return;
        draw_or_drop(cells, cursor_col, cursor_row, cursor_shape);
    }

    void bell() override {
        if (!g_term.active || g_term.suspended || stuck()) return;
        beep();
        collect();
        flush_some();
    }

    void poll_keys() override { terminal_poll_input(); }

    // Give the terminal to another program in its ordinary mode. The top
    // window_rows rows (the door's window, what it wrote for the sysop before
    // handing over) are printed on the ordinary screen above the program's output.
    void suspend(int window_rows) override {
        if (!g_term.active || g_term.suspended) return;
        // The program writes after what is pending, so that goes first.
        if (flush_all()) {
            endwin();
            collect();
            if (g_term.have_last) print_picture(g_term.last, COLS, window_rows);
        }
        flush_all();
        if (g_term.saved_ok) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_term.saved);
        g_term.suspended = true;
        clock_watch_input(-1, nullptr);
    }

    // Take the terminal back and draw the whole picture again.
    void resume() override {
        if (!g_term.active || !g_term.suspended) return;
        g_term.suspended = false;
        set_raw();
        g_term.dropped = false;
        clearok(curscr, TRUE);
        g_term.shadow_valid = false;
        g_term.cursor_visible = -1;
        g_term.resized.store(true);  // the size may have changed meanwhile
        if (g_term.have_last) draw_or_drop(g_term.last, g_term.last_col, g_term.last_row, g_term.last_shape);
        clock_watch_input(g_term.input_dead ? -1 : STDIN_FILENO, terminal_poll_input);
    }

    // A lone ESC (or a sequence or character still incomplete) waits for its
    // time-out; output the terminal did not take is tried again a tick on.
    uint64_t wake_by_us() override {
        if (!g_term.active || g_term.suspended) return UINT64_MAX;
        uint64_t due = keys_deadline(g_term.keys);
        if (due == 0) due = UINT64_MAX;
        if (stuck()) {
            uint64_t retry = linux_clock().now_us() + STUCK_RETRY_US;
            if (retry < due) due = retry;
        }
        return due;
    }

    bool visible() const override { return true; }
};
TerminalDisplay g_display;

}  // namespace

// Take the terminal on standard input and output; keys go to sink.
HostDisplay* terminal_start(KeySink sink, void* ctx, std::string& err) {
    g_term.key_sink = sink;
    g_term.key_ctx = ctx;
    if (g_term.active) return &g_display;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        err = "standard input and output are not a terminal";
        return nullptr;
    }
    // Glyphs need a UTF-8 character type; take the host's, else C.UTF-8.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    g_term.saved_ok = tcgetattr(STDIN_FILENO, &g_term.saved) == 0;
    // ncurses writes into an appending memory file; the door sends on its bytes.
    g_term.mem_fd = memfd_create("peerscope-screen", MFD_CLOEXEC);
    if (g_term.mem_fd < 0 || fcntl(g_term.mem_fd, F_SETFL, O_APPEND) != 0 ||
        !(g_term.mem_fp = fdopen(g_term.mem_fd, "a"))) {
        int e = errno;
        if (g_term.mem_fd >= 0) ::close(g_term.mem_fd);
        g_term.mem_fd = -1;
        err = start_error(e, std::string("no memory file for the screen (") + std::strerror(e) + ")");
        return nullptr;
    }
    open_output();
    // ncurses opens the terminal's description: without a descriptor left for
    // it, it would report the type as unknown.
    int probe = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) {
        int e = errno;
        close_output();
        err = start_error(e, std::string("no descriptor (") + std::strerror(e) + ")");
        return nullptr;
    }
    ::close(probe);
    g_term.screen = newterm(nullptr, g_term.mem_fp, stdin);
    if (!g_term.screen) {
        close_output();
        const char* term = getenv("TERM");
        err = std::string("the terminal type '") + (term ? term : "") + "' is not known";
        return nullptr;
    }
    set_term(g_term.screen);
    // ncurses sees no terminal behind its stream: the door sets the mode and the size.
    raw();
    noecho();
    nonl();
    set_raw();
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    init_colours();
    keys_init(g_term.keys);
    keys_add_terminfo(g_term.keys, cap);
    keep_restore_seq();
    g_term.shadow_valid = false;
    g_term.cursor_visible = -1;
    g_term.input_dead = false;
    g_term.suspended = false;
    g_term.dropped = false;
    g_term.out_dead = false;
    g_term.resized.store(true);
    g_term.active.store(true);
    clock_watch_input(STDIN_FILENO, terminal_poll_input);
    return &g_display;
}

// Give the terminal back, leaving the picture readable. A terminal that takes
// no bytes for a while is given up on: its mode is put back all the same.
void terminal_stop(const uint8_t* cells) {
    if (!g_term.active) return;
    clock_watch_input(-1, nullptr);
    bool moving = flush_all();
    if (!g_term.suspended) {
        endwin();
        collect();
    }
    int width = COLS;
    const uint8_t* picture = cells ? cells : (g_term.have_last ? g_term.last : nullptr);
    if (picture && moving) print_picture(picture, width);
    if (!moving || !flush_all()) {
        // What is left may stand in the middle of a sequence: put the screen back anyway.
        if (g_term.restore_len) {
            ssize_t r = write_nowait(g_term.restore_seq, g_term.restore_len);
            (void)r;
        }
    }
    delscreen(g_term.screen);
    g_term.screen = nullptr;
    close_output();
    if (g_term.saved_ok) tcsetattr(STDIN_FILENO, moving ? TCSADRAIN : TCSANOW, &g_term.saved);
    g_term.active.store(false);
    g_term.suspended = false;
}

// Read what the terminal sent and decode it into keys.
void terminal_poll_input() {
    if (!g_term.active || g_term.suspended) return;
    // A terminal that was stuck and takes bytes again gets the whole picture.
    if (stuck() && flush_some() && g_term.dropped && g_term.have_last)
        draw_or_drop(g_term.last, g_term.last_col, g_term.last_row, g_term.last_shape);
    uint64_t now = linux_clock().now_us();
    for (int round = 0; round < 16 && !g_term.input_dead; ++round) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        if (p.revents & POLLIN) {
            uint8_t buf[256];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                keys_feed(g_term.keys, buf, static_cast<size_t>(n), now, key_sink(), g_term.key_ctx);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        }
        // The terminal is gone (hang-up or end of input): stop watching it.
        g_term.input_dead = true;
        clock_watch_input(-1, nullptr);
    }
    keys_idle(g_term.keys, now, key_sink(), g_term.key_ctx);
}

// Redraw everything at the next show.
void terminal_note_resize() { g_term.resized.store(true); }

// Put the terminal back at once, with async-signal-safe calls only.
void terminal_emergency_restore() {
    if (!g_term.active.load()) return;
    if (g_term.restore_len) {
        ssize_t r = write_nowait(g_term.restore_seq, g_term.restore_len);
        (void)r;
    }
    if (g_term.saved_ok) tcsetattr(STDIN_FILENO, TCSANOW, &g_term.saved);
}
