/*
 * Exercises the UDP and TCP sockets over real loopback connections, while time-outs follow a clock
 * the tests move. Work passes from the calling thread to a shared I/O thread and comes back as
 * delegate callbacks, mostly on the main queue, which runs while a test waits in runUntil.
 * Recorder delegates store what those callbacks bring, and the tests compare contents, tags and
 * order. Where something must not happen, a test waits a short real time with a condition that
 * never holds and then checks that the record has not changed. Ports are chosen by the system and
 * read back before use.
 */
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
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

// Has no lock: its callbacks come on the main queue, which is served on the test's own thread
// during runUntil. A socket that calls back on another thread needs a recorder with its own
// locking.
struct UdpRecorder : UdpSocketDelegate {
    std::vector<std::pair<std::string, SocketAddress>> received;
    std::vector<long> sent;
    std::vector<long> notSent;
    // A counter and not a flag, so that a close reported twice can be told from one reported once.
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
    // Atomic because the filter runs on its own queue while the test thread reads the results.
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
    // The datagram to be dropped goes first, so by the time the second one has been delivered the
    // filter has already judged both. The -1 sets no time-out, and the last argument is the tag
    // that comes back in the send report.
    sender->sendData(bytes("xforeign"), "127.0.0.1", receiver->localPort(), -1, 1);
    sender->sendData(bytes("hello"), "127.0.0.1", receiver->localPort(), -1, 2);

    // Waits for both sides, since the send reports and the received datagram arrive independently
    // and either may come last.
    ASSERT_TRUE(env.runUntil([&] { return !receiverDelegate->received.empty() && senderDelegate->sent.size() == 2; }));
    EXPECT_EQ(filterCalls.load(), 2);
    EXPECT_TRUE(filterOffMain.load());
    ASSERT_EQ(receiverDelegate->received.size(), 1u);
    EXPECT_EQ(receiverDelegate->received[0].first, "hello");
    // The sender was never bound by hand; its first send gave it a local port, which must be the
    // one the receiver sees as the origin.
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
    // Without the broadcast option the system refuses this send, and the refusal must come back as
    // a not-sent report. The receiver later holding just the second text confirms that the first
    // never left.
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
    // Two kinds of unusable host: an empty one, and one that looks like an address but has 256
    // where 255 is the highest value. Both must be reported through the delegate, as the call
    // itself returns nothing the test looks at.
    sender->sendData(bytes("nowhere"), "", 9, -1, 1);
    sender->sendData(bytes("nowhere"), "256.1.2.3", 9, -1, 2);
    ASSERT_TRUE(env.runUntil([&] { return delegate->notSent.size() == 2; }));
    EXPECT_TRUE(delegate->sent.empty());
}

// The first datagram of an unbound socket goes through the I/O thread (which binds it); the ones
// after it may leave straight from their threads. Whatever path a datagram takes, each thread's
// datagrams and reports keep the order of its calls.
TEST_F(SocketTest, UdpDatagramsKeepEachThreadsOrderAcrossTheDirectAndTheQueuedPath) {
    // A plain system socket receives here, so the order seen is the order in which the datagrams
    // arrived, with none of the tested class's own queues in between.
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    // Ends the reader after five seconds without a datagram; otherwise a lost one would leave recv
    // blocked and the join below would never return.
    timeval patience{5, 0};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::string> received;
    // Reads while the senders are still running, so that the receive buffer is drained and need
    // not hold the whole burst. It stops after 4 * 25 + 1 = 101 datagrams.
    std::thread reader([&] {
        char buffer[64];
        for (int n = 0; n < kThreads * kEach + 1; ++n) {
            const ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            received.emplace_back(buffer, static_cast<size_t>(got));
        }
    });

    auto delegate = std::make_shared<UdpRecorder>();
    auto sender = UdpSocket::create(delegate, DispatchQueue::main());
    // Sent before the threads start, so it is first in both records. Its tag 999 lies outside the
    // numbers the threads use (0 to 24, 1000 to 1024 and so on), and it is checked apart from
    // theirs.
    sender->sendData(bytes("first"), "127.0.0.1", port, -1, 999);
    std::vector<std::thread> threads;
    // Payload and tag both carry the thread and its running number: the eighth datagram of thread
    // 2 is "2:7" with tag 2 * 1000 + 7 = 2007.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                sender->sendData(bytes(std::to_string(t) + ":" + std::to_string(i)), "127.0.0.1", port, -1, t * 1000 + i);
        });
    for (auto& thread : threads) thread.join();
    // The vector of received texts has no lock, so it may be read only after this join.
    reader.join();
    ::close(receiver);
    ASSERT_TRUE(env.runUntil([&] { return delegate->sent.size() == kThreads * kEach + 1; }));

    ASSERT_EQ(received.size(), static_cast<size_t>(kThreads * kEach + 1));
    EXPECT_EQ(received[0], "first");
    EXPECT_EQ(delegate->sent[0], 999);
    // One counter for each thread, because only the order within a thread is promised; the threads
    // may interleave in different ways in the datagrams and in the reports.
    std::vector<int> nextDatagram(kThreads, 0), nextReport(kThreads, 0);
    for (size_t n = 1; n < received.size(); ++n) {
        // stoi stops at the colon, so "2:7" gives 2, and the text must then equal "2:" followed by
        // that thread's next number.
        const int t = std::stoi(received[n]);
        EXPECT_EQ(received[n], std::to_string(t) + ":" + std::to_string(nextDatagram[t]++));
        const long tag = delegate->sent[n];
        // Takes the tag apart again: 2007 / 1000 is thread 2 and 2007 % 1000 is its report number
        // 7.
        EXPECT_EQ(tag % 1000, nextReport[tag / 1000]++) << "reports of thread " << tag / 1000;
    }
    EXPECT_TRUE(delegate->notSent.empty());
}

