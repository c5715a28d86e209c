// The control channel against a small peer on loopback: connecting on demand, the pending list and
// its overflow, keep-alive and reconnect timing on the virtual clock, cutting received frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/app/Models/DefaultTCP/ControlPeer.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"
#include "tests/support/HangBound.h"
#include "tests/support/HeldPort.h"

namespace quendle {
namespace {

using testing::bytesOf;
using testing::ControlPeer;
using testing::RecordingDelegate;
using testing::textOf;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

DefaultTCPMessage moduleMessage(const std::string& text, const std::string& host = "127.0.0.1") {
    DefaultTCPMessage m(host);
    m.setModuleName("SETTING");
    m.putByteArrayValue(wire::asBytes(text), "data");
    return m;
}

std::vector<std::string> dataTexts(const std::vector<DefaultTCPMessage>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(textOf(f.appendedData("data")));
    return out;
}

class DefaultTCPManagerTest : public ::testing::Test {
protected:
    ~DefaultTCPManagerTest() override { AppSettings::clearOverrides(); }

    std::shared_ptr<DefaultTCPManager> makeManager(uint16_t port) {
        AppSettings::setOverride(AppSettings::Key::ControlPort, port);
        auto manager = DefaultTCPManager::create();
        manager->addDelegate(delegate);
        settleFirstKeepAliveTick();
        return manager;
    }
    // The keep-alive timer's first tick is due at creation, and the virtual up-time starts far
    // from 0 (the manager's "last write"): run late, after a connection opened and before the
    // first message went out, it would send a keep-alive in among the frames a test counts. Let
    // it run now, while there is no connection, so keep-alives come only when a test moves time.
    void settleFirstKeepAliveTick() { env.runPending(); }

    platform::testing::TestEnvironment env;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    testing::NotificationRecorder notifications{delegate};
};

TEST_F(DefaultTCPManagerTest, MessagesWhileIdleConnectOnceOnDemandAndAreWrittenInOrderOnceConnected) {
    auto peer = ControlPeer::start();
    ASSERT_TRUE(peer);
    auto manager = makeManager(peer->port());
    EXPECT_EQ(manager->defaultPort(), peer->port());
    EXPECT_FALSE(manager->isConnected());

    for (int i = 0; i < 5; ++i) manager->writeMessage(moduleMessage("m" + std::to_string(i)));

    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 5; }));
    EXPECT_EQ(peer->acceptedCount(), 1);
    const auto frames = peer->frames();
    EXPECT_EQ(dataTexts(frames), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4"}));
    for (const auto& f : frames) {
        EXPECT_EQ(f.what(), DefaultTCPWhatMessage);
        EXPECT_EQ(textOf(f.appendedData("__TO__")), "127.0.0.1:SETTING");
        EXPECT_EQ(textOf(f.appendedData("__FROM__")), "x:SETTING");
    }
    ASSERT_TRUE(env.runUntil([&] { return delegate->count("connect 127.0.0.1") == 1; }));
    EXPECT_TRUE(manager->isConnected());
    EXPECT_FALSE(manager->isConnecting());
    EXPECT_EQ(manager->currentHost(), "127.0.0.1");
    EXPECT_EQ(manager->pendingWriteCount(), 0u);
    EXPECT_DOUBLE_EQ(manager->lastDequeueMessageTime(), platform::Clock::uptime());
    // The notification goes out before the delegates hear of the connection.
    const auto events = delegate->events();
    const auto note = std::find(events.begin(), events.end(), "connect notification");
    const auto call = std::find(events.begin(), events.end(), "connect 127.0.0.1");
    EXPECT_LT(note - events.begin(), call - events.begin());
    EXPECT_TRUE(testing::CapturedLog::shared().contains("It's going to connect on demand"));
}

