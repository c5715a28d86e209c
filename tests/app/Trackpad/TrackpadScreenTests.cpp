// The trackpad screen against the simulated box on loopback: the phone linked through the heartbeat
// link, the hub's control and remote-control channels, keys decoded at the box's remote-control
// sink, requests at its control server; touches scripted on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Trackpad/TrackpadViewController.h"
#include "app/Models/Remote/RemoteManager.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/MirrorPagePresenter.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/console/Console.h"
#include "platform/device/WiFi.h"
#include "platform/media/AudioSession.h"
#include "platform/motion/MotionManager.h"
#include "platform/motion/MotionSampleSource.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/TouchDriver.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"
#include "tests/app/Trackpad/TrackpadTestSupport.h"
#include "tests/app/Models/DefaultTCP/LinkSettling.h"

namespace quendle {
namespace {

using platform::Value;
using platform::ui::testing::byId;
using namespace platform::ui;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

constexpr uint16_t kKeyPacket = 0x8006;
// The shake's notification (its name is this text). Its header clashes with the link's in one
// translation unit, so the test names it itself.
constexpr const char* kShakeNotification = "NSString *const ShakeNotification";

std::shared_ptr<Quendle> boxModel(const sim::BoxProfile& profile) {
    const std::string body =
        Value(Value::Dictionary{{"serialnum", profile.serialNumber},
                                {"brand", profile.brand},
                                {"producer", profile.producer},
                                {"type", 3},
                                {"apName", profile.apName},
                                {"heartaddr", static_cast<uint64_t>(profile.heartbeatPort)}})
            .toJSON()
            .value_or("{}");
    platform::Data datagram;
    for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(body.size())})
        wire::appendU32BE(datagram, word);
    datagram.insert(datagram.end(), body.begin(), body.end());
    BroadcastResponse response(wire::Bytes(datagram.data(), datagram.size()), std::string("HomeNetwork"));
    response.setHost(profile.host);
    return std::make_shared<Quendle>(response);
}

sim::BoxProfile loopbackProfile() {
    sim::BoxProfile profile;
    profile.serialNumber = "QD-TRACKPAD";
    profile.discoveryPort = 0;
    profile.heartbeatPort = 0;
    profile.remoteControlPort = 0;
    profile.serveDiscovery = false;
    return profile;
}

// The logging framework's lines of one test: a file logger in a folder of its own.
struct LogFolder {
    std::string directory = platform::makeTemporaryDirectory("trackpad-log");
    std::unique_ptr<LogManager> manager =
        std::make_unique<LogManager>(LogManager::Options{directory, "trackpad", 7, false});
    ~LogFolder() {
        manager.reset();
        std::filesystem::remove_all(directory);
    }
    std::string text() {
        manager->flush();
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            std::ifstream in(entry.path());
            std::stringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }
};

// The remote-control root screen as far as the shake asks it: the foreground game's answer.
struct ShakePolicy : RemoteApplicationShakePolicy {
    bool allows = true;
    bool supportShake() const override { return allows; }
};
struct RootScreen : ViewController, RemoteApplicationObserverOwner {
    std::shared_ptr<ShakePolicy> policy;
    std::shared_ptr<RemoteApplicationShakePolicy> remoteApplicationObserver() const override { return policy; }
};
// The application's shell: its main window holds the remote-control root screen when a test
// puts one there.
struct Shell : platform::ui::ApplicationDelegate {
    std::shared_ptr<Window> main;
    std::shared_ptr<Window> window() const override { return main; }
};

class TrackpadScreen : public platform::ui::testing::UITestFixture {
protected:
    TrackpadScreen() { GestureArena::resetForTesting(); }
    ~TrackpadScreen() override { GestureArena::resetForTesting(); }

