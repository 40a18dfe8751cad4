// Start-up and shut-down of the emulated PC on a Linux host.
#include "platform/host.h"

#include "platform/machine.h"

// Keep the command line; the full host set-up follows.
int host_start(int argc, char** argv) {
    pc_set_args(argc, argv);
    return 0;
}

// Hand everything back.
void host_stop() {}