TEST_F(DefaultTCPManagerTest, EleventhMessageToAnUnreachableBoxDisconnectsOnceWithCodeOneAndKeepsOnlyItself) {
    const testsupport::HeldPort unreachable;  // connects to it are refused
    auto manager = makeManager(unreachable.port());
    for (int i = 0; i < 11; ++i) manager->writeMessage(moduleMessage("m" + std::to_string(i)));

    const auto overflowErrors = [&] {
        size_t n = 0;
        for (const auto& e : delegate->errors())
            n += e && e->domain() == DefaultTCPManager::kErrorDomain && e->code() == 1;
        return n;
    };
    ASSERT_TRUE(env.runUntil([&] { return overflowErrors() == 1; }));
    env.runPending();
    EXPECT_EQ(overflowErrors(), 1u);
    EXPECT_EQ(manager->pendingWriteCount(), 1u);
    for (const auto& e : delegate->errors()) {
        if (e && e->code() == 1 && e->domain() == DefaultTCPManager::kErrorDomain) {
            EXPECT_EQ(e->localizedDescription(), "Disconnect due to writing queue is full.");
        }
    }
    // Every disconnect (refusals included) is announced before the delegates are called.
    const auto events = delegate->events();
    size_t notes = 0, calls = 0;
    for (const auto& e : events) {
        if (e == "disconnect notification") ++notes;
        if (e == "disconnect") {
            ++calls;
            EXPECT_LE(calls, notes);
        }
    }
    EXPECT_EQ(notes, calls);
    EXPECT_TRUE(testing::CapturedLog::shared().contains("Disconnect due to writing queue is full."));
}

TEST_F(DefaultTCPManagerTest, MessagesWithoutHostAreDroppedAndNothingConnects) {
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    manager->writeMessage(moduleMessage("lost", ""));
    env.runPending();
    EXPECT_EQ(manager->pendingWriteCount(), 0u);
    EXPECT_FALSE(manager->isConnecting());
    EXPECT_TRUE(testing::CapturedLog::shared().contains("Message host length must be greater than zero"));
    // Never connected: the timers find no host and send nothing.
    env.advance(15);
    EXPECT_EQ(manager->pendingWriteCount(), 0u);
    EXPECT_EQ(peer->acceptedCount(), 0);
}

TEST_F(DefaultTCPManagerTest, IdleConnectionCarriesOneKeepAliveEveryFiveSecondsAndAMessageResetsTheWait) {
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    manager->writeMessage(moduleMessage("first"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 1; }));

    env.advance(5.0);
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 2; }));
    env.advance(5.0);
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 3; }));

    // A message 2 s after the last keep-alive: the tick 3 s later finds less than 5 s of silence.
    env.advance(2.0);
    manager->writeMessage(moduleMessage("busy"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 4; }));
    env.advance(3.0);
    manager->writeMessage(moduleMessage("marker"));  // anything the tick queued would come first
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 5; }));
    env.advance(5.0);
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 6; }));

    const auto frames = peer->frames();
    std::vector<uint32_t> kinds;
    for (const auto& f : frames) kinds.push_back(f.what());
    EXPECT_EQ(kinds,
              (std::vector<uint32_t>{DefaultTCPWhatMessage, DefaultTCPWhatAlive, DefaultTCPWhatAlive,
                                     DefaultTCPWhatMessage, DefaultTCPWhatMessage, DefaultTCPWhatAlive}));
    const auto& alive = frames[1];
    EXPECT_EQ(textOf(alive.appendedData("__TO__")), "127.0.0.1:__ALIVE_TIMER__");
    EXPECT_EQ(textOf(alive.appendedData("__FROM__")), "x:__ALIVE_TIMER__");
    EXPECT_EQ(alive.appendedData("data"), nullptr);
    EXPECT_EQ(alive.appendedDatas().size(), 2u);
    EXPECT_EQ(peer->acceptedCount(), 1);
}

