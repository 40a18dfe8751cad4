// The key decoder: terminal byte strings to PC keys, as data tables.
#include "platform/linux/screen/keys.h"

#include <cstring>

#include "platform/words/cp437.h"
#include "platform/words/pckeys.h"

namespace {

constexpr uint8_t ESC = 0x1B;

// A byte string a terminal sends and the PC key it stands for.
struct KeySeq {
    const char* seq;  // the bytes, starting with ESC
    uint8_t code;     // character code (0: extended key)
    uint8_t scan;     // scan code
};

// The escape sequences of xterm, tmux, the Linux console and rxvt.
constexpr KeySeq SEQUENCES[] = {
    // Cursor keys: ESC [ x normal mode, ESC O x application mode.
    {"\033[A", 0, SCAN_UP},
    {"\033OA", 0, SCAN_UP},
    {"\033[B", 0, SCAN_DOWN},
    {"\033OB", 0, SCAN_DOWN},
    {"\033[C", 0, SCAN_RIGHT},
    {"\033OC", 0, SCAN_RIGHT},
    {"\033[D", 0, SCAN_LEFT},
    {"\033OD", 0, SCAN_LEFT},
    // Home and End: xterm ESC [ H / ESC O H, tmux and the console ESC [ 1 ~, rxvt ESC [ 7 ~.
    {"\033[H", 0, SCAN_HOME},
    {"\033OH", 0, SCAN_HOME},
    {"\033[1~", 0, SCAN_HOME},
    {"\033[7~", 0, SCAN_HOME},
    {"\033[F", 0, SCAN_END},
    {"\033OF", 0, SCAN_END},
    {"\033[4~", 0, SCAN_END},
    {"\033[8~", 0, SCAN_END},
    // The editing block: ESC [ n ~.
    {"\033[2~", 0, SCAN_INS},
    {"\033[3~", 0, SCAN_DEL},
    {"\033[5~", 0, SCAN_PGUP},
    {"\033[6~", 0, SCAN_PGDN},
    // F1-F4: xterm and tmux ESC O P..S, rxvt ESC [ 11..14 ~, the console ESC [ [ A..D.
    {"\033OP", 0, SCAN_F1},
    {"\033[11~", 0, SCAN_F1},
    {"\033[[A", 0, SCAN_F1},
    {"\033OQ", 0, SCAN_F2},
    {"\033[12~", 0, SCAN_F2},
    {"\033[[B", 0, SCAN_F2},
    {"\033OR", 0, SCAN_F3},
    {"\033[13~", 0, SCAN_F3},
    {"\033[[C", 0, SCAN_F3},
    {"\033OS", 0, SCAN_F4},
    {"\033[14~", 0, SCAN_F4},
    {"\033[[D", 0, SCAN_F4},
    // F5: ESC [ 15 ~, the console ESC [ [ E.
    {"\033[15~", 0, SCAN_F5},
    {"\033[[E", 0, SCAN_F5},
    // F6-F12: ESC [ 17..24 ~ everywhere.
    {"\033[17~", 0, SCAN_F6},
    {"\033[18~", 0, SCAN_F7},
    {"\033[19~", 0, SCAN_F8},
    {"\033[20~", 0, SCAN_F9},
    {"\033[21~", 0, SCAN_F10},
    {"\033[23~", 0, SCAN_F11},
    {"\033[24~", 0, SCAN_F12},
    // Keypad Enter in application mode: ESC O M.
    {"\033OM", '\r', SCAN_ENTER},
};

// The running terminal's own strings for the same keys, by terminfo name.
struct TerminfoKey {
    const char* cap;  // the capability's name
    uint8_t scan;     // the extended key it gives
};
constexpr TerminfoKey TERMINFO_KEYS[] = {
    {"kf1", SCAN_F1},      {"kf2", SCAN_F2},   {"kf3", SCAN_F3},   {"kf4", SCAN_F4},     {"kf5", SCAN_F5},
    {"kf6", SCAN_F6},      {"kf7", SCAN_F7},   {"kf8", SCAN_F8},   {"kf9", SCAN_F9},     {"kf10", SCAN_F10},
    {"khome", SCAN_HOME},  {"kend", SCAN_END}, {"kcuu1", SCAN_UP}, {"kcud1", SCAN_DOWN}, {"kcub1", SCAN_LEFT},
    {"kcuf1", SCAN_RIGHT}, {"kpp", SCAN_PGUP}, {"knp", SCAN_PGDN}, {"kich1", SCAN_INS},  {"kdch1", SCAN_DEL},
};

// The PC scan code of each ASCII byte (US layout; shifted keys share their key's code).
constexpr uint8_t ASCII_SCAN[128] = {
    3,  30, 48, 46, 32, 18, 33, 34, 14, 15, 28, 37, 38, 28, 49, 24,  // 00 Ctrl-@ .. Ctrl-O
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 1,  43, 27, 7,  12,  // 10 Ctrl-P .. Ctrl-_
    57, 2,  40, 4,  5,  6,  8,  40, 10, 11, 9,  13, 51, 12, 52, 53,  // 20   ! " # $ % & ' ( ) * + , - . /
    11, 2,  3,  4,  5,  6,  7,  8,  9,  10, 39, 39, 51, 13, 52, 53,  // 30 0-9 : ; < = > ?
    3,  30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // 40 @ A-O
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 7,  12,  // 50 P-Z [ \ ] ^ _
    41, 30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // 60 ` a-o
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 41, 14,  // 70 p-z { | } ~ DEL
};

// The scan code of an ASCII key's own key.
constexpr uint8_t own_scan(char c) { return ASCII_SCAN[static_cast<uint8_t>(c)]; }

// Alt with a key (ESC then the key): the PC gives 0 and these scan codes.
struct AltKey {
    char key;      // the byte after ESC
    uint8_t scan;  // the extended key's scan code
};
constexpr AltKey ALT_KEYS[] = {
    {'1', SCAN_ALT_1},
    {'2', SCAN_ALT_2},
    {'3', SCAN_ALT_3},
    {'4', SCAN_ALT_4},
    {'5', SCAN_ALT_5},
    {'6', SCAN_ALT_6},
    {'7', SCAN_ALT_7},
    {'8', SCAN_ALT_8},
    {'9', SCAN_ALT_9},
    {'0', SCAN_ALT_0},
    {'-', SCAN_ALT_MINUS},
    {'=', SCAN_ALT_EQUALS},
    // The punctuation keys keep their own codes.
    {'[', own_scan('[')},
    {']', own_scan(']')},
    {';', own_scan(';')},
    {'\'', own_scan('\'')},
    {'`', own_scan('`')},
    {'\\', own_scan('\\')},
    {',', own_scan(',')},
    {'.', own_scan('.')},
    {'/', own_scan('/')},
};

// Emit one ordinary or extended key.
void emit(KeySink sink, void* ctx, uint8_t code, uint8_t scan) { sink(ctx, PcKey{code, scan, false}); }

// The key a single byte below 128 gives (not ESC).
void emit_ascii(uint8_t b, KeySink sink, void* ctx) {
    if (b == KEY_BREAK_BYTE) {
        sink(ctx, PcKey{0, 0, true});
        return;
    }
    if (b == '\r' || b == '\n') return emit(sink, ctx, '\r', SCAN_ENTER);
    if (b == 127 || b == 8) return emit(sink, ctx, 8, SCAN_BACKSPACE);
    // Ctrl-@ (and Ctrl-Space) is an extended key on a PC.
    if (b == 0) return emit(sink, ctx, 0, SCAN_CTRL_AT);
    emit(sink, ctx, b, ASCII_SCAN[b]);
}

// The Alt key for the byte after ESC, or 0 when Alt with it gives nothing.
uint8_t alt_scan(uint8_t b) {
    if (b >= 'a' && b <= 'z') return ASCII_SCAN[b];
    if (b >= 'A' && b <= 'Z') return ASCII_SCAN[b];
    for (const AltKey& a : ALT_KEYS)
        if (static_cast<uint8_t>(a.key) == b) return a.scan;
    return 0;
}

// How the pending escape sequence stands against the tables.
enum class Match { FULL, PREFIX, NONE };

// Compare the pending bytes with a known sequence.
Match match_one(const uint8_t* p, size_t n, const uint8_t* seq, size_t len) {
    if (n > len) return Match::NONE;
    if (std::memcmp(p, seq, n) != 0) return Match::NONE;
    return n == len ? Match::FULL : Match::PREFIX;
}

// Look the pending bytes up in the built-in and the terminal's tables.
Match lookup(const KeyDecoder& d, uint8_t& code, uint8_t& scan) {
    bool prefix = false;
    for (size_t i = 0; i < d.extra_count; ++i) {
        const KeyExtra& e = d.extra[i];
        Match m = match_one(d.esc, d.esc_len, e.seq, e.len);
        if (m == Match::FULL) {
            code = e.code;
            scan = e.scan;
            return m;
        }
        if (m == Match::PREFIX) prefix = true;
    }
    for (const KeySeq& k : SEQUENCES) {
        Match m = match_one(d.esc, d.esc_len, reinterpret_cast<const uint8_t*>(k.seq), std::strlen(k.seq));
        if (m == Match::FULL) {
            code = k.code;
            scan = k.scan;
            return m;
        }
        if (m == Match::PREFIX) prefix = true;
    }
    return prefix ? Match::PREFIX : Match::NONE;
}

// What an unknown sequence is doing with its newest byte.
enum class Shape { MORE, DONE, BROKEN };

// Judge an unknown escape sequence by the grammar of control sequences:
// ESC [ parameters intermediates final, ESC O final, ESC final.
Shape shape_of(const uint8_t* p, size_t n) {
    uint8_t last = p[n - 1];
    if (last < 0x20 || last > 0x7E) return Shape::BROKEN;
    if (p[1] == '[') {
        if (n == 2) return Shape::MORE;
        // rxvt ends shifted keys with $ (ESC [ 2 3 $).
        if (last >= 0x40 || (last == '$' && n > 3)) return Shape::DONE;
        return Shape::MORE;
    }
    if (p[1] == 'O') return n == 2 ? Shape::MORE : Shape::DONE;
    return Shape::DONE;
}

// Resolve a pending escape sequence that no more bytes will complete.
void flush_esc(KeyDecoder& d, KeySink sink, void* ctx) {
    size_t n = d.esc_len;
    d.esc_len = 0;
    if (n == 1) return emit(sink, ctx, ESC, SCAN_ESC);
    // ESC [ and ESC O alone are what Alt-[ and Alt-O send.
    if (n == 2) {
        uint8_t scan = alt_scan(d.esc[1]);
        if (scan) emit(sink, ctx, 0, scan);
    }
    // Anything longer is an incomplete sequence: dropped whole.
}

// Resolve a pending sequence that has waited too long.
void expire(KeyDecoder& d, uint64_t now_us, KeySink sink, void* ctx) {
    if (d.esc_len == 0 && d.utf8_len == 0) return;
    if (now_us - d.last_us < KEY_ESC_WAIT_US) return;
    if (d.esc_len) flush_esc(d, sink, ctx);
    d.utf8_len = 0;
}

void feed_byte(KeyDecoder& d, uint8_t b, KeySink sink, void* ctx);

// Take one more byte of an escape sequence under way.
void feed_esc(KeyDecoder& d, uint8_t b, KeySink sink, void* ctx) {
    // ESC followed by a control code or a non-ASCII byte: Esc, then that byte anew.
    if (d.esc_len == 1 && (b < 0x20 || b > 0x7E)) {
        d.esc_len = 0;
        emit(sink, ctx, ESC, SCAN_ESC);
        return feed_byte(d, b, sink, ctx);
    }
    d.esc[d.esc_len++] = b;
    uint8_t code = 0;
    uint8_t scan = 0;
    Match m = lookup(d, code, scan);
    if (m == Match::FULL) {
        d.esc_len = 0;
        return emit(sink, ctx, code, scan);
    }
    if (m == Match::PREFIX && d.esc_len < KEY_SEQ_MAX) return;
    if (d.esc_len == 2) {
        // ESC and a printable byte: Alt with that key, or nothing.
        d.esc_len = 0;
        uint8_t alt = alt_scan(b);
        if (alt) emit(sink, ctx, 0, alt);
        return;
    }
    Shape s = shape_of(d.esc, d.esc_len);
    if (s == Shape::MORE && d.esc_len < KEY_SEQ_MAX) return;
    // A control sequence too long to keep: the rest of it is skipped too.
    d.skip_csi = s == Shape::MORE && d.esc[1] == '[';
    d.esc_len = 0;
    // An unknown sequence is swallowed whole; a byte that cannot belong to
    // it starts afresh.
    if (s == Shape::BROKEN) feed_byte(d, b, sink, ctx);
}

// Take one more byte of a UTF-8 character under way.
void feed_utf8(KeyDecoder& d, uint8_t b, KeySink sink, void* ctx) {
    if ((b & 0xC0) != 0x80) {
        d.utf8_len = 0;
        return feed_byte(d, b, sink, ctx);
    }
    d.utf8[d.utf8_len++] = b;
    if (d.utf8_len < d.utf8_need) return;
    size_t n = d.utf8_len;
    d.utf8_len = 0;
    char32_t u = d.utf8[0] & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) u = (u << 6) | (d.utf8[i] & 0x3F);
    static constexpr char32_t MIN[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < MIN[n] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return;  // not a character
    int pc = cp437_from_unicode(u);
    if (pc < 0) return;  // no PC code: dropped
    // A character typed by its glyph has no key of its own: scan code 0.
    emit(sink, ctx, static_cast<uint8_t>(pc), 0);
}

// Take one byte, whatever is under way.
void feed_byte(KeyDecoder& d, uint8_t b, KeySink sink, void* ctx) {
    if (d.skip_csi) {
        if (b >= 0x20 && b <= 0x3F) return;
        d.skip_csi = false;
        if (b >= 0x40 && b <= 0x7E) return;
    }
    if (d.esc_len) return feed_esc(d, b, sink, ctx);
    if (d.utf8_len) return feed_utf8(d, b, sink, ctx);
    if (b == ESC) {
        d.esc[0] = b;
        d.esc_len = 1;
        return;
    }
    if (b < 0x80) return emit_ascii(b, sink, ctx);
    size_t need = 0;
    if (b >= 0xC2 && b <= 0xDF) need = 2;
    else if (b >= 0xE0 && b <= 0xEF) need = 3;
    else if (b >= 0xF0 && b <= 0xF4) need = 4;
    if (need == 0) return;  // not a UTF-8 lead byte: dropped
    d.utf8[0] = b;
    d.utf8_len = 1;
    d.utf8_need = need;
}

}  // namespace

