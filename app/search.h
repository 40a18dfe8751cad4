// User search over the BBS's users file.
#pragma once
#include <cstdint>
#include "platform/words/pstring.h"

// One record of the users file.
struct UserRecord {
    uint8_t name[31];      // offset 0: name, up to the first zero byte
    uint8_t unused1[78];   // offsets 31-108: not read
    uint8_t last_on[15];   // offset 109: last-on text, shown whole
    uint8_t unused2[132];  // offsets 124-255: not read
};
static_assert(sizeof(UserRecord) == 256, "users file records are 256 bytes");

ShortString ask_search_text();
void results_header(const ShortString& text);
void find_users(const ShortString& text);
uint8_t ask_more();
void search_done_pause();
