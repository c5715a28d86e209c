// A held port refuses, is given to nobody else, and takes a server that comes back on it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tests/support/HeldPort.h"

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// The errno of a connect to the port, or 0 when it connected.
int connectError(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto address = loopback(port);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(HeldPort, RefusesIsGivenToNobodyElseAndTakesAServerThatComesBack) {
    const testsupport::HeldPort held;
    ASSERT_NE(held.port(), 0);
    EXPECT_EQ(connectError(held.port()), ECONNREFUSED);

    // Binds to port 0, with and without sharing, and outgoing connections: none is given it.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    auto any = loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener, 512), 0);
    const uint16_t open = localPort(listener);
    std::vector<int> sockets;
    for (int i = 0; i < 3000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        if (i % 3 == 1) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (i % 3 == 2) {
            const auto to = loopback(open);
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << i;
        } else {
            auto address = loopback(0);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        }
        ASSERT_NE(localPort(fd), held.port()) << i;
        sockets.push_back(fd);
        if (i % 3 == 2) {
            const int accepted = ::accept(listener, nullptr, nullptr);
            if (accepted >= 0) sockets.push_back(accepted);
        }
    }
    for (int fd : sockets) ::close(fd);
    ::close(listener);

    // A server that shares addresses (as the simulated peers' do) starts on it while it is held;
    // once it stops, the port refuses again.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    auto address = loopback(held.port());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    EXPECT_EQ(connectError(held.port()), 0);
    ::close(server);
    EXPECT_EQ(connectError(held.port()), ECONNREFUSED);
}

}  // namespace
