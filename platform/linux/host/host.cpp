// Start-up and shut-down of the emulated PC on a Linux host: the settings, the
// clock, the sysop's terminal, the COM lines, the drives and the signals.
#include "platform/run/host.h"

#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "platform/words/cp437.h"
#include "platform/services/crt.h"
#include "platform/devices/keyboard.h"
#include "platform/linux/run/clock_linux.h"
#include "platform/linux/run/diag.h"
#include "platform/linux/watch/display_socket.h"
#include "platform/linux/lines/lines.h"
#include "platform/linux/users/live_users.h"
#include "platform/linux/run/process.h"
#include "platform/linux/run/settings.h"
#include "platform/linux/run/signals.h"
#include "platform/linux/screen/terminal.h"
#include "platform/linux/run/wake.h"
#include "platform/linux/run/wake_setup.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"
#include "platform/base/run_end.h"
#include "platform/devices/video.h"

namespace {

struct HostState {
    bool started = false;                  // host_start set everything up
    bool stopped = false;                  // host_stop has run
    HostLine* lines[4] = {};               // the lines behind COM1..4
    bool com_given[4] = {};                // PEERSCOPE_COMn was set: a drop file's handle does not count
    bool display = false;                  // the terminal is the sysop's screen
    bool display_given = false;            // PEERSCOPE_DISPLAY was set
    bool socket = false;                   // a socket is (for a watcher)
    bool end_logged = false;               // the log has the run's last line
    std::terminate_handler old_terminate;  // what std::terminate did before
};
HostState g_host;

// PC text (code page 437) as UTF-8 for the log.
std::string pc_text(const ShortString& s) {
    std::string out;
    for (uint8_t i = 0; i < s.len; ++i) {
        const uint8_t b = static_cast<uint8_t>(s.s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            continue;
        }
        char glyph[4];
        out.append(glyph, cp437_glyph_utf8(b, glyph));
    }
    return out;
}

// The signal that asked the door to end, in words; a hang-up when none did
// (the line found its caller gone).
std::string signal_words() {
    switch (signals_end_signal()) {
        case 0: return "a hang-up";
        case SIGHUP: return "signal SIGHUP";
        case SIGTERM: return "signal SIGTERM";
        default: return "signal " + std::to_string(signals_end_signal());
    }
}

// How the run ended, in words, from the notes the program and the PC left and
// what the host saw: a request to end comes from a signal or from the line
// finding its caller gone.
std::string end_words(const RunNotes& notes) {
    switch (notes.how) {
        case RunEnd::quit: return "Q";
        case RunEnd::time_limit: return "the time limit";
        case RunEnd::idle_limit: return "the idle limit";
        case RunEnd::sysop_quit: return "F9";
        case RunEnd::hang_up: return "a hang-up";
        case RunEnd::startup_error: return "a start-up error: " + pc_text(notes.message);
        case RunEnd::ctrl_break: return "Ctrl-Break";
        case RunEnd::run_error: return "a run-time error: " + pc_text(notes.message);
        case RunEnd::terminate_request: break;
        case RunEnd::none: return notes.exit_code < 0 ? "an internal error" : "the program's own end";
    }
    return signal_words();
}

// SIGHUP or SIGTERM: the program ends as on a lost carrier, and its lines
// do not wait for a relay at the end. From the signal handler.
void end_by_signal() {
    line_end_by_signal();
    pc_request_terminate();
}

// The run's last line in the log, once: how it ended, the caller, the exit code.
void log_end(const std::string& how, int code) {
    if (g_host.end_logged) return;
    g_host.end_logged = true;
    const RunNotes& notes = run_notes();
    std::string caller = notes.have_caller ? settings_quote(pc_text(notes.caller)) : "unknown";
    std::string exit_code = code < 0 ? "unknown" : std::to_string(code);
    host_log("run ended by %s; caller %s; exit code %s", how.c_str(), caller.c_str(), exit_code.c_str());
}

// Open the log and write the starting line; false, with the error line, when
// the file cannot be opened.
bool open_log(const std::string& path, int argc, char** argv, std::string& err) {
    if (!diag_open_log(path, err)) {
        err = "PEERSCOPE_LOG: " + settings_quote(path) + " cannot be opened (" + err + ")";
        return false;
    }
    // The command line is the door's, so the version is told here, in the log only.
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += settings_quote(argv[i]);
    }
    host_diag("Peerscope %s starting: %s", PEERSCOPE_VERSION, line.c_str());
    return true;
}

