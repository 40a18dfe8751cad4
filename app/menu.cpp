// The find-user application: entry, main menu, About screen.
#include "app/menu.h"
#include "door/core/door.h"

// The program's entry (not yet written).
void app_main() { door_halt(0); }

// Show the menu and return the choice (not yet written).
uint8_t menu_choose() { return 0; }

// Show the About screen (not yet written).
void about_screen() {}
