// Waking the main line from the host's reader threads and signal handlers.
#pragma once

// Make a wait of the Linux clock return now. Async-signal-safe.
void host_wake();
// Diagnostics: appended to PEERSCOPE_LOG, or kept for standard error once the
// screen is given back.
void host_diag(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
