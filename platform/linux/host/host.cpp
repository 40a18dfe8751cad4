// Start-up and shut-down of the emulated PC on a Linux host: the settings, the
// clock, the sysop's terminal, the COM lines, the drives and the signals.
#include "platform/run/host.h"

#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <signal.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "platform/base/run_end.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/video.h"
#include "platform/linux/lines/lines.h"
#include "platform/linux/run/clock_linux.h"
#include "platform/linux/run/diag.h"
#include "platform/linux/run/process.h"
#include "platform/linux/run/settings.h"
#include "platform/linux/run/signals.h"
#include "platform/linux/run/wake.h"
#include "platform/linux/run/wake_setup.h"
#include "platform/linux/screen/terminal.h"
#include "platform/linux/users/live_users.h"
#include "platform/linux/watch/display_socket.h"
#include "platform/machine/machine.h"
#include "platform/run/run.h"
#include "platform/services/crt.h"
#include "platform/services/dosfile.h"
#include "platform/services/dospath.h"
#include "platform/words/cp437.h"
#include "platform/words/doserror.h"

extern char** environ;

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

// The command line's own options before CONFIG, which the door never sees.
struct HostArgs {
    std::string drop;         // --drop PATH: the drop file or its directory; empty: line 2 of CONFIG
    bool drop_given = false;  // --drop was given
    std::vector<char*> door;  // the program's name, CONFIG and what follows: the door's command line
    std::string err;          // an option without its value
};

// Take the options off the front of the command line.
HostArgs host_args(int argc, char** argv) {
    HostArgs a;
    a.door.push_back(argc > 0 ? argv[0] : const_cast<char*>("peerscope"));
    int i = 1;
    for (; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "--check") continue;
        if (w.rfind("--drop=", 0) == 0) {
            a.drop = w.substr(7);
            a.drop_given = true;
            continue;
        }
        if (w == "--drop" || w == "-d") {
            if (i + 1 >= argc) {
                a.err = w + " names no drop file or directory";
                break;
            }
            a.drop = argv[++i];
            a.drop_given = true;
            continue;
        }
        break;
    }
    for (; i < argc; ++i) a.door.push_back(argv[i]);
    if (a.drop_given && a.drop.empty() && a.err.empty()) a.err = "--drop names no drop file or directory";
    return a;
}

// The usage text, with every setting of the table.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: peerscope [--drop PATH] CONFIG [LOCAL]\n"
                 "       peerscope --check [--drop PATH] CONFIG\n"
                 "       peerscope --help | --version\n"
                 "\n"
                 "Qel Peerscope, a BBS door: logs the caller on from the BBS's drop file (or at\n"
                 "the local keyboard with LOCAL) and lets the caller search the BBS's users.\n"
                 "CONFIG is the door configuration file: BBS type, drop-file directory, two\n"
                 "free lines, locked rate.\n"
                 "\n"
                 "  -d, --drop PATH   the drop file, or the directory it is in, in place of\n"
                 "                    line 2 of CONFIG (one CONFIG serves every node)\n"
                 "  --check           check CONFIG, the settings and every file a run needs,\n"
                 "                    one line each; exit 0 only when a caller could be served\n"
                 "  -h, --help        this text\n"
                 "  -V, --version     the version\n"
                 "\n"
                 "Settings: the environment, over peerscope.conf in CONFIG's directory\n"
                 "(NAME=value a line, # comments):\n"
                 "%s"
                 "\n"
                 "man peerscope gives the rest.\n",
                 settings_usage().c_str());
}

// A whole file read into text; false with err (the reason) when it cannot be.
bool read_whole(const std::string& path, std::string& text, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = EISDIR;
        return false;
    }
    text.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The settings file of a door configuration file: PEERSCOPE_CONF, or
