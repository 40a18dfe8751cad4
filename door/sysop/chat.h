// F10: live chat between the sysop and the caller.
#pragma once
#include <cstdint>

void chat_mode();
void chat_put(uint8_t c);
