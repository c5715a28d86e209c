#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/IoLoop.h"
#include "platform/net/TcpSocket.h"
#include "platform/net/UdpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace platform {
namespace {

Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }
std::string text(const Data& d) { return std::string(d.begin(), d.end()); }

struct UdpRecorder : UdpSocketDelegate {
    std::vector<std::pair<std::string, SocketAddress>> received;
    std::vector<long> sent;
    std::vector<long> notSent;
    int closes = 0;
    std::optional<Error> closeError;
    void udpSocketDidReceiveData(UdpSocket&, const Data& data, const SocketAddress& from) override {
        received.emplace_back(text(data), from);
    }
    void udpSocketDidSendData(UdpSocket&, long tag) override { sent.push_back(tag); }
    void udpSocketDidNotSendData(UdpSocket&, long tag, const Error&) override { notSent.push_back(tag); }
    void udpSocketDidClose(UdpSocket&, const std::optional<Error>& error) override {
        ++closes;
        closeError = error;
    }
};

struct SocketTest : ::testing::Test {
    testing::TestEnvironment env;
};

TEST_F(SocketTest, UdpFilterRunsOnItsQueueAndOnlyPassedDatagramsReachTheDelegate) {
    auto receiverDelegate = std::make_shared<UdpRecorder>();
    auto receiver = UdpSocket::create(receiverDelegate, DispatchQueue::main());
    ASSERT_TRUE(receiver->bindToPort(0, "127.0.0.1"));
    auto filterQueue = DispatchQueue::create("test.filter");
    std::atomic<int> filterCalls{0};
    std::atomic<bool> filterOffMain{true};
    receiver->setReceiveFilter(
        [&](const Data& data, const SocketAddress&) {
            ++filterCalls;
            if (DispatchQueue::isMainThread()) filterOffMain = false;
            return !data.empty() && data[0] != 'x';
        },
        filterQueue);
    ASSERT_TRUE(receiver->beginReceiving());

    auto senderDelegate = std::make_shared<UdpRecorder>();
    auto sender = UdpSocket::create(senderDelegate, DispatchQueue::main());
    sender->sendData(bytes("xforeign"), "127.0.0.1", receiver->localPort(), -1, 1);
    sender->sendData(bytes("hello"), "127.0.0.1", receiver->localPort(), -1, 2);

    ASSERT_TRUE(env.runUntil([&] { return !receiverDelegate->received.empty() && senderDelegate->sent.size() == 2; }));
    EXPECT_EQ(filterCalls.load(), 2);
    EXPECT_TRUE(filterOffMain.load());
    ASSERT_EQ(receiverDelegate->received.size(), 1u);
    EXPECT_EQ(receiverDelegate->received[0].first, "hello");
    EXPECT_EQ(receiverDelegate->received[0].second, (SocketAddress{"127.0.0.1", sender->localPort()}));
    EXPECT_EQ(senderDelegate->sent, (std::vector<long>{1, 2}));
}

TEST_F(SocketTest, UdpBroadcastOnLoopbackNeedsTheBroadcastOption) {
    auto receiverDelegate = std::make_shared<UdpRecorder>();
    auto receiver = UdpSocket::create(receiverDelegate, DispatchQueue::main());
    ASSERT_TRUE(receiver->bindToPort(0));
    ASSERT_TRUE(receiver->beginReceiving());

    auto senderDelegate = std::make_shared<UdpRecorder>();
    auto sender = UdpSocket::create(senderDelegate, DispatchQueue::main());
    sender->sendData(bytes("refused"), "127.255.255.255", receiver->localPort(), -1, 1);
    ASSERT_TRUE(env.runUntil([&] { return senderDelegate->notSent.size() == 1; }));

    ASSERT_TRUE(sender->enableBroadcast(true));
    sender->sendData(bytes("everyone"), "127.255.255.255", receiver->localPort(), -1, 2);
    ASSERT_TRUE(env.runUntil([&] { return receiverDelegate->received.size() == 1; }));
    EXPECT_EQ(receiverDelegate->received[0].first, "everyone");
}

TEST_F(SocketTest, UdpSendWithoutAUsableHostIsReportedNotSent) {
    auto delegate = std::make_shared<UdpRecorder>();
    auto sender = UdpSocket::create(delegate, DispatchQueue::main());
    sender->sendData(bytes("nowhere"), "", 9, -1, 1);
    sender->sendData(bytes("nowhere"), "256.1.2.3", 9, -1, 2);
    ASSERT_TRUE(env.runUntil([&] { return delegate->notSent.size() == 2; }));
    EXPECT_TRUE(delegate->sent.empty());
}

