// A fresh emulated PC and fresh door modules for each door test.
#pragma once
#include "door/console/ansi.h"
#include "door/core/door_state.h"
#include "door/serial/com.h"
#include "platform/fake/fake_pc.h"

inline void door_test_reset(const char* hhmmss = "10:00:00") {
    fake::reset(hhmmss);
    door_state_reset();
    ansi_reset();
    com_reset();
}

// Remote mode: a caller on a fake line behind COM1 at 2400 bit/s, 8N1, with
// the port open and nothing taken as sent yet.
inline fake::Line& door_test_caller() {
    fake::Line& line = fake::line(1);
    door.connect_rate = 2400;
    door.com_port = 1;
    com_open(1);
    com_set_params(2400, 8, 0, 1);
    line.take_output();
    return line;
}
