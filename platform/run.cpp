// Running the program on the emulated PC and giving back its exit code.
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "platform/run_end.h"

// Run the program; a program that simply returns ends as with exit code 0, its
// exit handler included. The screen is brought up to date before returning.
int pc_run(void (*program)()) {
    int code = 0;
    try {
        program();
        dos_halt(0);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    run_note_exit_code(code);
    pc_refresh_now();
    return code;
}
