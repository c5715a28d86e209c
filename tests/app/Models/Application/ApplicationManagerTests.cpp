// The hub: its two channels made only while the link is up (and, for the remote-control channel,
// while the phone is on Wi-Fi), dropped when the link goes down, the phone leaves Wi-Fi or the
// connection screen gives up; and its 1 s Wi-Fi-name poll.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle::testing {
namespace {

// The hub only keeps and hands out the remote-control channel; an opaque token stands for it here.
struct ChannelToken {};

struct HubTest : LinkFixture {
    std::shared_ptr<ApplicationManager> hub = ApplicationManager::sharedManager();
    std::atomic<int> made{0};
    NotificationRecorder notes{{SSIDStateDidChangeNotification, ApplicationDidDisconnectNotification}};

    void SetUp() override {
        LinkFixture::SetUp();
        ApplicationManager::setRemoteControlManagerMaker([this] {
            ++made;
            auto token = std::make_shared<ChannelToken>();
            return std::shared_ptr<RemoteControlManager>(token, reinterpret_cast<RemoteControlManager*>(token.get()));
        });
        // The hub outlives the test's clock: its poll starts afresh on this one and sees this Wi-Fi.
        hub->startFetchingSSID();
        runPending();
        notes.clear();
    }
    void TearDown() override {
        LinkFixture::TearDown();
        ApplicationManager::setRemoteControlManagerMaker(nullptr);
    }
    void setWiFi(std::optional<std::string> name) {
        wifi->setSSID(std::move(name));
        env.advance(1.0);
    }
    std::vector<int64_t> ssidStates() const {
        std::vector<int64_t> states;
        for (const auto& e : notes.entries(SSIDStateDidChangeNotification)) {
            EXPECT_FALSE(e.onMainThread);
            states.push_back(e.userInfo.at(SSIDStateKey).asInt64().value_or(-1));
        }
        return states;
    }
};

TEST_F(HubTest, NoChannelBeforeTheLinkIsUp) {
    EXPECT_EQ(hub->defaultTCPManager(), nullptr);
    EXPECT_EQ(hub->remoteControlManager(), nullptr);
    sim::link::ReplyFaults silent;
    silent.silent = true;
    box.heartbeat().setFaults(silent);
    link->linkToQuendle(boxModel());
    runPending();
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateLinking);
    EXPECT_EQ(hub->defaultTCPManager(), nullptr);
    EXPECT_EQ(hub->remoteControlManager(), nullptr);
    EXPECT_EQ(made, 0);
}

TEST_F(HubTest, WithoutAWiFiNameOnlyTheControlChannelIsMadeUntilTheNameComesBack) {
    setWiFi(std::nullopt);
    EXPECT_EQ(ssidStates(), (std::vector<int64_t>{0}));
    ASSERT_TRUE(linkAndWait(boxModel()));
    runPending();
    const auto control = hub->defaultTCPManager();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(hub->defaultTCPManager(), control);  // kept, not made again
    EXPECT_EQ(hub->remoteControlManager(), nullptr);
    // The box is the control channel's first delegate.
    ASSERT_FALSE(control->delegates().empty());
    EXPECT_EQ(std::dynamic_pointer_cast<Quendle>(control->delegates()[0]), Quendle::currentQuendle());

    setWiFi("HomeNetwork");  // state 1: the hub makes the remote-control channel
    EXPECT_EQ(ssidStates(), (std::vector<int64_t>{0, 1}));
    const auto remote = hub->remoteControlManager();
    EXPECT_NE(remote, nullptr);
    EXPECT_EQ(made, 1);

    setWiFi("Office");  // another network: published again, the channel stays
    EXPECT_EQ(ssidStates(), (std::vector<int64_t>{0, 1, 1}));
    EXPECT_EQ(hub->remoteControlManager(), remote);
    EXPECT_EQ(hub->currentSSID(), "Office");

    setWiFi(std::nullopt);  // leaving Wi-Fi drops the remote-control channel only
    EXPECT_EQ(hub->remoteControlManager(), nullptr);
    EXPECT_EQ(hub->defaultTCPManager(), control);
    setWiFi(std::nullopt);
    EXPECT_EQ(ssidStates(), (std::vector<int64_t>{0, 1, 1, 0}));
}

TEST_F(HubTest, LinkedWithWiFiBothChannelsExistAndGoWithTheLink) {
    ASSERT_TRUE(linkAndWait(boxModel()));
    runPending();  // the hub hears state 3 on the main thread
    EXPECT_NE(hub->defaultTCPManager(), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_NE(hub->remoteControlManager(), nullptr);

    link->clearup();
    runPending();
    EXPECT_EQ(hub->defaultTCPManager(), nullptr);
    EXPECT_EQ(hub->remoteControlManager(), nullptr);
    ASSERT_TRUE(env.runUntil([&] { return notes.count(ApplicationDidDisconnectNotification) == 1; }));
    EXPECT_FALSE(notes.entries(ApplicationDidDisconnectNotification)[0].onMainThread);
}

TEST_F(HubTest, AConnectionTimeoutDropsTheControlChannelAndTheNextCallMakesANewOne) {
    ASSERT_TRUE(linkAndWait(boxModel()));
    runPending();
    const std::weak_ptr<DefaultTCPManager> first = hub->defaultTCPManager();
    const auto remote = hub->remoteControlManager();
    ASSERT_FALSE(first.expired());
    platform::NotificationCenter::defaultCenter().post(ConnectionTimeoutNotification);
    const auto second = hub->defaultTCPManager();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.lock());
    EXPECT_EQ(hub->remoteControlManager(), remote);
}

TEST_F(HubTest, TwoThreadsAskingAtOnceGetOneRemoteControlChannel) {
    ApplicationManager::setRemoteControlManagerMaker(nullptr);  // none made at state 3 yet
    ASSERT_TRUE(linkAndWait(boxModel()));
    runPending();
    ApplicationManager::setRemoteControlManagerMaker([this] {
        ++made;
        std::this_thread::yield();
        auto token = std::make_shared<ChannelToken>();
        return std::shared_ptr<RemoteControlManager>(token, reinterpret_cast<RemoteControlManager*>(token.get()));
    });
    std::shared_ptr<RemoteControlManager> a, b;
    std::thread one([&] { a = hub->remoteControlManager(); });
    std::thread two([&] { b = hub->remoteControlManager(); });
    one.join();
    two.join();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(made, 1);
}

TEST_F(HubTest, LinkStateAndBoxAreReadSafelyFromOtherThreads) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            (void)link->heartbeatState();
            (void)link->controllerMode();
            (void)link->remoteAppInfo();
            (void)hub->defaultTCPManager();
            if (auto box = Quendle::currentQuendle()) (void)box->host();
        }
    });
    ASSERT_TRUE(linkAndWait(boxModel()));
    env.advance(2.0);
    link->clearup();
    runPending();
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace quendle::testing
