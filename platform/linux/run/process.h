// The PC's process on Linux: standard error is descriptor 2, and a program the
// door runs is forked and executed with the terminal handed to it.
#pragma once
#include "platform/words/backend.h"

// The one process; host_start binds it.
HostProcess& linux_process();
