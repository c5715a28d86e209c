// A reserved port is one nobody else is given: not the kernel's bind to port 0, not another test's
// reservation, not a port a socket already holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

#include "tests/support/ReservedPort.h"

namespace {

using testsupport::ReservedUdpPort;

// A UDP socket bound to the loopback port (-1 when it cannot be).
int bindUdp(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

bool freeToBind(int port) {
    const int fd = bindUdp(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Another test's claims, made as a reservation makes them: on ports [first, first + count).
bool claim(int fd, int first, int count, short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = first;
    range.l_len = count;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

TEST(ReservedUdpPort, ManyAtOnceAreDistinctBelowTheEphemeralRangeAndFreeToBind) {
    std::vector<std::unique_ptr<ReservedUdpPort>> reserved;
    std::set<int> ports;
    for (int i = 0; i < 300; ++i) {
        reserved.push_back(std::make_unique<ReservedUdpPort>());
        const int port = reserved.back()->port();
        EXPECT_TRUE(ports.insert(port).second) << "port " << port << " reserved twice";
        EXPECT_GE(port, ReservedUdpPort::kFirst);
        EXPECT_LT(port, ReservedUdpPort::ephemeralStart()) << "a port the kernel may give to anyone";
    }
    for (const int port : ports) EXPECT_TRUE(freeToBind(port)) << "reserved port " << port << " cannot be bound";
}

TEST(ReservedUdpPort, PassesOverPortsClaimedOrHeldAndLetsItsOwnGo) {
    // Two ports this test keeps from every other test on the machine meanwhile.
    const int everyone = ::open(ReservedUdpPort::kClaims, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(everyone, 0);
    const int first = ReservedUdpPort::kFirst, count = ReservedUdpPort::ephemeralStart() - first;
    std::vector<int> kept;
    for (int port = first; port < first + count && kept.size() < 2; ++port)
        if (claim(everyone, port, 1, F_WRLCK) && freeToBind(port)) kept.push_back(port);
    ASSERT_EQ(kept.size(), 2u);

    // In a claims file of this test's own, others claim every port but those two, and a socket
    // holds the first of them: the second is the only one to give.
    char path[] = "/tmp/reserved-port-test-XXXXXX";
    const int others = ::mkstemp(path);
    ASSERT_GE(others, 0);
    ASSERT_TRUE(claim(others, first, count, F_WRLCK));
    ASSERT_TRUE(claim(others, kept[0], 1, F_UNLCK) && claim(others, kept[1], 1, F_UNLCK));
    const int holder = bindUdp(kept[0]);
    ASSERT_GE(holder, 0);
    {
        const ReservedUdpPort reserved(path);
        EXPECT_EQ(reserved.port(), kept[1]);
        EXPECT_THROW(ReservedUdpPort{path}, std::runtime_error) << "the one free port given twice";
    }
    const ReservedUdpPort again(path);
    EXPECT_EQ(again.port(), kept[1]) << "a reservation's port comes free when it goes";

    ::close(holder);
    ::close(others);
    ::unlink(path);
    ::close(everyone);
}

}  // namespace
