// SocketAddress: an IPv4 address and port in text form, as the socket delegates report senders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct SocketAddress {
    std::string host;  // dotted text, e.g. "127.0.0.1"
    uint16_t port = 0;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
    std::string description() const { return host + ":" + std::to_string(port); }
};

// The error domain of the socket layer and its codes.
inline constexpr const char* kAsyncSocketErrorDomain = "AsyncSocketErrorDomain";
enum class AsyncSocketError : long long {
    BadConfig = 1,       // the call does not fit the socket's state (already connected, closed ...)
    BadParam = 2,        // an argument is invalid (unknown host, empty data ...)
    ConnectTimeout = 3,
    ReadTimeout = 4,
    WriteTimeout = 5,
    SendTimeout = 6,
    Closed = 7,          // the peer closed the connection
    Other = 8,           // an error of the operating system (see the underlying POSIX error)
};

}  // namespace platform
