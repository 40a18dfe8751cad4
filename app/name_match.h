// The search's test of a users file record: does the name contain the text?
// Letters match their capitals: a-z, and the code page 437 letters that have
// both cases (the small c cedilla, u and o and a diaeresis, e acute, a ring, ae
// and n tilde); no other byte is folded. The name ends at its first zero byte
// or after 31 bytes, and the empty text matches every name.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/words/pstring.h"

// A search text made ready for testing many records: the text upper-cased,
// and the few of its bytes every record is first tested for at once.
struct NameMatcher {
    ShortString text;     // the text, upper-cased
    uint8_t last_at = 0;  // offset of the last byte in the text (its length - 1)
    uint8_t mid_at = 0;   // offset of a middle byte of the text
};

// The text with each letter that has both cases upper-cased, as the search
// compares it; every other byte as it is.
ShortString match_upper(const ShortString& text);
// Prepares the matcher for a text (upper-cased here, so either case will do).
void match_prepare(NameMatcher& m, const ShortString& text);
// True when the name of the record at rec (at least 32 bytes) contains the text.
bool match_record(const NameMatcher& m, const uint8_t* rec);
// Index of the first of count records, stride bytes apart from recs on, whose
// name contains the text; count when none does. stride is at least 32.
size_t match_first(const NameMatcher& m, const uint8_t* recs, size_t count, size_t stride);
