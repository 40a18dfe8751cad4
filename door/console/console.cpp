// The door console: output to the local screen and the caller, key input from
// both sides under the limits, line input, the sysop key table.
#include "door/console/console.h"

#include "door/console/ansi.h"
#include "door/core/door.h"
#include "door/core/door_state.h"
#include "door/serial/com.h"
#include "door/sysop/chat.h"
#include "door/sysop/shell.h"
#include "platform/base/run_end.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/words/pccolors.h"
#include "platform/words/pckeys.h"

constexpr char ESC = 27;
constexpr int32_t IDLE_SECONDS = 60;  // an idle period is more than this
constexpr int16_t IDLE_STRIKES = 3;   // idle periods in a row that end the door


// Whether the caller is on the serial line (a connect rate of 0 is local mode).
static bool remote_mode() { return door.connect_rate != 0; }

// Render s locally and, in remote mode, send it unchanged to the caller.
void con_write(const ShortString& s) {
    ansi_render(s);
    if (remote_mode()) com_send_string(s);
}

// Write s, then CR LF in light grey on black, then the colour in force after s again.
void con_writeln(const ShortString& s) {
    con_write(s);
    uint8_t attr = crt_text_attr();
    con_set_color(PC_LIGHT_GRAY, PC_BLACK);
    con_write(ss_make("\r\n"));
    con_set_color(static_cast<int16_t>(attr & 0x0F), static_cast<int16_t>(attr >> 4));
}

// Set foreground and background (8-15 as background means blink) on both sides.
// The colour goes out as the ANSI sequence the caller gets, and the local screen
// takes it by parsing that same sequence (con_write, ansi_render) rather than
// by setting the attribute directly: a round trip on purpose, so that what the
// sysop sees is what the caller's terminal was sent, by construction.
void con_set_color(int16_t fg, int16_t bg) {
    if (door.ansi_flag == 0) return;
    uint16_t attr = static_cast<uint16_t>((static_cast<uint16_t>(bg) << 4) | static_cast<uint16_t>(fg));
    con_write(ansi_attr_code(attr));
}

// Foreground colour 0-15 of the current attribute.
uint8_t con_fg() { return static_cast<uint8_t>(crt_text_attr() & 0x0F); }

// Background colour 0-15 of the current attribute; the blink bit comes back as 8.
uint8_t con_bg() { return static_cast<uint8_t>(crt_text_attr() >> 4); }

// Clear the door window on both sides, then refresh the status lines. The
// clear is followed by a cursor home: an ANSI-BBS terminal homes the cursor
// on ESC [2J by itself, an xterm-like one does not, and the next screen would
// start where the last one ended. The local picture is the same either way.
void con_clear() {
    if (door.ansi_flag != 0) {
        ShortString seq = ss_char(ESC);
        ss_append(seq, "[2J");
        ss_append_char(seq, ESC);
        ss_append(seq, "[H");
        con_write(seq);
    } else {
        con_write(ss_char(12));
    }
    draw_status(false);
}

// Move the cursor on both sides with ESC [ row ; col H.
void con_goto(int16_t col, int16_t row) {
    if (door.ansi_flag == 0) return;
    ShortString seq = ss_char(ESC);
    ss_append_char(seq, '[');
    ss_append(seq, ss_from_int(row));
    ss_append_char(seq, ';');
    ss_append(seq, ss_from_int(col));
    ss_append_char(seq, 'H');
    con_write(seq);
}

// The SGR sequence that sets exactly the attribute: reset, blink, bright, colours.
ShortString ansi_attr_code(uint16_t attr) {
    ShortString seq = ss_char(ESC);
    ss_append(seq, "[0");
    if (attr & 0x80) ss_append(seq, ";5");
    if (attr & 0x08) ss_append(seq, ";1");
    ss_append(seq, ";3");
    ss_append_char(seq, static_cast<char>('0' + PC_ANSI_ORDER[attr & 0x07]));
    ss_append(seq, ";4");
    ss_append_char(seq, static_cast<char>('0' + PC_ANSI_ORDER[(attr >> 4) & 0x07]));
    ss_append_char(seq, 'm');
    return seq;
}

