// Handed-over lines: the door asks, the host's part decides.
#include "platform/services/handover.h"

#include "platform/words/backend.h"

namespace {

HostHandover g_handover = nullptr;  // the host's part; nullptr: no handle is usable

}  // namespace

// Bind the host's part of pc_com_handover.
void pc_bind_handover(HostHandover handover) { g_handover = handover; }

// Ask the host what the handle stands for and put it behind the port.
bool pc_com_handover(int com, int32_t handle) {
    if (com < 1 || com > 4 || g_handover == nullptr) return false;
    return g_handover(com, handle);
}
