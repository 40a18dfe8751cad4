// The door's users file as peerscope-users writes it: 256-byte records with
// the name in bytes 0-30 and the last-on text in bytes 109-123, the rest zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

constexpr size_t USERS_REC_LEN = 256;
constexpr size_t USERS_NAME_MAX = 30;  // name bytes kept; byte 30 at least is zero
constexpr size_t USERS_LAST_ON_OFS = 109;
constexpr size_t USERS_LAST_ON_LEN = 15;  // "MM-DD-YY HH:MM" and a blank

// A UTF-8 text in code page 437: each character without a code page 437 form
// (the control characters among them: C0, DEL and C1), and each byte that is
// not part of a valid UTF-8 sequence, becomes "?".
std::string rec_cp437_from_utf8(std::string_view utf8);

// A code page 437 text with each control byte (0-31 and 127) as "?": a name
// sent to a caller must not clear, retitle or query the caller's terminal.
std::string rec_cp437_shown(std::string_view cp437);

// A text a BBS keeps in code page 437 that may have come in as UTF-8: made
// from UTF-8 when it is valid UTF-8 with at least one character past ASCII,
// otherwise taken as code page 437 already; control bytes become "?" either
// way. A name in code page 437 is valid UTF-8 only by chance, since its
// accented letters (0x80-0xA8) cannot start a UTF-8 sequence.
std::string rec_cp437_from_bbs_text(std::string_view text);

// The last-on text of a moment in the local time zone: "MM-DD-YY HH:MM ".
// Never logged on (last_on == nullptr) is 15 blanks, so nothing shows.
void rec_last_on_text(const time_t* last_on, char out[USERS_LAST_ON_LEN]);

// One whole record: the code page 437 name cut to 30 bytes and ended with a
// zero byte, the last-on text, zeros elsewhere.
void rec_make(uint8_t out[USERS_REC_LEN], std::string_view cp437_name, const time_t* last_on);
