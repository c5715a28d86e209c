/*
 * Sets low-delay and keep-alive options, directly on the descriptor for outgoing TCP connections
 * and through setIntOption on the socket objects. The connect hook is read when a connection
 * starts, so enableTcpLowDelayOnConnect affects only connections begun after it.
 */
#include "platform/net/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/console/Console.h"
#include "platform/core/Error.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/UdpSocket.h"

namespace platform {

namespace {

constexpr int kTcpTypeOfService = 0xB0;
constexpr int kUdpLowDelay = 0x10;  // IPTOS_LOWDELAY
constexpr int kUdpTypeOfService = 0xE0;

int setInt(int descriptor, int level, int name, int value) {
    return ::setsockopt(descriptor, level, name, &value, sizeof value);
}

}  // namespace

bool setTcpNoDelay(int descriptor) {
    // Kept apart from the next call, so a refused type of service does not turn the result false.
    const bool noDelay = setInt(descriptor, IPPROTO_TCP, TCP_NODELAY, 1) == 0;
    setInt(descriptor, IPPROTO_IP, IP_TOS, kTcpTypeOfService);  // refused on some hosts: kept as made
    return noDelay;
}

void enableTcpLowDelayOnConnect() {
    TcpSocket::setWillConnectHook([](int descriptor) { setTcpNoDelay(descriptor); });
}

bool setKeepAlive(const TcpSocket& socket) { return socket.setIntOption(SOL_SOCKET, SO_KEEPALIVE, 1); }

bool setNoDelay(UdpSocket& socket) {
    // A failure here is only logged: the second call sets the same option again and alone decides
    // the result.
    if (socket.setIntOption(IPPROTO_IP, IP_TOS, kUdpLowDelay)) {
        Console::log("UDP socket setsockopt(IPTOS_LOWDELAY) Oky!");
    } else {
        Console::log("UDP socket setsockopt(IPTOS_LOWDELAY) ERR!");
    }
    Error error;
    if (socket.setIntOption(IPPROTO_IP, IP_TOS, kUdpTypeOfService, &error)) {
        Console::log("UDP socket setsockopt(IP_TOS) Oky!");
        return true;
    }
    // The number is there only when the error carries this key; otherwise there is no code.
    const auto code = error.userInfo().count("NSPOSIXErrorCode")
                          ? error.userInfo().at("NSPOSIXErrorCode").asInt64()
                          : std::nullopt;
    Console::logFormat("UDP socket setsockopt(IP_TOS) ERR!, %d", code.value_or(0));
    return false;
}

}  // namespace platform