// peerscope.conf in the configuration file's directory.
std::string settings_file_path(const std::string& config, bool& named) {
    const char* conf = std::getenv("PEERSCOPE_CONF");
    named = conf && *conf;
    if (named) return conf;
    const size_t slash = config.rfind('/');
    return slash == std::string::npos ? "peerscope.conf" : config.substr(0, slash + 1) + "peerscope.conf";
}

// The settings file, taken apart; false with err when it cannot be read or is
// malformed. A peerscope.conf that is not there is no settings file; one
// PEERSCOPE_CONF names must be there.
bool load_settings_file(const std::string& config, SettingsFile& file, bool& have, std::string& err) {
    bool named = false;
    const std::string path = settings_file_path(config, named);
    std::string text;
    int error = 0;
    have = false;
    if (!read_whole(path, text, error)) {
        if (error == ENOENT && !named) return true;
        err = (named ? "PEERSCOPE_CONF: " + settings_quote(path) : path) + " cannot be read (" + std::strerror(error) +
              ")";
        return false;
    }
    if (!settings_parse_file(path, text, file, err)) return false;
    have = true;
    return true;
}

// The settings' host facts: the environment, the settings file, the terminal.
SettingsHost settings_host(const SettingsFile* file) {
    SettingsHost env;
    env.getenv = [](const char* name) -> const char* { return std::getenv(name); };
    env.stdin_tty = isatty(STDIN_FILENO) == 1;
    env.stdout_tty = isatty(STDOUT_FILENO) == 1;
    env.is_directory = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    env.uses_stdio = line_uses_stdio;
    env.file = file;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (std::strncmp(*e, "PEERSCOPE_", 10) == 0 && eq) env.env_names.emplace_back(*e, static_cast<size_t>(eq - *e));
    }
    return env;
}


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
    case 0:
        return "a hang-up";
    case SIGHUP:
        return "signal SIGHUP";
    case SIGTERM:
        return "signal SIGTERM";
    default:
        return "signal " + std::to_string(signals_end_signal());
    }
}

// How the run ended, in words, from the notes the program and the PC left and
// what the host saw: a request to end comes from a signal or from the line
// finding its caller gone.
std::string end_words(const RunNotes& notes) {
    switch (notes.how) {
    case RunEnd::quit:
        return "Q";
    case RunEnd::time_limit:
        return "the time limit";
    case RunEnd::idle_limit:
        return "the idle limit";
    case RunEnd::sysop_quit:
        return "F9";
    case RunEnd::hang_up:
        // A line that never opened has no carrier: that, not a hang-up, ended the run.
        if (!line_open_fault().empty()) return "a line that could not be opened (" + line_open_fault() + ")";
        return "a hang-up";
    case RunEnd::startup_error:
        return "a start-up error: " + pc_text(notes.message);
    case RunEnd::ctrl_break:
        return "Ctrl-Break";
    case RunEnd::run_error:
        return "a run-time error: " + pc_text(notes.message);
    case RunEnd::terminate_request:
        break;
    case RunEnd::none:
        return notes.exit_code < 0 ? "an internal error" : "the program's own end";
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

// At most this many keys of a watcher wait in the PC's keyboard buffer, as in
// a PC's own; more typed meanwhile are dropped, so the door never has a
// backlog of a watcher's keys to act on before the caller's.
constexpr unsigned WATCHER_KEYS_MAX = 16;

// A key from the watcher: as from the terminal, while the buffer has room.
void host_watcher_key(void* ctx, const PcKey& k) {
    if (!k.is_break && kbd_count() >= WATCHER_KEYS_MAX) return;
    host_key(ctx, k);
}

// The watcher has left: the keys it typed that the door has not taken go.
void host_watcher_gone(void*) { kbd_drop_keys(); }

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
            if (const char* why = socket_fault(fd))
                host_diag("COM%d: handle %d %s", com, static_cast<int>(handle), why);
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
    if (kind == HandleKind::stdio) process_caller_on_stdio();
    HostLine* old = g_host.lines[n];
    pc_bind_line(com, line);
    g_host.lines[n] = line;
    if (old) {
        old->close();
        delete old;
    }
    return true;
}

// A file the host made whole at start-up: bytes in memory.
struct MadeFile final : HostVirtualFile {
    std::string bytes;
    explicit MadeFile(std::string b) : bytes(std::move(b)) {}
    bool ready() override { return true; }
    uint16_t error() override { return 0; }
    MadeBytes read(uint64_t at, uint8_t* buf, size_t n, size_t& got) override {
        got = 0;
        if (at >= bytes.size()) return MadeBytes::end;
        got = std::min(n, bytes.size() - static_cast<size_t>(at));
        if (got > 0) std::memcpy(buf, bytes.data() + at, got);
        return MadeBytes::some;
    }
    void read_past(uint64_t) override {}
};

// The files the host makes: the door configuration file with the drop-file
// directory of --drop on line 2, and the live users file.
struct HostFiles final : HostVirtualFiles {
    bool config = false;                    // the configuration file is made
    std::vector<std::string> config_names;  // its DOS names
    std::string config_bytes;               // and its bytes
    HostVirtualFiles* live = nullptr;       // the live users file, when PEERSCOPE_USERS is set
    HostVirtualFile* open(const std::vector<std::string>& names) override {
        if (config && names == config_names) return new MadeFile(config_bytes);
        return live ? live->open(names) : nullptr;
    }
};
HostFiles g_files;

// Where the line that starts at from ends (end) and where the next one starts
// (next): lines end at CR, CR LF or LF, and a Ctrl-Z ends the text.
size_t line_end(const std::string& text, size_t from, size_t& next) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\x1a') {
            next = i;
            return i;
        }
        if (text[i] == '\n') {
            next = i + 1;
            return i;
        }
        if (text[i] == '\r') {
            next = i + 1 + (i + 1 < text.size() && text[i + 1] == '\n' ? 1 : 0);
            return i;
        }
    }
    next = text.size();
    return text.size();
}

