// The local ANSI renderer: draws on the local screen what the caller is sent.
// A byte-at-a-time state machine whose state is the length of its accumulator.
#include "door/console/ansi.h"

#include "platform/services/crt.h"
#include "platform/words/pccolors.h"

constexpr uint8_t ESC = 27;

static struct {
    ShortString acc;    // ESC, "[", parameters so far; its length is the state
    int16_t saved_row;  // window-relative row kept by ESC [ s
    int16_t saved_col;  // window-relative column kept by ESC [ s
} rend = {{}, 1, 1};

// Whether b is one of the decimal digits 0-9.
static bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// Hand a target to the go-to service as the low 8 bits of 16-bit values; the
// service ignores a target outside the window, so there is no clamping.
static void move_to(int col, int row) { crt_goto_xy(static_cast<uint8_t>(col), static_cast<uint8_t>(row)); }

// A 16-bit sum of a cursor coordinate and a step, wrapping as the door's integers do.
static int16_t add16(int a, int16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b)));
}

// Apply one SGR parameter to the current attribute.
static void apply_sgr(int16_t p) {
    uint8_t attr = crt_text_attr();
    if (p == 0) {
        crt_set_text_attr(0x07);
        return;
    }
    if (p == 1) {
        crt_set_text_attr(static_cast<uint8_t>(attr | 0x08));
        return;
    }
    if (p == 5) {
        crt_set_text_attr(static_cast<uint8_t>(attr | 0x80));
        return;
    }
    if (p >= 30 && p <= 37) {
        crt_set_text_attr(static_cast<uint8_t>((attr & 0xF8) | PC_ANSI_ORDER[p - 30]));
        return;
    }
    if (p >= 40 && p <= 47) {
        crt_set_text_attr(static_cast<uint8_t>((attr & 0x8F) | (PC_ANSI_ORDER[p - 40] << 4)));
        return;
    }
}

// Whether the text begins with the byte c.
static bool starts_with(const ShortString& text, char c) { return text.len > 0 && text.s[0] == c; }

// The text without its first byte.
static ShortString drop_first(const ShortString& text) {
    if (text.len == 0) return text;
    return ss_make(text.s + 1, text.len - 1u);
}

// ESC [ row ; col H (or F): cursor position; a ";" not followed by a digit cancels the move.
static void do_position(ShortString text) {
    int16_t row = 0;
    text = ansi_take_number(text, row);
    if (!starts_with(text, ';')) {
        move_to(1, row);
        return;
    }
    text = drop_first(text);
    if (text.len == 0 || !is_digit(static_cast<uint8_t>(text.s[0]))) return;
    int16_t col = 0;
    ansi_take_number(text, col);
    move_to(col, row);
}

// ESC [ p ; p ... m: select graphic rendition, each parameter in turn; empty ones count as 0.
static void do_sgr(ShortString text) {
    int16_t p = 0;
    text = ansi_take_number(text, p);
    apply_sgr(p);
    while (starts_with(text, ';')) {
        text = ansi_take_number(drop_first(text), p);
        apply_sgr(p);
    }
}

// Act on a parameter sequence: text is the parameters followed by the final byte.
static void finish_sequence(const ShortString& text, uint8_t final_byte) {
    int16_t n = 0;
    switch (final_byte) {
    case 'H':
    case 'F':
        do_position(text);
        return;
    case 'A':  // ESC [ n A: cursor up
        ansi_take_number(text, n);
        move_to(crt_where_x(), add16(crt_where_y(), static_cast<int16_t>(-n)));
        return;
    case 'B':  // ESC [ n B: cursor down
        ansi_take_number(text, n);
        move_to(crt_where_x(), add16(crt_where_y(), n));
        return;
    case 'C':  // ESC [ n C: cursor right
        ansi_take_number(text, n);
        move_to(add16(crt_where_x(), n), crt_where_y());
        return;
    case 'D':  // ESC [ n D: cursor left
        ansi_take_number(text, n);
        move_to(add16(crt_where_x(), static_cast<int16_t>(-n)), crt_where_y());
        return;
    case 'J':  // ESC [ 2 J: clear the window; other values do nothing
        ansi_take_number(text, n);
        if (n == 2) crt_clr_scr();
        return;
    case 'm':
        do_sgr(text);
        return;
    default:  // any other final byte is consumed and not drawn
        return;
    }
}

