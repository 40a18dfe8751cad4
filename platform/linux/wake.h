// Waking the main line from the host's reader threads and signal handlers.
#pragma once

// Make a wait of the Linux clock return now. Async-signal-safe.
void host_wake();