// The text with its line 2 replaced by line.
std::string with_line_2(const std::string& text, const std::string& line) {
    size_t second = 0;
    const size_t end1 = line_end(text, 0, second);
    if (second == end1) return text.substr(0, end1) + "\r\n" + line + "\r\n" + text.substr(end1);
    size_t third = 0;
    const size_t end2 = line_end(text, second, third);
    return text.substr(0, second) + line + text.substr(end2);
}

// The directory --drop names: PATH itself when it is a directory, else the
// directory the drop file PATH is in.
std::string drop_dir(const std::string& drop) {
    if (is_directory(drop)) return drop;
    const size_t slash = drop.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : drop.substr(0, slash);
}

// --drop PATH: the door configuration file is served with PATH's directory as
// its line 2. Nothing is served when the file cannot be read: the door then
// says so itself.
void drop_override(const std::string& config, const std::string& drop) {
    std::string text;
    int error = 0;
    if (!read_whole(config, text, error)) return;
    std::string dos_dir;
    if (!dospath_of_host_dir(absolute(drop_dir(drop)).c_str(), dos_dir)) {
        host_diag("--drop: %s is on no DOS drive; line 2 of %s stands", settings_quote(drop).c_str(), config.c_str());
        return;
    }
    uint8_t drive = 0;
    std::vector<std::string> names;
    const size_t n = std::min(config.size(), DOS_PATH_MAX);
    if (dospath_names(config.c_str(), n, drive, names) != 0) return;
    g_files.config = true;
    g_files.config_names = names;
    g_files.config_bytes = with_line_2(text, dos_dir);
}

