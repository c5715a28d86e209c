/*
 * Wraps IPv4 datagram sockets in an endpoint that is opened either to receive on a port or to send
 * to one address. udp_open picks the role from its address argument and gives both roles the same
 * buffer sizes and receive timeout. A sock of -1 marks a closed endpoint, and the failure path and
 * udp_close both restore it. The calls take no lock, so callers must keep closing apart from use.
 */
#include "pelvaro/link/udp.h"

#include "pelvaro/link/pelvaro_log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Gives each failing step of udp_open the same ending: the text is printed, a socket already made
// is closed and -1 is returned.
int fail(udp_endpoint* endpoint, const char* message) {
    pelvaro_printf("%s\n", message);
    if (endpoint->sock >= 0) ::close(endpoint->sock);
    endpoint->sock = -1;
    return -1;
}

// Sets a buffer size and prints what the kernel actually granted.
bool setBuffer(int sock, int option, int size, const char* name) {
    // The kernel may adjust the size without an error, so the value is read back. Linux, for one,
    // doubles the request for its own bookkeeping, so 65536 can show as 131072.
    if (setsockopt(sock, SOL_SOCKET, option, &size, sizeof size) < 0) return false;
    int granted = 0;
    socklen_t len = sizeof granted;
    getsockopt(sock, SOL_SOCKET, option, &granted, &len);
    pelvaro_printf("UDP: %s = %d\n", name, granted);
    return true;
}

} // namespace

// Overwrites the whole endpoint first, so one that is still open must be closed before, or its
// descriptor is lost. A null address selects the receiving role.
int udp_open(udp_endpoint* endpoint, const char* address, int port) {
    *endpoint = udp_endpoint{};
    endpoint->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (endpoint->sock < 0) return fail(endpoint, "UDP: Socket error");

    if (address != nullptr) {
        endpoint->dest.sin_family = AF_INET;
        endpoint->dest.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_aton(address, &endpoint->dest.sin_addr) == 0) return fail(endpoint, "UDP: inet_aton() failed");
        endpoint->destLen = sizeof endpoint->dest;
    } else {
        // A fixed port is shared, so that a receiver reopened at once binds it again. A port left to
        // the kernel is not: a socket that allows sharing before it binds to port 0 can be given a
        // port another such socket holds, and the two would then take each other's datagrams.
        int reuse = 1;
        if (port != 0 && setsockopt(endpoint->sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
            return fail(endpoint, "UDP: Setsockopt SO_REUSEADDR error");
        }
        endpoint->local.sin_family = AF_INET;
        endpoint->local.sin_addr.s_addr = htonl(INADDR_ANY);
        endpoint->local.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(endpoint->sock, reinterpret_cast<sockaddr*>(&endpoint->local), sizeof endpoint->local) < 0) {
            return fail(endpoint, "UDP: Bind failed");
        }
        socklen_t len = sizeof endpoint->local;
        // After a bind to port 0 only the kernel knows the port, so the bound address is read back
        // for udp_local_port.
        getsockname(endpoint->sock, reinterpret_cast<sockaddr*>(&endpoint->local), &len);
    }

    if (!setBuffer(endpoint->sock, SO_SNDBUF, 65536, "SO_SNDBUF")) {
        return fail(endpoint, "UDP: Setsockopt SO_SNDBUF error");
    }
    if (!setBuffer(endpoint->sock, SO_RCVBUF, 262144, "SO_RCVBUF")) {
        return fail(endpoint, "UDP: Setsockopt SO_RCVBUF error");
    }
    // Bounds each receive to 1 s, so a caller looping on udp_recv can check its stop flag even
    // when nothing arrives.
    timeval timeout{1, 0};
    if (setsockopt(endpoint->sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0) {
        return fail(endpoint, "UDP: Setsockopt SO_RCVTIMEO error");
    }
    return 0;
}

// Returns the byte count or -1, which is what the core's output callback expects.
int udp_send(udp_endpoint* endpoint, const unsigned char* bytes, int length) {
    ssize_t sent = sendto(endpoint->sock, bytes, static_cast<size_t>(length), 0,
                          reinterpret_cast<const sockaddr*>(&endpoint->dest), endpoint->destLen);
    if (sent < 0) {
        pelvaro_printf("UDP: sendto() failed with error code : %d\n", errno);
        return -1;
    }
    return static_cast<int>(sent);
}

// The buffer must hold UDP_MAX_DATAGRAM bytes; the rest of a longer datagram is cut off. A
// time-out gives -1 and an empty datagram 0. The source belongs to the latest datagram, so read it
// before the next call.
int udp_recv(udp_endpoint* endpoint, unsigned char* buffer) {
    // recvfrom uses this as both input and output, so it needs the full size again before each
    // call.
    endpoint->sourceLen = sizeof endpoint->source;
    ssize_t got = recvfrom(endpoint->sock, buffer, UDP_MAX_DATAGRAM, 0,
                           reinterpret_cast<sockaddr*>(&endpoint->source), &endpoint->sourceLen);
    return static_cast<int>(got);
}

int udp_close(udp_endpoint* endpoint) {
    if (endpoint->sock >= 0) ::close(endpoint->sock);
    // Makes a second close do nothing, where the old number might by then belong to another
    // descriptor.
    endpoint->sock = -1;
    return 0;
}

int udp_local_port(const udp_endpoint* endpoint) {
    // The address keeps the port in network byte order, so it is converted for the caller.
    return endpoint->sock < 0 ? 0 : ntohs(endpoint->local.sin_port);
}