TEST_F(SocketTest, UdpCloseIsReportedOnceAndNothingFollowsIt) {
    auto delegate = std::make_shared<UdpRecorder>();
    auto receiver = UdpSocket::create(delegate, DispatchQueue::main());
    ASSERT_TRUE(receiver->bindToPort(0, "127.0.0.1"));
    ASSERT_TRUE(receiver->beginReceiving());
    const uint16_t port = receiver->localPort();

    auto sender = UdpSocket::create(std::make_shared<UdpRecorder>(), DispatchQueue::main());
    // The datagram may already have reached the receiver when it closes; what counts is that it is
    // not handed to the delegate after the close.
    sender->sendData(bytes("late"), "127.0.0.1", port, -1, 0);
    receiver->close();  // before the main thread had a chance to take the datagram
    // Closing again must be harmless and must not add a second report.
    receiver->close();
    ASSERT_TRUE(env.runUntil([&] { return delegate->closes >= 1; }));
    env.runUntil([] { return false; }, 0.2);  // a second report or the datagram would come meanwhile
    EXPECT_EQ(delegate->closes, 1);
    EXPECT_FALSE(delegate->closeError.has_value());
    EXPECT_TRUE(delegate->received.empty());
    EXPECT_TRUE(receiver->isClosed());
}

TEST_F(SocketTest, UdpSocketWithoutDelegateClosesSilently) {
    auto delegate = std::make_shared<UdpRecorder>();
    auto socket = UdpSocket::create(delegate, DispatchQueue::main());
    ASSERT_TRUE(socket->beginReceiving());
    // With the delegate detached there is nobody to tell, so the old delegate's count has to stay
    // at zero through the wait below.
    socket->setDelegate({});
    socket->close();
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(delegate->closes, 0);
}

