// Door lifecycle: start-up, the door configuration file, the local logon, exit.
#include "door/core/door.h"

#include "door/console/console.h"
#include "door/logon/logon.h"
#include "door/serial/com.h"
#include "platform/base/run_end.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "platform/services/dosfile.h"
#include "platform/words/pccolors.h"

namespace {

constexpr size_t CONFIG_PATH_MAX = 79;  // the configuration path is used up to this length

// The user name up to its first blank; the whole name when it has none.
ShortString first_word(const ShortString& name) {
    for (uint8_t i = 0; i < name.len; ++i) {
        if (name.s[i] == ' ') return ss_make(name.s, i);
    }
    return name;
}

// A start-up error message that quotes argument 1: the text, the argument, "'!".
ShortString quoted_message(const char* text, const ShortString& arg) {
    ShortString m = ss_make(text);
    ss_append(m, arg);
    ss_append(m, "'!");
    return m;
}

}  // namespace

// Bring the door up: configuration and logon, port, start time, door window and status lines.
void door_start() {
    dos_set_exit_handler(door_exit);
    if (crt_video_mode() == 7) door.video_seg = 0xB000;
    read_door_config();
    door.first_name = first_word(door.user_name);
    run_note_caller(door.user_name);
    com_open(door.com_port);
    com_set_params(door.locked_rate != 0 ? door.locked_rate : door.connect_rate, 8, 0, 1);
    if (door.locked_rate != 0) com_note_rate(door.com_port, door.locked_rate, "the locked");
    else com_note_rate(door.com_port, door.connect_rate, "the drop file's");
    // Registered a second time on purpose; being the handler is a state, so it still runs once.
    dos_set_exit_handler(door_exit);
    TimeOfDay now;
    dos_get_time(now);
    door.start_time = StartTime{now.hour, now.minute, now.second, now.hundredths};
    crt_set_check_snow(false);
    crt_set_text_attr(7);
    crt_window(1, 1, 80, 25);
    crt_clr_scr();
    crt_window(1, 1, 80, 23);
    draw_status(true);
}

// The exit handler: grey on black for both sides, port closed, status rows cleared, handler off.
void door_exit() {
    con_set_color(PC_LIGHT_GRAY, PC_BLACK);
    com_close();
    crt_set_text_attr(7);
    crt_window(1, 24, 80, 25);
    crt_clr_scr();
    dos_set_exit_handler(nullptr);
}

// End the program with an exit code; the exit handler runs first.
void door_halt(uint16_t code) { dos_halt(code); }

// Two bells, the message and CR LF on the local standard output, then exit code 0.
void door_startup_error(const ShortString& message) {
    run_note_end(RunEnd::startup_error, message);
    std_write("\x07\x07");
    std_write(message);
    std_write("\r\n");
    door_halt(0);
}

// Read the five lines of the door configuration file, then log the caller on.
void read_door_config() {
    if (dos_param_count() < 1) {
        door_startup_error(ss_make("\xFE ERROR: Config file name not specified on command line!"));
    }
    ShortString arg = dos_param_str(1);
    ShortString path = ss_make(arg.s, arg.len < CONFIG_PATH_MAX ? arg.len : CONFIG_PATH_MAX);
    TextFile f;
    if (txt_open(f, path) != 0) {
        door_startup_error(quoted_message("\xFE ERROR: Unable to open file '", arg));
    }
    ShortString bbs_type;
    txt_read_line(f, bbs_type);
    txt_read_line(f, door.dropfile_dir);
    txt_read_line(f, door.config_line3);
    txt_read_line(f, door.config_line4);
    txt_read_number(f, door.locked_rate);
    uint16_t error = f.error;
    // Closed before the test so that an error leaves no file open behind it.
    txt_close(f);
    if (error != 0) {
        door_startup_error(quoted_message("\xFE Error in configuration file '", arg));
    }
    if (dos_param_count() >= 2 && ss_equal(upper_copy(dos_param_str(2)), "LOCAL")) {
        local_logon();
        return;
    }
    door_logon(bbs_type);
}

// Ask for the user name on the local keyboard until a non-empty line is given.
void local_logon() {
    std_write("\xFE Local Logon\r\n");
    do {
        std_write("\xFE Please enter your name: ");
        std_read_line(door.user_name);
    } while (door.user_name.len == 0);
}

// A copy with a-z turned into A-Z; every other byte unchanged.
ShortString upper_copy(const ShortString& s) {
    ShortString r = s;
    for (uint8_t i = 0; i < r.len; ++i) {
        if (r.s[i] >= 'a' && r.s[i] <= 'z') r.s[i] = static_cast<char>(r.s[i] - 'a' + 'A');
    }
    return r;
}
