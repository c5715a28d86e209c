// Socket options the application adds: low delay on every new outgoing TCP connection (through the
// will-connect hook), the UDP type of service, keep-alive; and the local Wi-Fi reachability monitor.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

#include "platform/console/Console.h"
#include "platform/device/WiFi.h"
#include "platform/net/Reachability.h"
#include "platform/net/SocketOptions.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace platform {
namespace {

// The flag is atomic because the callback sets it while the test's wait loop reads it, and the two
// need not share a thread.
struct Connected : TcpSocketDelegate {
    std::atomic<bool> connected{false};
    void socketDidConnect(TcpSocket&, const std::string&, uint16_t) override { connected = true; }
};

// Whether this host lets an unprivileged process set IP_TOS to `value` on a TCP socket.
bool hostAcceptsTypeOfService(int value) {
    // Tried on a throwaway socket, so the connection under test is not touched. If no socket can
    // be made, setsockopt fails on the bad descriptor and the answer is false.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = ::setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value) == 0;
    ::close(fd);
    return ok;
}

TEST(SocketOptions, ANewOutgoingTcpConnectionHasLowDelayFromItsFirstPacket) {
    testing::TestEnvironment env;
    // Must come before connectToHost, because the options are set by a hook that runs as a socket
    // is about to connect.
    enableTcpLowDelayOnConnect();
    auto listenerDelegate = std::make_shared<TcpSocketDelegate>();
    auto listener = TcpSocket::create(listenerDelegate, DispatchQueue::create("test.listener"));
    // Port 0 lets the system pick a free port, which localPort then gives to the client, so
    // parallel runs do not collide.
    ASSERT_TRUE(listener->acceptOnPort(0, "127.0.0.1"));

    auto delegate = std::make_shared<Connected>();
    auto client = TcpSocket::create(delegate, nullptr);
    ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), 5.0));
    ASSERT_TRUE(env.runUntil([&] { return delegate->connected.load(); }));
    EXPECT_EQ(client->intOption(IPPROTO_TCP, TCP_NODELAY), 1);
    // The host may refuse this value to an unprivileged process, so the exact check is made only
    // where the probe succeeded; the no-delay check above holds on either kind of host.
    if (hostAcceptsTypeOfService(0xB0)) {
        EXPECT_EQ(client->intOption(IPPROTO_IP, IP_TOS), 0xB0);
    } else {
        GTEST_LOG_(INFO) << "IP_TOS refused on this host (EPERM): the connection keeps the default";
    }
    // Keep-alive on the open socket.
    EXPECT_TRUE(setKeepAlive(*client));
    EXPECT_EQ(client->intOption(SOL_SOCKET, SO_KEEPALIVE), 1);
    client->setDelegate({});
    client->disconnect();
    EXPECT_FALSE(setKeepAlive(*client));  // not open: nothing to set
    listener->disconnect();
    // The hook is static and shared by all TCP sockets of the process, so it is removed before
    // other tests connect.
    TcpSocket::setWillConnectHook(nullptr);
}

TEST(SocketOptions, UdpLowDelayLeavesTypeOfServiceE0AndSaysSo) {
    testing::TestEnvironment env;
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink collects console lines under a lock, since a line may be written from another
    // thread. It captures locals by reference and therefore has to be replaced before they go out
    // of scope.
    auto previous = Console::setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    auto socket = UdpSocket::create({}, nullptr);
    ASSERT_TRUE(socket->bindToPort(0, "127.0.0.1"));
    const bool set = setNoDelay(*socket);
    Console::setSink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "UDP socket setsockopt(IPTOS_LOWDELAY) Oky!");
    if (set) {
        EXPECT_EQ(lines[1], "UDP socket setsockopt(IP_TOS) Oky!");
    } else {
        // rfind with position 0 can match only at the start, which makes it a prefix test; the
        // rest of the line holds the error text, which depends on the host.
        EXPECT_EQ(lines[1].rfind("UDP socket setsockopt(IP_TOS) ERR!, ", 0), 0u) << lines[1];
    }
    socket->close();
}

TEST(Reachability, LocalWiFiFollowsTheJoinedNetworkAndTheNotifierTellsChanges) {
    testing::TestEnvironment env;
    auto wifi = std::make_shared<StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    WiFi::setProvider(wifi);
    auto reachability = Reachability::reachabilityForLocalWiFi();
    EXPECT_TRUE(reachability->isReachableViaWiFi());

    // Filled without a lock, which works because the observer runs on the main thread, as it
    // checks itself, and the test reads the vector on that thread too.
    std::vector<bool> told;
    auto token = NotificationCenter::defaultCenter().addObserver(
        Reachability::kReachabilityChangedNotification, reachability, nullptr, [&](const Notification&) {
            EXPECT_TRUE(DispatchQueue::isMainThread());
            told.push_back(reachability->isReachableViaWiFi());
        });
    ASSERT_TRUE(reachability->startNotifier());
    env.advance(2.0);
    EXPECT_TRUE(told.empty());  // no change, no notification

    // The status is asked for directly here, before the clock moves, so the change is visible at
    // once while the notification waits for the notifier's next look.
    wifi->setSSID(std::nullopt);
    EXPECT_EQ(reachability->currentReachabilityStatus(), NetworkStatus::NotReachable);
    env.advance(1.0);
    // A full second passes between the loss and the new network, so the notifier sees both states.
    // Changed back within one look, the loss could go unnoticed and the expected pair of false and
    // true would not appear.
    wifi->setSSID("Office");
    env.advance(1.0);
    EXPECT_EQ(told, (std::vector<bool>{false, true}));

    // After the stop the network changes once more and two seconds pass; the count staying at two
    // shows that the notifier no longer watches.
    reachability->stopNotifier();
    wifi->setSSID(std::nullopt);
    env.advance(2.0);
    EXPECT_EQ(told.size(), 2u);
    NotificationCenter::defaultCenter().removeObserver(token);
    WiFi::setProvider(nullptr);
}

}  // namespace
}  // namespace platform
