// How a run of the program ends, as the program and the PC's own services
// tell it: who the caller is, why the program stops, its exit code. The host
// writes it to the sysop's log once the program has ended.
#pragma once
#include <cstdint>

#include "platform/words/pstring.h"

// Why the program stops.
enum class RunEnd : uint8_t {
    none,               // nothing told (yet)
    quit,               // the caller chose Quit
    time_limit,         // the caller's time ran out
    idle_limit,         // the caller typed nothing for too long
    sysop_quit,         // the sysop's quit key
    hang_up,            // the program found the carrier gone
    startup_error,      // the program could not start; the message says why
    ctrl_break,         // Ctrl-Break
    run_error,          // a run-time error; the message names it
    terminate_request,  // the host asked the program to end (its own note says why)
};

// What has been told so far.
struct RunNotes {
    bool have_caller = false;   // a caller's name was told
    ShortString caller;         // the name as the program knows it (PC bytes)
    RunEnd how = RunEnd::none;  // the first end told
    ShortString message;        // with startup_error and run_error
    int exit_code = -1;         // the exit code once the program has ended; -1 before
};

// The caller's name (replacing any told before).
void run_note_caller(const ShortString& name);
// Why the program stops. The first one told stands: later ones come from the
// ending itself (an exit handler, a request on the way out).
void run_note_end(RunEnd how, const ShortString& message = ShortString{});
// The exit code the program ended with.
void run_note_exit_code(int code);
// Everything told so far.
const RunNotes& run_notes();
// One line for the sysop's log now, where the host's own diagnostics go
// (nothing without a host process bound).
void run_note_log(const ShortString& line);
// Forget it all (a new run of the PC).
void run_notes_reset();
