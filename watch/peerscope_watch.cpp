// peerscope-watch PATH: the sysop's screen of a door started with
// PEERSCOPE_DISPLAY=socket:PATH, in this terminal. The door's screen is drawn
// as a directly run door draws it, the keys typed here are the door's local
// keyboard, and Ctrl-] detaches (the door goes on without a sysop).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/fd/fd_io.h"
#include "platform/linux/run/clock_linux.h"
#include "platform/linux/screen/keys.h"
#include "platform/linux/screen/terminal.h"
#include "platform/linux/watch/watch_proto.h"

#ifndef PEERSCOPE_VERSION
#define PEERSCOPE_VERSION "1.0"
#endif

namespace {

// The key that detaches: Ctrl-] (1Dh), which the door never reads.
constexpr uint8_t DETACH_BYTE = 0x1D;
// How long the door has to answer the HELLO.
constexpr int HELLO_WAIT_MS = 5000;

// How the watcher ends.
enum class End { NONE, DETACHED, DOOR_ENDED, LOST, REFUSED, SIGNAL };

struct WatchState {
    int sock = -1;                   // the connection to the door
    std::string path;                // the socket's path, for messages
    std::string out;                 // bytes still to send to the door
    WatchWatcherIn in;               // the door's stream, cut into messages and checked
    HostDisplay* display = nullptr;  // this terminal, drawn as the door's screen
    bool greeted = false;            // the door's HELLO has come
    bool shell = false;              // a program of the door has the terminal
    struct termios raw_saved;        // the terminal's mode while the program runs
    uint8_t cells[WATCH_CELLS];      // the latest screen
    int col = 1;                     // its cursor
    int row = 1;
    uint16_t shape = 0x0607;     // its cursor shape
    bool have_frame = false;     // cells hold a screen
    bool frame_dirty = false;    // a screen came that is not drawn yet
    End end = End::NONE;         // why the watcher stops
    std::string refusal;         // the door's reason, when it refused
    uint64_t last_input_us = 0;  // when the terminal last sent bytes
};
WatchState g_watch;

std::atomic<bool> g_winch{false};   // the terminal's size changed
std::atomic<int> g_stop_signal{0};  // SIGTERM, SIGHUP or SIGINT came

void on_winch(int) {
    g_winch.store(true);
    terminal_note_resize();
}
void on_stop(int sig) { g_stop_signal.store(sig); }

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: peerscope-watch PATH\n"
                 "Attach to the door whose PEERSCOPE_DISPLAY is socket:PATH and show its screen here.\n"
                 "The keys typed here are the door's local keyboard (F6, F7, F9, Home, Alt-D, F10, ...);\n"
                 "Ctrl-] detaches and leaves the door running without a sysop.\n"
                 "  --help     show this text\n"
                 "  --version  show the version\n");
}

// This terminal's size, for the door's Alt-D program.
void put_size(std::string& out) {
    struct winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
        ws.ws_col = 80;
        ws.ws_row = 25;
    }
    uint8_t p[4] = {static_cast<uint8_t>(ws.ws_col & 0xFF), static_cast<uint8_t>(ws.ws_col >> 8),
                    static_cast<uint8_t>(ws.ws_row & 0xFF), static_cast<uint8_t>(ws.ws_row >> 8)};
    watch_put(out, WATCH_SIZE, p, sizeof p);
}

// A key typed here: to the door, or the detach key.
void on_key(void*, const PcKey& k) {
    if (!k.is_break && k.code == DETACH_BYTE) {
        if (g_watch.end == End::NONE) g_watch.end = End::DETACHED;
        return;
    }
    uint8_t p[3] = {k.code, k.scan, static_cast<uint8_t>(k.is_break ? 1 : 0)};
    watch_put(g_watch.out, WATCH_KEY, p, sizeof p);
}

// Draw a screen that came and is not drawn yet.
void draw_pending() {
    if (!g_watch.frame_dirty || g_watch.shell || !g_watch.display) return;
    g_watch.frame_dirty = false;
    g_watch.display->show(g_watch.cells, g_watch.col, g_watch.row, g_watch.shape);
}

// The door's program takes the terminal: it gets the bytes as they are.
void shell_begin(int window_rows) {
    draw_pending();
    g_watch.display->suspend(window_rows);
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        g_watch.raw_saved = t;
        cfmakeraw(&t);
        tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
    }
    g_watch.shell = true;
}

// The program has ended: the door's screen again.
void shell_end() {
    if (!g_watch.shell) return;
    g_watch.shell = false;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &g_watch.raw_saved);
    g_watch.display->resume();
    g_watch.frame_dirty = g_watch.have_frame;
}

