// libFuzzer target for the PCBOARD.SYS reader: byte 0 gives the length of
// PCBOARD.SYS (up to 130, so short and long files both occur), the bytes after
// it are PCBOARD.SYS and then USERS. Every input must end in a logon or in a
// start-up error, never in a crash, a hang or a read outside the records.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/core/door_state.h"
#include "door/logon/logon.h"
#include "tests/support/door_test.h"
#include "tests/support/fuzz_setup.h"

namespace {

// Host directory behind drive C: for the whole run.
const std::string& drive_dir() { return test_support::fuzz_run_dir(); }

// Replace a file of the drive with the given bytes.
void put_file(const char* name, const uint8_t* data, size_t n) {
    std::ofstream out(drive_dir() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// The logon under test.
void logon_pcb() { door_logon(ss_make("PCB")); }

}  // namespace

// Make the drive once for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    drive_dir();
    return 0;
}

// One logon from the two files the input makes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t pcb_len = data[0] % 131;
    if (pcb_len > size - 1) pcb_len = size - 1;
    put_file("PCBOARD.SYS", data + 1, pcb_len);
    put_file("USERS", data + 1 + pcb_len, size - 1 - pcb_len);
    door_test_reset();
    fake::map_drive('C', drive_dir());
    ss_assign(door.dropfile_dir, "C:\\");
    const int result = fake::run(logon_pcb);
    if (result != -1 && result != 0) abort();
    if (result == -1 && door.security_level > 255) abort();
    return 0;
}
