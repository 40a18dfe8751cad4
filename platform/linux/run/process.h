// The PC's process on Linux: standard error is descriptor 2, and a program the
// door runs is forked and executed with the terminal handed to it.
#pragma once
#include "platform/words/backend.h"

// The one process; host_start binds it.
HostProcess& linux_process();

// A line on standard input and output was made for the caller. When standard
// error leads to the same place (a BBS that runs the door on one
// pseudo-terminal for all three, as WWIV's STDIO mode and ENiGMA½ do), it is
// the caller's line too: the copy of the door's local standard output (a
// start-up error, the run-time error report) is then not written to it, since
// the caller never sees those texts. The sysop has them in the log's last
// line and the exit code.
void process_caller_on_stdio();
