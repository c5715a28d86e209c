// PortHold: a port number that no socket on the machine holds, on any address, kept so for as long
// as the object lives, for boxes on several loopback addresses that are to share it.
//
// A number the kernel picks for one address is free only there: while the first box holds it on
// 127.0.0.1, another program may be given it for a socket of its own on 127.0.0.2, and the second
// box can then not bind it. The hold is a socket bound plainly (sharing not yet allowed) to port 0
// of the any-address, which therefore gets a number nobody holds anywhere, and which then allows
// sharing, so that the boxes' own sockets (which allow it too) join it on their addresses while
// every plain bind of the number, and every free port picked for a socket that does not allow
// sharing, passes it over. (A UDP socket that allows sharing before it asks for a free port may
// still be given the number, as it may any port that only sharing sockets hold; the boxes never
// bind that way.) The socket never listens and never reads: a datagram to the number at an
// address no box has is dropped unread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/Error.h"

namespace sim {

class PortHold {
public:
    enum class Kind { Udp, Tcp };

    // A held number, or nothing (and `error` says why) when no socket could be had.
    static std::optional<PortHold> take(Kind kind, platform::Error* error = nullptr);

    PortHold(PortHold&& other) noexcept;
    PortHold& operator=(PortHold&& other) noexcept;
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    ~PortHold();

    uint16_t port() const { return port_; }

private:
    PortHold(int fd, uint16_t port) : fd_(fd), port_(port) {}

    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace sim