// A start-up error: the line on standard error, and as the run's end in the log
// when there is one. The exit code is 1.
int start_error(const std::string& line) {
    std::fprintf(stderr, "peerscope: %s\n", line.c_str());
    log_end("a start-up error: " + line, 1);
    return 1;
}

// A key from the sysop's terminal or watcher: into the PC's keyboard buffer.
void host_key(void*, const PcKey& k) {
    if (k.is_break) {
        kbd_break();
        return;
    }
    kbd_push(k.code, k.scan);
}

// The sysop's terminal, taken at its first use (the first draw or key poll)
// instead of at start-up: until the door has logged on, a drop file may still
// name standard input and output as the caller's line, and the terminal must
// then not have been sent a byte.
struct LateTerminal final : HostDisplay {
    HostDisplay* term = nullptr;  // the terminal once taken
    bool failed = false;          // taking it failed; nothing is drawn
    bool check_type = false;      // its type is still to be looked up

    // The terminal, taken now if it was not yet. A terminal type that is not
    // known is a start-up error: the program ends here, before anything is drawn.
    HostDisplay* get() {
        if (term == nullptr && !failed) {
            std::string err;
            if (check_type) {
                check_type = false;
                if (!terminal_known(err)) {
                    failed = true;
                    std::exit(start_error("PEERSCOPE_DISPLAY: 'terminal' cannot be used: " + err));
                }
            }
            term = terminal_start(host_key, nullptr, err);
            if (term == nullptr) {
                failed = true;
                host_diag("the terminal cannot be used: %s", err.c_str());
                // Nothing is drawn: the sysop reads why on standard error now.
                diag_release();
            }
        }
        return term;
    }
    bool taken() const { return term != nullptr; }
    // At the end: the terminal, taken now only if its type is known (the
    // program is already ending and cannot end here).
    HostDisplay* get_at_end() {
        std::string err;
        if (term == nullptr && check_type && !terminal_known(err)) failed = true;
        return get();
    }

    void show(const uint8_t* cells, int col, int row, uint16_t shape) override {
        if (HostDisplay* t = get()) t->show(cells, col, row, shape);
    }
    void bell() override {
        if (HostDisplay* t = get()) t->bell();
    }
    void poll_keys() override {
        if (HostDisplay* t = get()) t->poll_keys();
    }
    void suspend(int window_rows) override {
        if (HostDisplay* t = get()) t->suspend(window_rows);
    }
    void resume() override {
        if (HostDisplay* t = get()) t->resume();
    }
    // Nothing is due before the terminal is taken.
    uint64_t wake_by_us() override { return term ? term->wake_by_us() : UINT64_MAX; }
    bool visible() const override { return !failed; }
};
LateTerminal g_terminal;

// True when path is an existing directory.
bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host's local time of day in microseconds since midnight.
uint64_t local_time_of_day_us() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    uint64_t s = static_cast<uint64_t>(tm.tm_hour) * 3600 + static_cast<uint64_t>(tm.tm_min) * 60 +
                 static_cast<uint64_t>(tm.tm_sec % 60);
    return s * 1000000 + static_cast<uint64_t>(tv.tv_usec);
}

// The absolute form of a path, so a later change of directory keeps it.
std::string absolute(const std::string& dir) {
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf)) return buf;
    if (!dir.empty() && dir[0] != '/' && getcwd(buf, sizeof buf)) return std::string(buf) + "/" + dir;
    return dir;
}

