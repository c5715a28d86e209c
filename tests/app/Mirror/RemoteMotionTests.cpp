// The remote-display heartbeat against the simulated box's listener on loopback, its timer on the
// virtual clock: beats, one attempt for concurrent connects, one disconnect per failure, and no beat
// between a disconnect and the next connection.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Remote/RemoteMotion.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sim/box/RemoteDisplayListener.h"
#include "tests/app/Mirror/MirrorBox.h"

namespace quendle {
namespace {

// Drives a RemoteMotion over loopback and compares the delegate calls it makes with what the
// listener counted. The recorder tallies those calls under a mutex, so a test can read a count
// whichever thread delivers them. The fixture starts the listener, points the port setting at it
// and sets the current box; a test then connects, having first set faults or another port where it
// needs them. Advancing the clock makes timers due, while runUntil gives the sockets time to
// finish their work, so most checks need both, in that order.
struct Recorder : RemoteMotionDelegate {
    void remoteMotionWillConnectToHost(RemoteMotion&, const std::string& host, uint16_t port) override {
        std::lock_guard lock(mutex);
        ++willConnect;
        lastHost = host;
        lastPort = port;
    }
    void remoteMotionDidConnectToHost(RemoteMotion&, const std::string&, uint16_t) override {
        std::lock_guard lock(mutex);
        ++connected;
    }
    void remoteMotionDidDisconnectWithError(RemoteMotion&, const std::optional<platform::Error>& e) override {
        std::lock_guard lock(mutex);
        ++disconnected;
        // Sticky: a later disconnect without an error does not clear it.
        hadError = hadError || e.has_value();
    }
    int count(int Recorder::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
    std::mutex mutex;
    int willConnect = 0, connected = 0, disconnected = 0;
    bool hadError = false;
    std::string lastHost;
    uint16_t lastPort = 0;
};

class Heartbeat : public ::testing::Test {
protected:
    void SetUp() override {
        sim::BoxProfile profile;
        profile.host = "127.0.0.1";
        context = std::make_shared<sim::BoxContext>(profile);
        // The listener is built with port 0, so its real port can be asked for only once it has
        // started.
        ASSERT_TRUE(listener->start(context, nullptr));
        usePort(listener->port());
        Quendle::setCurrentQuendle(testing::loopbackBox("127.0.0.1"));
        motion->setDelegate(recorder);
    }
    void TearDown() override {
        // The delegate goes first, so the disconnect made here is not counted by the recorder.
        motion->setDelegate(nullptr);
        motion->disconnect();
        listener->stop();
        Quendle::setCurrentQuendle(nullptr);
        AppSettings::setOverride(AppSettings::Key::RemoteDisplayHeartbeatPort, platform::Value());
    }
    static void usePort(uint16_t port) {
        AppSettings::setOverride(AppSettings::Key::RemoteDisplayHeartbeatPort, platform::Value(int64_t(port)));
    }
    bool connectAndWait() {
        // Taken before connecting, so that a second connection in the same test waits for its own
        // callback: with one already counted, the wait ends at two.
        const int before = recorder->count(&Recorder::connected);
        motion->connect();
        return env.runUntil([&] { return recorder->count(&Recorder::connected) > before; });
    }