// After a run-time error: the file the program last opened or tried to, in
// the log, since the report the caller and the sysop see names none.
void log_run_error_file() {
    const FileOpenNote& f = dosfile_last_open();
    if (f.dos_path.empty()) return;
    std::string what;
    switch (f.error) {
    case 0:
        what = "opened, then failed in reading";
        break;
    case DOS_FILE_NOT_FOUND:
        what = "not there (error 2)";
        break;
    case DOS_PATH_NOT_FOUND:
        what = "in a directory that is not there (error 3)";
        break;
    case DOS_ACCESS_DENIED:
        what = "not readable by the door (error 5)";
        break;
    default:
        what = "not opened (error " + std::to_string(f.error) + ")";
        break;
    }
    // A missing directory leaves only part of the host path found.
    const bool whole = !f.host_path.empty() && f.error != DOS_PATH_NOT_FOUND;
    const std::string host = whole ? " (" + f.host_path + ")" : "";
    host_log("the run-time error's file: %s%s, %s", f.dos_path.c_str(), host.c_str(), what.c_str());
}

// --check: one line per item a run needs, what is wrong with it and how to mend it.
struct Checker {
    int faults = 0;
    void ok(const std::string& item, const std::string& what) {
        std::printf("ok     %s: %s\n", item.c_str(), what.c_str());
    }
    void note(const std::string& item, const std::string& what) {
        std::printf("note   %s: %s\n", item.c_str(), what.c_str());
    }
    // Something to mend that does not keep a caller from being served.
    void warn(const std::string& item, const std::string& what) {
        std::printf("WARN   %s: %s\n", item.c_str(), what.c_str());
    }
    void fault(const std::string& item, const std::string& what) {
        std::printf("FAULT  %s: %s\n", item.c_str(), what.c_str());
        ++faults;
    }
};

// The first lines of a text as the door reads them (CR, CR LF or LF ends one;
// Ctrl-Z ends the text).
std::vector<std::string> text_lines(const std::string& text, size_t count) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() < count) {
        size_t next = 0;
        const size_t end = line_end(text, at, next);
        out.push_back(text.substr(at, end - at));
        if (next == end) break;  // Ctrl-Z or the end
        at = next;
    }
    out.resize(count);
    return out;
}

// The drop file's name of a BBS type; empty for a type the door does not know.
std::string drop_file_name(const std::string& type) {
    static const char* const NAMES[][2] = {{"GAP", "DOOR.SYS"},      {"PCB", "PCBOARD.SYS"}, {"SF", "SFDOORS.DAT"},
                                           {"RBBS", "DORINFO1.DEF"}, {"WC", "CALLINFO.BBS"}, {"TRITEL", "TRITEL.SYS"},
                                           {"DOOR32", "DOOR32.SYS"}};
    std::string upper = type;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& n : NAMES)
        if (upper == n[0]) return n[1];
    return "";
}

// A DOS path as the host path it names; false with why when it names none.
bool dos_to_host(const std::string& dos, std::string& host, std::string& why) {
    const size_t n = std::min(dos.size(), DOS_PATH_MAX);
    const uint16_t e = dospath_resolve(dos.c_str(), n, host);
    if (e == 0) return true;
    why = e == DOS_FILE_NOT_FOUND   ? "is not there"
          : e == DOS_PATH_NOT_FOUND ? "is in a directory that is not there (or on a drive with no mapping)"
                                    : "cannot be searched by this user";
    return false;
}

