// Running the program on the emulated PC.
#include "platform/host.h"
#include "platform/machine.h"

// Run the program and give back its exit code.
int pc_run(void (*program)()) {
    try {
        program();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return 0;
}
