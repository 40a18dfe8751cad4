// The sysop's screen on a Unix socket, served to one peerscope-watch at a time.
#include "platform/linux/watch/display_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/fd/fd_io.h"
#include "platform/linux/run/diag.h"
#include "platform/linux/run/log_limit.h"
#include "platform/linux/run/wake.h"
#include "platform/linux/watch/watch_proto.h"

namespace {

constexpr size_t QUEUE_LIMIT = size_t{64} * 1024;  // queued output beyond which the program's output waits
constexpr int KEYS_MAX = 64;                       // keys not yet taken by the main thread (more are dropped)
constexpr int HANGUP_GRACE_MS = 2000;              // a hung-up program that lives on longer is killed
constexpr int HELLO_WAIT_MS = 5000;                // a connection that has not said HELLO by then is dropped

uint64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct SocketState {
    // Set at start-up, then only read.
    char path[sizeof(sockaddr_un::sun_path)] = {};  // the socket's path
    dev_t dev = 0;                                  // and its file, so only ours is removed
    ino_t ino = 0;
    std::atomic<bool> created{false};       // the socket file is ours to remove
    int listen_fd = -1;                     // the listening socket
    int event_fd = -1;                      // the main thread wakes the thread with it
    std::thread thread;                     // serves the socket
    bool started = false;                   // socket_display_start succeeded
    KeySink key_sink = nullptr;             // where the watcher's keys go
    void (*keys_dropped)(void*) = nullptr;  // drops those the door holds, when it left
    void* key_ctx = nullptr;                // and its context
    std::atomic<bool> stopping{false};      // the door is ending: say BYE and go
    std::atomic<bool> attached{false};      // a watcher said HELLO and is served
    std::atomic<bool> keys_waiting{false};  // keys wait in the queue

    std::mutex lock;                  // guards what follows
    uint8_t cells[WATCH_CELLS] = {};  // the latest screen
    int col = 1;                      // its cursor, 1-based
    int row = 1;
    uint16_t shape = 0x0607;    // its cursor shape
    uint64_t frame_seq = 0;     // counts screens shown (0: none yet)
    std::string queued;         // whole messages to send after the next frame
                                // (the Alt-D program's: bounded by QUEUE_LIMIT)
    bool bell_pending = false;  // a bell to send: bells the watcher has not
                                // taken yet ring once, so they cost nothing
    PcKey keys[KEYS_MAX] = {};  // keys for the main thread
    int key_count = 0;          // entries of keys in use
    bool keys_gone = false;     // a watcher left: drop what it typed that
                                // the door has not acted on
    int master = -1;            // the Alt-D program's pseudo-terminal, main end
    bool program_done = false;  // that program has ended (the thread tidies up)
    int pid = 0;                // that program
    int pidfd = -1;             // and a descriptor of it that cannot be reused
    int cols = 80;              // the watcher's terminal size
    int rows = 25;
    int window_rows = 25;  // the door's window at Alt-D (main thread only)
};
SocketState g_sock;

// Wake the serving thread.
void poke() {
    uint64_t one = 1;
    ssize_t r = ::write(g_sock.event_fd, &one, sizeof one);
    (void)r;
}

// Connections refused at once, and those dropped for breaking the protocol:
// anyone who may connect can make them by the thousand, so their lines are
// held to one per interval each and the rest counted. A watcher of the
// door's own user attaching and detaching in a loop can make as many: those
// lines are held so too. (A connection dropped for saying nothing took the
// node for seconds first: logged every time.)
struct LimitedLines {
    LogLimit limit;
    const char* what;     // what the count line counts
    const char* counted;  // and says of them
};
LimitedLines g_refused{{}, "connection", "refused"};
LimitedLines g_broke{{}, "connection", "dropped for breaking the protocol"};
LimitedLines g_attached{{}, "watcher", "attached"};
LimitedLines g_detached{{}, "watcher", "detached"};
LimitedLines* const LIMITED[] = {&g_refused, &g_broke, &g_attached, &g_detached};

// The count of those held back, once their interval is over (or at the end).
void limited_count(LimitedLines& kind, bool at_end) {
    if (uint64_t n = log_limit_due(kind.limit, now_ms(), at_end))
        host_diag("watcher: %llu more %s%s %s in %llu s", static_cast<unsigned long long>(n), kind.what,
                  n == 1 ? "" : "s", kind.counted, static_cast<unsigned long long>(kind.limit.interval_ms / 1000));
}

// One such line, if the limit lets it through.
void limited_diag(LimitedLines& kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void limited_diag(LimitedLines& kind, const char* fmt, ...) {
    limited_count(kind, false);
    if (!log_limit_take(kind.limit, now_ms())) return;
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    host_diag("%s", msg);
}

// Send a short message on a fresh connection and close it (a refusal).
void refuse(int fd, const char* why) {
    std::string out;
    watch_put(out, WATCH_REFUSED, why, std::strlen(why));
    ssize_t r = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
    ::close(fd);
}

// Signal the Alt-D program, by its descriptor when there is one.
void signal_program(int sig) {
    if (g_sock.pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, g_sock.pidfd, sig, nullptr, 0);
    } else if (g_sock.pid > 0) {
        ::kill(g_sock.pid, sig);
    }
}

// The serving thread's own state.
struct Server : WatchDoorEvents {
    int conn = -1;          // the watcher's connection
    std::string out;        // bytes being written to it (whole messages)
    size_t out_at = 0;      // of which this many are written
    uint64_t sent_seq = 0;  // the frame it has
    WatchDoorIn in;         // its incoming side
    unsigned uid = 0;       // its user and process, for the log
    int pid = 0;
    bool master_eof = false;  // the program's terminal has nothing more to read
    uint64_t kill_at = 0;     // when a hung-up program is killed (0: not due)
    uint64_t hello_by = 0;    // when a connection that has not said HELLO is dropped