// A decoder with nothing pending.
void keys_init(KeyDecoder& d) { std::memset(&d, 0, sizeof d); }

// Add a terminal's own sequence for a key.
bool keys_add_sequence(KeyDecoder& d, const char* seq, uint8_t code, uint8_t scan) {
    if (!seq) return false;
    size_t len = std::strlen(seq);
    if (len < 2 || len > KEY_SEQ_MAX || seq[0] != ESC || d.extra_count >= KEY_EXTRA_MAX) return false;
    KeyExtra& e = d.extra[d.extra_count++];
    std::memcpy(e.seq, seq, len);
    e.len = static_cast<uint8_t>(len);
    e.code = code;
    e.scan = scan;
    return true;
}

// Add the running terminal's strings for the function, cursor and editing keys.
void keys_add_terminfo(KeyDecoder& d, const char* (*cap)(const char* name)) {
    for (const TerminfoKey& k : TERMINFO_KEYS) keys_add_sequence(d, cap(k.cap), 0, k.scan);
}

// Decode bytes that arrived at now_us.
void keys_feed(KeyDecoder& d, const uint8_t* bytes, size_t n, uint64_t now_us, KeySink sink, void* ctx) {
    expire(d, now_us, sink, ctx);
    for (size_t i = 0; i < n; ++i) feed_byte(d, bytes[i], sink, ctx);
    d.last_us = now_us;
}

// Time passes without bytes.
void keys_idle(KeyDecoder& d, uint64_t now_us, KeySink sink, void* ctx) { expire(d, now_us, sink, ctx); }

// When the pending sequence times out.
uint64_t keys_deadline(const KeyDecoder& d) {
    if (d.esc_len == 0 && d.utf8_len == 0) return 0;
    return d.last_us + KEY_ESC_WAIT_US;
}
