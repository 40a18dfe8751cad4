// The platform's diagnostics: one line each about the host (a line that
// failed, a setting put right), for the sysop rather than the caller.
#pragma once
#include <string>

// One diagnostic line: appended to PEERSCOPE_LOG with the time, or kept for
// standard error until the screen is given back. Any thread may call it.
void host_diag(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One line for PEERSCOPE_LOG only, with the time; nothing without a log file.
void host_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether a log file takes diagnostics.
bool diag_has_log();

// Where they go; used by the host's start-up and shut-down.
// Append them to a file from now on; false with err when it cannot be opened.
bool diag_open_log(const std::string& path, std::string& err);
// Those kept so far go to standard error, and later ones go there at once
// (unless a log file takes them).
void diag_release();
