// The host's signals, turned into the actions the host set.
#include "platform/linux/run/signals.h"

#include "platform/linux/lines/lines.h"

#include <signal.h>

#include <atomic>

#include "platform/linux/run/wake.h"
#include "platform/linux/screen/terminal.h"
#include "platform/linux/watch/display_socket.h"

namespace {

// The fatal signals after which the terminal is given back before dying.
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Signals whose default action ends the program too: when they still have that
// action, the terminal and the lines are put back first, then they act as before.
// The real-time signals (SIGRTMIN to SIGRTMAX) are treated the same way.
constexpr int ENDING_SIGNALS[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGXCPU, SIGXFSZ,
                                  SIGSYS,  SIGPROF, SIGTRAP, SIGSTKFLT, SIGPWR,    SIGIO};

struct SignalState {
    std::atomic<bool> interrupted{false};  // SIGINT came (Ctrl-Break)
    std::atomic<bool> end_asked{false};    // SIGHUP or SIGTERM came
    std::atomic<int> end_signal{0};        // the first of them
    struct sigaction previous[NSIG];       // what a fatal signal did before ours
    bool installed = false;                // the handlers are in place
    SignalActions actions{};               // what each signal does
};
SignalState g_signals;

// SIGINT: Ctrl-Break (the host puts it straight into the keyboard's break
// flag, a lock-free atomic, so whoever drops the keyboard's break drops this
// one too); the main thread acts on it at its next service point.
void on_interrupt(int) {
    g_signals.interrupted.store(true);
    if (g_signals.actions.on_break) g_signals.actions.on_break();
    host_wake();
}

// SIGHUP and SIGTERM: the door ends as on a lost carrier.
void on_end(int sig) {
    int none = 0;
    g_signals.end_signal.compare_exchange_strong(none, sig);
    g_signals.end_asked.store(true);
    if (g_signals.actions.on_end) g_signals.actions.on_end();
    host_wake();
}

// SIGWINCH (and SIGCONT after a stop): draw everything again.
void on_redraw(int) {
    terminal_note_resize();
    if (g_signals.actions.on_redraw) g_signals.actions.on_redraw();
    host_wake();
}

// A fatal signal: put the terminal back, then let the signal do what it did before.
void on_fatal(int sig, siginfo_t* info, void*) {
    terminal_emergency_restore();
    socket_display_emergency_unlink();
    line_restore_all();  // the caller's tty or standard input gets its settings back too
    sigaction(sig, &g_signals.previous[sig], nullptr);
    // A fault returns to the faulting instruction and faults again; any other
    // signal, and a fault sent by kill, has to be raised anew.
    bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (!fault || info == nullptr || info->si_code <= 0) raise(sig);
}

// Install one handler.
void install(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

// Install every handler.
void signals_install(const SignalActions& actions) {
    if (g_signals.installed) return;
    g_signals.installed = true;
    g_signals.actions = actions;
    install(SIGINT, on_interrupt);
    install(SIGHUP, on_end);
    install(SIGTERM, on_end);
    install(SIGWINCH, on_redraw);
    install(SIGCONT, on_redraw);
    install(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_sigaction = on_fatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    for (int sig : FATAL_SIGNALS) sigaction(sig, &sa, &g_signals.previous[sig]);
    auto if_default = [&](int sig) {
        struct sigaction now = {};
        sigaction(sig, nullptr, &now);
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL) sigaction(sig, &sa, &g_signals.previous[sig]);
    };
    for (int sig : ENDING_SIGNALS) if_default(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) if_default(sig);
}

// The exit code a signal asked for before the door runs, else -1.
int signals_end_code() {
    if (g_signals.end_asked.load()) return 0;
    if (g_signals.interrupted.load()) return 255;
    return -1;
}

// The first SIGHUP or SIGTERM that came, else 0.
int signals_end_signal() { return g_signals.end_signal.load(); }