TEST_F(DefaultTCPManagerTest, AfterTheBoxClosesTheTimerReconnectsWithinFiveSecondsAndFlushesWhatWaited) {
    const testsupport::HeldPort held;  // the box's port stays its own while it is away
    auto peer = ControlPeer::start({}, held.port());
    const uint16_t port = peer->port();
    auto manager = makeManager(port);
    // The reconnect timer starts with the first message, 1 s after the keep-alive timer: its tick
    // is then alone at its instant, and what reconnects is the timer. Its first tick comes at once,
    // on the connection queue: it is let run while the box is there (a loaded machine can hold it
    // until the box has gone, and a tick that finds the link down connects).
    std::atomic<int> ticks{0};
    DefaultTCPManager::setConnectStepObserverForTesting([&](const char* step) {
        if (std::string_view(step).rfind("tick", 0) == 0) ++ticks;
    });
    struct Unobserve {
        ~Unobserve() { DefaultTCPManager::setConnectStepObserverForTesting({}); }
    } unobserve;
    env.advance(1.0);
    manager->writeMessage(moduleMessage("before"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 1 && ticks.load() == 1; }));

    // The box goes away: its connection closes and its port refuses.
    peer->stopListening();
    peer->closeConnections();
    ASSERT_TRUE(env.runUntil([&] { return delegate->count("disconnect") == 1; }));
    EXPECT_FALSE(manager->isConnected());

    // Queued while the box is away: the on-demand attempt is refused and the message waits.
    manager->writeMessage(moduleMessage("while away"));
    ASSERT_TRUE(env.runUntil([&] { return delegate->count("disconnect") == 2; }));
    env.runPending();
    EXPECT_EQ(manager->pendingWriteCount(), 1u);
    EXPECT_EQ(manager->currentHost(), "127.0.0.1");  // survives the disconnects

    ASSERT_TRUE(peer->listen(port));
    env.runPending();
    EXPECT_EQ(peer->acceptedCount(), 1);  // nothing tries before a timer fires
    env.advance(4.0);                     // the keep-alive tick finds 4 s of silence only
    env.runPending();
    EXPECT_EQ(peer->acceptedCount(), 1);
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() >= 2; }));
    EXPECT_EQ(peer->acceptedCount(), 2);
    const auto frames = peer->frames();
    EXPECT_EQ(textOf(frames[1].appendedData("data")), "while away");
    EXPECT_EQ(peer->frameConnections()[1], 2);
    EXPECT_TRUE(
        testing::CapturedLog::shared().contains("It's going to connect automatically fired by timer"));
}

// After a box outage the keep-alive tick's on-demand connect and the reconnect tick fall at about
// the same moment. A tick that comes while a connect begun on demand is still under way leaves it
// to finish: torn down and made again, the box would take the first and then a second connect
// while the first is open. The tick is forced right behind the on-demand connect, round after round.
TEST_F(DefaultTCPManagerTest, AReconnectTickLeavesAConnectJustBegunOnDemandToFinish) {
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    manager->writeMessage(moduleMessage("first"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 1 && manager->isConnected(); }));
    env.runPending();
    ASSERT_EQ(peer->acceptedCount(), 1);

    for (int round = 1; round <= 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        peer->closeConnections();  // the box goes away and is back at once
        ASSERT_TRUE(env.runUntil([&] { return delegate->count("disconnect") == static_cast<size_t>(round); }));
        manager->writeMessage(moduleMessage("again"));
        ASSERT_TRUE(env.runUntil([&] { return manager->isConnecting() || manager->isConnected(); }));
        manager->scheduleConnectionTimer();  // its first tick comes at once
        ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == static_cast<size_t>(round) + 1; }));
        ASSERT_TRUE(env.runUntil([&] { return manager->isConnected() && !manager->isConnecting(); }));
        env.runPending();
        EXPECT_EQ(peer->acceptedCount(), round + 1);
        EXPECT_EQ(peer->closedByPhoneCount(), 0);
    }
    EXPECT_EQ(delegate->count("connect 127.0.0.1"), 13u);
}

// The other order: the keep-alive's message asks for a connect on demand while a reconnect tick that
// found the link down is deciding. Whichever asks, one connect goes out: the box accepts one
// connection, the phone closes none, and no connect is tried on a socket already connecting.
TEST_F(DefaultTCPManagerTest, AnOnDemandConnectAskedWhileAReconnectTickDecidesMakesNoSecondConnect) {
    testing::CapturedLog::shared().clear();  // the lines of this test's connects only
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    manager->writeMessage(moduleMessage("first"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 1 && manager->isConnected(); }));
    env.runPending();

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        peer->closeConnections();  // the box goes away and is back at once
        ASSERT_TRUE(env.runUntil([&] { return delegate->count("disconnect") == static_cast<size_t>(round); }));
        env.runPending();
        std::atomic<bool> forced{false}, asked{false};
        DefaultTCPManager::setConnectStepObserverForTesting([&](const char* step) {
            if (std::string_view(step) == "demand") asked = true;
            if (std::string_view(step) != "tick" || forced.exchange(true)) return;
            manager->writeMessage(moduleMessage("again"));
            // Only stops a hang: the message's queue asks at once, whatever the tick holds.
            testsupport::pollUntil([&] { return asked.load(); });
        });
        manager->scheduleConnectionTimer();  // its first tick comes at once
        ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == static_cast<size_t>(round) + 1; }));
        ASSERT_TRUE(env.runUntil([&] { return manager->isConnected() && !manager->isConnecting(); }));
        DefaultTCPManager::setConnectStepObserverForTesting({});
        manager->unscheduleConnectionTimer();
        env.runPending();
        EXPECT_TRUE(forced && asked);
        EXPECT_EQ(peer->acceptedCount(), round + 1);
        EXPECT_EQ(peer->closedByPhoneCount(), 0);
    }
    EXPECT_FALSE(testing::CapturedLog::shared().contains("Attempting to connect while connected"));
}

