// The caller's text on a Linux host line: the PC speaks code page 437, a
// caller's terminal may speak UTF-8. Keys typed as UTF-8 letters that code
// page 437 has become that one byte before the UART receives them; the PC's
// output can go out as UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>

// The PC byte of a letter code page 437 has (its glyph, or a look-alike
// letter typed in its place), or -1: not a letter, or none the PC has.
int cp437_letter_byte(char32_t u);

// The caller's bytes with each well-formed UTF-8 sequence of such a letter
// turned into its PC byte; every other byte passes as it came. A sequence
// split between two reads is held until its rest comes, or until HOLD_MS
// after its last byte, when it passes unchanged (a PC caller's lone
// line-drawing byte, say). Pure: the time is passed in.
class Utf8Keys {
public:
    static constexpr uint64_t HOLD_MS = 50;
    static constexpr size_t MAX_HELD = 3;  // the longest sequence converted

    // Convert n bytes into out, which has room for n + MAX_HELD bytes; bytes
    // of a sequence not yet complete stay held. Returns the bytes written.
    size_t feed(const uint8_t* in, size_t n, uint8_t* out, uint64_t now_ms);
    // A held sequence whose time is up passes unchanged (room for MAX_HELD).
    size_t expire(uint64_t now_ms, uint8_t* out);
    // Whatever is held passes unchanged now (the caller's side ended).
    size_t drain(uint8_t* out);
    // Whether bytes are held, and when they are due.
    bool holding() const { return held_len_ > 0; }
    uint64_t due_ms() const { return last_ms_ + HOLD_MS; }

private:
    size_t take(uint8_t c, uint8_t* out);

    uint8_t held_[MAX_HELD] = {};  // the sequence so far
    size_t held_len_ = 0;          // bytes in held_
    size_t need_ = 0;              // its whole length
    uint64_t last_ms_ = 0;         // when its last byte came
};

// Enter as a telnet client sends it, CR NUL or CR LF, passed on raw by a relay
// (a BBS's pump, a pseudo-terminal, a socket of its own): the door would take
// the second byte for a key of its own, which answers the next prompt. The
// byte right after a CR is dropped when it is NUL or LF; the CR itself goes on
// at once, so a caller whose Enter is a lone CR waits for nothing. Pure.
class EnterKeys {
public:
    // Drop, in place, the NUL or LF of each pair among n bytes (a pair may
    // be split between two reads); returns the bytes kept.
    size_t feed(uint8_t* bytes, size_t n);

private:
    bool after_cr_ = false;  // the last byte fed was CR
};