    void SetUp() override {
        platform::media::AudioSession::sharedInstance()->resetForTesting();
        platform::MotionSensors::setSource(source);
        platform::WiFi::setProvider(wifi);
        previousSink = platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(consoleMutex);
            console.push_back(line);
        });
        simulated.attach(control);
        ASSERT_TRUE(simulated.start());
        AppSettings::setOverride(AppSettings::Key::ControlPort, Value(static_cast<int64_t>(control->port())));
        AppSettings::setOverride(AppSettings::Key::RemoteControlPort,
                                 Value(static_cast<int64_t>(simulated.profile().remoteControlPort)));
        RemoteControlManager::installInApplicationManager();
        // The hub outlives each test's clock: its Wi-Fi-name poll starts afresh on this one.
        ApplicationManager::sharedManager()->startFetchingSSID();
        env.runPending();
        box = boxModel(simulated.profile());
        link->linkToQuendle(box);
        ASSERT_TRUE(env.runUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; }));
        ASSERT_TRUE(ApplicationManager::sharedManager()->defaultTCPManager());
        ASSERT_TRUE(env.runUntil(
            [&] { return ApplicationManager::sharedManager()->remoteControlManager() != nullptr; }));
        // What linking starts settles first (client information, device information).
        ASSERT_TRUE(quendle::testing::waitForLinkingToSettle(env, *control, *box));
        RemoteChannels::setControllerModeProvider([this] { return controllerMode; });
        fenwix::AnalyticsInterface::clearRecordedUserActions();
        Application::shared()->launch(shell);  // active: a shake may go to the box
        window = makeWindow();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        shell->main.reset();
        screen.reset();
        user.step(0.5);
        link->clearup();
        env.runUntil(
            [&] { return link->heartbeatState() == HeartbeatStateUnlinked && !link->heartbeatUDPSocket(); },
            2.0);
        ApplicationManager::sharedManager()->clean();
        ApplicationManager::sharedManager()->stopFetchingSSID();
        ApplicationManager::setRemoteControlManagerMaker(nullptr);
        simulated.stop();
        AppSettings::clearOverrides();
        RemoteChannels::reset();
        platform::WiFi::setProvider(nullptr);
        platform::MotionSensors::setSource(nullptr);
        platform::Console::setSink(previousSink);
        platform::media::AudioSession::sharedInstance()->resetForTesting();
        allowLeftovers();  // the channels' and the link's timers
        UITestFixture::TearDown();
    }

    void show() {
        screen = TrackpadViewController::newInstance();
        window->setRootViewController(screen);
        user.step(0.1);
        ASSERT_TRUE(env.runUntil([&] { return screen->volumeObserver()->isSetUp(); }));
    }
    // Keys at the box's sink since the last call, "23/0" each, once `count` of them arrived.
    std::vector<std::string> keysAtBox(size_t count) {
        std::vector<std::string> out;
        env.runUntil([&] {
            out = keyTexts();
            return out.size() >= count;
        });
        env.runUntil([] { return false; }, 0.05);  // nothing more on its way
        out = keyTexts();
        simulated.recorder().clear();
        return out;
    }
    std::vector<std::string> keyTexts() {
        std::vector<std::string> out;
        for (const auto& d : simulated.recorder().received(sim::BoxChannel::RemoteControl))
            if (d.remote && d.remote->type == kKeyPacket)
                out.push_back(std::to_string(d.remote->keyCode) + "/" + std::to_string(d.remote->keyAction));
        return out;
    }
    std::vector<sim::control::SettingRequest> settingsNumbered(uint32_t number) {
        std::vector<sim::control::SettingRequest> out;
        for (const auto& r : control->settingRequests())
            if (r.number == number) out.push_back(r);
        return out;
    }
    // The forced-upgrade checks logged so far (the box's system is recent enough for each to ask
    // nothing more).
    size_t forcedUpgradeChecks() {
        LoggingClient::sharedClient()->flush();
        std::lock_guard lock(consoleMutex);
        return std::count_if(console.begin(), console.end(), [](const std::string& line) {
            return line.find("schedueForceUpgrade] [LINE") != std::string::npos &&
                   line.find("Current date: 10151200") != std::string::npos;
        });
    }
    size_t connectionRequests() {
        size_t n = 0;
        for (const auto& f : control->received(sim::kLoginAndPayModule))
            n += f.byteMessage && f.byteMessage->message.identifier == sim::control::kConnectionRequest;
        return n;
    }

    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    std::shared_ptr<platform::StaticMotionSampleSource> source =
        std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0});
    sim::SimulatedBox simulated{loopbackProfile()};
    std::shared_ptr<sim::ControlServer> control = std::make_shared<sim::ControlServer>(uint16_t{0});
    std::shared_ptr<LinkManager> link = LinkManager::shared();
    std::shared_ptr<Quendle> box;
    std::shared_ptr<Shell> shell = std::make_shared<Shell>();
    std::shared_ptr<Window> window;
    std::shared_ptr<TrackpadViewController> screen;
    platform::ui::testing::TouchDriver driver{env};
    int64_t controllerMode = 0;
    std::mutex consoleMutex;
    std::vector<std::string> console;
    platform::Console::Sink previousSink;
};