// Whether this user may write in a directory, or append to a file.
bool may_write(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// The directory part of a host path ("." when it has none).
std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The line a COM setting names, looked at without opening it.
void check_line(Checker& c, int n, const std::string& value, bool given, bool door32) {
    const std::string item = "line COM" + std::to_string(n);
    const std::string name = "PEERSCOPE_COM" + std::to_string(n);
    // Without a setting of its own, DOOR32.SYS names the caller's line by its comm handle.
    if (!given && door32) return c.ok(item, "the comm handle DOOR32.SYS names, open only during a call");
    if (value == "none") return c.ok(item, "none (" + name + "=none)");
    if (value == "stdio") return c.ok(item, "standard input and output, as the BBS gives them at each call");
    if (value.rfind("fd:", 0) == 0 || value.rfind("telnet:fd:", 0) == 0)
        return c.ok(item, value + ": the BBS's descriptor, open only during a call");
    if (value.find("connect:") != std::string::npos || value.rfind("telnet:listen:", 0) == 0)
        return c.ok(item, value + " (a port, looked for only at a call)");
    struct stat st;
    if (::stat(value.c_str(), &st) != 0) {
        return c.fault(item, value + (given ? "" : " (the default)") + " is not there: set " + name +
                                 " to the line the BBS gives the caller on");
    }
    if (!S_ISCHR(st.st_mode)) return c.fault(item, value + " is not a terminal device: " + name + " names a tty");
    if (::access(value.c_str(), R_OK | W_OK) != 0)
        return c.fault(item, value + " cannot be opened for reading and writing by this user (" + std::strerror(errno) +
                                 "): add the BBS's user to its group (dialout)");
    c.ok(item, value + ", a terminal device this user can open");
}

// Check everything a run would need, with the settings as the run would have
// them; nothing is opened for writing and no line is opened.
int host_check(const std::string& config, const std::string& drop) {
    Checker c;
    // Settings first: they map the drives the paths below are on.
    SettingsFile file;
    bool have_file = false;
    std::string err;
    bool named = false;
    const std::string file_path = settings_file_path(config, named);
    if (!load_settings_file(config, file, have_file, err)) c.fault("settings", err);
    else if (have_file) c.ok("settings", file_path + ", " + std::to_string(file.values.size()) + " settings");
    else c.ok("settings", "the environment only (" + file_path + " is not there)");
    const SettingsHost env = settings_host(have_file ? &file : nullptr);
    for (const std::string& w : settings_unknown(env)) c.warn("settings", w);
    HostSettings s;
    const bool settings_ok = settings_read(env, s, err);
    if (!settings_ok) c.fault("settings", err);
    for (int i = 0; i < 26; ++i)
        if (!s.drives[i].empty()) dos_map_drive(static_cast<char>('A' + i), absolute(s.drives[i]).c_str());
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) dos_set_cwd_from_host(cwd);

    // The door configuration file and the drop-file directory.
    std::string text;
    int error = 0;
    std::string drop_dos;
    std::string type;
    if (!read_whole(config, text, error)) {
        c.fault("door configuration", config + " cannot be read (" + std::strerror(error) +
                                          "): give the door configuration file as the first argument");
    } else {
        const std::vector<std::string> l = text_lines(text, 5);
        type = l[0];
        const std::string rate = l[4].substr(0, l[4].find_last_not_of(" \t") + 1);
        char* end = nullptr;
        const long long locked = std::strtoll(rate.c_str(), &end, 10);
        if (drop_file_name(type).empty())
            c.fault("door configuration", config + " line 1: " + settings_quote(type) +
                                              " is not a BBS type: GAP, DOOR32, RBBS, WC, SF, TRITEL or PCB");
        else if (!rate.empty() && (end == rate.c_str() || *end != 0 || locked < INT32_MIN || locked > INT32_MAX))
            c.fault("door configuration",
                    config + " line 5: " + settings_quote(rate) + " is not a locked rate: 0, or the rate in bit/s");
        else c.ok("door configuration", config + ", BBS type " + type);
        drop_dos = l[1];
    }
    if (!drop.empty()) {
        std::string dos;
        if (!dospath_of_host_dir(absolute(drop_dir(drop)).c_str(), dos))
            c.fault("drop file", "--drop " + drop + ": " + drop_dir(drop) +
                                     " is not there or on no DOS drive: give the directory the BBS writes it in");
        drop_dos = dos;
    }
    if (!drop_dos.empty() && !drop_file_name(type).empty()) {
        std::string host;
        std::string why;
        std::string dir = drop_dos;
        if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
        const std::string name = drop_file_name(type);
        if (!dos_to_host(dir + name, host, why)) {
            if (why == "is not there")
                c.note("drop file", dir + name + " is not there now; the BBS writes it at each call");
            else
                c.fault("drop file", "the drop-file directory " + drop_dos + " " + why +
                                         ": put the directory the BBS writes " + name + " in on line 2, or use --drop");
        } else if (::access(host.c_str(), R_OK) != 0) {
            c.fault("drop file", host + " cannot be read by this user (" + std::strerror(errno) + ")");
        } else {
            c.ok("drop file", host);
        }
    } else if (!text.empty() && drop_dos.empty() && !drop_file_name(type).empty()) {
        c.fault("drop file", config + " line 2 is empty: the directory the BBS writes its drop file in, or --drop");
    }

    // qeldir.cfg in the current directory, and the users file under its BBS directory.
    std::string bbs_dir;
    std::string host;
    std::string why;
    if (!dos_to_host("qeldir.cfg", host, why) || !read_whole(host, text, error)) {
        c.fault("qeldir.cfg", std::string(cwd) + "/qeldir.cfg " + (why.empty() ? "cannot be read" : why) +
                                  ": start the door in its directory, which holds qeldir.cfg");
    } else {
        bbs_dir = text_lines(text, 2)[1];
        if (bbs_dir.empty()) c.fault("qeldir.cfg", host + " line 2 is empty: the BBS directory");
        else c.ok("qeldir.cfg", host + ", BBS directory " + bbs_dir);
    }
    if (settings_ok && !s.users_kind.empty()) {
        LiveUsersConfig live;
        users_base_named(s.users_kind, live.base);
        live.source = absolute(s.users_path);
        live.opts.real_names = s.users_real_names;
        live.opts.all = s.users_all;
        uint64_t users = 0;
        if (live_users_count(live, users, err))
            c.ok("users file", "live from " + s.users_kind + ":" + live.source + ", " + std::to_string(users) +
                                   (users == 1 ? " user" : " users"));
        else c.fault("users file", "PEERSCOPE_USERS: " + err + ": name the BBS's user base, readable by this user");
    } else if (!bbs_dir.empty()) {
        std::string dir = bbs_dir;
        if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
        why.clear();
        struct stat st;
        if (!dos_to_host(dir + "MWORK\\USERS.DAT", host, why)) {
            c.fault("users file", dir + "MWORK\\USERS.DAT " + why +
                                      " (each search would end in a run-time error): write it with peerscope-users, "
                                      "or name the BBS's user base with PEERSCOPE_USERS");
        } else if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(host.c_str(), R_OK) != 0) {
            c.fault("users file", host + " cannot be read by this user");
        } else {
            const long long records = static_cast<long long>(st.st_size) / 256;
            c.ok("users file", host + ", " + std::to_string(records) + (records == 1 ? " record" : " records"));
        }
    }

    // The log, the watch socket's directory and the lines.
    if (!settings_ok) {
        c.fault("log, watch socket, lines", "not checked until the settings are mended");
    } else {
        if (s.log_path.empty()) {
            c.ok("log", "none (PEERSCOPE_LOG is not set)");
        } else {
            struct stat st;
            const bool there = ::stat(s.log_path.c_str(), &st) == 0;
            if (there ? may_write(s.log_path) : may_write(dir_of(s.log_path)))
                c.ok("log", s.log_path + (there ? " can be appended to" : " can be made"));
            else
                c.fault("log", s.log_path + " cannot be " + (there ? "appended to" : "made") +
                                   " by this user (every run would end at start): make it writable for the BBS's user");
        }
        if (s.display_socket.empty()) {
            c.ok("watch socket", s.display ? "none (the sysop's screen is this terminal)" : "none");
        } else if (!may_write(dir_of(s.display_socket))) {
            c.fault("watch socket",
                    dir_of(s.display_socket) + " is not writable by this user: the socket cannot be made");
        } else {
            c.ok("watch socket", "socket:" + s.display_socket + " can be made");
        }
        for (int n = 0; n < 4; ++n)
            if (s.com_given[n] || n == 0)
                check_line(c, n + 1, s.com[n], s.com_given[n], drop_file_name(type) == "DOOR32.SYS");
    }
    std::printf(c.faults == 0 ? "a caller can be served\n" : "%d fault%s: a caller cannot be served\n", c.faults,
                c.faults == 1 ? "" : "s");
    return c.faults == 0 ? 0 : 1;
}

}  // namespace