// A socket that takes its datagrams on the I/O thread: the filter and the receive callback run
// there, in arrival order, while send reports and the close still reach the delegate queue; a
// socket that reports no sends queues nothing for them.
TEST_F(SocketTest, UdpReceivingOnTheIoThreadKeepsOrderAndLeavesOtherEventsOnTheDelegateQueue) {
    // Replaces only the receive callback, which here runs on the I/O thread; the send and close
    // callbacks are inherited and still come on the main queue, so the inherited fields need no
    // lock.
    struct IoThreadRecorder : UdpRecorder {
        std::mutex mutex;
        std::vector<std::string> onIoThread;
        bool elsewhere = false;
        void udpSocketDidReceiveData(UdpSocket&, const Data& data, const SocketAddress&) override {
            std::lock_guard lock(mutex);
            // Remembers a single call on a wrong thread, as the list of texts alone would not
            // reveal it.
            if (!net_detail::IoLoop::shared().onIoThread()) elsewhere = true;
            onIoThread.push_back(text(data));
        }
        // Takes the lock because the test thread polls this while the I/O thread is still
        // appending.
        size_t count() {
            std::lock_guard lock(mutex);
            return onIoThread.size();
        }
    };
    auto delegate = std::make_shared<IoThreadRecorder>();
    auto receiver = UdpSocket::create(delegate, DispatchQueue::main());
    receiver->setReceivesOnIoThread(true);
    std::atomic<bool> filterElsewhere{false};
    // A queue is passed along with the filter, but in this receive mode the filter has to run on
    // the I/O thread instead, which the flag checks.
    receiver->setReceiveFilter(
        [&](const Data& data, const SocketAddress&) {
            if (!net_detail::IoLoop::shared().onIoThread()) filterElsewhere = true;
            return data[0] != 'x';
        },
        DispatchQueue::create("test.unused.filter"));
    ASSERT_TRUE(receiver->bindToPort(0, "127.0.0.1"));
    ASSERT_TRUE(receiver->beginReceiving());

    constexpr int kDatagrams = 60;
    auto sender = UdpSocket::create(std::make_shared<UdpRecorder>(), DispatchQueue::main());
    std::vector<std::string> expected;
    for (int i = 0; i < kDatagrams; ++i) {
        // Every third payload starts with x and is filtered out: of 0 to 9 the numbers 0, 3, 6 and
        // 9 go, leaving six, and of all sixty forty remain.
        const std::string payload = (i % 3 == 0 ? "x" : "d") + std::to_string(i);
        if (payload[0] != 'x') expected.push_back(payload);
        sender->sendData(bytes(payload), "127.0.0.1", receiver->localPort(), -1, i);
        // The receive buffer holds a burst; pacing keeps the kernel from dropping any.
        if (i % 10 == 9) {
            // Waits after each ten datagrams until those that pass the filter have arrived, so no
            // more than about ten are under way at once.
            ASSERT_TRUE(env.runUntil([&] { return delegate->count() == expected.size(); }));
        }
    }
    ASSERT_TRUE(env.runUntil([&] { return delegate->count() == expected.size(); }));
    {
        std::lock_guard lock(delegate->mutex);
        EXPECT_EQ(delegate->onIoThread, expected);
        EXPECT_FALSE(delegate->elsewhere);
    }
    EXPECT_FALSE(filterElsewhere.load());
    EXPECT_TRUE(delegate->received.empty());  // nothing went the queued way as well

    // Its own sends are still reported on the delegate queue (here main), unless turned off.
    receiver->sendData(bytes("reported"), "127.0.0.1", sender->localPort(), -1, 1);
    ASSERT_TRUE(env.runUntil([&] { return delegate->sent.size() == 1; }));
    // Turned off only after the first report has arrived, so that report cannot be lost to the
    // switch.
    receiver->setReportsSends(false);
    receiver->sendData(bytes("silent"), "127.0.0.1", sender->localPort(), -1, 2);
    receiver->sendData(bytes("silent"), "", 9, -1, 3);  // a failure is not reported either
    // Gives a wrongly made report time to arrive; the expected list still holds just tag 1.
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(delegate->sent, (std::vector<long>{1}));
    EXPECT_TRUE(delegate->notSent.empty());

    receiver->close();
    ASSERT_TRUE(env.runUntil([&] { return delegate->closes == 1; }));
}

