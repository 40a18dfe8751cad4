// Time of day and the BIOS tick count.
#include "platform/clock.h"

void dos_get_time(TimeOfDay& t) { t = TimeOfDay{10, 0, 0, 0}; }
uint16_t bios_tick_count() { return 0; }
