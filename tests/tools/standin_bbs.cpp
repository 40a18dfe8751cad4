// A stand-in BBS for the end-to-end tests: it takes one telnet caller on
// loopback, hands the caller to a door the way a Linux BBS does, and carries
// on with the caller after the door has ended.
//
//   standin_bbs [OPTION...] WAY TEMPLATE DROPFILE PORTFILE -- COMMAND [ARG...]
//
// It listens on 127.0.0.1 at a port of the kernel's choice and writes that
// port to PORTFILE. When the caller is there it writes DROPFILE from
// TEMPLATE and starts COMMAND; in both, {fd} stands for the handle the door
// gets and {port} for the port the door is to connect to. WAY is one of:
//
//   pair    a socket pair: the door inherits its end as {fd}, standard I/O on
//           /dev/null; the stand-in speaks telnet with the caller, relays
//           through its end and doubles IAC bytes for the door
//   socket  the caller's own socket, inherited as {fd}: the door speaks telnet
//   pty     the door on a pseudo-terminal as its standard I/O; telnet relayed
//   listen  the stand-in listens on {port} and the door connects to it; the
//           door's standard I/O is a pseudo-terminal nobody reads; telnet relayed
//   pump    the door on an 80x25 pseudo-terminal, relayed by a byte pump as
//           WWIV's STDIO mode does: before each read it asks whether the door
//           has exited (waitpid with WNOHANG) and stops at once when it has,
//           so what the door wrote last and the pump had not read is lost; it
//           reads one byte per pass and rests 0.2 ms after each
//           (a slow relay), turns LF into CR LF (CR LF becomes
//           CR CR LF), doubles no IAC, and drops Ctrl-C and each IAC with the
//           two bytes after it from the caller's keys; the caller's Enter,
//           CR NUL or CR LF from a telnet client, reaches the door as it came
//
// Options:
//   --no-iac-doubling  the pty way passes the door's bytes on as they are,
//                      as Synchronet's standard I/O doors do (a 255 from the
//                      door then starts a telnet command at the caller)
//   --term=VALUE       the door's TERM (as ENiGMA's node-pty passes the
//                      BBS's own); without it the door gets the stand-in's
//   --inherit-terminal in the pair and socket ways the door's standard I/O is
//                      a pseudo-terminal nobody reads, as the terminal wwivd
//                      leaves to its doors when started from a shell; at the
//                      end "terminal got N" tells how many bytes the door
//                      wrote there
//
// After the door ended it sends "back at the BBS" to the caller (in the pair
// way through the door's end of the pair, in the socket way on the handle
// itself), prints "door exit N" and, for a handle, "handle blocking" or
// "handle non-blocking" on standard output, waits for the caller to leave and
// exits with the door's exit code. The pump way also prints "pump read N"
// with the number of bytes it took from the door.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/fd/fd_io.h"

namespace {

constexpr unsigned char IAC = 255;
const char BACK[] = "back at the BBS\r\n";

// Stop with a reason on standard error.
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "standin_bbs: %s: %s\n", why.c_str(), std::strerror(errno));
    std::exit(99);
}

// Every {key} in text replaced by value.
std::string fill(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// A loopback listener; its port in port.
int listen_loopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) fail("listen");
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// The caller's telnet stream with the commands taken out: IAC IAC is a 255,
// negotiations and subnegotiations vanish, CR NUL and CR LF are CR (the
// Enter key, as the door expects it), unless the pairs are kept, as WWIV's
// pump keeps them.
struct TelnetIn {
    bool keep_pairs = false;  // CR NUL and CR LF pass as they came
    int state = 0;  // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB, 5 after CR
    std::string take(const char* p, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            switch (state) {
            case 0:
            case 5:
                if (state == 5 && !keep_pairs && (c == 0 || c == '\n')) {
                    state = 0;
                    break;
                }
                state = 0;
                if (c == IAC) state = 1;
                else {
                    out += static_cast<char>(c);
                    if (c == '\r') state = 5;
                }
                break;
            case 1:
                if (c == IAC) {
                    out += static_cast<char>(c);
                    state = 0;
                } else if (c >= 251 && c <= 254) state = 2;
                else state = c == 250 ? 3 : 0;
                break;
            case 2: state = 0; break;
            case 3: state = c == IAC ? 4 : 3; break;
            case 4: state = c == 240 ? 0 : 3; break;
            }
        }
        return out;
    }
};

// The door's bytes for a telnet caller: every 255 doubled.
std::string double_iac(const char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += p[i];
        if (static_cast<unsigned char>(p[i]) == IAC) out += p[i];
    }
    return out;
}

// Descriptor 0, 1 and 2 on /dev/null.
void null_stdio() {
    int fd = ::open("/dev/null", O_RDWR);
    for (int n = 0; n < 3; ++n) dup2(fd, n);
    if (fd > 2) ::close(fd);
}

