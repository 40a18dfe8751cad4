// The search's name test against a plain matcher written the obvious way, over
// random names and texts: the same answer for every record, and the same first
// match over blocks of records.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/name_match.h"
#include "app/search.h"

namespace {

// a-z upper-cased, and the code page 437 letters that have both cases.
uint8_t plain_upper(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    switch (c) {
    case 0x87: return 0x80;  // c cedilla
    case 0x81: return 0x9A;  // u diaeresis
    case 0x82: return 0x90;  // e acute
    case 0x84: return 0x8E;  // a diaeresis
    case 0x86: return 0x8F;  // a ring
    case 0x91: return 0x92;  // ae
    case 0x94: return 0x99;  // o diaeresis
    case 0xA4: return 0xA5;  // n tilde
    default: return c;
    }
}

// Whether the name (up to its first zero byte, at most 31 bytes) holds the
// text as a run of bytes, both upper-cased byte by byte.
bool plain_contains(const uint8_t* rec, const std::string& text) {
    std::string name;
    for (size_t i = 0; i < 31 && rec[i] != 0; ++i) name += static_cast<char>(plain_upper(rec[i]));
    std::string upper;
    for (char c : text) upper += static_cast<char>(plain_upper(static_cast<uint8_t>(c)));
    return name.find(upper) != std::string::npos;
}

// Bytes names and texts are drawn from: letters in both cases, the bytes next
// to a-z and A-Z (` { @ [), blanks, zeros, and bytes above 127: code page 437
// letters in both cases (o and u diaeresis, c cedilla, n tilde), 0xE1 (whose
// low bits are those of 'a' and 'A'), 0xC1, and 0x93 and 0x98 (o circumflex, y
// diaeresis: no capital in the code page).
const uint8_t ALPHABET[] = {'a',  'A',  'b',  'B',  'e',  'E',  'z',  'Z',  '`',  '{',  '@',  '[',  ' ',  0,
                            0x80, 0x87, 0x94, 0x99, 0x81, 0x9A, 0xA4, 0xA5, 0x93, 0x98, 0xE1, 0xC1, '1'};

uint8_t draw(std::mt19937& rng, bool with_zero) {
    for (;;) {
        const uint8_t c = ALPHABET[rng() % sizeof ALPHABET];
        if (c != 0 || with_zero) return c;
    }
}

// A record: a name of 0 to 31 bytes (zeros inside it now and then), and random
// bytes after it up to and past byte 31 that a match must never reach.
std::vector<uint8_t> random_record(std::mt19937& rng, size_t size) {
    std::vector<uint8_t> rec(size);
    for (uint8_t& b : rec) b = draw(rng, true);
    const size_t len = rng() % 32;
    for (size_t i = 0; i < len; ++i) rec[i] = draw(rng, rng() % 8 == 0);
    if (len < 31) rec[len] = 0;
    return rec;
}

// A text: mostly a piece of one of the names (so many match), sometimes random
// bytes; from empty to longer than any name.
std::string random_text(std::mt19937& rng, const std::vector<std::vector<uint8_t>>& recs) {
    std::string t;
    if (rng() % 3 != 0 && !recs.empty()) {
        const std::vector<uint8_t>& r = recs[rng() % recs.size()];
        const size_t from = rng() % 31;
        const size_t len = rng() % (32 - from);
        for (size_t i = 0; i < len; ++i) t += static_cast<char>(r[from + i]);
        // Flip the case of a letter now and then, or change one byte.
        if (!t.empty() && rng() % 2) t[rng() % t.size()] ^= 0x20;
        if (!t.empty() && rng() % 4 == 0) t[rng() % t.size()] = static_cast<char>(draw(rng, true));
        return t;
    }
    const size_t len = rng() % 34;
    for (size_t i = 0; i < len; ++i) t += static_cast<char>(draw(rng, rng() % 16 == 0));
    return t;
}

TEST(NameMatch, SameAsThePlainMatcherOverRandomNamesAndTexts) {
    std::mt19937 rng(20261225);
    size_t matched = 0;
    size_t tested = 0;
    for (int round = 0; round < 400; ++round) {
        const size_t stride = round % 2 ? sizeof(UserRecord) : 32;
        std::vector<std::vector<uint8_t>> recs;
        for (int i = 0; i < 64; ++i) recs.push_back(random_record(rng, stride));
        std::vector<uint8_t> block;
        for (const auto& r : recs) block.insert(block.end(), r.begin(), r.end());
        for (int t = 0; t < 20; ++t) {
            const std::string text = random_text(rng, recs);
            NameMatcher m;
            match_prepare(m, ss_make(text.data(), text.size()));
            size_t first = recs.size();
            for (size_t i = 0; i < recs.size(); ++i) {
                const bool want = plain_contains(recs[i].data(), text);
                ASSERT_EQ(match_record(m, recs[i].data()), want)
                    << "text of " << text.size() << " bytes, record " << i << " of round " << round;
                if (want && first == recs.size()) first = i;
                matched += want;
                ++tested;
            }
            ASSERT_EQ(match_first(m, block.data(), recs.size(), stride), first) << "round " << round;
            // From every start, as the search resumes after a match.
            for (size_t from = first + 1; from < recs.size(); from += 7) {
                size_t next = recs.size();
                for (size_t i = from; i < recs.size() && next == recs.size(); ++i)
                    if (plain_contains(recs[i].data(), text)) next = i;
                ASSERT_EQ(from + match_first(m, block.data() + from * stride, recs.size() - from, stride), next);
            }
        }
    }
    // Both answers come up often enough for the comparison to mean something.
    EXPECT_GT(matched, tested / 10);
    EXPECT_LT(matched, tested * 9 / 10);
}

TEST(NameMatch, EdgesOfTheNameField) {
    struct Case {
        std::string name;   // the field's bytes (31 of them means no zero byte)
        std::string after;  // the byte after the field
        std::string text;
        bool want;
    } cases[] = {
        {"", "A", "", true},                                  // the empty text matches the empty name
        {"", "A", "a", false},
        {std::string(31, 'a'), "a", std::string(31, 'A'), true},
        {std::string(31, 'a'), "a", std::string(32, 'A'), false},   // longer than the field
        {std::string(30, 'a') + "b", "c", "bc", false},       // the byte after the field is not in the name
        {std::string(30, 'a') + "b", "c", "ab", true},
        {std::string("ab\0cd", 5), "", "bc", false},          // the name ends at its zero byte
        {std::string("ab\0cd", 5), "", std::string("b\0", 2), false},
        {"xaaab", "", "aab", true},                           // a false start one byte on
        {"aabaabaac", "", "aabaac", true},
        {"aabaabaad", "", "aabaac", false},
        {"{[}]", "", "[", true},                              // [ is not { upper-cased
        {"{", "", "[", false},
        {"\xE1", "", "\xC1", false},                         // only letters fold
        {"\x81", "", "\x81", true},
        {"\x81", "", "\x9A", true},                         // u diaeresis and its capital
        {"\x9A", "", "\x81", true},
        {"J\x94rg", "", "J\x99RG", true},                    // o diaeresis
        {"\x87" "a\x91\xA4", "", "\x80" "A\x92\xA5", true},   // c cedilla, ae, n tilde
        {"\x82\x84\x86", "", "\x90\x8E\x8F", true},          // e acute, a diaeresis, a ring
        {"\x93", "", "\x99", false},                         // o circumflex is not o diaeresis
        {"\x98", "", "Y", false},                             // y diaeresis has no capital here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "' text '" + c.text + "'");
        std::vector<uint8_t> rec(256, 'Q');
        for (size_t i = 0; i < c.name.size() && i < 31; ++i) rec[i] = static_cast<uint8_t>(c.name[i]);
        if (c.name.size() < 31) rec[c.name.size()] = 0;
        if (!c.after.empty()) rec[31] = static_cast<uint8_t>(c.after[0]);
        NameMatcher m;
        match_prepare(m, ss_make(c.text.data(), c.text.size()));
        EXPECT_EQ(match_record(m, rec.data()), c.want);
        EXPECT_EQ(plain_contains(rec.data(), c.text), c.want);
    }
}

}  // namespace
