// The keyboard buffer.
#include "platform/backend.h"

void kbd_push(uint8_t, uint8_t) {}
void kbd_break() {}