[[noreturn]] void exec_door(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "standin_bbs: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

// The door's exit code told, then the caller is waited for until gone.
int back_at_the_bbs(int caller, int status) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("door exit %d\n", code);
    std::fflush(stdout);
    char buf[4096];
    for (;;) {
        struct pollfd p = {caller, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        if (::read(caller, buf, sizeof buf) <= 0) break;
    }
    return code;
}

// The caller's keys as the pump passes them to the door: Ctrl-C dropped, and
// each 255 with the two bytes after it (taken for a telnet command).
struct PumpIn {
    int skip = 0;  // bytes still to drop after a 255
    std::string take(const std::string& keys) {
        std::string out;
        for (char ch : keys) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (skip > 0) --skip;
            else if (c == IAC) skip = 2;
            else if (c != 3) out += ch;
        }
        return out;
    }
};

// The byte pump between the door's pseudo-terminal and the caller, until the
// door has exited or the caller is gone (then the pseudo-terminal is closed
// and the door is waited for). Its exit status in status; the bytes it read
// from the door.
size_t pump(pid_t door, int master, int caller, TelnetIn& telnet, int& status, bool& caller_gone) {
    PumpIn keys;
    size_t read = 0;
    char buf[4096];
    for (;;) {
        if (waitpid(door, &status, WNOHANG) == door) {
            ::close(master);
            return read;
        }
        struct pollfd p[2] = {{master, POLLIN, 0}, {caller, POLLIN, 0}};
        if (poll(p, 2, 10) <= 0) continue;
        if (p[0].revents) {
            char c;
            ssize_t r = ::read(master, &c, 1);
            if (r <= 0) break;  // the door closed its terminal
            ++read;
            if (c == '\n') fd_write_all(caller, "\r\n", 2);
            else fd_write_all(caller, &c, 1);
            // A pump slower than the terminal: a fifth of a millisecond a byte.
            struct timespec pace = {0, 200000};
            nanosleep(&pace, nullptr);
        }
        if (p[1].revents) {
            ssize_t r = ::read(caller, buf, sizeof buf);
            if (r <= 0) {
                caller_gone = true;
                break;
            }
            const std::string in = keys.take(telnet.take(buf, static_cast<size_t>(r)));
            fd_write_all(master, in.data(), in.size());
        }
    }
    ::close(master);
    waitpid(door, &status, 0);
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    bool doubling = true;  // the pty way doubles the door's IAC bytes for the caller
    std::string term;      // the door's TERM when given
    bool inherit = false;  // the pair and socket ways leave the door a terminal
    while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0 && argv[1][2] != '\0') {
        if (std::strcmp(argv[1], "--no-iac-doubling") == 0) doubling = false;
        else if (std::strncmp(argv[1], "--term=", 7) == 0) term = argv[1] + 7;
        else if (std::strcmp(argv[1], "--inherit-terminal") == 0) inherit = true;
        else {
            std::fprintf(stderr, "standin_bbs: no option %s\n", argv[1]);
            return 2;
        }
        --argc;
        ++argv;
    }
    if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
        std::fprintf(stderr, "usage: standin_bbs [--no-iac-doubling] [--term=VALUE] [--inherit-terminal] "
                             "pair|socket|pty|listen|pump "
                             "TEMPLATE DROPFILE PORTFILE -- COMMAND...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);  // a caller who hung up is found by the failed write
    const std::string way = argv[1];
    std::ifstream tin(argv[2], std::ios::binary);
    std::stringstream tbuf;
    tbuf << tin.rdbuf();
    const std::string tmpl = tbuf.str();
    std::vector<std::string> command(argv + 6, argv + argc);
    if (!term.empty()) setenv("TERM", term.c_str(), 1);

    int caller_port = 0;
    int ls = listen_loopback(caller_port);
    {
        const std::string tmp = std::string(argv[4]) + ".new";
        std::ofstream(tmp) << caller_port << "\n";
        std::rename(tmp.c_str(), argv[4]);
    }
    int caller = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) fail("accept");
    ::close(ls);

    int handle = -1;     // the door's descriptor in the pair and socket ways, the stand-in's copy
    int bbs_end = -1;    // where the stand-in relays the door's side: its end of the pair, the pty master, the door's connection
    int door_ls = -1;    // listen way: where the door connects
    int door_port = 0;
    // A handle whose number differs from call to call, as a BBS's does.
    const int wanted = 3 + static_cast<int>(getpid() % 17);
    if (way == "pair") {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair");
        bbs_end = sv[0];
        handle = fcntl(sv[1], F_DUPFD, wanted);
        ::close(sv[1]);
    } else if (way == "socket") {
        handle = fcntl(caller, F_DUPFD, wanted);
    } else if (way == "listen") {
        door_ls = listen_loopback(door_port);
    } else if (way != "pty" && way != "pump") {
        std::fprintf(stderr, "standin_bbs: no way %s\n", way.c_str());
        return 2;
    }
    const std::string fd_text = std::to_string(handle);
    const std::string port_text = std::to_string(door_port);
    std::ofstream(argv[3], std::ios::binary) << fill(fill(tmpl, "{fd}", fd_text), "{port}", port_text);
    for (std::string& a : command) a = fill(fill(a, "{fd}", fd_text), "{port}", port_text);

    const bool relay = way != "socket";
    if (relay) {
        // As a BBS's telnet server: the stand-in echoes (through the door) and goes without go-ahead.
        const unsigned char hello[] = {IAC, 251, 1, IAC, 251, 3};
        fd_write_all(caller, reinterpret_cast<const char*>(hello), sizeof hello);
    }

    pid_t door = -1;
    int left_terminal = -1;  // --inherit-terminal: the master side, read only at the end
    if (way == "pty" || way == "listen" || way == "pump") {
        struct winsize ws = {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        int master = -1;
        door = forkpty(&master, nullptr, nullptr, &ws);
        if (door < 0) fail("forkpty");
        if (door == 0) exec_door(command);
        if (way != "listen") bbs_end = master;  // the listen way leaves it unread
    } else {
        int slave = -1;
        if (inherit && openpty(&left_terminal, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
        door = fork();
        if (door < 0) fail("fork");
        if (door == 0) {
            if (inherit) {
                ::close(left_terminal);
                for (int n = 0; n < 3; ++n) dup2(slave, n);
                if (slave > 2) ::close(slave);
            } else {
                null_stdio();
            }
            fcntl(handle, F_SETFD, 0);  // inherited by the door
            exec_door(command);
        }
        if (slave >= 0) ::close(slave);
    }

    TelnetIn telnet;
    telnet.keep_pairs = way == "pump";
    int status = 0;
    bool door_ended = false;
    bool caller_gone = false;
    char buf[4096];
    if (way == "pump") {
        const size_t read = pump(door, bbs_end, caller, telnet, status, caller_gone);
        std::printf("pump read %zu\n", read);
        if (!caller_gone) fd_write_all(caller, BACK, sizeof BACK - 1);
        return back_at_the_bbs(caller, status);
    }
    // Relay until the door ends; then take what it left in the pipe a little longer.
    auto drain_until = std::chrono::steady_clock::time_point::max();
    while (std::chrono::steady_clock::now() < drain_until) {
        if (!door_ended && waitpid(door, &status, WNOHANG) == door) {
            door_ended = true;
            drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        }
        struct pollfd p[3];
        int n = 0;
        const int at_caller = relay && !caller_gone ? n : -1;
        if (at_caller >= 0) p[n++] = {caller, POLLIN, 0};
        const int at_bbs = bbs_end >= 0 ? n : -1;
        if (at_bbs >= 0) p[n++] = {bbs_end, POLLIN, 0};
        const int at_ls = door_ls >= 0 ? n : -1;
        if (at_ls >= 0) p[n++] = {door_ls, POLLIN, 0};
        if (poll(p, static_cast<nfds_t>(n), 20) <= 0) continue;
        if (at_ls >= 0 && (p[at_ls].revents & POLLIN)) {
            bbs_end = accept4(door_ls, nullptr, nullptr, SOCK_CLOEXEC);
            ::close(door_ls);
            door_ls = -1;
        }
        if (at_caller >= 0 && p[at_caller].revents) {
            ssize_t r = ::read(caller, buf, sizeof buf);
            if (r <= 0) {
                // The caller hung up: the door's side is closed, as a BBS does.
                caller_gone = true;
                if (bbs_end >= 0) ::close(bbs_end);
                bbs_end = -1;
            } else if (bbs_end >= 0) {
                const std::string in = telnet.take(buf, static_cast<size_t>(r));
                fd_write_all(bbs_end, in.data(), in.size());
            }
        }
        if (at_bbs >= 0 && bbs_end >= 0 && p[at_bbs].revents) {
            ssize_t r = ::read(bbs_end, buf, sizeof buf);
            if (r <= 0) {
                ::close(bbs_end);  // the door closed its connection, or its pty is gone
                bbs_end = -1;
            } else if (doubling || way != "pty") {
                const std::string out = double_iac(buf, static_cast<size_t>(r));
                fd_write_all(caller, out.data(), out.size());
            } else {
                fd_write_all(caller, buf, static_cast<size_t>(r));
            }
        }
    }

    if (left_terminal >= 0) {
        size_t drawn = 0;
        fcntl(left_terminal, F_SETFL, O_NONBLOCK);
        for (ssize_t r; (r = ::read(left_terminal, buf, sizeof buf)) > 0;) drawn += static_cast<size_t>(r);
        std::printf("terminal got %zu\n", drawn);
    }
    // Back at the BBS: the handle must still carry the call, in blocking mode.
    if (handle >= 0) {
        const int flags = fcntl(handle, F_GETFL);
        std::printf("handle %s\n", flags != -1 && (flags & O_NONBLOCK) == 0 ? "blocking" : "non-blocking");
    }
    if (way == "pair" && bbs_end >= 0) {
        fd_write_all(handle, BACK, sizeof BACK - 1);
        size_t got = 0;
        while (got < sizeof BACK - 1) {
            struct pollfd p = {bbs_end, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t r = ::read(bbs_end, buf, sizeof buf);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
            fd_write_all(caller, buf, static_cast<size_t>(r));
        }
    } else if (way == "socket") {
        fd_write_all(handle, BACK, sizeof BACK - 1);
    } else {
        fd_write_all(caller, BACK, sizeof BACK - 1);
    }
    return back_at_the_bbs(caller, status);
}