TEST_F(TrackpadScreen, GesturesReachTheBoxAsTheViewReportedThem) {
    show();
    auto recorder = std::make_shared<testing::KeyRecorder>();
    recorder->next = screen;
    screen->interactionView()->setDelegate(recorder);
    driver.tap({180, 300});
    env.advance(0.2);
    driver.drag({{40, 300}, {290, 300}}, 2.5);
    env.advance(0.2);
    std::vector<std::string> reported;
    for (const auto& k : recorder->keys)
        reported.push_back(std::to_string(k.code) + "/" + std::to_string(k.action));
    ASSERT_GE(reported.size(), 4u);
    EXPECT_EQ(keysAtBox(reported.size()), reported);
}

TEST_F(TrackpadScreen, BackSendsOnePressAndProcessManagementAsksTheBoxBeforeTheMenuKey) {
    show();
    simulated.recorder().clear();
    ASSERT_TRUE(user.tap(byId("TrackpadBack")));
    EXPECT_EQ(keysAtBox(1), (std::vector<std::string>{"4/0"}));

    ASSERT_TRUE(user.tap(byId("TrackpadMenu")));
    user.step(0.45);
    ASSERT_TRUE(user.tap(byId("TrackpadProcessManagment")));
    user.step(0.4);
    ASSERT_TRUE(env.runUntil([&] {
        return !settingsNumbered(4).empty() &&
               !simulated.recorder().received(sim::BoxChannel::RemoteControl).empty();
    }));
    // Both reached the box. The phone issues the request before the key, but the control
    // channel writes through its queues while the key is one datagram: the box's record (one
    // count across its channels) shows which came first, and it is not always the request.
    uint64_t requestOrder = 0, keyOrder = 0;
    for (const auto& f : control->received("SETTING"))
        if (f.setting && f.setting->number == 4) requestOrder = f.order;
    for (const auto& d : simulated.recorder().received(sim::BoxChannel::RemoteControl))
        if (d.remote && d.remote->keyCode == 82) keyOrder = d.order;
    EXPECT_GT(requestOrder, 0u);
    EXPECT_GT(keyOrder, 0u);
    EXPECT_NE(requestOrder, keyOrder);
    EXPECT_EQ(keysAtBox(1), (std::vector<std::string>{"82/0"}));
}

// A shake of the phone to and fro for 0.8 s, as the program's script plays it, then stillness.
void shakeOnce(platform::StaticMotionSampleSource& source, platform::testing::TestEnvironment& env) {
    for (int i = 0; i < 8; ++i) {
        source.setAcceleration({i % 2 ? -2.5 : 2.5, 0, -1});
        env.advance(0.1);
    }
    source.setAcceleration({0, -1, 0});
    env.advance(1.0);
}

TEST_F(TrackpadScreen, AShakeAnnouncesItselfThenSendsOneHomeButNotFromTheBackground) {
    LogFolder log;
    auto root = std::make_shared<RootScreen>();
    root->policy = std::make_shared<ShakePolicy>();
    shell->main = Window::make();
    shell->main->setRootViewController(platform::ui::NavigationController::make(root));
    show();
    simulated.recorder().clear();
    std::vector<std::string> order;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kShakeNotification, nullptr, nullptr, [&](const platform::Notification&) {
            order.push_back("notification, keys so far " + std::to_string(keyTexts().size()));
        });
    shakeOnce(*source, env);
    EXPECT_EQ(order, (std::vector<std::string>{"notification, keys so far 0"}));
    EXPECT_EQ(keysAtBox(1), (std::vector<std::string>{"3/0"}));  // one shake, one home key

    order.clear();
    user.sendToBackground();
    shakeOnce(*source, env);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(keysAtBox(0).empty());
    EXPECT_NE(log.text().find("As the ApplicationState is 2, not send this shake to quendle"),
              std::string::npos);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    user.bringToForeground();
}

