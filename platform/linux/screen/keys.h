// The key decoder: bytes a terminal sends for its keys, turned into keys as a
// PC keyboard gives them (an ordinary key as its character code, an extended
// key as 0 and its scan code). Pure: bytes and their arrival times go in, keys
// come out, so it can be tested and fuzzed without a terminal.
#pragma once
#include <cstddef>
#include <cstdint>

// One decoded key.
struct PcKey {
    uint8_t code;   // character code; 0 for an extended key
    uint8_t scan;   // scan code
    bool is_break;  // Ctrl-Break (code and scan unused)
};

// The byte that acts as Ctrl-Break: Ctrl-\ (1Ch).
constexpr uint8_t KEY_BREAK_BYTE = 0x1C;
// How long a lone ESC waits for more bytes before it is the Esc key.
constexpr uint64_t KEY_ESC_WAIT_US = 50000;
// The longest key sequence kept while it is incomplete.
constexpr size_t KEY_SEQ_MAX = 16;
// Room for the running terminal's own sequences (from terminfo).
constexpr size_t KEY_EXTRA_MAX = 32;

// Where decoded keys go.
using KeySink = void (*)(void* ctx, const PcKey& key);

// A sequence of the running terminal's own, added at start-up.
struct KeyExtra {
    uint8_t seq[KEY_SEQ_MAX];  // the bytes
    uint8_t len;               // how many are used
    uint8_t code;              // the key it gives
    uint8_t scan;
};

// The decoder's state between reads.
struct KeyDecoder {
    uint8_t esc[KEY_SEQ_MAX];       // an escape sequence so far (starts with ESC)
    size_t esc_len;                 // bytes in esc; 0 when none is under way
    uint8_t utf8[4];                // a UTF-8 character so far
    size_t utf8_len;                // bytes in utf8
    size_t utf8_need;               // bytes the character has in all
    bool skip_csi;                  // the rest of an overlong control sequence is skipped
    uint64_t last_us;               // arrival time of the last byte of a pending sequence
    KeyExtra extra[KEY_EXTRA_MAX];  // the terminal's own sequences
    size_t extra_count;             // entries of extra in use
};

// A decoder with nothing pending and no extra sequences.
void keys_init(KeyDecoder& d);

// Add a sequence of the running terminal for a key (an escape sequence of 2 to
// 16 bytes); false when it does not fit or is not an escape sequence.
bool keys_add_sequence(KeyDecoder& d, const char* seq, uint8_t code, uint8_t scan);

// Add the running terminal's own strings for F1-F10, Home, End, the arrows,
// PgUp, PgDn, Ins and Del: cap gives the string of a terminfo capability by
// name (kf1, khome, kcuu1, ...), or nullptr when the terminal has none.
void keys_add_terminfo(KeyDecoder& d, const char* (*cap)(const char* name));

// Decode bytes that arrived at now_us; every complete key goes to sink.
void keys_feed(KeyDecoder& d, const uint8_t* bytes, size_t n, uint64_t now_us, KeySink sink, void* ctx);

// Time passes without bytes: a lone ESC that has waited long enough becomes
// Esc, and an incomplete sequence is dropped.
void keys_idle(KeyDecoder& d, uint64_t now_us, KeySink sink, void* ctx);

// When the pending sequence times out (0: nothing pending).
uint64_t keys_deadline(const KeyDecoder& d);