// Hand back every line made so far (a later setting failed).
void drop_lines() {
    for (HostLine*& line : g_host.lines) {
        if (!line) continue;
        line->close();
        delete line;
        line = nullptr;
    }
}

// The program ends by an exception nobody caught: give the terminal back first.
[[noreturn]] void on_terminate() {
    host_stop();
    if (g_host.old_terminate) g_host.old_terminate();
    std::abort();
}

// The program ends through exit(): give everything back too.
void at_exit() { host_stop(); }

// A drop file names the caller's line by handle. The PEERSCOPE_COMn setting
// stands when it was given; otherwise the line the handle names replaces the
// port's default. Standard I/O can be the caller's only while the terminal on
// it is not the sysop's screen: a display chosen by default is given up then,
// before anything was drawn.
bool host_handover(int com, int32_t handle) {
    const int n = com - 1;
    if (g_host.com_given[n]) return true;
    const HandleKind kind = handle_kind(handle, fd_is_socket_or_tty);
    if (kind == HandleKind::none) {
        // A socket that is open but carries no caller: the log says which kind.
        struct stat st;
        const int fd = handle == -1 ? STDIN_FILENO : handle;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && (fd == STDIN_FILENO || fd >= 3))
            if (const char* why = socket_fault(fd)) host_diag("COM%d: handle %d %s", com, static_cast<int>(handle), why);
        return false;
    }
    if (kind == HandleKind::stdio && g_host.display) {
        if (g_host.display_given || g_terminal.taken()) {
            host_diag("COM%d: handle %d is standard input and output, which the sysop's terminal is on", com,
                      static_cast<int>(handle));
            return false;
        }
        pc_bind_display(nullptr);
        g_host.display = false;
        diag_release();
    }
    HostLine* line = make_handle_line(kind, handle);
    HostLine* old = g_host.lines[n];
    pc_bind_line(com, line);
    g_host.lines[n] = line;
    if (old) {
        old->close();
        delete old;
    }
    return true;
}

}  // namespace