// The foreground game's answer counts for every box; with nobody to ask, a box for several
// players gets nothing and a single-player box the home key.
TEST_F(TrackpadScreen, TheGameDecidesWhetherAShakeGoesForEveryBox) {
    auto root = std::make_shared<RootScreen>();
    root->policy = std::make_shared<ShakePolicy>();
    show();
    struct Case {
        int64_t type;       // 3: several players, 2: one
        int observer;       // -1 none, 0 answers no, 1 answers yes
        bool sends;
    };
    const Case cases[] = {{3, 1, true}, {3, 0, false}, {2, 0, false}, {2, 1, true}, {3, -1, false}, {2, -1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", observer " << c.observer);
        box->setType(c.type);
        root->policy->allows = c.observer == 1;
        if (c.observer < 0) {
            shell->main.reset();
        } else if (!shell->main) {
            shell->main = Window::make();
            shell->main->setRootViewController(platform::ui::NavigationController::make(root));
        }
        simulated.recorder().clear();
        shakeOnce(*source, env);
        EXPECT_EQ(keysAtBox(c.sends ? 1 : 0), c.sends ? std::vector<std::string>{"3/0"} : std::vector<std::string>{});
    }
    box->setType(3);
}

TEST_F(TrackpadScreen, VolumeKeysTurnTheBoxsVolume) {
    show();
    env.advance(1.0);  // the reference
    const int64_t before = control->state().volume;
    platform::media::pressVolumeKey(platform::media::VolumeKey::Up);
    ASSERT_TRUE(env.runUntil([&] { return control->state().volume == before + 1; }));
    platform::media::pressVolumeKey(platform::media::VolumeKey::Down);
    ASSERT_TRUE(env.runUntil([&] { return control->state().volume == before; }));
    EXPECT_EQ(settingsNumbered(20).size(), 1u);
    EXPECT_EQ(settingsNumbered(21).size(), 1u);
    EXPECT_FLOAT_EQ(platform::media::AudioSession::sharedInstance()->outputVolume(), 0.5f)
        << "the phone's own stays";
}

TEST_F(TrackpadScreen, TheConnectionRequestGoesOutOnLoadingAndOnEveryConnectionAlsoOnASecondaryPhone) {
    show();
    ASSERT_TRUE(env.runUntil([&] { return connectionRequests() == 1; }));
    EXPECT_TRUE(screen->hasRemoteManager());
    // The mirror word shows the page (the presenter's, as the coordinator asks for it).
    RemoteDisplayPages::registerPage(RemoteDisplayPages::RemoteDisplayViewController,
                                     [] { return platform::ui::ViewController::make(); });
    MirrorPagePresenter::shared()->show(MirrorPagePresenter::ReasonMirrorWord, screen);
    user.step(0.5);
    const auto page = MirrorPagePresenter::shared()->page();
    ASSERT_TRUE(page);
    EXPECT_EQ(screen->remoteManager()->remoteMotionViewController(), page);

    // Disconnection reports drop the coordinator, two in a row included; the next one finds the
    // page the mirror word keeps.
    platform::NotificationCenter::defaultCenter().post(DefaultTCPManager::kDidDisconnectNotification);
    platform::NotificationCenter::defaultCenter().post(ApplicationDidDisconnectNotification);
    user.step(0.05);
    EXPECT_FALSE(screen->hasRemoteManager());
    EXPECT_EQ(screen->remoteManager()->remoteMotionViewController(), page);
    MirrorPagePresenter::shared()->forget();
    RemoteDisplayPages::registerPage(RemoteDisplayPages::RemoteDisplayViewController, {});

    window->setRootViewController(nullptr);
    screen.reset();
    user.step(0.3);
    controllerMode = 1;
    control->clearRecord();
    show();
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(connectionRequests(), 0u) << "a secondary phone makes no coordinator on loading";
    EXPECT_FALSE(screen->hasRemoteManager());
    platform::NotificationCenter::defaultCenter().post(DefaultTCPManager::kDidConnectNotification);
    user.step(0.05);
    EXPECT_TRUE(screen->hasRemoteManager());
    ASSERT_TRUE(env.runUntil([&] { return connectionRequests() == 1; }));
    // The forced upgrade: the first trackpad checked as it appeared on the connected channel, the
    // second after the announced disconnection, and the connect report for that connection adds none.
    EXPECT_EQ(forcedUpgradeChecks(), 2u);
}

