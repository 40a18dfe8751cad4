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

constexpr size_t NAME_BYTES = 31;   // the name field
constexpr size_t LOOK_BYTES = 32;   // bytes looked at per record: the field and the byte after it

// a-z upper-cased, every other byte as it is.
uint8_t upper_byte(uint8_t c) { return static_cast<uint8_t>(c - ((c >= 'a' && c <= 'z') ? 'a' - 'A' : 0)); }

// Bit i set for each of the record's first 32 bytes that is, upper-cased, the
// first / middle / last byte of the text; and for each zero byte.
struct Masks {
    uint32_t first;
    uint32_t mid;
    uint32_t last;
    uint32_t zero;
};

#if defined(__SSE2__)
// The byte values broadcast over a vector, made once per block of records.
struct Needles {
    __m128i first, mid, last;
};

Needles needles(const NameMatcher& m) {
    return {_mm_set1_epi8(m.text.s[0]), _mm_set1_epi8(m.text.s[m.mid_at]), _mm_set1_epi8(m.text.s[m.last_at])};
}

// 16 bytes with a-z upper-cased: a-z are the only bytes that a shift by
// 0x80 - 'a' takes below -102 as signed bytes.
inline __m128i upper16(__m128i x) {
    const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
    const __m128i lower = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 - 'a' + 'z' + 1)));
    return _mm_sub_epi8(x, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
}

inline uint32_t eq_mask(__m128i lo, __m128i hi, __m128i v) {
    const uint32_t a = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, v)));
    const uint32_t b = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, v)));
    return a | b << 16;
}

inline Masks look(const Needles& n, const uint8_t* rec) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 16));
    const __m128i ulo = upper16(lo);
    const __m128i uhi = upper16(hi);
    return {eq_mask(ulo, uhi, n.first), eq_mask(ulo, uhi, n.mid), eq_mask(ulo, uhi, n.last),
            eq_mask(lo, hi, _mm_setzero_si128())};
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

void match_prepare(NameMatcher& m, const ShortString& text) {
    m.text = text;
    for (uint8_t i = 0; i < m.text.len; ++i)
        m.text.s[i] = static_cast<char>(upper_byte(static_cast<uint8_t>(m.text.s[i])));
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
