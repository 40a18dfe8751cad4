// The PC character set (code page 437) and Unicode: the glyph each byte shows
// on the sysop's terminal, and the byte a typed character stands for.
#pragma once
#include <cstddef>
#include <cstdint>

// The Unicode glyph of a PC byte; the control codes 1-31 and 127 have their
// PC glyphs (1 smiling face, 27 left arrow, 127 house). Byte 0 shows as a blank.
char32_t cp437_to_unicode(uint8_t b);

// The PC byte for a Unicode character, or -1 when code page 437 has none.
int cp437_from_unicode(char32_t u);

// The glyph of a PC byte as UTF-8 in out; returns its length (1 to 3).
size_t cp437_glyph_utf8(uint8_t b, char out[4]);