// Read the settings and bind the PC to this host.
int host_start(int argc, char** argv) {
    if (g_host.started) return 0;
    wake_init();
    // The PC's timed waits end when it asks: a caller's key waits out the
    // UART's receiver time-out (0.35 ms at 115200 bit/s), which the kernel's
    // default timer slack of 50 microseconds would stretch by a seventh. The
    // lines' threads, started later, inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL);

    SettingsHost env;
    env.getenv = [](const char* name) -> const char* { return std::getenv(name); };
    env.stdin_tty = isatty(STDIN_FILENO) == 1;
    env.stdout_tty = isatty(STDOUT_FILENO) == 1;
    env.is_directory = is_directory;
    env.uses_stdio = line_uses_stdio;
    HostSettings s;
    std::string err;
    // The log comes first, so that an error in any other setting is told there too.
    const std::string log_path = settings_log_path(env);
    if (!log_path.empty() && !open_log(log_path, argc, argv, err)) return start_error(err);
    if (!settings_read(env, s, err)) return start_error(err);

    // Our handlers go in before anything waits (a line may wait for its caller)
    // and before ncurses starts, so it keeps its hands off them.
    signals_install(SignalActions{kbd_break, end_by_signal, pc_request_redraw});
    // A line whose caller is gone ends the program as a lost carrier does.
    line_set_hang_up(pc_request_terminate);
    // The lines come before anything else is set up: one may wait for its
    // caller, and says so on the terminal (or on standard error without one).
    line_set_notice_fd(s.display ? STDOUT_FILENO : STDERR_FILENO);
    line_set_connect_timeout(s.connect_timeout_s);
    line_set_text(s.utf8_in, s.utf8_out);
    for (int n = 0; n < 4; ++n) {
        std::string line_err;
        std::string diag;
        HostLine* line = make_host_line(s.com[n], line_err, diag);
        if (!diag.empty()) host_diag("COM%d: %s", n + 1, diag.c_str());
        if (!line) {
            drop_lines();
            std::string why = line_err.empty() ? "is not a line" : line_err;
            return start_error("PEERSCOPE_COM" + std::to_string(n + 1) + ": " + settings_quote(s.com[n]) + " " +
                               why);
        }
        g_host.lines[n] = line;
        g_host.com_given[n] = s.com_given[n];
    }
    line_set_notice_fd(-1);
    // A signal before the door runs (say while waiting for a caller) ends the
    // program at once with the code the door would give it.
    int code = signals_end_code();
    if (code >= 0) {
        drop_lines();
        // A signal ended a start-up wait: the program never ran.
        log_end(code == 255 ? "Ctrl-Break" : signal_words(), code);
        diag_release();
        std::exit(code);
    }
    HostDisplay* display = nullptr;
    if (s.display) {
        // While a drop file may still hand standard I/O to the caller (the
        // display chosen by default, a port without a setting of its own), the
        // terminal on it may be the caller's line, whose type means nothing
        // here: it is looked up at its first use instead.
        bool handover_possible = false;
        for (bool given : s.com_given) handover_possible = handover_possible || !given;
        handover_possible = handover_possible && !s.display_given;
        if (!handover_possible && !terminal_known(err)) {
            drop_lines();
            return start_error("PEERSCOPE_DISPLAY: 'terminal' cannot be used: " + err);
        }
        g_terminal.check_type = handover_possible;
        display = &g_terminal;
    } else if (!s.display_socket.empty()) {
        display = socket_display_start(s.display_socket, host_key, nullptr, err);
        if (!display) {
            drop_lines();
            return start_error("PEERSCOPE_DISPLAY: " + settings_quote("socket:" + s.display_socket) + " " + err);
        }
        g_host.socket = true;
    }
    g_host.display = display != nullptr && !g_host.socket;
    g_host.display_given = s.display_given;
    g_host.started = true;
    g_host.old_terminate = std::set_terminate(on_terminate);
    std::atexit(at_exit);
    // Without a terminal, diagnostics go to standard error at once.
    if (!display || g_host.socket) diag_release();

    pc_set_args(argc, argv);
    pc_set_video_mode(s.video_mode);
    for (int i = 0; i < 26; ++i)
        if (!s.drives[i].empty()) dos_map_drive(static_cast<char>('A' + i), absolute(s.drives[i]).c_str());
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) && !dos_set_cwd_from_host(cwd))
        host_diag("the current directory %s is on no DOS drive; using C:\\", cwd);

    uint64_t tod = s.clock_given ? s.clock_tod_us : local_time_of_day_us();
    pc_bind_clock(&linux_clock(), tod, s.clock_rate);
    pc_bind_display(display);
    pc_bind_process(&linux_process());
    for (int n = 0; n < 4; ++n) pc_bind_line(n + 1, g_host.lines[n]);
    pc_bind_handover(host_handover);
    if (!s.users_kind.empty()) {
        LiveUsersConfig live;
        users_base_named(s.users_kind, live.base);
        live.source = absolute(s.users_path);
        live.opts.real_names = s.users_real_names;
        live.opts.all = s.users_all;
        pc_bind_virtual_files(live_users_files(live));
    }
    return 0;
}

// Give everything back: the lines, the terminal with the last picture, the diagnostics.
void host_stop() {
    if (!g_host.started || g_host.stopped) return;
    g_host.stopped = true;
    log_end(end_words(run_notes()), run_notes().exit_code);
    io_close_lines();
    if (g_host.socket) socket_display_stop();
    // A terminal not yet taken is taken now, so the last picture (a start-up
    // error, say) is left readable in it all the same.
    if (g_host.display && g_terminal.get_at_end()) {
        uint8_t mode = crt_video_mode();
        terminal_stop(pc_video_memory(mode == 7 ? VIDEO_SEG_MONO : VIDEO_SEG_COLOR));
    }
    diag_release();
}