TEST_F(SocketTest, UdpCloseIsReportedOnceAndNothingFollowsIt) {
    auto delegate = std::make_shared<UdpRecorder>();
    auto receiver = UdpSocket::create(delegate, DispatchQueue::main());
    ASSERT_TRUE(receiver->bindToPort(0, "127.0.0.1"));
    ASSERT_TRUE(receiver->beginReceiving());
    const uint16_t port = receiver->localPort();

    auto sender = UdpSocket::create(std::make_shared<UdpRecorder>(), DispatchQueue::main());
    sender->sendData(bytes("late"), "127.0.0.1", port, -1, 0);
    receiver->close();  // before the main thread had a chance to take the datagram
    receiver->close();
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(delegate->closes, 1);
    EXPECT_FALSE(delegate->closeError.has_value());
    EXPECT_TRUE(delegate->received.empty());
    EXPECT_TRUE(receiver->isClosed());
}

TEST_F(SocketTest, UdpSocketWithoutDelegateClosesSilently) {
    auto delegate = std::make_shared<UdpRecorder>();
    auto socket = UdpSocket::create(delegate, DispatchQueue::main());
    ASSERT_TRUE(socket->beginReceiving());
    socket->setDelegate({});
    socket->close();
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(delegate->closes, 0);
}

struct TcpRecorder : TcpSocketDelegate {
    std::vector<std::shared_ptr<TcpSocket>> accepted;
    std::string read;
    std::vector<long> readTags, writeTags;
    int connects = 0, disconnects = 0;
    std::optional<Error> disconnectError;
    bool readAgain = true;
    void socketDidConnect(TcpSocket&, const std::string&, uint16_t) override { ++connects; }
    void socketDidAcceptNewSocket(TcpSocket&, std::shared_ptr<TcpSocket> peer) override {
        accepted.push_back(peer);
        peer->readData(-1, 7);
    }
    void socketDidReadData(TcpSocket& s, const Data& data, long tag) override {
        read += text(data);
        readTags.push_back(tag);
        if (readAgain) s.readData(-1, tag);
    }
    void socketDidWriteData(TcpSocket&, long tag) override { writeTags.push_back(tag); }
    void socketDidDisconnect(TcpSocket&, const std::optional<Error>& error) override {
        ++disconnects;
        disconnectError = error;
    }
};

TEST_F(SocketTest, TcpConnectsWithHookOptionsAndCarriesBytesBothWays) {
    auto serverDelegate = std::make_shared<TcpRecorder>();
    auto listener = TcpSocket::create(serverDelegate, DispatchQueue::main());
    ASSERT_TRUE(listener->acceptOnPort(0, "127.0.0.1"));

    std::atomic<int> hookCalls{0};
    TcpSocket::setWillConnectHook([&](int fd) {
        ++hookCalls;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    });
    auto clientDelegate = std::make_shared<TcpRecorder>();
    auto client = TcpSocket::create(clientDelegate, DispatchQueue::main());
    ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), -1));
    ASSERT_TRUE(env.runUntil([&] { return clientDelegate->connects == 1 && serverDelegate->accepted.size() == 1; }));
    TcpSocket::setWillConnectHook({});
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_EQ(client->intOption(IPPROTO_TCP, TCP_NODELAY).value_or(0), 1);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->connectedHost(), "127.0.0.1");

    client->writeData(bytes("hello "), -1, 1);
    client->writeData(bytes("box"), -1, 2);
    ASSERT_TRUE(env.runUntil([&] { return serverDelegate->read == "hello box"; }));

    // The peer closes: the client hears one disconnect, with the "closed" error.
    client->readData(-1, 3);
    serverDelegate->accepted[0]->disconnect();
    ASSERT_TRUE(env.runUntil([&] { return clientDelegate->disconnects == 1; }));
    ASSERT_TRUE(clientDelegate->disconnectError.has_value());
    EXPECT_EQ(clientDelegate->disconnectError->code(), static_cast<long long>(AsyncSocketError::Closed));
    EXPECT_EQ(clientDelegate->writeTags, (std::vector<long>{1, 2}));
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->connectedHost(), "");
}

