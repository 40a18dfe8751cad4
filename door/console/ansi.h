// The local ANSI renderer: draws on the local screen what the caller is sent.
#pragma once
#include <cstdint>
#include "platform/words/pstring.h"

void ansi_render(const ShortString& text);
void ansi_render_char(uint8_t b);
ShortString ansi_take_number(const ShortString& text, int16_t& n);

// Empty accumulator, saved position 1,1 (program start, and tests).
void ansi_reset();
