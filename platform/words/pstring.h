// Short strings: at most 255 bytes plus a length, as the door's texts are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t SHORT_MAX = 255;

struct ShortString {
    uint8_t len = 0;    // number of bytes in use, 0..255
    char s[SHORT_MAX];  // the bytes; not zero-terminated, may hold zero bytes
};

// Replace d with the first n bytes of src, cut to 255.
inline void ss_assign(ShortString& d, const char* src, size_t n) {
    if (n > SHORT_MAX) n = SHORT_MAX;
    std::memmove(d.s, src, n);
    d.len = static_cast<uint8_t>(n);
}
inline void ss_assign(ShortString& d, const char* cstr) { ss_assign(d, cstr, std::strlen(cstr)); }

// A short string made from a C string (cut to 255).
inline ShortString ss_make(const char* cstr) {
    ShortString r;
    ss_assign(r, cstr);
    return r;
}
inline ShortString ss_make(const char* src, size_t n) {
    ShortString r;
    ss_assign(r, src, n);
    return r;
}
inline ShortString ss_char(char c) {
    ShortString r;
    r.s[0] = c;
    r.len = 1;
    return r;
}

// Append bytes to d; whatever does not fit in 255 is dropped.
inline void ss_append(ShortString& d, const char* src, size_t n) {
    size_t room = SHORT_MAX - d.len;
    if (n > room) n = room;
    std::memmove(d.s + d.len, src, n);
    d.len = static_cast<uint8_t>(d.len + n);
}
inline void ss_append(ShortString& d, const ShortString& src) { ss_append(d, src.s, src.len); }
inline void ss_append(ShortString& d, const char* cstr) { ss_append(d, cstr, std::strlen(cstr)); }
inline void ss_append_char(ShortString& d, char c) { ss_append(d, &c, 1); }

// Exact comparisons, byte for byte.
inline bool ss_equal(const ShortString& a, const ShortString& b) {
    return a.len == b.len && std::memcmp(a.s, b.s, a.len) == 0;
}
inline bool ss_equal(const ShortString& a, const char* cstr) {
    size_t n = std::strlen(cstr);
    return a.len == n && std::memcmp(a.s, cstr, n) == 0;
}

// Decimal text of a signed value, no leading blanks or zeros.
inline ShortString ss_from_int(long long v) {
    char buf[32];
    int i = 31;
    buf[i] = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) buf[--i] = '-';
    return ss_make(buf + i, static_cast<size_t>(31 - i));
}
