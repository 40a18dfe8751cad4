// The glyph map between code page 437 and Unicode.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>

#include "platform/words/cp437.h"

namespace {

// Every byte but 0 has a glyph of its own that maps back to it.
TEST(Cp437, EveryByteHasItsOwnGlyph) {
    std::set<char32_t> seen;
    for (int b = 1; b < 256; ++b) {
        char32_t u = cp437_to_unicode(static_cast<uint8_t>(b));
        EXPECT_GE(u, 0x20u) << b;
        EXPECT_TRUE(seen.insert(u).second) << "glyph used twice: " << b;
        EXPECT_EQ(cp437_from_unicode(u), b) << b;
    }
    // Byte 0 shows as a blank, which types as the blank.
    EXPECT_EQ(cp437_to_unicode(0), U' ');
}

// Known glyphs, control codes included.
TEST(Cp437, KnownGlyphs) {
    struct Case {
        uint8_t b;
        char32_t u;
    } cases[] = {
        {1, 0x263A},  {3, 0x2665},  {7, 0x2022},  {13, 0x266A}, {27, 0x2190}, {31, 0x25BC},
        {'A', 'A'},   {127, 0x2302}, {0x82, 0x00E9}, {0xB0, 0x2591}, {0xC9, 0x2554},
        {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437_to_unicode(c.b), c.u) << int(c.b);
}

// Characters outside the code page have none; look-alikes map to the PC glyph.
TEST(Cp437, FromUnicode) {
    EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // euro
    EXPECT_EQ(cp437_from_unicode(0x0000), -1);
    EXPECT_EQ(cp437_from_unicode(0x03B2), 0xE1);  // beta as the sharp s
    EXPECT_EQ(cp437_from_unicode(0x03BC), 0xE6);  // mu as the micro sign
}

// The UTF-8 form of every glyph decodes back to it, and each takes one cell.
TEST(Cp437, Utf8FormsAndWidths) {
    bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    for (int b = 0; b < 256; ++b) {
        char buf[4];
        size_t n = cp437_glyph_utf8(static_cast<uint8_t>(b), buf);
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 3u);
        char32_t u = static_cast<unsigned char>(buf[0]);
        auto cont = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(buf[i]) & 0x3F); };
        if (n == 2) u = (u & 0x1F) << 6 | cont(1);
        if (n == 3) u = (u & 0x0F) << 12 | cont(1) << 6 | cont(2);
        EXPECT_EQ(u, cp437_to_unicode(static_cast<uint8_t>(b))) << b;
        if (utf8) {
            EXPECT_EQ(wcwidth(static_cast<wchar_t>(u)), 1) << b;
        }
    }
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace
