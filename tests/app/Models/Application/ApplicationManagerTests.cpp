// The hub: its two channels made only while the link is up (and, for the remote-control channel,
// while the phone is on Wi-Fi), dropped when the link goes down, the phone leaves Wi-Fi or the
// connection screen gives up; and its 1 s Wi-Fi-name poll.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/DefaultTCP/ByteMessage.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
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
            return std::shared_ptr<RemoteControlManager>(
                token, reinterpret_cast<RemoteControlManager*>(token.get()));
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

// A connection response as the box's "LoginAndPay" module sends it: the 16-byte head, three flags,
// then three length-prefixed texts (SSID, user name, host).
Data connectionResponse(int32_t sensor, int32_t display, int32_t admin, const std::string& username,
                        const std::string& host) {
    Data out;
    for (uint32_t word : {0u, 1u, 10111u, 0u}) appendBE32(out, word);
    for (int32_t flag : {sensor, display, admin}) appendBE32(out, static_cast<uint32_t>(flag));
    for (const std::string& text : {std::string("quendle_0001"), username, host}) {
        appendBE32(out, static_cast<uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    }
    return out;
}

TEST_F(HubTest, TheLinkedBoxAsksForItsDeviceInformationAndHearsItsControlChannel) {
    NotificationRecorder boxNotes{{QuendleUsernameDidUpdateNotification, QuendleWiFiListNotification}};
    ASSERT_TRUE(linkAndWait(boxModel()));
    // The hub hears state 3: settings request 0 goes out on the control channel. The handler reads
    // the link's state when it runs, so when the state-1 notification is handled after the link
    // reached 3, both handlers ask.
    runPending();
    ASSERT_TRUE(env.runUntil([&] { return control->settingRequests(0) >= 1; }));
    // Both handlers have run once the phone is quiet: every request they made is written; count
    // them once all have reached the box.
    const auto channel = hub->defaultTCPManager();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(env.runUntil([&] { return control->frames().size() >= channel->framesWritten(); }));
    const size_t asked = control->settingRequests(0);
    EXPECT_LE(asked, 2u);
    const auto box = Quendle::currentQuendle();
    ASSERT_NE(box, nullptr);

    ConnectionResponse response(connectionResponse(1, 0, 1, "player", "127.0.0.7"));
    box->updateWithResponse(response);
    EXPECT_TRUE(box->shouldOpenTheSensor());
    EXPECT_FALSE(box->remoteDisplayStarted());
    EXPECT_TRUE(box->isSuperAdministrator());
    EXPECT_EQ(box->username(), "player");
    EXPECT_EQ(box->outerHost(), "127.0.0.7");
    EXPECT_EQ(boxNotes.count(QuendleUsernameDidUpdateNotification), 1u);
    ASSERT_TRUE(env.runUntil([&] { return control->settingRequests(0) == asked + 1; }));

    // A router list from the box's Wi-Fi module reaches the box through the channel.
    DefaultTCPMessage routers;
    routers.setWhat(0xFFFFFFF3u);
    routers.setArgument2(0x01000200u);  // the module's command 0x00020001, little-endian on the wire
    routers.putStringValue("127.0.0.1:com.kavrin.connmgr", "__FROM__");
    routers.putStringValue(R"({"currentDevice": {"ssid": "Home"}, "list": []})", "data");
    ASSERT_TRUE(control->send(routers.dataValue()));
    ASSERT_TRUE(env.runUntil([&] { return box->currentRouter()["ssid"].stringOr() == "Home"; }));
    ASSERT_EQ(boxNotes.count(QuendleWiFiListNotification), 1u);
    EXPECT_FALSE(boxNotes.entries(QuendleWiFiListNotification)[0].onMainThread);  // the channel's queue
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
        return std::shared_ptr<RemoteControlManager>(token,
                                                     reinterpret_cast<RemoteControlManager*>(token.get()));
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
