// The door record and its starting values.
#include "door/core/door_state.h"

namespace {

// Every field at its starting value: empty texts, ANSI on, 60 minutes, local
// mode, the cursor shape not yet read, the colour video segment.
DoorState starting_state() {
    DoorState s{};
    s.ansi_flag = 1;
    s.security_level = 0;
    s.connect_rate = 0;
    s.time_limit = 60;
    s.locked_rate = 0;
    s.cursor_shape = -1;
    s.status_enabled = true;
    s.help_view = false;
    s.video_seg = 0xB800;
    s.chat_active = false;
    s.com_port = 0;
    s.start_time = StartTime{0, 0, 0, 0};
    return s;
}

}  // namespace

// Holds its starting values from program start on.
DoorState door = starting_state();

// Put every field back to its starting value.
void door_state_reset() { door = starting_state(); }
