// The caller's UTF-8 letters as PC bytes: what is converted, what passes as it
// came, sequences split between reads, and the time a partial one is held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/words/cp437.h"
#include "platform/linux/lines/caller_text.h"

namespace {

// Feed bytes at a time and give back what came out.
std::string feed(Utf8Keys& k, const std::string& in, uint64_t now_ms = 0) {
    std::vector<uint8_t> out(in.size() + Utf8Keys::MAX_HELD);
    size_t n = k.feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), now_ms);
    return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

std::string expire(Utf8Keys& k, uint64_t now_ms) {
    uint8_t out[Utf8Keys::MAX_HELD];
    size_t n = k.expire(now_ms, out);
    return std::string(reinterpret_cast<char*>(out), n);
}

TEST(Utf8Keys, WholeSequences) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"the search of the example", "j\xC3\xB6r", "j\x94r"},
        {"ASCII", "Hello, 123\r\x11\x13", "Hello, 123\r\x11\x13"},
        {"capital umlauts", "\xC3\x84\xC3\x96\xC3\x9C", "\x8E\x99\x9A"},
        {"sharp s, and beta typed for it", "\xC3\x9F\xCE\xB2", "\xE1\xE1"},
        {"Greek capital sigma", "\xCE\xA3", "\xE4"},
        {"florin", "\xC6\x92", "\x9F"},
        {"ordinal a", "\xC2\xAA", "\xA6"},
        {"superscript n (three bytes)", "\xE2\x81\xBF", "\xFC"},
        {"ohm sign for omega (three bytes)", "\xE2\x84\xA6", "\xEA"},
        // Characters the PC has that are no letters pass as they came.
        {"one half", "\xC2\xBD", "\xC2\xBD"},
        {"plus-minus", "\xC2\xB1", "\xC2\xB1"},
        {"pound sign", "\xC2\xA3", "\xC2\xA3"},
        {"a line-drawing character", "\xE2\x94\x80", "\xE2\x94\x80"},
        {"element-of, which looks like epsilon", "\xE2\x88\x88", "\xE2\x88\x88"},
        // Letters the PC does not have.
        {"o with a double acute", "\xC5\x91", "\xC5\x91"},
        {"an emoji (four bytes)", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Not well-formed.
        {"overlong o", "\xC1\xAF", "\xC1\xAF"},
        {"overlong three-byte form", "\xE0\x83\xB6", "\xE0\x83\xB6"},
        {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
        {"a lead broken off by ASCII", "\xC3" "a", "\xC3" "a"},
        {"a lead broken off by another sequence", "\xC3\xC3\xB6", "\xC3\x94"},
        {"a lone continuation byte", "\xB6", "\xB6"},
        {"a three-byte lead broken off after two", "\xE2\x81" "x", "\xE2\x81" "x"},
        // A PC caller's line-drawing bytes in a row that spell an umlaut are
        // the one case read as UTF-8.
        {"PC bytes 195 182", "\xC3\xB6", "\x94"},
        {"PC bytes 196 196 (two lines)", "\xC4\xC4" "A", "\xC4\xC4" "A"},
    };
    for (const Case& c : cases) {
        Utf8Keys k;
        EXPECT_EQ(feed(k, c.in), c.out) << c.what;
        EXPECT_FALSE(k.holding()) << c.what;
    }
}

TEST(Utf8Keys, EveryLetterThePcHasComesBackAsItsByte) {
    int letters = 0;
    for (int b = 0x80; b < 0x100; ++b) {
        char glyph[4];
        size_t n = cp437_glyph_utf8(static_cast<uint8_t>(b), glyph);
        Utf8Keys k;
        std::string out = feed(k, std::string(glyph, n));
        if (cp437_letter_byte(cp437_to_unicode(static_cast<uint8_t>(b))) < 0) {
            EXPECT_EQ(out, std::string(glyph, n)) << b;
            continue;
        }
        ++letters;
        EXPECT_EQ(out, std::string(1, static_cast<char>(b))) << b;
    }
    // 27 accented, the florin, 6 Spanish letters and 2 ordinals, 14 Greek, the n.
    EXPECT_EQ(letters, 27 + 1 + 8 + 14 + 1);
}

TEST(Utf8Keys, ASequenceSplitBetweenReadsIsHeldForItsRest) {
    Utf8Keys k;
    EXPECT_EQ(feed(k, "j\xC3", 100), "j");
    EXPECT_TRUE(k.holding());
    EXPECT_EQ(k.due_ms(), 100 + Utf8Keys::HOLD_MS);
    EXPECT_EQ(expire(k, 100 + Utf8Keys::HOLD_MS - 1), "");
    EXPECT_EQ(feed(k, "\xB6r", 120), "\x94r");
    EXPECT_FALSE(k.holding());
    // Three bytes in three reads; each byte starts the wait anew.
    EXPECT_EQ(feed(k, "\xE2", 200), "");
    EXPECT_EQ(feed(k, "\x81", 240), "");
    EXPECT_EQ(expire(k, 260), "");
    EXPECT_EQ(feed(k, "\xBF", 280), "\xFC");
}

TEST(Utf8Keys, ALoneLeadPassesUnchangedOnceItsTimeIsUp) {
    Utf8Keys k;
    EXPECT_EQ(feed(k, "\xC3", 0), "");
    EXPECT_EQ(expire(k, Utf8Keys::HOLD_MS - 1), "");
    EXPECT_EQ(expire(k, Utf8Keys::HOLD_MS), "\xC3");
    EXPECT_FALSE(k.holding());
    EXPECT_EQ(feed(k, "\xB6", 1000), "\xB6");
    // And at the end of input at once.
    EXPECT_EQ(feed(k, "\xE2\x81", 2000), "");
    uint8_t out[Utf8Keys::MAX_HELD];
    EXPECT_EQ(k.drain(out), 2u);
    EXPECT_EQ(out[0], 0xE2);
    EXPECT_EQ(out[1], 0x81);
}

}  // namespace

namespace {

// Feed each piece in turn (the reads a relay's bytes came in) and join what was kept.
std::string enter_keys(const std::vector<std::string>& pieces) {
    EnterKeys k;
    std::string out;
    for (std::string piece : pieces) {
        auto* bytes = reinterpret_cast<uint8_t*>(piece.data());
        out.append(piece.data(), k.feed(bytes, piece.size()));
    }
    return out;
}

TEST(EnterKeys, CrNulAndCrLfAreOneEnterAndALoneCrIsNotHeld) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string kept;
    } cases[] = {
        {"CR NUL", {"son\r\0"s}, "son\r"},
        {"CR LF", {"son\r\n"}, "son\r"},
        {"a lone CR goes on in its read", {"son\r"}, "son\r"},
        {"the pair split between two reads", {"son\r", "\0y"s}, "son\ry"},
        {"CR LF split", {"\r", "\n", "n"}, "\rn"},
        {"Enter twice", {"\r\0\r\n"s}, "\r\r"},
        {"CR CR LF: the LF of the second", {"\r\r\n"}, "\r\r"},
        {"only the one byte after CR", {"\r\n\n\0"s}, "\r\n\0"s},
        {"a LF or NUL before any CR is a key", {"\n\0a"s}, "\n\0a"s},
        {"a key between CR and LF", {"\rx\n"}, "\rx\n"},
        {"other bytes after CR", {"\r\x7f\r\x1b"}, "\r\x7f\r\x1b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(enter_keys(c.pieces), c.kept) << c.what;
    }
}

}  // namespace
