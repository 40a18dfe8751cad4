// The caller's text: UTF-8 letters to PC bytes.
#include "platform/linux/lines/caller_text.h"

#include <cstring>

#include "platform/words/cp437.h"

namespace {

// The PC bytes above 127 that are letters: the accented Latin ones, the
// florin, the ordinal indicators, the Greek ones and the superscript n.
bool letter_byte(int b) {
    return (b >= 0x80 && b <= 0x9A) || b == 0x9F || (b >= 0xA0 && b <= 0xA7) || (b >= 0xE0 && b <= 0xEB) || b == 0xED ||
           b == 0xEE || b == 0xFC;
}

// Letters typed for a PC letter that looks the same.
bool letter_alias(char32_t u) { return u == 0x03B2 || u == 0x03BC || u == 0x2126 || u == 0x03D5; }

// The length of a sequence a lead byte starts (2 or 3), or 0 when it starts
// none that could be a PC letter: ASCII, a continuation byte, a lead of an
// overlong form (C0, C1), of a four-byte form (F0-F4: beyond the PC's
// characters), or no lead at all (F5-FF).
size_t sequence_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    return 0;
}

// Whether c may stand at position at (1 or 2) of a sequence led by lead:
// a continuation byte, within the narrower ranges after E0 (no overlong
// forms) and ED (no surrogates).
bool continues(uint8_t lead, size_t at, uint8_t c) {
    if (at == 1 && lead == 0xE0) return c >= 0xA0 && c <= 0xBF;
    if (at == 1 && lead == 0xED) return c >= 0x80 && c <= 0x9F;
    return c >= 0x80 && c <= 0xBF;
}

// The character of a whole sequence.
char32_t decode(const uint8_t* s, size_t n) {
    if (n == 2) return static_cast<char32_t>(((s[0] & 0x1F) << 6) | (s[1] & 0x3F));
    return static_cast<char32_t>(((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
}

}  // namespace

// The PC byte of a letter it has.
int cp437_letter_byte(char32_t u) {
    const int b = cp437_from_unicode(u);
    if (!letter_byte(b)) return -1;
    return cp437_to_unicode(static_cast<uint8_t>(b)) == u || letter_alias(u) ? b : -1;
}

// One byte: held, completing a sequence, or passed on (with the held bytes
// before it when it breaks their sequence off).
size_t Utf8Keys::take(uint8_t c, uint8_t* out) {
    size_t n = 0;
    if (held_len_ > 0) {
        if (continues(held_[0], held_len_, c)) {
            held_[held_len_++] = c;
            if (held_len_ < need_) return 0;
            const int b = cp437_letter_byte(decode(held_, need_));
            if (b >= 0) {
                out[0] = static_cast<uint8_t>(b);
                n = 1;
            } else {
                std::memcpy(out, held_, held_len_);
                n = held_len_;
            }
            held_len_ = 0;
            return n;
        }
        // Broken off: what was held passes as it came; c may start a sequence of its own.
        std::memcpy(out, held_, held_len_);
        n = held_len_;
        held_len_ = 0;
    }
    const size_t len = sequence_length(c);
    if (len == 0) {
        out[n++] = c;
        return n;
    }
    held_[0] = c;
    held_len_ = 1;
    need_ = len;
    return n;
}

// Convert what came.
size_t Utf8Keys::feed(const uint8_t* in, size_t n, uint8_t* out, uint64_t now_ms) {
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = in[i];
        if (c < 0x80 && held_len_ == 0) {
            out[w++] = c;
            continue;
        }
        w += take(c, out + w);
    }
    if (held_len_ > 0) last_ms_ = now_ms;
    return w;
}

// A held sequence left too long passes unchanged.
size_t Utf8Keys::expire(uint64_t now_ms, uint8_t* out) {
    if (held_len_ == 0 || now_ms < due_ms()) return 0;
    return drain(out);
}

// Whatever is held passes now.
size_t Utf8Keys::drain(uint8_t* out) {
    const size_t n = held_len_;
    std::memcpy(out, held_, n);
    held_len_ = 0;
    return n;
}

// Keep every byte but a NUL or LF right after a CR.
size_t EnterKeys::feed(uint8_t* bytes, size_t n) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        const bool pair_end = after_cr_ && (b == 0 || b == '\n');
        after_cr_ = b == '\r';
        if (!pair_end) bytes[kept++] = b;
    }
    return kept;
}
