// The door record: who the caller is, the line, the limits, the door's screen state.
#pragma once
#include <cstdint>
#include "platform/words/pstring.h"

struct StartTime {
    uint16_t hour, minute, second, hundredths;
};

struct DoorState {
    ShortString user_name;     // the caller's name, from the logon
    ShortString first_name;    // user name up to its first blank
    ShortString status_title;  // centred on status row 1
    ShortString user_text1;    // a further drop-file text, kept and not read
    ShortString user_text2;    // as user_text1
    uint8_t ansi_flag;         // 1: the caller takes ANSI sequences
    int16_t security_level;    // shown on status row 2
    int32_t connect_rate;      // bit/s; 0 means local mode
    int16_t time_limit;        // minutes allowed for the run; F6/F7 change it
    ShortString config_line3;  // door configuration file line 3, kept and not read
    ShortString config_line4;  // door configuration file line 4, kept and not read
    int32_t locked_rate;       // bit/s the port runs at when not 0
    ShortString dropfile_dir;  // where the BBS wrote the drop file
    int16_t cursor_shape;      // shape found at the first status draw; -1 not yet read
    bool status_enabled;       // status lines drawn at all
    bool help_view;            // false: info view, true: help view (Home)
    uint16_t video_seg;        // B800h, or B000h on a monochrome display
    bool chat_active;          // a chat is running; F10 does nothing then
    int16_t com_port;          // 1..4 name COM1..COM4; 0 none
    StartTime start_time;      // time of day when the door started
};

extern DoorState door;

// Put every field back to its starting value (program start, and tests).
void door_state_reset();
