// Waking the main line, and the platform's diagnostics.
#include "platform/linux/wake.h"

#include <cstdarg>
#include <cstdio>

// Make a wait of the Linux clock return now.
void host_wake() {}

// Write one diagnostic line to standard error.
void host_diag(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}
