// The door record and its starting values.
#include "door/core/door_state.h"

DoorState door;

// Put every field back to its starting value.
void door_state_reset() {
    door = DoorState{};
    door.cursor_shape = -1;
    door.status_enabled = true;
    door.video_seg = 0xB800;
}
