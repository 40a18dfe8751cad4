// The sysop's terminal: the 80x25 PC screen drawn with ncurses, and the keys
// typed there decoded into PC keys.
#pragma once
#include <cstdint>
#include <string>

#include "platform/linux/screen/keys.h"
#include "platform/words/backend.h"

// Take the terminal on standard input and output; the keys typed there go to
// sink with ctx. nullptr with err when it cannot be used.
HostDisplay* terminal_start(KeySink sink, void* ctx, std::string& err);

// Whether terminal_start would find a known terminal type on a terminal;
// false with err the same reason when not. Sends the terminal nothing.
bool terminal_known(std::string& err);

// Give the terminal back as it was found, and leave the picture of cells
// (80x25 char, attr pairs; nullptr: the last one shown) readable in it.
// Safe to call when the terminal was never started, and twice.
void terminal_stop(const uint8_t* cells);

// Take whatever the terminal sent (keys to the sink).
void terminal_poll_input();

// The window size may have changed: redraw all at the next show. Async-signal-safe.
void terminal_note_resize();

// Put the terminal into its ordinary mode at once, on a crash. Async-signal-safe.
void terminal_emergency_restore();