// Serves as the delegate of listeners, accepted peers and clients alike. Accepted sockets are kept
// in a vector, which holds them alive for the length of the test, and the texts read are joined
// into one string.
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
        // Data is delivered only in answer to a read request, so the first one is made as soon as
        // the peer is accepted.
        peer->readData(-1, 7);
    }
    void socketDidReadData(TcpSocket& s, const Data& data, long tag) override {
        // TCP carries a stream without message borders: two writes may arrive as one read or be
        // split, so tests compare the joined text and not single reads.
        read += text(data);
        readTags.push_back(tag);
        // Asks for the next piece with the same tag, which keeps the reading going until the
        // connection ends.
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
    // Gets the raw descriptor before the connection is made. It refers to a local counter, so it
    // is removed below once the connection stands.
    TcpSocket::setWillConnectHook([&](int fd) {
        ++hookCalls;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    });
    auto clientDelegate = std::make_shared<TcpRecorder>();
    auto client = TcpSocket::create(clientDelegate, DispatchQueue::main());
    ASSERT_TRUE(client->connectToHost("127.0.0.1", listener->localPort(), -1));
    // Both ends must be ready: the client may hear of its connection before the listener's
    // delegate has been given the peer used further down.
    ASSERT_TRUE(env.runUntil([&] { return clientDelegate->connects == 1 && serverDelegate->accepted.size() == 1; }));
    TcpSocket::setWillConnectHook({});
    // One call for one outgoing connection; neither the listener nor the accepted peer goes
    // through the hook.
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_EQ(client->intOption(IPPROTO_TCP, TCP_NODELAY).value_or(0), 1);
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->connectedHost(), "127.0.0.1");

    // Two writes are queued without waiting for the first to finish; they must go out in order and
    // report their tags 1 and 2 in that order.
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
    // Read while the probe is still open. Once it has closed, nothing listens on this port and a
    // connection to it is refused.
    const uint16_t port = probe->localPort();
    probe->setDelegate({});
    probe->disconnect();

    auto delegate = std::make_shared<TcpRecorder>();
    auto client = TcpSocket::create(delegate, DispatchQueue::main());
    // Returns true although the connection will fail: the attempt has merely begun, and the
    // refusal arrives later as a disconnect with an error.
    ASSERT_TRUE(client->connectToHost("127.0.0.1", port, -1));
    ASSERT_TRUE(env.runUntil([&] { return delegate->disconnects == 1; }));
    EXPECT_TRUE(delegate->disconnectError.has_value());
    Error error;
    // A malformed address is turned down at once by the return value, unlike the refusal above,
    // which is known only after the attempt.
    EXPECT_FALSE(client->connectToHost("256.1.2.3", 1, -1, &error));

    auto quiet = std::make_shared<TcpRecorder>();
    auto other = TcpSocket::create(quiet, DispatchQueue::main());
    ASSERT_TRUE(other->acceptOnPort(0, "127.0.0.1"));
    // Detached before the disconnect, so the delegate must hear nothing, while the socket itself
    // still ends up disconnected.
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

    // The time-out is five seconds of the test's clock, so real time spent waiting does not bring
    // it closer.
    client->readData(5.0, 1);
    net_detail::IoLoop::shared().run<bool>([] { return true; });  // the read has started on the I/O thread
    // Stops 0.1 seconds short of the limit. The brief real wait that follows would let a time-out
    // fired too early show up as a disconnect.
    env.advance(4.9);
    env.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(delegate->disconnects, 0);
    // Completes the five seconds, 4.9 + 0.1, at which the read falls due and the connection ends
    // with the read time-out error.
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
    // Shared futures can be copied into the posted functions, which a plain future would not
    // allow.
    std::shared_future<void> first = releaseFirst.get_future().share();
    std::shared_future<void> second = releaseSecond.get_future().share();
    // Blocks the I/O thread first, so that the write and the second block line up behind it in a
    // known order.
    io.post([first] { first.wait(); });
    client->writeData(bytes("first"), 1.0, 1);
    // Runs after the first write has started and tells the test that the thread is now held at
    // exactly this point; the test waits for that signal before it moves the clock.
    io.post([second, &holding] {
        holding.set_value();
        second.wait();
    });
    // Its limit of 60 seconds is far beyond the one second advanced below, so a disconnect can
    // only stem from the first write's time-out.
    client->writeData(bytes("second"), 60.0, 2);
    releaseFirst.set_value();
    holding.get_future().wait();
    // Reaches the first write's limit of 1.0 while the I/O thread is held, so its time-out falls
    // due before the completion has been handled.
    env.advance(1.0);
    releaseSecond.set_value();

    // Also stops on a disconnect, so a wrongly ended connection shows at once in the checks below
    // and not as a long wait.
    ASSERT_TRUE(env.runUntil([&] { return delegate->writeTags.size() == 2 || delegate->disconnects > 0; }));
    EXPECT_EQ(delegate->writeTags, (std::vector<long>{1, 2}));
    EXPECT_EQ(delegate->disconnects, 0) << "the finished write's time-out ended the connection";
    ASSERT_TRUE(env.runUntil([&] { return serverDelegate->read == "firstsecond"; }));
}

}  // namespace
}  // namespace platform