TEST_F(DefaultTCPManagerTest, ReceivedBytesAreCutIntoFramesInOrderWhateverTheirChunking) {
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    manager->writeMessage(moduleMessage("hello"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 1; }));

    const auto frame = [](const std::string& text, const std::string& from) {
        DefaultTCPMessage m;
        m.setArgument1(7);
        m.putStringValue(from, "__FROM__");
        m.putByteArrayValue(wire::asBytes(text), "data");
        return m.dataValue();
    };
    // Garbage, two whole frames and the first half of a third in one write; the rest later.
    platform::Data first = bytesOf("\xAA\xBB junk");
    for (const auto& f : {frame("one", "127.0.0.1:SETTING"), frame("two", "SETTING")}) {
        first.insert(first.end(), f.begin(), f.end());
    }
    const auto third = frame("three", "127.0.0.1:LoginAndPay");
    first.insert(first.end(), third.begin(), third.begin() + 20);
    peer->send(first);
    ASSERT_TRUE(env.runUntil([&] { return delegate->messages().size() == 2; }));
    peer->send(platform::Data(third.begin() + 20, third.end()));
    ASSERT_TRUE(env.runUntil([&] { return delegate->messages().size() == 3; }));

    const auto messages = delegate->messages();
    EXPECT_EQ(dataTexts(messages), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(messages[0].moduleName(), "SETTING");
    EXPECT_EQ(messages[2].moduleName(), "LoginAndPay");
    EXPECT_EQ(messages[0].argument1(), 7u);
}

TEST_F(DefaultTCPManagerTest, DumpsOfReceivedGarbageShowOnlyAShortPrefix) {
    std::mutex mutex;
    std::vector<std::string> lines;
    wire::setWireLogHandler(
        [&](wire::WireLogArea, wire::WireLogLevel, std::string_view, long, std::string_view m) {
            std::lock_guard lock(mutex);
            lines.emplace_back(m);
        });
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    manager->writeMessage(moduleMessage("hello"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 1; }));

    // A box echoing a password in garbage before a frame.
    platform::Data bytes = bytesOf("0123456789abcdef-pwd=hunter22-and-more");
    DefaultTCPMessage frame;
    frame.putStringValue("SETTING", "__FROM__");
    const auto encoded = frame.dataValue();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    peer->send(bytes);
    ASSERT_TRUE(env.runUntil([&] { return delegate->messages().size() == 1; }));
    wire::setWireLogHandler({});
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line.find("hunter22"), std::string::npos) << line;
    for (const auto& line : testing::CapturedLog::shared().lines())
        EXPECT_EQ(line.find("hunter22"), std::string::npos);
}

TEST_F(DefaultTCPManagerTest, DelegatesAreHeldWeaklyOnceEachAndMayLeaveDuringACallback) {
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    auto gone = std::make_shared<RecordingDelegate>();
    manager->addDelegate(gone);
    manager->addDelegate(delegate);  // already there: held once
    manager->addDelegate(nullptr);
    EXPECT_EQ(manager->delegates().size(), 2u);
    gone.reset();
    EXPECT_EQ(manager->delegates().size(), 1u);

    struct Leaving : DefaultTCPManagerDelegate {
        int calls = 0;
        void defaultTCPManager(DefaultTCPManager& m, const std::string&) override {
            ++calls;
            m.removeDelegate(this);
        }
    };
    auto leaving = std::make_shared<Leaving>();
    manager->addDelegate(leaving);
    manager->writeMessage(moduleMessage("x"));
    ASSERT_TRUE(env.runUntil([&] { return delegate->count("connect 127.0.0.1") == 1; }));
    env.runPending();
    EXPECT_EQ(leaving->calls, 1);
    EXPECT_EQ(manager->delegates().size(), 1u);
}

TEST_F(DefaultTCPManagerTest, AReleasedManagerClosesItsSocketAndSendsNothingMore) {
    auto peer = ControlPeer::start();
    auto manager = makeManager(peer->port());
    manager->writeMessage(moduleMessage("x"));
    ASSERT_TRUE(env.runUntil([&] { return peer->frameCount() == 1; }));
    manager.reset();
    ASSERT_TRUE(env.runUntil([&] { return peer->closedByPhoneCount() == 1; }));
    env.advance(20.0);
    EXPECT_EQ(peer->frameCount(), 1u);
    EXPECT_EQ(peer->acceptedCount(), 1);
}