// Read one local key: an ordinary key is returned, an extended key runs its
// sysop command (if it has one) and gives 0.
uint8_t local_key() {
    uint8_t code = crt_read_key();
    if (code != 0) return code;
    uint8_t scan = crt_read_key();
    switch (scan) {
    case SCAN_F6:  // take 5 minutes; no lower bound
        door.time_limit = static_cast<int16_t>(door.time_limit - 5);
        draw_status(false);
        break;
    case SCAN_F7:  // give 5 minutes; no upper bound
        door.time_limit = static_cast<int16_t>(door.time_limit + 5);
        draw_status(false);
        break;
    case SCAN_F9:  // quit at once, without a message
        run_note_end(RunEnd::sysop_quit);
        door_halt(0);
    case SCAN_HOME:  // switch between the info and the help view
        door.help_view = !door.help_view;
        draw_status(true);
        break;
    case SCAN_ALT_D:
        sysop_shell();
        break;
    case SCAN_F10:
        if (!door.chat_active) chat_mode();
        break;
    default:  // any other extended key: nothing
        break;
    }
    return 0;
}

constexpr unsigned MESSAGE_PAUSE_MS = 1000;  // the pause after a limit's message

// The pause after a limit's message: a second. When the line gave up on a
// caller who took nothing of it, that second counts from the message's start:
// the caller was given it already, waiting for the first byte that could not go.
static unsigned message_pause(uint16_t began) {
    if (!com_gave_up()) return MESSAGE_PAUSE_MS;
    unsigned spent = static_cast<uint16_t>(bios_tick_count() - began) * 10000u / 182u;
    return spent >= MESSAGE_PAUSE_MS ? 0 : MESSAGE_PAUSE_MS - spent;
}

// End the door because a limit was reached: the message in yellow, a pause,
// exit code 0. The message goes out as any output does, so a caller who still
// takes bytes gets it whole; one who takes nothing holds it up for one byte's
// budget at most (com_last_words).
[[noreturn]] static void limit_end(const char* message, RunEnd how) {
    const uint16_t began = bios_tick_count();
    run_note_end(how);
    com_last_words();
    con_set_color(PC_YELLOW, PC_BLACK);
    con_writeln("");
    con_writeln(message);
    crt_delay(message_pause(began));
    door_halt(0);
}

// A wait's limits start: no idle period yet, the first counted from now.
void limit_watch_start(LimitWatch& watch) {
    watch.reference = seconds_of_day();
    watch.strikes = 0;
}

// One poll of a wait in which no key came: an idle period ends when more
// than 60 seconds have passed, and the third ends the door; the time limit is
// tested after it, so when both fire the idle message is shown.
void limit_watch_poll(LimitWatch& watch) {
    if (seconds_since(watch.reference) > IDLE_SECONDS) {
        draw_status(false);
        watch.reference = seconds_of_day();
        ++watch.strikes;
        if (watch.strikes == IDLE_STRIKES) limit_end("Keyboard input time has expired!", RunEnd::idle_limit);
    }
    if (minutes_left() < 1) limit_end("Sorry, your time has expired!", RunEnd::time_limit);
}

// One wait pass: poll both sides until a key comes (true, in key) or a sysop
// command was handled (false: the caller starts a new pass).
static bool wait_pass(uint8_t& key) {
    LimitWatch watch;
    limit_watch_start(watch);
    draw_status(false);
    if (remote_mode() && !com_carrier()) {
        run_note_end(RunEnd::hang_up);
        door_halt(0);
    }
    for (;;) {
        if (crt_key_pressed()) {
            key = local_key();
            return key != 0;
        }
        if (remote_mode() && com_char_ready()) {
            key = com_read_char();
            return true;
        }
        limit_watch_poll(watch);
    }
}

// Wait for a key from the local keyboard or the caller under the idle and time
// limits; a waiting key is returned before any limit is tested.
uint8_t con_get_key() {
    uint8_t key = 0;
    while (!wait_pass(key)) {}
    return key;
}

// The echo of an erased character: the renderer erases the cell to the left
// on BS, so the local screen gets the BS alone; the caller gets BS, a blank
// and BS, since on many terminals (every ANSI-BBS one) BS only moves the
// cursor. In column 1 the renderer erases nothing, and the caller gets the
// lone BS, which erases nothing there either.
void con_echo_erase() {
    const bool at_left_edge = crt_where_x() == 1;
    ansi_render(ss_char(8));
    if (remote_mode()) com_send_string(ss_make(at_left_edge ? "\b" : "\b \b"));
}

// Read a line ended by Enter, with backspace editing and echo on both sides.
// DEL (127) edits as BS does: many terminals send it for the Backspace key.
ShortString con_read_line() {
    ShortString line;
    for (;;) {
        uint8_t k = con_get_key();
        if (k == 8 || k == 127) {
            if (line.len == 0) continue;  // nothing to erase, nothing echoed
            --line.len;
            con_echo_erase();
            continue;
        }
        if (k == 13) {
            con_writeln("");
            return line;
        }
        // Every other byte is stored and echoed; past 255 it is only echoed.
        ss_append_char(line, static_cast<char>(k));
        con_write(ss_char(static_cast<char>(k)));
    }
}
