#pragma once

#include <netinet/in.h>

// Thin UDP wrapper of the stream link. An endpoint either receives on a local port (bound to every
// local address) or sends to one destination; every read waits at most 1 s so that the threads
// reading it can look at their stop flags.

inline constexpr int UDP_MAX_DATAGRAM = 2000;

struct udp_endpoint {
    int sock = -1;
    sockaddr_in local{};       // bound address of a receiving endpoint (port filled in after bind)
    sockaddr_in dest{};        // destination of a sending endpoint
    socklen_t destLen = 0;
    sockaddr_in source{};      // source of the datagram read last
    socklen_t sourceLen = 0;
};

// address == nullptr: receive on port (0 picks a free port, see udp_local_port). Otherwise send to
// address:port. Returns 0, or -1 after printing the failing step; nothing stays open on failure.
int udp_open(udp_endpoint* endpoint, const char* address, int port);

// One datagram to the stored destination; returns length or -1.
int udp_send(udp_endpoint* endpoint, const unsigned char* bytes, int length);

// One datagram of at most UDP_MAX_DATAGRAM bytes into buffer (which must hold that much), waiting
// at most 1 s. Returns its size, or 0 or less on time-out or error. Records the source address.
int udp_recv(udp_endpoint* endpoint, unsigned char* buffer);

int udp_close(udp_endpoint* endpoint);

// Port a receiving endpoint is bound to (host order), 0 when not open.
int udp_local_port(const udp_endpoint* endpoint);
