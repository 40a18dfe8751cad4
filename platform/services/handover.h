// A caller's line that the BBS hands over by number in its drop file (a
// descriptor it left open for the door), put behind a COM port by the host.
#pragma once
#include <cstdint>
#include "platform/words/backend.h"

// Put the line the BBS handed over as handle behind COM port com (1..4). True
// when the port then leads to the caller: the handle names a line the host can
// use, or the host's own setting for that port stands and the handle is not
// needed. False when the handle names nothing the caller could be on.
bool pc_com_handover(int com, int32_t handle);

// Inside the emulated PC: the host's part, bound before the program runs.
void pc_bind_handover(HostHandover handover);
