// The error numbers of DOS services and of the run time, as the program sees them.
#pragma once
#include <cstdint>

// DOS error numbers.
constexpr uint16_t DOS_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_TOO_MANY_OPEN = 4;  // no handle left
constexpr uint16_t DOS_ACCESS_DENIED = 5;
constexpr uint16_t DOS_INVALID_HANDLE = 6;
// Run-time error numbers.
constexpr uint16_t RT_DISK_READ_ERROR = 100;  // a record not there in full
constexpr uint16_t RT_FILE_NOT_OPEN = 103;
constexpr uint16_t RT_INVALID_NUMERIC = 106;  // a number line that is not a number
constexpr uint16_t RT_SEEK_ERROR = 131;       // a seek before the file's start