// Write all of a buffer to the terminal.
void write_terminal(const uint8_t* p, size_t n) { fd_write_all(STDOUT_FILENO, p, n); }

// What the door's messages do here.
struct DoorEvents final : WatchWatcherEvents {
    void frame(const uint8_t* cells, int col, int row, uint16_t shape) override {
        g_watch.col = col;
        g_watch.row = row;
        g_watch.shape = shape;
        std::memcpy(g_watch.cells, cells, WATCH_CELLS);
        g_watch.have_frame = true;
        g_watch.frame_dirty = true;
    }
    void bell() override {
        if (!g_watch.shell && g_watch.display) g_watch.display->bell();
    }
    void shell(int window_rows) override {
        if (!g_watch.shell && g_watch.display) shell_begin(window_rows);
    }
    // The program's output is the program's: it has the terminal as it is.
    void output(const uint8_t* bytes, size_t n) override {
        if (g_watch.shell) write_terminal(bytes, n);
    }
    void ended() override { shell_end(); }
};
DoorEvents g_door_events;

// Why the stream ended, once it has.
void note_end() {
    if (g_watch.end != End::NONE) return;
    if (g_watch.in.bye) {
        g_watch.end = End::DOOR_ENDED;
    } else if (!g_watch.in.refusal.empty()) {
        g_watch.refusal = g_watch.in.refusal;
        g_watch.end = End::REFUSED;
    }
}

// Read what the door sent; false when the connection has ended.
bool read_door() {
    uint8_t buf[16384];
    for (int round = 0; round < 16; ++round) {
        ssize_t n = ::read(g_watch.sock, buf, sizeof buf);
        if (n > 0) {
            const bool more = watch_watcher_take(g_watch.in, buf, static_cast<size_t>(n), g_door_events);
            g_watch.greeted = g_watch.in.greeted;
            if (!more) {
                note_end();
                return false;
            }
            if (g_watch.end != End::NONE) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (g_watch.end == End::NONE) g_watch.end = End::LOST;
        return false;
    }
    return true;
}

// Send what the socket takes now; false when the door has gone.
bool write_door() {
    size_t sent = 0;
    const FdTaken taken = fd_write_taken(g_watch.sock, true, g_watch.out.data(), g_watch.out.size(), sent);
    g_watch.out.erase(0, sent);
    if (taken != FdTaken::gone) return true;
    if (g_watch.end == End::NONE) g_watch.end = End::LOST;
    return false;
}

// Bytes typed while the door's program has the terminal go to it as they are.
void read_raw_input() {
    uint8_t buf[WATCH_CHUNK_MAX];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) g_watch.end = End::DETACHED;
        return;
    }
    size_t len = static_cast<size_t>(n);
    const void* detach = std::memchr(buf, DETACH_BYTE, len);
    if (detach) len = static_cast<size_t>(static_cast<const uint8_t*>(detach) - buf);
    if (len) watch_put(g_watch.out, WATCH_INPUT, buf, len);
    if (detach) g_watch.end = End::DETACHED;
}

