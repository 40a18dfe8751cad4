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
