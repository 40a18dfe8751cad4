// DOS paths on the host: drive letters mapped to host directories, the DOS
// current drive and each drive's current directory, and a DOS path turned into
// the host path it names. A name is found as written, or else by comparing
// names without regard to the case of a-z.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Longest DOS path used; longer ones are cut.
constexpr size_t DOS_PATH_MAX = 79;

// Turn a DOS path into a host path. Returns 0, or a DOS error number:
// 3 when the drive has no mapping or a directory on the way is missing,
// 2 when only the last name is missing, 5 when a directory cannot be searched.
// With 2, host still receives the path the file would have.
uint16_t dospath_resolve(const char* dos_path, size_t n, std::string& host);

// The drive of a DOS path (0 = A:) and its names from the drive's root in
// upper case, the drive's current directory, "." and ".." worked out, with
// nothing looked up on the host. Returns 0, or 3 for a drive with no mapping.
uint16_t dospath_names(const char* dos_path, size_t n, uint8_t& drive, std::vector<std::string>& names);

// Resolve a DOS path that must name an existing directory; on success gives
// its drive (0 = A:) and its DOS directory without the drive and the leading
// backslash ("WORK\X"; empty at the root). Returns 0, or 3 (5 as above).
uint16_t dospath_resolve_dir(const char* dos_path, size_t n, std::string& host, uint8_t& drive, std::string& dos_dir);

// The host directory of a drive's current directory; empty when unmapped.
std::string dospath_host_cwd(uint8_t drive /*0 = A:*/);

// The current drive (0 = A:), and selecting one; an unmapped drive is not selected.
uint8_t dospath_drive();
void dospath_select(uint8_t drive);

// A drive's current directory without drive and leading backslash.
std::string dospath_dir(uint8_t drive /*0 = A:*/);
// Set a drive's current directory (no checks).
void dospath_set_dir(uint8_t drive, const std::string& dos_dir);

// Set-up by the host before the program runs: what a DOS drive letter stands
// for, and the DOS current directory for a host directory: on C: whenever C:
// holds it, else on the drive with the longest root that does; false when no
// mapped drive holds it (the current directory is then the root of C:).
void dos_map_drive(char letter, const char* host_dir);
bool dos_set_cwd_from_host(const char* host_dir);
// The DOS path (C:\SBBS\NODE1) of an existing host directory, by the same
// choice of drive; false when no mapped drive holds it.
bool dospath_of_host_dir(const char* host_dir, std::string& dos_path);

// Forget every mapping and current directory; C: maps to "/" and is current.
void dospath_reset();