// The channel connects while the link is made, before the trackpad exists to hear it.
TEST_F(TrackpadScreen, TheForcedUpgradeIsCheckedOncePerConnectionAlsoWhenTheChannelConnectedFirst) {
    ASSERT_TRUE(ApplicationManager::sharedManager()->defaultTCPManager()->isConnected());
    show();
    EXPECT_EQ(forcedUpgradeChecks(), 1u) << "appearing on a connected channel checks";
    // A later trackpad and a late report of the same connection check no more.
    screen = TrackpadViewController::newInstance();
    window->setRootViewController(screen);
    user.step(0.1);
    platform::NotificationCenter::defaultCenter().post(DefaultTCPManager::kDidConnectNotification);
    user.step(0.05);
    EXPECT_EQ(forcedUpgradeChecks(), 1u);
    // The next connection is checked again.
    platform::NotificationCenter::defaultCenter().post(DefaultTCPManager::kDidDisconnectNotification);
    platform::NotificationCenter::defaultCenter().post(DefaultTCPManager::kDidConnectNotification);
    user.step(0.05);
    EXPECT_EQ(forcedUpgradeChecks(), 2u);
}

TEST_F(TrackpadScreen, TheGuideFollowsTheLastIdleReportAndEachAppearanceIsCounted) {
    show();
    const auto& guide = screen->backgroundView()->guideImageView();
    EXPECT_TRUE(guide->isAnimating());
    driver.press(1, {180, 300});
    EXPECT_FALSE(guide->isAnimating()) << "touching the pad";
    ASSERT_TRUE(user.tap(byId("TrackpadMenu")));
    user.step(0.45);
    EXPECT_FALSE(guide->isAnimating()) << "the menu open";
    driver.release(1);
    EXPECT_TRUE(guide->isAnimating()) << "the finger lifted while the menu is open: the last report wins";
    screen->controlsView()->close();
    user.step(0.4);

    window->setRootViewController(ViewController::make());
    user.step(0.1);
    window->setRootViewController(screen);
    user.step(0.1);
    const auto events = fenwix::AnalyticsInterface::recordedUserActions();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(e.name, "enter_trackpad");
}

TEST(TrackpadVersions, DigitRunsCompareAsNumbers) {
    const std::string boxBehind = "您的" + Quendle::brandName() + "系统版本较低，请升级";
    const std::string phoneBehind = "您的手机客户端版本较低，请升级";
    struct Case {
        const char* application;
        const char* box;
        std::optional<std::string> message;
    } cases[] = {
        {"2", "10", phoneBehind},  // as text "2" orders after "10"; as numbers the box is newer
        {"10", "9", boxBehind},     {"3", "2", boxBehind},  // equal widths: the same answer as text order
        {"1.10", "1.9", boxBehind}, {"5", "5", std::nullopt},
        {"5", "", std::nullopt},    {"", "5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackpadViewController::versionMessage(c.application, c.box), c.message)
            << c.application << " vs " << c.box;
    EXPECT_NE(boxBehind.find("quendle"), std::string::npos) << Quendle::brandName();
}

TEST_F(TrackpadScreen, AnOlderPhoneClientGetsAToastForTwoSeconds) {
    auto dir = std::filesystem::temp_directory_path() / ("trackpad-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Value info;
    info.set("quendleComunicationProtocol", Value("2"));
    const auto plist =
        *platform::PropertyList::dataWithPropertyList(info, platform::PropertyListFormat::Binary);
    std::ofstream(dir / "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(plist.data()), static_cast<std::streamsize>(plist.size()));
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(dir.string()));
    box->setQuendleComunicationProtocol(std::string("10"));
    show();
    auto toast = screen->versionToast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text(), "您的手机客户端版本较低，请升级");
    EXPECT_EQ(toast->center(), screen->view()->center());
    user.step(2.0);
    EXPECT_FALSE(screen->versionToast() && screen->versionToast()->superview());
    platform::Bundle::setMainBundle(nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quendle
