// libFuzzer target for the DOOR32.SYS reader: the input is the file, and the
// host takes the handle when its lowest bit is 0. Every input must end in a
// logon or in a start-up error, never in a crash or a hang; a logon is either
// local mode with no handover asked, or COM1 at a rate with the host asked once.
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

// The logon under test.
void logon_door32() { door_logon(ss_make("DOOR32")); }

}  // namespace

// Make the drive once for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    drive_dir();
    return 0;
}

// One logon from the file the input makes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(drive_dir() + "/door32.sys", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    door_test_reset();
    fake::map_drive('C', drive_dir());
    ss_assign(door.dropfile_dir, "C:\\");
    const bool usable = size == 0 || (data[size - 1] & 1) == 0;
    fake::set_handover(usable);
    const int result = fake::run(logon_door32);
    if (result != -1 && result != 0) abort();
    const auto asked = fake::handovers();
    if (asked.size() > 1) abort();
    if (!asked.empty() && asked[0].first != 1) abort();
    if (result == -1) {
        if (door.ansi_flag > 1) abort();
        if (door.com_port == 0 && (door.connect_rate != 0 || !asked.empty())) abort();
        if (door.com_port != 0 && (door.com_port != 1 || door.connect_rate == 0 || asked.size() != 1 || !usable))
            abort();
    }
    return 0;
}
