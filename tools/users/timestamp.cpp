// ISO 8601 date and time texts.
#include "tools/users/timestamp.h"

namespace {

// Reads exactly n decimal digits at text[pos]; moves pos past them.
bool digits(std::string_view text, size_t& pos, size_t n, int& out) {
    // On any failure pos and out stay as they were; signs and blanks are not digits, so "+5"
    // fails.
    if (pos + n > text.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

// Skips the separator c when the extended form is in use.
bool separator(std::string_view text, size_t& pos, bool extended, char c) {
    if (!extended) return true;
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes DAYS; ts_parse_iso tests the month before it calls this.
int days_in_month(int y, int m) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

}  // namespace

// Date, T, time, fraction, zone; every field checked for its range.
bool ts_parse_iso(std::string_view text, time_t& out) {
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(text, pos, 4, year)) return false;
    // The character after the year settles the form for date and time alike: "2024-01-31T10:20:30"
    // and "20240131T102030" pass, "2024-01-31T102030" does not.
    const bool extended = pos < text.size() && text[pos] == '-';
    if (!separator(text, pos, extended, '-') || !digits(text, pos, 2, month) || !separator(text, pos, extended, '-') ||
        !digits(text, pos, 2, day))
        return false;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != ' ')) return false;
    ++pos;
    if (!digits(text, pos, 2, hour) || !separator(text, pos, extended, ':') || !digits(text, pos, 2, minute) ||
        !separator(text, pos, extended, ':') || !digits(text, pos, 2, second))
        return false;
    // Checked here because mktime and timegm would quietly turn February 30 into a day in March.
    // Second 60 is let through for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    // A fraction needs at least one digit and is then dropped, as time_t holds whole seconds here.
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) return false;
    }

    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Without a zone the text is local time, and -1 leaves it to mktime to find out whether
    // daylight saving applied.
    if (pos == text.size()) {
        fields.tm_isdst = -1;
        out = mktime(&fields);
        return true;
    }

    int offset = 0;  // seconds east of UTC
    if (text[pos] == 'Z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om = 0;
        if (!digits(text, pos, 2, oh)) return false;
        // Offset minutes may be absent, and their colon is optional whatever the form of the date:
        // "+02", "+0230" and "+02:30" all pass.
        if (pos < text.size()) {
            if (text[pos] == ':') ++pos;
            if (!digits(text, pos, 2, om)) return false;
        }
        if (oh > 23 || om > 59) return false;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return false;
    }
    if (pos != text.size()) return false;
    // timegm reads the fields as UTC, so the offset east is taken off: 12:00:00+02:00 gives 7200
    // and ends as 10:00:00 UTC.
    out = timegm(&fields) - offset;
    return true;
}
