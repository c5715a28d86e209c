// Socket options that the application adds to the socket layer: low delay on every outgoing TCP
// connection, keep-alive, and a low-delay type of service for UDP.
//
// The TCP low-delay step runs on the descriptor of each new outgoing connection, before it is
// connected (through TcpSocket's will-connect hook), so the first packet already carries it:
// TCP_NODELAY 1, then IP_TOS 0xB0. A host that refuses the type of service (EPERM in some
// containers) keeps the socket as the kernel made it; nothing is reported.
#pragma once

namespace platform {

class TcpSocket;
class UdpSocket;

// TCP_NODELAY 1, then IP_TOS 0xB0 on `descriptor`. Returns whether TCP_NODELAY was set.
bool setTcpNoDelay(int descriptor);
// Installs setTcpNoDelay as the process's will-connect hook (idempotent).
void enableTcpLowDelayOnConnect();

// SO_KEEPALIVE 1 on an open TCP socket; false (and nothing changed) while it is not open.
bool setKeepAlive(const TcpSocket& socket);

// UDP low delay: IP_TOS 0x10, then 0xE0 (the value left on the socket), each outcome written to
// the console. Returns the outcome of the second call.
bool setNoDelay(UdpSocket& socket);

}  // namespace platform
