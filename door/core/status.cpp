// The door's clock and the two status lines on rows 24-25 that only the sysop sees.
#include "door/core/door.h"

#include "platform/devices/video.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"

namespace {

constexpr int32_t DAY_SECONDS = 86400;      // one wrap of the time of day
constexpr uint8_t STATUS_ATTR = 0x70;       // black on light grey
constexpr uint16_t CURSOR_HIDDEN = 0x2000;  // start line 20h: no cursor

// Seconds of the day of an hour, minute and second; hundredths do not count.
int32_t day_seconds(uint16_t hour, uint16_t minute, uint16_t second) {
    return static_cast<int32_t>(hour) * 3600 + static_cast<int32_t>(minute) * 60 + second;
}

// Text at a column of status row 1 or 2 (rows of the status window), kept on
// its row: a text that would run past the row is cut, and none reaches column
// 80 of row 2, where the console would wrap and scroll the status rows away.
// Written through the text console rather than standard output: the same cells
// on the screen, but a door without a display does not copy every redraw of the
// status lines into the BBS's log.
void put_at(int col, int row, const ShortString& text) {
    if (col < 1) col = 1;
    int last = row == 2 ? 79 : 80;
    int room = last - col + 1;
    if (room <= 0) return;
    crt_goto_xy(col, row);
    crt_write(text.s, text.len < room ? text.len : static_cast<size_t>(room));
}

// A minute count text at column 66, moved left when its number needs more than
// three columns so that it still ends in column 79.
void put_count(int row, const ShortString& text) { put_at(80 - (text.len > 14 ? text.len : 14), row, text); }

// Text at a column of a status row, from a C string.
void put_at(int col, int row, const char* text) { put_at(col, row, ss_make(text)); }

// A label followed by a number right-aligned in three columns (wider numbers in full).
ShortString with_count(const char* label, int16_t n) {
    ShortString r = ss_make(label);
    ShortString digits = ss_from_int(n);
    for (int pad = 3 - digits.len; pad > 0; --pad) ss_append_char(r, ' ');
    ss_append(r, digits);
    return r;
}

// Row 24: name, title, minutes on; row 25: security level, help hint, rate, minutes left.
void draw_info_view() {
    int16_t on = minutes_on();
    ShortString name = door.user_name;
    ss_append_char(name, ' ');
    put_at(2, 1, name);
    put_at(40 - door.status_title.len / 2, 1, door.status_title);
    put_count(1, with_count("Time On  : ", on));
    ShortString level = ss_make("Security Level: ");
    ss_append(level, ss_from_int(door.security_level));
    put_at(2, 2, level);
    put_at(33, 2, "[HOME] For Help");
    ShortString rate = ss_make("(LOCAL)");
    if (door.connect_rate != 0) {
        rate = ss_make("(");
        ss_append(rate, ss_from_int(door.connect_rate));
        ss_append_char(rate, ')');
    }
    put_at(55 - rate.len / 2, 2, rate);
    put_count(2, with_count("Time Left :", static_cast<int16_t>(door.time_limit - on)));
}

// The sysop's function keys.
void draw_help_view() {
    put_at(2, 1, "[F6] Take 5 Minutes");
    put_at(30, 1, "[ALT]+[D] Drop To DOS");
    put_at(65, 1, "[F9] Quit Door");
    put_at(2, 2, "[F7] Give 5 Minutes");
    put_at(30, 2, "[F10] Chat Mode");
}

// The cursor shape the system left, read once at the first use.
void read_cursor_shape_once() {
    if (door.cursor_shape != -1) return;
    door.cursor_shape = static_cast<int16_t>(bios_get_cursor_shape());
}

}  // namespace

// Whole minutes since the start time, with one wrap at midnight.
int16_t minutes_on() {
    int32_t start = day_seconds(door.start_time.hour, door.start_time.minute, door.start_time.second);
    return static_cast<int16_t>(seconds_since(start) / 60);
}

// Seconds since midnight now. Read in whole seconds: nothing of the door's
// waits depends on anything finer, so the PC need not wake it more often.
int32_t seconds_of_day() {
    TimeOfDay now;
    dos_get_time_seconds(now);
    return day_seconds(now.hour, now.minute, now.second);
}

// Seconds from the reference to now, across one midnight.
int32_t seconds_since(int32_t reference) {
    int32_t now = seconds_of_day();
    return now >= reference ? now - reference : now + DAY_SECONDS - reference;
}

// The time limit minus the minutes on; may be 0 or negative.
int16_t minutes_left() { return static_cast<int16_t>(door.time_limit - minutes_on()); }

// Draw the status lines in the current view; with clear, blank both rows first.
void draw_status(bool clear) {
    if (!door.status_enabled) return;
    cursor_hide();
    int x = crt_where_x();
    int y = crt_where_y();
    uint8_t attr = crt_text_attr();
    crt_window(1, 24, 80, 25);
    crt_set_text_attr(STATUS_ATTR);
    if (clear) crt_clr_scr();
    if (door.help_view) {
        draw_help_view();
    } else {
        draw_info_view();
    }
    crt_window(1, 1, 80, 23);
    crt_goto_xy(x, y);
    crt_set_text_attr(attr);
    cursor_restore();
}

// Make the cursor invisible, keeping the shape found at the first call.
void cursor_hide() {
    read_cursor_shape_once();
    bios_set_cursor_shape(CURSOR_HIDDEN);
}

// Give the cursor back the shape found at the first call.
void cursor_restore() {
    read_cursor_shape_once();
    bios_set_cursor_shape(static_cast<uint16_t>(door.cursor_shape));
}
