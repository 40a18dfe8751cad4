// Chat mode (to be written).
#include "door/sysop/chat.h"

void chat_mode() {}
void chat_put(uint8_t) {}