    // A key from the watcher's keyboard.
    void key(const PcKey& k) override {
        {
            std::lock_guard<std::mutex> hold(g_sock.lock);
            if (g_sock.key_count < KEYS_MAX) g_sock.keys[g_sock.key_count++] = k;
        }
        g_sock.keys_waiting.store(true);
        host_wake();
    }

    // Typing for the Alt-D program; dropped when no program runs or it is not reading.
    void input(const uint8_t* bytes, size_t n) override {
        std::lock_guard<std::mutex> hold(g_sock.lock);
        if (g_sock.master < 0) return;
        ssize_t w = ::write(g_sock.master, bytes, n);
        (void)w;
    }

    // The watcher's terminal size, for the program's terminal.
    void size(int cols, int rows) override {
        std::lock_guard<std::mutex> hold(g_sock.lock);
        g_sock.cols = cols;
        g_sock.rows = rows;
        if (g_sock.master >= 0) {
            struct winsize ws = {};
            ws.ws_col = static_cast<unsigned short>(cols);
            ws.ws_row = static_cast<unsigned short>(rows);
            ioctl(g_sock.master, TIOCSWINSZ, &ws);
        }
    }

    // A new connection: check who it is, then serve it or refuse it.
    void accept_one() {
        int fd = ::accept4(g_sock.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        struct ucred cred = {};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            const int e = errno;
            limited_diag(g_refused, "watcher refused: its credentials cannot be read (%s)", std::strerror(e));
            refuse(fd, "this door cannot tell who you are");
            return;
        }
        unsigned own = static_cast<unsigned>(geteuid());
        if (cred.uid != own && cred.uid != 0) {
            limited_diag(g_refused, "watcher refused: user %u (pid %d) is neither the door's user %u nor root",
                         static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid), own);
            char why[96];
            std::snprintf(why, sizeof why, "user %u may not watch this door (only user %u or root may)",
                          static_cast<unsigned>(cred.uid), own);
            refuse(fd, why);
            return;
        }
        if (conn >= 0) {
            limited_diag(g_refused, "watcher refused: user %u (pid %d) came while the node is watched",
                         static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
            refuse(fd, "the node is being watched");
            return;
        }
        conn = fd;
        uid = static_cast<unsigned>(cred.uid);
        pid = static_cast<int>(cred.pid);
        watch_door_init(in);
        hello_by = now_ms() + HELLO_WAIT_MS;
        out.clear();
        out_at = 0;
        watch_put_hello(out);
        sent_seq = 0;
    }

