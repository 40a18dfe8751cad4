// The search's test of a name. A record is first tested for three bytes of the
// text at once (its first, a middle and its last byte, each where it would lie
// for every start in the name), in a few vector steps over the name field; only
// a start that has all three is compared in full. So the cost of a record does
// not depend on how often the text's first letter occurs in names, and for
// texts of up to three bytes the test is the whole comparison.
#include "app/name_match.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t NAME_BYTES = 31;  // the name field
constexpr size_t LOOK_BYTES = 32;  // bytes looked at per record: the field and the byte after it

// The letters of code page 437 that have both cases, beside a-z: each small
// letter and its capital.
constexpr uint8_t PC_PAIRS[][2] = {
    {0x87, 0x80},  // c cedilla
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a diaeresis
    {0x86, 0x8F},  // a ring
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o diaeresis
    {0xA4, 0xA5},  // n tilde
};

// Every byte's capital (itself when it has none) and small letter (itself
// when it is none).
struct CaseTables {
    uint8_t upper[256];
    uint8_t lower[256];
};

constexpr CaseTables make_case_tables() {
    CaseTables t{};
    for (int c = 0; c < 256; ++c) t.upper[c] = t.lower[c] = static_cast<uint8_t>(c);
    for (int c = 'a'; c <= 'z'; ++c) {
        t.upper[c] = static_cast<uint8_t>(c - ('a' - 'A'));
        t.lower[c - ('a' - 'A')] = static_cast<uint8_t>(c);
    }
    for (const auto& p : PC_PAIRS) {
        t.upper[p[0]] = p[1];
        t.lower[p[1]] = p[0];
    }
    return t;
}
constexpr CaseTables CASES = make_case_tables();

uint8_t upper_byte(uint8_t c) { return CASES.upper[c]; }
[[maybe_unused]] uint8_t lower_byte(uint8_t c) { return CASES.lower[c]; }

// Bit i set for each of the record's first 32 bytes that is, upper-cased, the
// first / middle / last byte of the text; and for each zero byte.
struct Masks {
    uint32_t first;
    uint32_t mid;
    uint32_t last;
    uint32_t zero;
};

#if defined(__SSE2__)
// A byte of the text in both its cases, broadcast over a vector (the same
// byte twice when it has one case only).
struct Needle {
    __m128i upper, lower;
};

// The three bytes, made once per block of records.
struct Needles {
    Needle first, mid, last;
};

Needle needle(uint8_t upper) {
    return {_mm_set1_epi8(static_cast<char>(upper)), _mm_set1_epi8(static_cast<char>(lower_byte(upper)))};
}

Needles needles(const NameMatcher& m) {
    const auto at = [&m](uint8_t i) { return needle(static_cast<uint8_t>(m.text.s[i])); };
    return {at(0), at(m.mid_at), at(m.last_at)};
}

inline __m128i eq_either(__m128i x, const Needle& n) {
    return _mm_or_si128(_mm_cmpeq_epi8(x, n.upper), _mm_cmpeq_epi8(x, n.lower));
}

inline uint32_t bits(__m128i lo, __m128i hi) {
    return static_cast<uint32_t>(_mm_movemask_epi8(lo)) | static_cast<uint32_t>(_mm_movemask_epi8(hi)) << 16;
}

inline Masks look(const Needles& n, const uint8_t* rec) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 16));
    const __m128i zero = _mm_setzero_si128();
    return {bits(eq_either(lo, n.first), eq_either(hi, n.first)), bits(eq_either(lo, n.mid), eq_either(hi, n.mid)),
            bits(eq_either(lo, n.last), eq_either(hi, n.last)),
            bits(_mm_cmpeq_epi8(lo, zero), _mm_cmpeq_epi8(hi, zero))};
}
#else
// Without vector steps: the same masks a byte at a time.
struct Needles {
    uint8_t first, mid, last;
};

Needles needles(const NameMatcher& m) {
    return {static_cast<uint8_t>(m.text.s[0]), static_cast<uint8_t>(m.text.s[m.mid_at]),
            static_cast<uint8_t>(m.text.s[m.last_at])};
}

inline Masks look(const Needles& n, const uint8_t* rec) {
    Masks k{0, 0, 0, 0};
    for (uint32_t i = 0; i < LOOK_BYTES; ++i) {
        const uint8_t u = upper_byte(rec[i]);
        k.first |= static_cast<uint32_t>(u == n.first) << i;
        k.mid |= static_cast<uint32_t>(u == n.mid) << i;
        k.last |= static_cast<uint32_t>(u == n.last) << i;
        k.zero |= static_cast<uint32_t>(rec[i] == 0) << i;
    }
    return k;
}
#endif

// Starts at which the text's first, middle and last bytes all lie in the field.
inline uint32_t candidates(const NameMatcher& m, const Masks& k) {
    return k.first & (k.mid >> m.mid_at) & (k.last >> m.last_at);
}

// True when the text starts at one of the candidate starts and ends within
// the name, which ends at its first zero byte (bit 31 stands for the end of
// the field).
bool confirm(const NameMatcher& m, const uint8_t* rec, uint32_t starts, uint32_t zero) {
    const uint32_t name_len = static_cast<uint32_t>(__builtin_ctz(zero | 1u << NAME_BYTES));
    const uint32_t len = m.text.len;
    if (name_len < len) return false;
    starts &= (2u << (name_len - len)) - 1;
    if (len <= 3) return starts != 0;
    while (starts) {
        const uint32_t at = static_cast<uint32_t>(__builtin_ctz(starts));
        starts &= starts - 1;
        uint32_t i = 1;
        while (i < len - 1 && upper_byte(rec[at + i]) == static_cast<uint8_t>(m.text.s[i])) ++i;
        if (i == len - 1) return true;
    }
    return false;
}

}  // namespace

ShortString match_upper(const ShortString& text) {
    ShortString up = text;
    for (uint8_t i = 0; i < up.len; ++i) up.s[i] = static_cast<char>(upper_byte(static_cast<uint8_t>(up.s[i])));
    return up;
}

void match_prepare(NameMatcher& m, const ShortString& text) {
    m.text = match_upper(text);
    m.last_at = m.text.len ? static_cast<uint8_t>(m.text.len - 1) : 0;
    m.mid_at = static_cast<uint8_t>(m.text.len / 2);
    if (m.mid_at > m.last_at) m.mid_at = m.last_at;
}

bool match_record(const NameMatcher& m, const uint8_t* rec) { return match_first(m, rec, 1, LOOK_BYTES) == 0; }

size_t match_first(const NameMatcher& m, const uint8_t* recs, size_t count, size_t stride) {
    if (m.text.len == 0) return 0;
    if (m.text.len > NAME_BYTES) return count;
    const Needles n = needles(m);
    for (size_t r = 0; r < count; ++r) {
        const uint8_t* rec = recs + r * stride;
        const Masks k = look(n, rec);
        const uint32_t starts = candidates(m, k);
        if (starts && confirm(m, rec, starts, k.zero)) return r;
    }
    return count;
}