// The command line's own requests: usage, the version, a check.
int host_command(int argc, char** argv) {
    if (argc >= 2) {
        const std::string first = argv[1];
        if (first == "--help" || first == "-h") {
            usage(stdout);
            return 0;
        }
        if (first == "--version" || first == "-V") {
            std::printf("peerscope %s\n", PEERSCOPE_VERSION);
            return 0;
        }
    }
    // --check among the options before CONFIG.
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "--check") check = true;
        else if (w == "--drop" || w == "-d") ++i;
        else if (w.rfind("--drop=", 0) != 0) break;
    }
    if (!check) return -1;
    HostArgs args = host_args(argc, argv);
    if (!args.err.empty()) {
        std::fprintf(stderr, "peerscope: %s\n", args.err.c_str());
        return 2;
    }
    if (args.door.size() < 2) {
        usage(stderr);
        return 2;
    }
    return host_check(args.door[1], args.drop_given ? args.drop : "");
}

// Read the settings and bind the PC to this host.
int host_start(int argc, char** argv) {
    if (g_host.started) return 0;
    wake_init();
    // The PC's timed waits end when it asks: a caller's key waits out the
    // UART's receiver time-out (0.35 ms at 115200 bit/s), which the kernel's
    // default timer slack of 50 microseconds would stretch by a seventh. The
    // lines' threads, started later, inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL);

    HostArgs args = host_args(argc, argv);
    if (!args.err.empty()) return start_error(args.err);
    const std::string config = args.door.size() > 1 ? args.door[1] : "";
    SettingsFile file;
    bool have_file = false;
    std::string file_err;
    const bool file_ok = load_settings_file(config, file, have_file, file_err);
    const SettingsHost env = settings_host(have_file ? &file : nullptr);
    HostSettings s;
    std::string err;
    // The log comes first, so that an error in any other setting is told there
    // too: from the lines of a malformed settings file before its fault as well.
    const std::string log_path = settings_log_path(file_ok ? env : settings_host(&file));
    if (!log_path.empty() && !open_log(log_path, argc, argv, err)) return start_error(err);
    if (!file_ok) return start_error(file_err);
    // A name the table does not know is most likely a misspelt one: said at
    // once on standard error, before anything is drawn, and in the log.
    for (const std::string& w : settings_unknown(env)) {
        std::fprintf(stderr, "peerscope: %s\n", w.c_str());
        host_log("%s", w.c_str());
    }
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
            return start_error("PEERSCOPE_COM" + std::to_string(n + 1) + ": " + settings_quote(s.com[n]) + " " + why);
        }
        g_host.lines[n] = line;
        g_host.com_given[n] = s.com_given[n];
        if (line_uses_stdio(s.com[n])) process_caller_on_stdio();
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
        display = socket_display_start(s.display_socket, host_watcher_key, host_watcher_gone, nullptr, err);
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

    args.door.push_back(nullptr);
    pc_set_args(static_cast<int>(args.door.size() - 1), args.door.data());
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
        g_files.live = live_users_files(live);
        // A base that cannot be read now will not be at the caller's search either.
        live_users_probe_start(live);
    }
    if (args.drop_given && !config.empty()) drop_override(config, args.drop);
    pc_bind_virtual_files(&g_files);
    return 0;
}

// Give everything back: the lines, the terminal with the last picture, the diagnostics.
void host_stop() {
    if (!g_host.started || g_host.stopped) return;
    g_host.stopped = true;
    if (run_notes().how == RunEnd::run_error) log_run_error_file();
    log_end(end_words(run_notes()), run_notes().exit_code);
    live_users_probe_stop();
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
