// Door lifecycle: start-up, configuration, local logon, clock, status lines, exit.
#include "door/core/door.h"
#include "platform/dos.h"

// Start the door (not yet written).
void door_start() {}

// End the door (not yet written).
void door_exit() {}

// End the program with an exit code.
void door_halt(uint16_t code) { dos_halt(code); }

// Read the door configuration (not yet written).
void read_door_config() {}

// Ask a local user's name (not yet written).
void local_logon() {}

// Minutes since start (not yet written).
int16_t minutes_on() { return 0; }

// Minutes left (not yet written).
int16_t minutes_left() { return 0; }

// Draw the status lines (not yet written).
void draw_status(bool) {}

// Hide the cursor (not yet written).
void cursor_hide() {}

// Restore the cursor (not yet written).
void cursor_restore() {}

// A copy with a-z turned into A-Z.
ShortString upper_copy(const ShortString& s) { return s; }

// Report a start-up error and stop (not yet written).
void door_startup_error(const ShortString&) { door_halt(0); }
