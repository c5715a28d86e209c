/*
 * Reserves a port number with a bound IPv4 socket and gives it up when the owning object dies.
 * take creates the socket, lets the kernel choose the number and hands the descriptor to a
 * PortHold; moves pass it on, so that one object closes it.
 */
#include "sim/box/PortHold.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace sim {

std::optional<PortHold> PortHold::take(Kind kind, platform::Error* error) {
    const auto fail = [&](const char* step, int fd) -> std::optional<PortHold> {
        // Saved first, since close may overwrite errno.
        const int code = errno;
        if (fd >= 0) ::close(fd);
        if (error) {
            *error = platform::Error::withDescription("PortHoldErrorDomain", code,
                                                      std::string("cannot hold a free port: ") + step + ": " +
                                                          std::strerror(code));
        }
        return std::nullopt;
    };
    const int fd = ::socket(AF_INET, (kind == Kind::Udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket", fd);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), length) != 0) return fail("bind", fd);
    // The bind asked for port 0; this call overwrites it with the number the kernel chose, which
    // is returned below.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) != 0) return fail("getsockname", fd);
    const int yes = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) return fail("setsockopt", fd);
    // A failure to shrink the buffer is ignored, as its size does not affect the hold.
    if (kind == Kind::Udp) {
        // What arrives for addresses no box has only sits here until the hold goes: keep it small.
        const int smallest = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    }
    return PortHold(fd, ntohs(any.sin_port));
}

// The source is left with -1 and 0, so its destructor closes nothing.
PortHold::PortHold(PortHold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}

PortHold& PortHold::operator=(PortHold&& other) noexcept {
    // Without this check a self-move would close the descriptor it goes on to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::exchange(other.port_, 0);
    }
    return *this;
}

PortHold::~PortHold() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sim