    // The watcher has gone (or is sent away): the door goes on headless, and a
    // program it had in its terminal is hung up.
    void drop(const char* why) {
        if (conn < 0) return;
        if (g_sock.attached.load()) limited_diag(g_detached, "watcher detached (user %u, pid %d): %s", uid, pid, why);
        ::close(conn);
        conn = -1;
        out.clear();
        out_at = 0;
        g_sock.attached.store(false);
        std::lock_guard<std::mutex> hold(g_sock.lock);
        // What it typed and the door has not acted on goes with it: a watcher
        // that sent a flood of keys and left does not hold up the caller.
        g_sock.key_count = 0;
        g_sock.keys_gone = true;
        g_sock.keys_waiting.store(true);
        host_wake();
        g_sock.queued.clear();
        g_sock.bell_pending = false;
        if (g_sock.master >= 0 && !g_sock.program_done) {
            // Closing the terminal's main end hangs it up: SIGHUP to the program.
            ::close(g_sock.master);
            g_sock.master = -1;
            signal_program(SIGHUP);
            signal_program(SIGCONT);
            kill_at = now_ms() + HANGUP_GRACE_MS;
        }
    }

    // Read what the watcher sent.
    void read_conn() {
        uint8_t buf[4096];
        for (int round = 0; round < 8 && conn >= 0; ++round) {
            ssize_t n = ::read(conn, buf, sizeof buf);
            if (n > 0) {
                bool was = in.greeted;
                if (!watch_door_take(in, buf, static_cast<size_t>(n), *this)) {
                    limited_diag(g_broke, "watcher dropped (user %u, pid %d): %s", uid, pid, in.why);
                    std::string bye;
                    watch_put(bye, WATCH_REFUSED, in.why, std::strlen(in.why));
                    ssize_t r = ::send(conn, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    (void)r;
                    g_sock.attached.store(false);
                    drop(in.why);
                    return;
                }
                if (!was && in.greeted) {
                    g_sock.attached.store(true);
                    limited_diag(g_attached, "watcher attached (user %u, pid %d)", uid, pid);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            drop(n == 0 ? "it closed the connection" : std::strerror(errno));
            return;
        }
    }

    // The program's output, queued for the watcher (while the queue has room).
    void read_master() {
        std::lock_guard<std::mutex> hold(g_sock.lock);
        if (g_sock.master < 0) return;
        uint8_t buf[WATCH_CHUNK_MAX];
        while (g_sock.queued.size() < QUEUE_LIMIT) {
            ssize_t n = ::read(g_sock.master, buf, sizeof buf);
            if (n > 0) {
                watch_put(g_sock.queued, WATCH_OUTPUT, buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            master_eof = true;  // EIO: every copy of the program's end is closed
            return;
        }
    }

    // The program has ended: its last output, then the door's screen again.
    void tidy_program() {
        if (!g_sock.program_done) return;
        if (g_sock.master >= 0) {
            // What is left, up to the queue's bound: a process of the program's
            // that lives on and keeps writing cannot hold this thread.
            uint8_t buf[WATCH_CHUNK_MAX];
            for (size_t taken = 0; taken < QUEUE_LIMIT;) {
                ssize_t n = ::read(g_sock.master, buf, sizeof buf);
                if (n > 0) {
                    taken += static_cast<size_t>(n);
                    if (conn >= 0) watch_put(g_sock.queued, WATCH_OUTPUT, buf, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            ::close(g_sock.master);
            g_sock.master = -1;
            if (conn >= 0) watch_put(g_sock.queued, WATCH_ENDED);
        }
        if (g_sock.pidfd >= 0) ::close(g_sock.pidfd);
        g_sock.pidfd = -1;
        g_sock.pid = 0;
        g_sock.program_done = false;
        master_eof = false;
        kill_at = 0;
    }

    // Take the next frame and the queued messages when the last write is done.
    void refill() {
        if (out_at < out.size()) return;
        out.clear();
        out_at = 0;
        if (!in.greeted) return;
        std::lock_guard<std::mutex> hold(g_sock.lock);
        if (g_sock.frame_seq != sent_seq && g_sock.frame_seq != 0) {
            watch_put_frame(out, g_sock.cells, g_sock.col, g_sock.row, g_sock.shape);
            sent_seq = g_sock.frame_seq;
        }
        out += g_sock.queued;
        g_sock.queued.clear();
        if (g_sock.bell_pending) watch_put(out, WATCH_BELL);
        g_sock.bell_pending = false;
    }

    // Write what the socket takes now; never waits.
    void write_conn() {
        if (conn < 0) return;
        if (fd_write_taken(conn, true, out.data(), out.size(), out_at) == FdTaken::gone) drop(std::strerror(errno));
    }

    // Whether anything waits to be written.
    bool want_write() {
        if (conn < 0) return false;
        if (out_at < out.size()) return true;
        if (!in.greeted) return false;
        std::lock_guard<std::mutex> hold(g_sock.lock);
        return (g_sock.frame_seq != sent_seq && g_sock.frame_seq != 0) || !g_sock.queued.empty() || g_sock.bell_pending;
    }

    // The door ends: a last BYE if the socket takes it at once.
    void farewell() {
        if (conn < 0) return;
        refill();
        write_conn();
        if (conn >= 0 && out_at >= out.size() && in.greeted) {
            out.clear();
            out_at = 0;
            watch_put(out, WATCH_BYE);
            write_conn();
        }
        if (conn >= 0) ::close(conn);
        conn = -1;
        g_sock.attached.store(false);
    }

    void run() {
        while (!g_sock.stopping.load()) {
            {
                std::lock_guard<std::mutex> hold(g_sock.lock);
                tidy_program();
            }
            refill();
            write_conn();
            if (conn >= 0 && !in.greeted && now_ms() >= hello_by) {
                host_diag("watcher dropped (user %u, pid %d): it said nothing", uid, pid);
                drop("it said nothing");
                continue;
            }
            if (kill_at && now_ms() >= kill_at) {
                std::lock_guard<std::mutex> hold(g_sock.lock);
                signal_program(SIGKILL);
                kill_at = 0;
            }
            struct pollfd fds[4];
            nfds_t n = 0;
            fds[n++] = {g_sock.event_fd, POLLIN, 0};
            fds[n++] = {g_sock.listen_fd, POLLIN, 0};
            int conn_at = -1;
            int master_at = -1;
            if (conn >= 0) {
                conn_at = static_cast<int>(n);
                fds[n++] = {conn, static_cast<short>(POLLIN | (want_write() ? POLLOUT : 0)), 0};
                std::lock_guard<std::mutex> hold(g_sock.lock);
                if (g_sock.master >= 0 && !master_eof && g_sock.queued.size() < QUEUE_LIMIT) {
                    master_at = static_cast<int>(n);
                    fds[n++] = {g_sock.master, POLLIN, 0};
                }
            }
            // Wake for the next deadline: a hung-up program's, a silent
            // connection's, the count of refused connections'.
            uint64_t due = kill_at;
            if (conn >= 0 && !in.greeted && (due == 0 || hello_by < due)) due = hello_by;
            for (LimitedLines* kind : LIMITED) {
                limited_count(*kind, false);
                const uint64_t count_at = log_limit_deadline(kind->limit);
                if (count_at && (due == 0 || count_at < due)) due = count_at;
            }
            int timeout = -1;
            if (due) {
                uint64_t now = now_ms();
                timeout = due > now ? static_cast<int>(due - now) : 0;
            }
            if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                uint64_t v;
                while (::read(g_sock.event_fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {}
            }
            if (fds[1].revents & POLLIN) accept_one();
            if (conn_at >= 0 && conn >= 0 && (fds[conn_at].revents & (POLLIN | POLLHUP | POLLERR))) read_conn();
            if (master_at >= 0 && (fds[master_at].revents & (POLLIN | POLLHUP | POLLERR))) read_master();
        }
        farewell();
        for (LimitedLines* kind : LIMITED) limited_count(*kind, true);
    }
};
Server g_server;

// Whether something listens at a socket path. Without blocking: a listener
// whose queue of connections is full (a door that is stopped) answers EAGAIN,
// and is there all the same.
bool someone_listens(const char* path, int& err) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path, std::strlen(path) + 1);  // fits: checked at start-up
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    err = r == 0 ? 0 : errno;
    ::close(fd);
    return r == 0 || err == EAGAIN;
}

// Remove the socket file if it is still the one this door made.
void unlink_ours() {
    if (!g_sock.created.exchange(false)) return;
    struct stat st;
    if (::lstat(g_sock.path, &st) == 0 && st.st_dev == g_sock.dev && st.st_ino == g_sock.ino) ::unlink(g_sock.path);
}

// The display the PC draws on.
struct SocketDisplay final : HostDisplay {
    // Keep the latest screen for the watcher; the serving thread sends it.
    void show(const uint8_t* cells, int cursor_col, int cursor_row, uint16_t cursor_shape) override {
        {
            std::lock_guard<std::mutex> hold(g_sock.lock);
            std::memcpy(g_sock.cells, cells, WATCH_CELLS);
            g_sock.col = cursor_col;
            g_sock.row = cursor_row;
            g_sock.shape = cursor_shape;
            ++g_sock.frame_seq;
        }
        if (g_sock.attached.load(std::memory_order_relaxed)) poke();
    }

    // One flag, however many bells come while the watcher takes nothing.
    void bell() override {
        if (!g_sock.attached.load()) return;
        {
            std::lock_guard<std::mutex> hold(g_sock.lock);
            g_sock.bell_pending = true;
        }
        poke();
    }

    // Keys the watcher typed go to the sink.
    void poll_keys() override {
        if (!g_sock.keys_waiting.load(std::memory_order_relaxed)) return;
        PcKey keys[KEYS_MAX];
        int count = 0;
        bool gone = false;
        {
            std::lock_guard<std::mutex> hold(g_sock.lock);
            count = g_sock.key_count;
            std::memcpy(keys, g_sock.keys, sizeof(PcKey) * static_cast<size_t>(count));
            g_sock.key_count = 0;
            gone = g_sock.keys_gone;
            g_sock.keys_gone = false;
            g_sock.keys_waiting.store(false);
        }
        // The keys of a watcher that left first, then those of one that came since.
        if (gone && g_sock.keys_dropped) g_sock.keys_dropped(g_sock.key_ctx);
        if (!g_sock.key_sink) return;
        for (int i = 0; i < count; ++i) g_sock.key_sink(g_sock.key_ctx, keys[i]);
    }

    // The watcher's terminal goes to the program in program_terminal, and comes
    // back when the serving thread has its last output.
    // The window's height goes to the watcher with the SHELL message.
    void suspend(int window_rows) override { g_sock.window_rows = window_rows; }
    void resume() override {}

    // The door's messages are copied to standard error as when headless: the
    // daemon's log has them whether a sysop watches or not.
    bool visible() const override { return false; }

    // A pseudo-terminal relayed to the watcher; none when no watcher is there.
    int program_terminal() override {
        if (!g_sock.attached.load()) return HOST_NO_TERMINAL;
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) return HOST_NO_TERMINAL;
        char name[128];
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
            ::close(master);
            return HOST_NO_TERMINAL;
        }
        int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            ::close(master);
            return HOST_NO_TERMINAL;
        }
        int fl = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, fl | O_NONBLOCK);
        {
            std::lock_guard<std::mutex> hold(g_sock.lock);
            if (g_sock.master >= 0 || !g_sock.attached.load()) {
                ::close(master);
                ::close(slave);
                return HOST_NO_TERMINAL;
            }
            struct winsize ws = {};
            ws.ws_col = static_cast<unsigned short>(g_sock.cols);
            ws.ws_row = static_cast<unsigned short>(g_sock.rows);
            ioctl(slave, TIOCSWINSZ, &ws);
            g_sock.master = master;
            g_sock.program_done = false;
            uint8_t window_rows = static_cast<uint8_t>(g_sock.window_rows);
            watch_put(g_sock.queued, WATCH_SHELL, &window_rows, 1);
        }
        poke();
        return slave;
    }

    void program_started(int pid) override {
        std::lock_guard<std::mutex> hold(g_sock.lock);
        g_sock.pid = pid;
        g_sock.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }

    void program_ended() override {
        {
            std::lock_guard<std::mutex> hold(g_sock.lock);
            g_sock.program_done = true;
            // The next frame goes out after the program's last output.
            ++g_sock.frame_seq;
        }
        poke();
    }
};
SocketDisplay g_display;

}  // namespace

// Make the socket and serve it.
HostDisplay* socket_display_start(const std::string& path, KeySink sink, void (*drop_keys)(void* ctx), void* ctx,
                                  std::string& err) {
    if (g_sock.started) return &g_display;
    g_sock.key_sink = sink;
    g_sock.keys_dropped = drop_keys;
    g_sock.key_ctx = ctx;
    if (path.size() >= sizeof g_sock.path) {
        err = "is too long for a socket path";
        return nullptr;
    }
    std::memcpy(g_sock.path, path.c_str(), path.size() + 1);
    struct stat st;
    // A directory other users may write lets them put a socket of their own
    // at the path before the door starts or once it has gone, for a watcher to
    // attach to. A sticky or world-writable one (/tmp) is refused whoever owns
    // it: a door running as root owns /tmp. One only its group may write will
    // do when it is the door's own user's.
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(dir.c_str(), &st) == 0) {
        const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
        char why[160] = "";
        if ((st.st_mode & (S_ISVTX | S_IWOTH)) != 0)
            std::snprintf(why, sizeof why,
                          "is in a %s directory (mode %04o): use one only the door's own user may write",
                          (st.st_mode & S_ISVTX) != 0 ? "sticky" : "world-writable", mode);
        else if ((st.st_mode & S_IWGRP) != 0 && st.st_uid != geteuid())
            std::snprintf(why, sizeof why,
                          "is in a directory other users may write (mode %04o, owner user %u): use "
                          "one of the door's own user",
                          mode, static_cast<unsigned>(st.st_uid));
        if (why[0] != 0) {
            err = why;
            return nullptr;
        }
    }
    if (::lstat(g_sock.path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            err = "exists and is not a socket";
            return nullptr;
        }
        if (st.st_uid != geteuid()) {
            err = "is a socket of another user";
            return nullptr;
        }
        int why = 0;
        if (someone_listens(g_sock.path, why)) {
            err = "is in use by a running door";
            return nullptr;
        }
        if (why != ECONNREFUSED) {
            err = std::string("exists and cannot be checked (") + std::strerror(why) + ")";
            return nullptr;
        }
        // A socket nobody listens on: left by a door that was killed.
        if (::unlink(g_sock.path) != 0) {
            err = std::string("is a stale socket that cannot be removed (") + std::strerror(errno) + ")";
            return nullptr;
        }
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = std::string("cannot be made (") + std::strerror(errno) + ")";
        return nullptr;
    }
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, g_sock.path, path.size() + 1);
    // Made 0600 from the start: no moment in which another user could connect.
    mode_t old = ::umask(0177);
    int r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int bind_errno = errno;
    ::umask(old);
    if (r != 0) {
        ::close(fd);
        err = std::string("cannot be made (") + std::strerror(bind_errno) + ")";
        return nullptr;
    }
    if (::lstat(g_sock.path, &st) == 0) {
        g_sock.dev = st.st_dev;
        g_sock.ino = st.st_ino;
        g_sock.created.store(true);
    }
    if (::listen(fd, 4) != 0) {
        err = std::string("cannot be listened on (") + std::strerror(errno) + ")";
        ::close(fd);
        unlink_ours();
        return nullptr;
    }
    g_sock.event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_sock.event_fd < 0) {
        err = std::string("cannot be served (") + std::strerror(errno) + ")";
        ::close(fd);
        unlink_ours();
        return nullptr;
    }
    g_sock.listen_fd = fd;
    g_sock.stopping.store(false);
    g_sock.thread = std::thread([] { g_server.run(); });
    g_sock.started = true;
    return &g_display;
}

// Say BYE, stop serving, remove the socket.
void socket_display_stop() {
    if (!g_sock.started) return;
    g_sock.started = false;
    g_sock.stopping.store(true);
    poke();
    if (g_sock.thread.joinable()) g_sock.thread.join();
    ::close(g_sock.listen_fd);
    g_sock.listen_fd = -1;
    unlink_ours();
    ::close(g_sock.event_fd);
    g_sock.event_fd = -1;
}

// Remove the socket at once (lstat and unlink are async-signal-safe).
void socket_display_emergency_unlink() { unlink_ours(); }
