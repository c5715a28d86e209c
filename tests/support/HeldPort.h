// A loopback TCP port that refuses connections and that nothing else on the machine takes, for a
// test whose server is away for a while (or never there) and comes back on the same port.
//
// A port freed by a stopped server is free for anyone: another test running alongside (an outgoing
// connection, a server of its own on port 0) can take it within the test's seconds, and then the
// "refused" connection reaches a stranger, or the server cannot come back. A held port is bound by
// a socket that never listens: a connection to it is reset, as one to a port nobody serves; the
// kernel hands it to no outgoing connection and to no bind to port 0 while another port is free;
// and a server that binds with SO_REUSEADDR (the simulated peers' servers do) starts on it while it
// is held, and leaves it held again when it stops.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace testsupport {

class HeldPort {
public:
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("no loopback port could be held");
        }
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace testsupport