    // Members are destroyed in reverse order, so the motion and the listener are released before
    // the container and this environment.
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    std::shared_ptr<sim::BoxContext> context;
    std::shared_ptr<sim::RemoteDisplayListener> listener = std::make_shared<sim::RemoteDisplayListener>(0);
    std::shared_ptr<RemoteMotion> motion = RemoteMotion::create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Heartbeat, BeatsGoAtOnceThenEverySecondAndTheBoxsBytesChangeNothing) {
    EXPECT_FALSE(motion->isConnected());
    sim::RemoteDisplayListener::Faults faults;
    faults.junk = {1, 2, 3, 4, 5, 6, 7};
    listener->setFaults(faults);
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(recorder->count(&Recorder::willConnect), 1);
    EXPECT_EQ(recorder->lastPort, listener->port());
    EXPECT_TRUE(motion->isConnected());
    // A second at a time, each beat's write finished before the next second: one jump of 3.5 s
    // would pass the first write's 2 s time-out before the socket's thread had written it.
    for (size_t beats = 2; beats <= 4; ++beats) {
        env.advance(1.0);
        ASSERT_TRUE(env.runUntil([&] { return listener->beatCount() >= beats; }));
    }
    // That is 3.5 s since the connection, half a second short of a fifth beat.
    env.advance(0.5);
    // The predicate never holds, so this waits out its whole limit and gives a surplus beat time
    // to arrive before the exact count.
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(listener->beatCount(), 4u);
    EXPECT_EQ(listener->invalidBeatCount(), 0u);
    EXPECT_EQ(recorder->count(&Recorder::disconnected), 0);
}

TEST_F(Heartbeat, ConnectTwiceOrFromTwoThreadsMakesOneAttempt) {
    std::thread other([&] { motion->connect(); });
    motion->connect();
    other.join();
    // The attempt may still be under way here, while the call further down comes once connected;
    // neither may start another.
    motion->connect();
    ASSERT_TRUE(env.runUntil([&] { return recorder->count(&Recorder::connected) == 1; }));
    motion->connect();
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(recorder->count(&Recorder::willConnect), 1);
    EXPECT_EQ(listener->connections().size(), 1u);
}

TEST_F(Heartbeat, ABoxCloseGivesOneDisconnectAndNoBeatWaitsForTheNextConnection) {
    sim::RemoteDisplayListener::Faults faults;
    // The first beat goes out on connecting and the second after one second, so the single step
    // below brings on the close.
    faults.closeAfterBeats = 2;
    listener->setFaults(faults);
    ASSERT_TRUE(connectAndWait());
    env.advance(1.0);
    ASSERT_TRUE(env.runUntil([&] { return recorder->count(&Recorder::disconnected) == 1; }));
    EXPECT_TRUE(recorder->hadError);
    // Beats would have been due meanwhile; none may wait in a socket for the next connection.
    env.advance(3.0);
    listener->setFaults({});
    ASSERT_TRUE(connectAndWait());
    ASSERT_TRUE(env.runUntil([&] { return listener->beatCount(2) >= 1; }));
    // Exactly one beat is expected on the second connection; any saved up during the three seconds
    // apart would arrive along with it.
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(listener->beatCount(2), 1u);
    EXPECT_EQ(recorder->count(&Recorder::disconnected), 1);
    EXPECT_EQ(recorder->count(&Recorder::willConnect), 2);
}

TEST_F(Heartbeat, ARefusalGivesOneDisconnect) {
    auto refusing = testing::RawPort::refusing();
    ASSERT_TRUE(refusing);
    // Replaces the port chosen in SetUp, and must come before connect.
    usePort(refusing->port);
    motion->connect();
    ASSERT_TRUE(env.runUntil([&] { return recorder->count(&Recorder::disconnected) == 1; }));
    // Goes past the two-second connect time-out, which would report a second disconnect if the
    // refusal had left it running.
    env.advance(3.0);
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(recorder->count(&Recorder::disconnected), 1);
    EXPECT_EQ(recorder->count(&Recorder::connected), 0);
    EXPECT_FALSE(motion->isConnecting());
}

TEST_F(Heartbeat, TheConnectTimeOutGivesOneDisconnectAfterTwoSeconds) {
    auto silent = testing::RawPort::silent();
    ASSERT_TRUE(silent);
    usePort(silent->port);
    motion->connect();
    // Just under the limit; the 0.2 s added below makes 2.1 s and crosses it.
    env.advance(1.9);
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(recorder->count(&Recorder::disconnected), 0);
    env.advance(0.2);
    ASSERT_TRUE(env.runUntil([&] { return recorder->count(&Recorder::disconnected) == 1; }));
    // A further full time-out period, to show that it does not fire again.
    env.advance(2.0);
    env.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(recorder->count(&Recorder::disconnected), 1);
}

}  // namespace
}  // namespace quendle
