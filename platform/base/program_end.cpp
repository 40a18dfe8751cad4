// The program's end: the exit handler, run once, and the halt.
#include "platform/base/program_end.h"

namespace {

struct EndState {
    ExitHandler handler = nullptr;  // run once when the program ends
    bool ending = false;            // dos_halt or dos_run_error has begun
};

EndState end_state;

}  // namespace

// Register the exit handler (replacing any other).
void dos_set_exit_handler(ExitHandler handler) { end_state.handler = handler; }

// The registered exit handler.
ExitHandler dos_exit_handler() { return end_state.handler; }

// Run the exit handler once: it is taken off before it runs.
void program_end_begin() {
    end_state.ending = true;
    ExitHandler h = end_state.handler;
    end_state.handler = nullptr;
    if (h) h();
}

// End the program: exit handler, then the exit code to pc_run.
void dos_halt(uint16_t code) {
    program_end_begin();
    throw ProgramExit{code};
}

// Whether the program has begun to end.
bool dos_ending() { return end_state.ending; }

// No exit handler, not ending.
void program_end_reset() { end_state = EndState{}; }
