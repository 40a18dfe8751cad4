// Lines a BBS hands over: what a drop file's comm handle names on this host,
// and the door connecting to a port the BBS listens on for it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include "platform/linux/lines/lines.h"
#include "tests/unit/lines/fd_wait.h"

namespace {

using fd_wait::Clock;
using fd_wait::DEADLINE;
using fd_wait::eventually;
using fd_wait::read_fd;

// The descriptors the fake test of handle_kind takes for sockets or terminals.
std::set<int> g_usable;
bool usable(int fd) { return g_usable.count(fd) != 0; }

TEST(Handle, WhatEachHandleNames) {
    struct Case {
        int32_t handle;
        std::set<int> usable;  // descriptors that are open sockets or terminals
        HandleKind kind;
    } cases[] = {
        {7, {7}, HandleKind::descriptor},
        {3, {3}, HandleKind::descriptor},
        {7, {0, 3}, HandleKind::none},          // not open, or a pipe or a file
        {0, {0}, HandleKind::stdio},
        {-1, {0}, HandleKind::stdio},
        {0, {7}, HandleKind::none},             // standard input is no terminal or socket
        {-1, {}, HandleKind::none},
        {1, {0, 1}, HandleKind::none},          // standard output and error never carry a caller alone
        {2, {0, 2}, HandleKind::none},
        {-2, {0}, HandleKind::none},
        {INT32_MIN, {0}, HandleKind::none},
        {INT32_MAX, {INT32_MAX}, HandleKind::descriptor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        g_usable = c.usable;
        EXPECT_EQ(handle_kind(c.handle, usable), c.kind);
    }
}

TEST(Handle, OnlyOpenSocketsAndTerminalsCanCarryACaller) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int file = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(file, 0);
    int closed = ::dup(file);
    ::close(closed);
    EXPECT_TRUE(fd_is_socket_or_tty(sv[0]));
    EXPECT_TRUE(fd_is_socket_or_tty(slave));
    EXPECT_FALSE(fd_is_socket_or_tty(p[0]));
    EXPECT_FALSE(fd_is_socket_or_tty(file));
    EXPECT_FALSE(fd_is_socket_or_tty(closed));
    for (int fd : {sv[0], sv[1], master, slave, p[0], p[1], file}) ::close(fd);
}

TEST(Handle, ADescriptorHandedOverIsRawStaysBlockingAndIsNeverShutDown) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int flags = fcntl(sv[0], F_GETFL);
    std::unique_ptr<HostLine> line(make_handle_line(HandleKind::descriptor, sv[0]));
    EXPECT_TRUE(line->carrier());
    // No telnet greeting and no IAC doubling: the BBS speaks telnet itself.
    ASSERT_TRUE(line->write(0xFF));
    line->flush();  // as the PC does before it waits
    char got[4] = {};
    struct pollfd pf = {sv[1], POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 10000), 1);
    EXPECT_EQ(::read(sv[1], got, sizeof got), 1);
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 0xFF);
    EXPECT_EQ(fcntl(sv[0], F_GETFL), flags);
    line->close();
    EXPECT_EQ(fcntl(sv[0], F_GETFL), flags);
    // Still open and connected both ways for the BBS.
    ASSERT_EQ(::write(sv[0], "back", 4), 4);
    ASSERT_EQ(::read(sv[1], got, 4), 4);
    ASSERT_EQ(::write(sv[1], "ok", 2), 2);
    ASSERT_EQ(::read(sv[0], got, 2), 2);
    ::close(sv[0]);
    ::close(sv[1]);
}

// A loopback listener on a port of the kernel's choice.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(bool listening = true) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (listening) listen(fd, 1);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

TEST(ConnectLine, ReachesTheListeningBbsRawAndItsCloseIsLostCarrier) {
    Listener bbs;
    std::string err, diag;
    std::unique_ptr<HostLine> line(make_host_line("connect:127.0.0.1:" + std::to_string(bbs.port), err, diag));
    ASSERT_NE(line, nullptr) << err;
    int peer = accept(bbs.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(line->carrier());
    ASSERT_EQ(::write(peer, "S\xFF", 2), 2);
    std::string in;
    EXPECT_TRUE(eventually([&] {
        uint8_t b[8];
        in.append(reinterpret_cast<char*>(b), line->read(b, sizeof b));
        return in.size() >= 2;
    }));
    EXPECT_EQ(in, "S\xFF");
    for (uint8_t c : {uint8_t{'o'}, uint8_t{'k'}, uint8_t{0xFF}}) ASSERT_TRUE(eventually([&] { return line->write(c); }));
    line->flush();
    EXPECT_EQ(read_fd(peer, 3), "ok\xFF");
    ::close(peer);
    EXPECT_TRUE(eventually([&] { return !line->carrier(); }));
    line->close();
}

TEST(ConnectLine, TelnetConnectNegotiatesAndDoublesIac) {
    Listener bbs;
    std::string err, diag;
    std::unique_ptr<HostLine> line(
        make_host_line("telnet:connect:127.0.0.1:" + std::to_string(bbs.port), err, diag));
    ASSERT_NE(line, nullptr) << err;
    int peer = accept(bbs.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::string greeting = read_fd(peer, 15);
    ASSERT_EQ(greeting.size(), 15u);
    EXPECT_EQ(static_cast<unsigned char>(greeting[0]), 0xFF);
    ASSERT_TRUE(eventually([&] { return line->write(0xFF); }));
    line->flush();
    EXPECT_EQ(read_fd(peer, 2), "\xFF\xFF");
    line->close();
    // The door's own connection: closed at the end, so the BBS reads its end.
    EXPECT_EQ(read_fd(peer, 1), "");
    ::close(peer);
}

TEST(ConnectLine, ValuesThatMakeNoSenseAndFailedConnectionsAreSettingsErrors) {
    Listener nobody(false);  // bound, never listening: a connection is refused
    struct Case {
        std::string value;
        std::string err;
    } cases[] = {
        {"connect:127.0.0.1:" + std::to_string(nobody.port), "cannot connect: Connection refused"},
        {"telnet:connect:127.0.0.1:" + std::to_string(nobody.port), "cannot connect: Connection refused"},
        {"connect:127.0.0.1", "is not connect:HOST:PORT with a port 1-65535"},
        {"connect::2323", "is not connect:HOST:PORT with a port 1-65535"},
        {"connect:127.0.0.1:0", "is not connect:HOST:PORT with a port 1-65535"},
        {"telnet:connect:127.0.0.1:65536", "is not telnet:connect:HOST:PORT with a port 1-65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string err, diag;
        EXPECT_EQ(make_host_line(c.value, err, diag), nullptr);
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(err.find('\n'), std::string::npos);
    }
}

}  // namespace
