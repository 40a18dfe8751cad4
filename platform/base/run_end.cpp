// How a run ends: the notes the program and the PC's services leave for the host.
#include "platform/base/run_end.h"

#include "platform/base/base.h"

#include <cstring>

namespace {
RunNotes g_notes;
}  // namespace

void run_note_caller(const ShortString& name) {
    g_notes.caller = name;
    g_notes.have_caller = true;
}

void run_note_end(RunEnd how, const ShortString& message) {
    if (g_notes.how != RunEnd::none) return;
    g_notes.how = how;
    g_notes.message = message;
}

void run_note_exit_code(int code) { g_notes.exit_code = code; }

const RunNotes& run_notes() { return g_notes; }

void run_note_log(const ShortString& line) {
    HostProcess* process = pc_process();
    if (!process) return;
    char text[SHORT_MAX + 1];
    std::memcpy(text, line.s, line.len);
    text[line.len] = 0;
    process->diagnostic(text);
}

void run_notes_reset() { g_notes = RunNotes{}; }
