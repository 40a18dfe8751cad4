// The door record and its starting values.
#include "door/core/door_state.h"

DoorState door;

// Put every field back to its starting value: empty texts, ANSI on, 60 minutes,
// local mode, the cursor shape not yet read, the colour video segment.
void door_state_reset() {
    door = DoorState{};
    door.ansi_flag = 1;
    door.security_level = 0;
    door.connect_rate = 0;
    door.time_limit = 60;
    door.locked_rate = 0;
    door.cursor_shape = -1;
    door.status_enabled = true;
    door.help_view = false;
    door.video_seg = 0xB800;
    door.chat_active = false;
    door.com_port = 0;
    door.start_time = StartTime{0, 0, 0, 0};
}
