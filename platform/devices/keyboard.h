// The keyboard buffer of the emulated PC: keys the display hands over, taken
// by the console, and the Ctrl-Break flag.
#pragma once
#include <cstdint>

// Append a key: an ordinary key as (code, scan), an extended key as (0, scan).
// A full buffer drops it.
void kbd_push(uint8_t code, uint8_t scan);
// Ctrl-Break. Async-signal-safe.
void kbd_break();

bool kbd_waiting();                           // a key is in the buffer
bool kbd_take(uint8_t& code, uint8_t& scan);  // take the oldest key; false when empty
bool kbd_take_break();                        // Ctrl-Break was pressed since the last call
bool kbd_break_waiting();                     // the same, without taking it
bool kbd_holds(uint8_t code, uint8_t scan);   // the buffer holds this key anywhere; it stays
unsigned kbd_count();                         // keys in the buffer
void kbd_drop_keys();                         // drop every key in the buffer; a Ctrl-Break stays
void kbd_reset();                             // empty buffer, no break
