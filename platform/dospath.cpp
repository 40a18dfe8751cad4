// DOS paths on the host.
#include "platform/dospath.h"
#include "platform/machine.h"

// Keeps no drive mappings: every path gives an empty host and 3, path not found.
uint16_t dospath_resolve(const char*, size_t, std::string& host) { host.clear(); return 3; }
void dospath_reset() {}
void dos_map_drive(char, const char*) {}
bool dos_set_cwd_from_host(const char*) { return false; }
