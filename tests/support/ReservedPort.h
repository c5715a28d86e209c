// A loopback UDP port number that this test keeps for itself while the object lives, for a program
// (or a part of one) that binds the port itself: the phone's stream port and the box's stream
// acknowledgement port are settings both ends must know before either starts.
//
// A port found by binding to port 0 and closing again is free for anyone: a program beside the
// test (another copy of it, say) is given it by the kernel for a socket of its own within the
// test's seconds, and the box or the phone then cannot bind it. A reserved port lies below the
// kernel's ephemeral range, so no bind to port 0 and no unbound sender is ever given it, and the
// tests on the machine claim such ports among themselves by a lock on the port's byte of one
// shared file, which the kernel lets go when the object goes or the process ends, however it ends.
// A port that something else holds when it is claimed is passed over.
//
//     const testsupport::ReservedUdpPort streamPort;
//     environment.push_back("QUENDLE_STREAM_PORT=" + std::to_string(streamPort.port()));
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/PlainBind.h"

namespace testsupport {

class ReservedUdpPort {
public:
    // Where the tests of every checkout on the machine claim their ports: a fixed path, not the
    // temporary folder a test may have been given, so that all of them see each other's claims.
    static constexpr const char* kClaims = "/tmp/quendle-test-ports.lock";
    // The lowest port handed out; the project's own default ports all lie below it.
    static constexpr int kFirst = 20000;

    // `claims`: the file the claims are made in (a test of the reservation gives one of its own).
    explicit ReservedUdpPort(const char* claims = kClaims) {
        const int end = ephemeralStart();
        if (end - kFirst < 1000)
            throw std::runtime_error("the kernel's ephemeral ports start at " + std::to_string(end) +
                                     ": too few ports below them to reserve one");
        claims_ = ::open(claims, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (claims_ < 0) throw std::runtime_error(std::string("cannot open ") + claims);
        ::fchmod(claims_, 0666);  // the next user's tests claim ports too, whatever this one's umask
        const int count = end - kFirst;
        const int start = int(std::random_device{}() % unsigned(count));
        for (int i = 0; i < count; ++i) {
            const int candidate = kFirst + (start + i) % count;
            if (!lock(candidate, F_WRLCK)) continue;
            if (bindable(candidate)) {
                port_ = uint16_t(candidate);
                return;
            }
            lock(candidate, F_UNLCK);
        }
        ::close(claims_);
        throw std::runtime_error("no UDP port between " + std::to_string(kFirst) + " and " + std::to_string(end) +
                                 " is free to reserve");
    }
    ~ReservedUdpPort() { ::close(claims_); }  // lets the claim go
    ReservedUdpPort(const ReservedUdpPort&) = delete;
    ReservedUdpPort& operator=(const ReservedUdpPort&) = delete;

    uint16_t port() const { return port_; }

    // The first port of the kernel's ephemeral range: the end of the ports handed out.
    static int ephemeralStart() {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        int low = 32768;
        range >> low;
        return low;
    }

private:
    // An open file description's lock: two reservations in one process exclude each other as two
    // processes do, and closing the file lets go of exactly this object's claim.
    bool lock(int port, short type) const {
        struct flock claim {};
        claim.l_type = type;
        claim.l_whence = SEEK_SET;
        claim.l_start = port;
        claim.l_len = 1;
        return ::fcntl(claims_, F_OFD_SETLK, &claim) == 0;
    }

    // Whether nobody holds the port, on any address.
    static bool bindable(int port) { return bindsPlainly(SOCK_DGRAM, "0.0.0.0", uint16_t(port)); }

    int claims_ = -1;
    uint16_t port_ = 0;
};

}  // namespace testsupport