TEST_F(SocketTest, TcpRefusedConnectionArrivesAsDisconnectAndDetachedDisconnectIsSilent) {
    // A port that was just free: bind a listener, note its port, close it.
    auto probe = TcpSocket::create(std::make_shared<TcpRecorder>(), DispatchQueue::main());
    ASSERT_TRUE(probe->acceptOnPort(0, "127.0.0.1"));
    const uint16_t port = probe->localPort();
    probe->setDelegate({});
    probe->disconnect();

    auto delegate = std::make_shared<TcpRecorder>();
    auto client = TcpSocket::create(delegate, DispatchQueue::main());
    ASSERT_TRUE(client->connectToHost("127.0.0.1", port, -1));
    ASSERT_TRUE(env.runUntil([&] { return delegate->disconnects == 1; }));
    EXPECT_TRUE(delegate->disconnectError.has_value());
    Error error;
    EXPECT_FALSE(client->connectToHost("256.1.2.3", 1, -1, &error));

    auto quiet = std::make_shared<TcpRecorder>();
    auto other = TcpSocket::create(quiet, DispatchQueue::main());
    ASSERT_TRUE(other->acceptOnPort(0, "127.0.0.1"));
    other->setDelegate({});
    other->disconnect();
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(quiet->disconnects, 0);
    EXPECT_TRUE(other->isDisconnected());
}

TEST_F(SocketTest, TcpReadTimeoutRunsOnTheVirtualClock) {
    auto serverDelegate = std::make_shared<TcpRecorder>();
    auto listener = TcpSocket::create(serverDelegate, DispatchQueue::main());
    ASSERT_TRUE(listener->acceptOnPort(0, "127.0.0.1"));
    auto delegate = std::make_shared<TcpRecorder>();
    auto client = TcpSocket::create(delegate, DispatchQueue::main());
    ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), -1));
    ASSERT_TRUE(env.runUntil([&] { return delegate->connects == 1; }));

    client->readData(5.0, 1);
    env.runUntil([] { return false; }, 0.05);  // let the read start on the I/O thread
    env.advance(4.9);
    env.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(delegate->disconnects, 0);
    env.advance(0.1);
    ASSERT_TRUE(env.runUntil([&] { return delegate->disconnects == 1; }));
    EXPECT_EQ(delegate->disconnectError->code(), static_cast<long long>(AsyncSocketError::ReadTimeout));
}

TEST_F(SocketTest, TcpWriteTimeoutOfAFinishedWriteSparesTheNextWrite) {
    auto serverDelegate = std::make_shared<TcpRecorder>();
    auto listener = TcpSocket::create(serverDelegate, DispatchQueue::main());
    ASSERT_TRUE(listener->acceptOnPort(0, "127.0.0.1"));
    auto delegate = std::make_shared<TcpRecorder>();
    auto client = TcpSocket::create(delegate, DispatchQueue::main());
    ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), -1));
    ASSERT_TRUE(env.runUntil([&] { return delegate->connects == 1 && serverDelegate->accepted.size() == 1; }));

    // The first write's time-out falls due between the write finishing and its completion
    // running. The I/O thread is held after it started the first write (which finishes at once on
    // loopback and queues its completion), with the second write queued; the time-out fires; then
    // the thread completes the first write and starts the second before the stale time-out runs.
    auto& io = net_detail::IoLoop::shared();
    std::promise<void> releaseFirst, releaseSecond, holding;
    std::shared_future<void> first = releaseFirst.get_future().share();
    std::shared_future<void> second = releaseSecond.get_future().share();
    io.post([first] { first.wait(); });
    client->writeData(bytes("first"), 1.0, 1);
    io.post([second, &holding] {
        holding.set_value();
        second.wait();
    });
    client->writeData(bytes("second"), 60.0, 2);
    releaseFirst.set_value();
    holding.get_future().wait();
    env.advance(1.0);
    releaseSecond.set_value();

    ASSERT_TRUE(env.runUntil([&] { return delegate->writeTags.size() == 2 || delegate->disconnects > 0; }));
    EXPECT_EQ(delegate->writeTags, (std::vector<long>{1, 2}));
    EXPECT_EQ(delegate->disconnects, 0) << "the finished write's time-out ended the connection";
    ASSERT_TRUE(env.runUntil([&] { return serverDelegate->read == "firstsecond"; }));
}

}  // namespace
}  // namespace platform
