// Date and time texts of the BBS user bases, as moments.
#pragma once
#include <ctime>
#include <string_view>

// Parses an ISO 8601 date and time, basic ("20261221T194200Z") or extended
// ("2026-12-21T19:42:00.123-05:00"; a blank may stand for the T), with an
// optional fraction of a second and an optional zone: Z, +hh, +hhmm or +hh:mm
// (or -). Without a zone the time is local. False when the text is no such time.
bool ts_parse_iso(std::string_view text, time_t& out);