// Idle: control bytes the renderer handles itself, everything else to the console.
static void render_idle(uint8_t b) {
    switch (b) {
    case ESC:  // start of a sequence
        rend.acc = ss_char(static_cast<char>(ESC));
        return;
    case 0:  // NUL is ignored
        return;
    case 8:    // BS: erase the cell to the left
    case 127:  // DEL: treated as BS
        if (crt_where_x() == 1) return;
        crt_write_char(8);
        crt_write_char(' ');
        crt_write_char(8);
        return;
    case 9:  // TAB: spaces up to the next column 1, 9, 17, ...; wraps like text
        do {
            crt_write_char(' ');
        } while (crt_where_x() % 8 != 1);
        return;
    case 12:  // FF: clear the window
        crt_clr_scr();
        return;
    default:
        crt_write_char(b);
        return;
    }
}

// After ESC: only "[" continues a sequence; anything else shows the ESC as a glyph.
static void render_after_esc(uint8_t b) {
    if (b == '[') {  // ESC [: a control sequence follows
        ss_append_char(rend.acc, '[');
        return;
    }
    crt_write_char(ESC);
    if (b == ESC) return;  // ESC ESC: the first is drawn, the second starts afresh
    crt_write_char(b);     // ESC x: both drawn as they are, without the idle rules
    rend.acc.len = 0;
}

// After ESC [ with no parameter: the single-letter sequences.
static void render_after_csi(uint8_t b) {
    if (is_digit(b)) {  // ESC [ n ...: parameters begin
        ss_append_char(rend.acc, static_cast<char>(b));
        return;
    }
    rend.acc.len = 0;
    switch (b) {
    case 's':  // ESC [ s: save the cursor position
        rend.saved_row = static_cast<int16_t>(crt_where_y());
        rend.saved_col = static_cast<int16_t>(crt_where_x());
        return;
    case 'u':  // ESC [ u: back to the saved position
        move_to(rend.saved_col, rend.saved_row);
        return;
    case 'K':  // ESC [ K: clear to end of line
        crt_clr_eol();
        return;
    case 'H':  // ESC [ H: home
    case 'F':  // ESC [ F: home
        move_to(1, 1);
        return;
    case 'A':  // ESC [ A: cursor up one row
        move_to(crt_where_x(), crt_where_y() - 1);
        return;
    case 'B':  // ESC [ B: cursor down one row
        move_to(crt_where_x(), crt_where_y() + 1);
        return;
    case 'C':  // ESC [ C: cursor right one column
        move_to(crt_where_x() + 1, crt_where_y());
        return;
    case 'D':  // ESC [ D: cursor left one column
        move_to(crt_where_x() - 1, crt_where_y());
        return;
    default:  // ";", "m", "J", ESC, control bytes: the sequence is dropped
        return;
    }
}

// Among parameters: digits and ";" collect, any other byte ends the sequence.
static void render_params(uint8_t b) {
    if (is_digit(b) || b == ';') {
        ss_append_char(rend.acc, static_cast<char>(b));  // lost beyond 255 characters
        return;
    }
    ShortString text = ss_make(rend.acc.s + 2, rend.acc.len - 2u);
    ss_append_char(text, static_cast<char>(b));
    rend.acc.len = 0;
    finish_sequence(text, b);
}

// Draw every byte of text through the renderer, first to last.
void ansi_render(const ShortString& text) {
    for (uint8_t i = 0; i < text.len; ++i) ansi_render_char(static_cast<uint8_t>(text.s[i]));
}

// Advance the state machine by one byte; the accumulator's length is the state.
void ansi_render_char(uint8_t b) {
    switch (rend.acc.len) {
    case 0:
        render_idle(b);
        return;
    case 1:
        render_after_esc(b);
        return;
    case 2:
        render_after_csi(b);
        return;
    default:
        render_params(b);
        return;
    }
}

// Take the leading decimal digits of text into n (16-bit, wrapping); return the rest.
ShortString ansi_take_number(const ShortString& text, int16_t& n) {
    uint16_t v = 0;
    uint8_t i = 0;
    while (i < text.len && is_digit(static_cast<uint8_t>(text.s[i]))) {
        v = static_cast<uint16_t>(v * 10u + static_cast<uint16_t>(text.s[i] - '0'));
        ++i;
    }
    n = static_cast<int16_t>(v);
    return ss_make(text.s + i, text.len - static_cast<size_t>(i));
}

// Empty accumulator, saved position 1,1 (program start, and tests).
void ansi_reset() {
    rend.acc.len = 0;
    rend.saved_row = 1;
    rend.saved_col = 1;
}