TEST_F(DefaultTCPManagerTest, AcceptedPeerIsTheConnectionAndReceivesTheWaitingMessages) {
    AppSettings::setOverride(AppSettings::Key::ControlPort, 0);
    auto manager = DefaultTCPManager::create();
    manager->addDelegate(delegate);
    settleFirstKeepAliveTick();
    manager->accept();
    ASSERT_TRUE(env.runUntil([&] { return manager->acceptingPort() != 0; }));

    struct Reader : platform::TcpSocketDelegate {
        std::mutex mutex;
        DefaultTCPFrameReader reader;
        std::vector<DefaultTCPMessage> frames;
        void socketDidConnect(platform::TcpSocket& s, const std::string&, uint16_t) override {
            s.readData(-1, 0);
        }
        void socketDidReadData(platform::TcpSocket& s, const platform::Data& d, long) override {
            std::lock_guard lock(mutex);
            reader.append(wire::Bytes(d.data(), d.size()));
            while (auto m = reader.nextMessage()) frames.push_back(*m);
            s.readData(-1, 0);
        }
        size_t count() {
            std::lock_guard lock(mutex);
            return frames.size();
        }
    };
    auto reader = std::make_shared<Reader>();
    auto socket = platform::TcpSocket::create(reader, platform::DispatchQueue::create("test.client"));
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", manager->acceptingPort(), -1));
    ASSERT_TRUE(env.runUntil([&] { return delegate->count("accept") == 1; }));
    EXPECT_EQ(manager->currentHost(), "127.0.0.1");
    manager->writeMessage(moduleMessage("to the peer"));
    ASSERT_TRUE(env.runUntil([&] { return reader->count() == 1; }));
    ASSERT_TRUE(env.runUntil([&] { return delegate->count("write") >= 1; }));
}

// ---------------------------------------------------------------- the connection object

class ConnectionRecorder : public DefaultTCPConnectionDelegate {
public:
    void defaultTCPConnection(DefaultTCPConnection&, const std::string& host, uint16_t) override {
        add("connect " + host);
    }
    void defaultTCPConnection(DefaultTCPConnection&, const std::optional<platform::Error>& error) override {
        add(error ? "disconnect error" : "disconnect");
    }
    void defaultTCPConnection(DefaultTCPConnection&, const platform::Data& data) override {
        add("read " + std::string(data.begin(), data.end()));
    }
    void add(const std::string& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(DefaultTCPManagerTest, ConnectionReportsPeerClosesButNotItsOwnDisconnects) {
    auto peer = ControlPeer::start();
    auto recorder = std::make_shared<ConnectionRecorder>();
    auto connection = DefaultTCPConnection::create(recorder);
    connection->writeData(bytesOf("before any connect"));  // dropped, nothing reported
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->connectedHost(), "");

    connection->connectToHost("127.0.0.1", peer->port());
    // The peer writes to the connection it has accepted: the phone's end may be connected before
    // the peer's accept has run, and a send before it would go nowhere.
    ASSERT_TRUE(env.runUntil([&] { return peer->acceptedCount() == 1 && connection->isConnected(); }));
    EXPECT_EQ(connection->connectedHost(), "127.0.0.1");
    peer->send(bytesOf("hi"));
    ASSERT_TRUE(env.runUntil([&] { return recorder->snapshot().size() == 2; }));

    connection->disconnect();
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->connectedHost(), "");
    ASSERT_TRUE(env.runUntil([&] { return peer->closedByPhoneCount() == 1; }));

    // A fresh socket for the next connect; the peer's close is reported once.
    connection->connectToHost("127.0.0.1", peer->port());
    ASSERT_TRUE(env.runUntil([&] { return peer->acceptedCount() == 2 && connection->isConnected(); }));
    peer->closeConnections();
    ASSERT_TRUE(env.runUntil([&] { return recorder->snapshot().size() == 4; }));
    env.runPending();
    EXPECT_EQ(recorder->snapshot(), (std::vector<std::string>{"connect 127.0.0.1", "read hi",
                                                              "connect 127.0.0.1", "disconnect error"}));
    EXPECT_FALSE(connection->isConnected());
}

}  // namespace
}  // namespace quendle
