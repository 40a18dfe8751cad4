// DOS paths on the host: drive letters mapped to host directories, the DOS
// current drive and directories, and a DOS path turned into a host path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Turn a DOS path into a host path. Returns 0 and the host path, or a DOS error
// number: 3 when a directory on the way (or the drive) is missing, 2 when only
// the last name is missing (host still gets the path the file would have).
uint16_t dospath_resolve(const char* dos_path, size_t n, std::string& host);

// Forget every drive mapping and current directory; C: maps to "/".
void dospath_reset();
