// Waking the main thread from the host's reader threads and signal handlers.
#pragma once
#include <atomic>
#include <cstdint>

// Make a wait of the Linux clock return now. Async-signal-safe.
void host_wake();
// Where the count of wakes asked for so far is kept (never 0): a count that
// moves after each change a wake announces, read without a call.
const std::atomic<uint32_t>* host_wake_counter();