// Connect to the door and exchange HELLOs; false with the reason printed.
bool attach() {
    g_watch.sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (g_watch.path.size() >= sizeof a.sun_path) {
        std::fprintf(stderr, "peerscope-watch: %s: the path is too long for a socket\n", g_watch.path.c_str());
        return false;
    }
    std::memcpy(a.sun_path, g_watch.path.c_str(), g_watch.path.size() + 1);
    if (g_watch.sock < 0 || ::connect(g_watch.sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "peerscope-watch: cannot attach to %s: %s\n", g_watch.path.c_str(), std::strerror(errno));
        return false;
    }
    // Who serves the socket, before a byte is sent or shown: only a door of
    // this user, or of root. Anyone may make a socket in a shared directory,
    // and would read the keys typed here (a password at Alt-D) and draw on
    // this terminal.
    struct ucred cred = {};
    socklen_t cred_len = sizeof cred;
    if (getsockopt(g_watch.sock, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) {
        std::fprintf(stderr, "peerscope-watch: %s: cannot tell who serves it: %s\n", g_watch.path.c_str(),
                     std::strerror(errno));
        return false;
    }
    const unsigned own = static_cast<unsigned>(geteuid());
    if (cred.uid != own && cred.uid != 0) {
        std::fprintf(stderr, "peerscope-watch: %s: served by user %u, neither you (user %u) nor root: not attached\n",
                     g_watch.path.c_str(), static_cast<unsigned>(cred.uid), own);
        return false;
    }
    int fl = fcntl(g_watch.sock, F_GETFL);
    fcntl(g_watch.sock, F_SETFL, fl | O_NONBLOCK);
    watch_watcher_init(g_watch.in);
    watch_put_hello(g_watch.out);
    put_size(g_watch.out);
    // A door that refuses may have closed before the HELLO got there: its
    // reason is still there to be read.
    write_door();
    if (g_watch.end == End::LOST) g_watch.end = End::NONE;
    // The door's first word: HELLO, or why it will not be watched by us.
    int waited = 0;
    while (!g_watch.greeted && g_watch.end == End::NONE && waited < HELLO_WAIT_MS) {
        struct pollfd p = {g_watch.sock, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        waited += 100;
        if (r > 0) read_door();
        if (g_stop_signal.load()) return false;
    }
    if (g_watch.greeted) return true;
    if (g_watch.end == End::REFUSED) {
        std::fprintf(stderr, "peerscope-watch: %s: %s\n", g_watch.path.c_str(), g_watch.refusal.c_str());
    } else if (g_watch.end == End::LOST) {
        std::fprintf(stderr, "peerscope-watch: %s: the door closed the connection\n", g_watch.path.c_str());
    } else {
        std::fprintf(stderr, "peerscope-watch: %s: the door did not answer\n", g_watch.path.c_str());
    }
    return false;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Serve the terminal and the door until one of them ends.
void watch_loop() {
    while (g_watch.end == End::NONE) {
        if (g_stop_signal.load()) {
            g_watch.end = End::SIGNAL;
            break;
        }
        if (g_winch.exchange(false)) {
            put_size(g_watch.out);
            if (g_watch.have_frame) g_watch.frame_dirty = true;
        }
        draw_pending();
        if (!write_door()) break;
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0},
                                {g_watch.sock, static_cast<short>(POLLIN | (g_watch.out.empty() ? 0 : POLLOUT)), 0}};
        // A lone Esc becomes a key once its wait is over.
        uint64_t now = linux_clock().now_us();
        int timeout = now - g_watch.last_input_us < 2 * KEY_ESC_WAIT_US ? 20 : -1;
        int r = ::poll(fds, 2, timeout);
        if (r < 0 && errno != EINTR) {
            g_watch.end = End::LOST;
            break;
        }
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            g_watch.last_input_us = linux_clock().now_us();
            if (g_watch.shell) {
                read_raw_input();
            } else {
                terminal_poll_input();
            }
        } else if (!g_watch.shell) {
            terminal_poll_input();  // only the Esc time-out
        }
        if (g_watch.end != End::NONE) break;
        if (r > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!read_door()) break;
        }
    }
    // A detach says its last keys first.
    write_door();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("peerscope-watch %s (watcher protocol %u)\n", PEERSCOPE_VERSION, WATCH_VERSION);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == 0) {
        usage(stderr);
        return 2;
    }
    g_watch.path = argv[1];
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "peerscope-watch: standard input and output must be a terminal\n");
        return 1;
    }
    install(SIGPIPE, SIG_IGN);
    install(SIGTERM, on_stop);
    install(SIGHUP, on_stop);
    install(SIGINT, on_stop);
    if (!attach()) return 1;

    install(SIGWINCH, on_winch);
    install(SIGCONT, on_winch);
    std::string err;
    g_watch.display = terminal_start(on_key, nullptr, err);
    if (!g_watch.display) {
        std::fprintf(stderr, "peerscope-watch: this terminal cannot be used: %s\n", err.c_str());
        return 1;
    }
    watch_loop();
    if (g_watch.shell) tcsetattr(STDIN_FILENO, TCSADRAIN, &g_watch.raw_saved);
    terminal_stop(g_watch.have_frame ? g_watch.cells : nullptr);
    ::close(g_watch.sock);

    switch (g_watch.end) {
    case End::DETACHED:
        std::fprintf(stderr, "peerscope-watch: detached; the door goes on\n");
        return 0;
    case End::DOOR_ENDED:
        std::fprintf(stderr, "peerscope-watch: the door has ended\n");
        return 0;
    case End::REFUSED:
        std::fprintf(stderr, "peerscope-watch: %s: %s\n", g_watch.path.c_str(), g_watch.refusal.c_str());
        return 1;
    case End::SIGNAL:
        return 128 + g_stop_signal.load();
    default:
        std::fprintf(stderr, "peerscope-watch: the connection to the door was lost\n");
        return 1;
    }
}
