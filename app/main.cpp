// peerscope CONFIG [LOCAL]: the door's entry on a Linux host.
#include "app/menu.h"
#include "platform/run/host.h"

int main(int argc, char** argv) {
    int rc = host_command(argc, argv);
    if (rc >= 0) return rc;
    rc = host_start(argc, argv);
    if (rc != 0) return rc;
    rc = pc_run(app_main);
    host_stop();
    return rc;
}
