// The door console as the running door uses it: the door window on rows 1-23,
// the start time taken now, and in remote mode a caller on COM1.
#pragma once
#include <string>

#include "door/core/door_state.h"
#include "door/serial/com.h"
#include "platform/services/clock.h"
#include "platform/services/crt.h"
#include "platform/services/dos.h"
#include "tests/support/door_test.h"

namespace console_test {

const std::string E = "\x1b";

// Fresh PC and door at the given time of day; in remote mode a line on COM1,
// connected at 2400 bit/s with the port open. Returns the line (or nullptr).
inline fake::Line* door_reset(bool remote, const char* hhmmss = "10:00:00") {
    door_test_reset(hhmmss);
    fake::Line* line = nullptr;
    if (remote) {
        line = &fake::line(1);
        door.com_port = 1;
        door.connect_rate = 2400;
        com_open(1);
    }
    TimeOfDay t;
    dos_get_time(t);
    door.start_time = {t.hour, t.minute, t.second, t.hundredths};
    crt_window(1, 1, 80, 23);
    crt_set_text_attr(0x07);
    return line;
}

// A screen row without its trailing blanks.
inline std::string row_text(int r) {
    std::string s = fake::row(r);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// A short string holding the bytes of s.
inline ShortString ss(const std::string& s) {
    return ss_make(s.data(), s.size());
}

// The bytes of a short string.
inline std::string str(const ShortString& s) {
    return std::string(s.s, s.len);
}

}  // namespace console_test
