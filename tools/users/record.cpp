// Records of the door's users file.
#include "tools/users/record.h"

#include <cstring>

#include "platform/words/cp437.h"

namespace {

// The code point of the UTF-8 sequence at s[i], its length in n; -1 when the
// bytes there are no valid sequence (then n is 1: one byte is given up).
int32_t utf8_next(std::string_view s, size_t i, size_t& n) {
    n = 1;
    const uint8_t b0 = static_cast<uint8_t>(s[i]);
    if (b0 < 0x80) return b0;
    size_t len;
    int32_t cp;
    int32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    if (i + len > s.size()) return -1;
    for (size_t k = 1; k < len; ++k) {
        const uint8_t b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past Unicode are not text.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    n = len;
    return cp;
}

}  // namespace

// UTF-8 to code page 437, "?" for what has no form there.
std::string rec_cp437_from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        size_t n;
        const int32_t cp = utf8_next(utf8, i, n);
        i += n;
        const int b = cp < 0 ? -1 : cp437_from_unicode(static_cast<char32_t>(cp));
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

// Code page 437 text with each control byte (0-31, 127) as "?".
std::string rec_cp437_shown(std::string_view cp437) {
    std::string out(cp437);
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// UTF-8 only when every byte past ASCII is part of a valid sequence.
std::string rec_cp437_from_bbs_text(std::string_view text) {
    bool wide = false;
    for (size_t i = 0; i < text.size();) {
        size_t n;
        if (utf8_next(text, i, n) < 0) return rec_cp437_shown(text);
        wide = wide || n > 1;
        i += n;
    }
    return wide ? rec_cp437_from_utf8(text) : rec_cp437_shown(text);
}

// "MM-DD-YY HH:MM " in local time, or blanks for never.
void rec_last_on_text(const time_t* last_on, char out[USERS_LAST_ON_LEN]) {
    std::memset(out, ' ', USERS_LAST_ON_LEN);
    if (last_on == nullptr) return;
    tm local{};
    if (localtime_r(last_on, &local) == nullptr) return;
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%m-%d-%y %H:%M", &local);
    std::memcpy(out, text, n < USERS_LAST_ON_LEN ? n : USERS_LAST_ON_LEN);
}

// Name, zero byte, last-on text; zero everywhere else.
void rec_make(uint8_t out[USERS_REC_LEN], std::string_view cp437_name, const time_t* last_on) {
    std::memset(out, 0, USERS_REC_LEN);
    const size_t n = cp437_name.size() < USERS_NAME_MAX ? cp437_name.size() : USERS_NAME_MAX;
    std::memcpy(out, cp437_name.data(), n);
    rec_last_on_text(last_on, reinterpret_cast<char*>(out + USERS_LAST_ON_OFS));
}
