// Waking the main line from the host's reader threads and signal handlers.
#pragma once
#include <atomic>
#include <cstdint>

// Make a wait of the Linux clock return now. Async-signal-safe.
void host_wake();
// How many wakes were asked for so far (never 0): a count that moves after
// each change a wake announces. Async-signal-safe.
uint32_t host_wake_count();
// Where that count is kept, for a look without a call.
const std::atomic<uint32_t>* host_wake_counter();
