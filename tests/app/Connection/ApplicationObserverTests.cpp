// The application observer with a recording root container: the pad type for each report, the
// access-point rule, reports dropped while one is handled, the home Wi-Fi window and the shake rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AlertKit/RVAlertController.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationObserver.h"
#include "app/Models/Application/MirrorPagePresenter.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/RemoteApplicationInfomation.h"
#include "platform/console/Console.h"
#include "platform/device/WiFi.h"
#include "platform/media/SystemSound.h"
#include "platform/motion/MotionSampleSource.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;

class MirrorPage : public ViewController {};

class RecordingRoot : public ApplicationObserverDelegate, public RemoteControlRootOperations {
public:
    std::shared_ptr<ViewController> source = ViewController::make();
    bool observing = true, joining = true;
    std::vector<std::string> calls;
    std::function<void()> onCall;  // runs after each call is recorded

    std::shared_ptr<ViewController> sourceViewControllerForApplicationObserver(
        ApplicationObserver&) override {
        return source;
    }
    bool shouldStartObservingForApplicationObserver(ApplicationObserver&) override { return observing; }
    bool shouldJoinGameForApplicationObserver(ApplicationObserver&) override { return joining; }
    void transitToInitialization() override { calls.push_back("transitToInitialization"); }
    void transitToLogoutViewController() override { record("transitToLogoutViewController"); }
    void reLinkQuendle() override { record("reLinkQuendle"); }
    void switchToQuendle(const std::shared_ptr<Quendle>&) override { calls.push_back("switchToQuendle"); }
    void transitToTrackPadOrDumbViewController() override { calls.push_back("transitToTrackPadOrDumb"); }
    void switchToDirectConnectingAP() override { calls.push_back("switchToDirectConnectingAP"); }
    void record(const std::string& call) {
        calls.push_back(call);
        if (onCall) onCall();
    }
};

struct Observer : platform::ui::testing::UITestFixture {
    platform::TemporaryAppContainer container;
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("quendle_test"));
    std::shared_ptr<RecordingRoot> root = std::make_shared<RecordingRoot>();
    std::shared_ptr<ApplicationObserver> observer;
    std::shared_ptr<Window> window;
    int pagesMade = 0;

    void SetUp() override {
        platform::WiFi::setProvider(wifi);
        platform::MotionSensors::setSource(
            std::make_shared<platform::StaticMotionSampleSource>(platform::Acceleration{0, -1, 0}));
        platform::media::resetPlayedSystemSounds();
        registerRemoteScenes();
        for (auto name : {RemoteDisplayPages::RemoteDisplayViewController,
                          RemoteDisplayPages::QualcommRemoteDisplayViewController,
                          RemoteDisplayPages::SlaveRemoteDispalyViewController})
            RemoteDisplayPages::registerPage(name, [this] {
                ++pagesMade;
                return std::make_shared<MirrorPage>();
            });
        Quendle::setCurrentQuendle(testing::makeQuendle("127.0.0.1", 1));  // access point "quendle_test"
        window = makeWindow();
        window->setRootViewController(root->source);
        observer = ApplicationObserver::make();
        observer->setDelegate(root);
        user.step(0.1);
    }
    void TearDown() override {
        observer.reset();
        MirrorPagePresenter::shared()->forget();
        window->setRootViewController(nullptr);
        user.step(1.0);
        for (auto name : {RemoteDisplayPages::RemoteDisplayViewController,
                          RemoteDisplayPages::QualcommRemoteDisplayViewController,
                          RemoteDisplayPages::SlaveRemoteDispalyViewController})
            RemoteDisplayPages::registerPage(name, nullptr);
        ApplicationObserver::setHomeWiFiListScreen({});
        Quendle::setCurrentQuendle(nullptr);
        platform::WiFi::setProvider(nullptr);
        platform::MotionSensors::setSource(nullptr);
        allowLeftovers();
        UITestFixture::TearDown();
    }

    static RemoteApplicationInfomation report(int64_t mode, bool mirrorFlag = false, int32_t id = 7,
                                              int64_t type = 0) {
        RemoteApplicationInfomation info;
        info.setAppIdentifier(id);
        info.setAppName(std::string("Game"));
        info.setAppMode(mode);
        info.setAppType(type);
        info.setOldShowScreenMirror(mirrorFlag);
        return info;
    }
    // Posts a report as the link does and lets every animation it started finish.
    void deliver(const RemoteApplicationInfomation& info) {
        platform::NotificationCenter::defaultCenter().post(
            RemoteTopApplicationChangedNotofication, nullptr,
            {{RemoteTopApplicationKey, RemoteApplicationInfomationHolder::wrap(info)}});
        user.step(1.0);
    }
    std::string presented() const {
        auto p = root->source->presentedViewController();
        if (!p) return "none";
        if (std::dynamic_pointer_cast<JoystickPadViewController>(p)) return "joystick";
        if (std::dynamic_pointer_cast<SensorPadViewController>(p)) return "sensor";
        if (std::dynamic_pointer_cast<MirrorPage>(p)) return "mirror";
        return "other";
    }
};

TEST_F(Observer, MainPhoneReportsGiveThePadOfTheApplicationMode) {
    struct Row {
        int64_t mode;
        bool flag;
        PadType type;
        const char* shown;
    };
    const Row rows[] = {
        {2, false, PadTypeJoystick, "joystick"},
        {2, false, PadTypeJoystick, "joystick"},  // the same: nothing
        {1, false, PadTypeMirror, "mirror"},
        {0, false, PadTypeNone, "none"},
        {3, false, PadTypeSensor, "sensor"},
        {-1, false, PadTypeNone, "none"},
        {-1, true, PadTypeMirror, "mirror"},
        {9, false, PadTypeNone, "none"},
    };
    for (const auto& row : rows) {
        deliver(report(row.mode, row.flag));
        EXPECT_EQ(observer->padType(), row.type) << "mode " << row.mode;
        EXPECT_EQ(presented(), row.shown) << "mode " << row.mode;
        EXPECT_FALSE(observer->isProcessing());
    }
    EXPECT_TRUE(root->calls.empty());
}

TEST_F(Observer, ReportsDuringTheirHandlingAreDroppedAndNotJoiningShowsNothing) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto post = [&](int64_t mode) {
        center.post(RemoteTopApplicationChangedNotofication, nullptr,
                    {{RemoteTopApplicationKey, RemoteApplicationInfomationHolder::wrap(report(mode))}});
    };
    post(2);
    EXPECT_TRUE(observer->isProcessing());
    post(3);  // dropped: the joystick's presentation still runs
    user.step(1.0);
    EXPECT_EQ(presented(), "joystick");
    post(3);  // the next one is handled
    user.step(2.0);
    EXPECT_EQ(presented(), "sensor");

    deliver(report(0));
    root->joining = false;
    deliver(report(2));
    EXPECT_EQ(presented(), "none");
    root->observing = false;
    root->joining = true;
    deliver(report(2));
    EXPECT_EQ(presented(), "none");
}

// A box that tells its application only when it changes: what the link holds is handled when a
// handling ends after dropping a report, and when an observer is made.
TEST_F(Observer, TheLinksCurrentRecordIsHandledAfterADroppedReportAndByANewObserver) {
    auto control = testing::ControlPortStandIn::open();
    AppSettings::setOverride(AppSettings::Key::ControlPort, platform::Value(int64_t{control->port()}));
    sim::SimulatedBox box{testing::loopbackProfile()};
    box.heartbeat().setAppInfoReporting(sim::AppInfoReporting::Changes);
    sim::HeartbeatScript script;
    script.appInfor = platform::Value(platform::Value::Dictionary{{"id", platform::Value(8)},
                                                                  {"name", platform::Value("Tilt")},
                                                                  {"mode", platform::Value(3)}});
    box.heartbeat().setScript(script);
    ASSERT_TRUE(box.start());
    auto link = LinkManager::shared();
    root->observing = false;  // the link's only report comes while the observer may not act
    link->linkToQuendle(testing::makeQuendle(box.profile().host, box.profile().heartbeatPort));
    ASSERT_TRUE(env.runUntil([&] { return link->remoteAppInfo().appMode() == 3; }));
    user.step(0.5);
    EXPECT_EQ(presented(), "none");

    root->observing = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    for (int64_t mode : {2, 3})  // the second is dropped while the first is being presented
        center.post(RemoteTopApplicationChangedNotofication, nullptr,
                    {{RemoteTopApplicationKey, RemoteApplicationInfomationHolder::wrap(report(mode))}});
    // The handling of the link's record ends with the sensor pad's presentation. Its dismissal of
    // the joystick first waits on a worker thread, which a step of the clock does not wait for: the
    // clock moves on until the handling has ended.
    ASSERT_TRUE(env.runUntil([&] {
        user.step(0.1);
        return observer->padType() == PadTypeSensor;
    }));
    EXPECT_EQ(presented(), "sensor");

    // A new observer over a fresh pad takes the link's record at once.
    deliver(report(0));
    observer = ApplicationObserver::make();
    observer->setDelegate(root);
    observer->dealWithCurrentRemoteApplicationInfo();
    // The handling of the link's record ends with the sensor pad's presentation. Its dismissal of
    // the joystick first waits on a worker thread, which a step of the clock does not wait for: the
    // clock moves on until the handling has ended.
    ASSERT_TRUE(env.runUntil([&] {
        user.step(0.1);
        return observer->padType() == PadTypeSensor;
    }));
    EXPECT_EQ(presented(), "sensor");

    link->clearup();
    ASSERT_TRUE(env.runUntil([&] { return !link->heartbeatUDPSocket(); }));
    box.stop();
    AppSettings::clearOverrides();
}

// The box's mirror word (the remote manager's reason) and a game that asks for the mirrored screen
// (the observer's) share one page: it shows while either wants it, the same page all along, and
// goes when neither does. Requests made while the page is being presented or dismissed count too.
TEST_F(Observer, TheMirrorWordAndAMirrorGameShareOnePageThatStaysWhileEitherWantsIt) {
    const auto& presenter = MirrorPagePresenter::shared();
    auto mirrorWord = [&](bool on) {
        if (on)
            presenter->show(MirrorPagePresenter::ReasonMirrorWord, root->source);
        else
            presenter->hide(MirrorPagePresenter::ReasonMirrorWord);
    };
    mirrorWord(true);
    user.step(1.0);
    const auto page = root->source->presentedViewController();
    ASSERT_EQ(presented(), "mirror");

    struct Step {
        const char* what;
        std::function<void()> act;
        PadType type;
    } const steps[] = {
        {"a mirror game starts", [&] { deliver(report(1)); }, PadTypeMirror},
        {"the mirror word goes off during the game", [&] {
             mirrorWord(false);
             user.step(1.0);
         }, PadTypeMirror},
        {"the word comes back", [&] {
             mirrorWord(true);
             user.step(1.0);
         }, PadTypeMirror},
        {"the game ends while the word stays", [&] { deliver(report(0)); }, PadTypeNone},
        {"a game of mode -1 whose reply asks for the page", [&] { deliver(report(-1, true)); }, PadTypeMirror},
        {"that game ends", [&] { deliver(report(0)); }, PadTypeNone},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(root->source->presentedViewController(), page);
        EXPECT_EQ(observer->padType(), step.type);
        EXPECT_EQ(pagesMade, 1);
    }
    mirrorWord(false);
    user.step(1.0);
    EXPECT_EQ(presented(), "none");
    EXPECT_FALSE(presenter->page());

    // Both at once from nothing: one page.
    mirrorWord(true);
    deliver(report(1));
    EXPECT_EQ(presented(), "mirror");
    EXPECT_EQ(pagesMade, 2);
    deliver(report(0));
    mirrorWord(false);
    user.step(1.0);
    EXPECT_EQ(presented(), "none");
}

// While the page shows for the mirror word alone, a game's own pad waits under it (changing pads
// would take the page down with them) and comes once the page has gone.
TEST_F(Observer, AGamePadWaitsForThePageOfTheMirrorWord) {
    const auto& presenter = MirrorPagePresenter::shared();
    presenter->show(MirrorPagePresenter::ReasonMirrorWord, root->source);
    user.step(1.0);
    deliver(report(2));
    EXPECT_EQ(presented(), "mirror");
    EXPECT_EQ(observer->padType(), PadTypeNone);
    presenter->hide(MirrorPagePresenter::ReasonMirrorWord);
    user.step(2.0);
    EXPECT_EQ(presented(), "joystick");
    EXPECT_EQ(observer->padType(), PadTypeJoystick);

    // From a mirror game to a joystick game while the word holds the page: the pad waits again.
    deliver(report(1));
    presenter->show(MirrorPagePresenter::ReasonMirrorWord, root->source);
    user.step(1.0);
    deliver(report(2));
    EXPECT_EQ(presented(), "mirror");
    presenter->hide(MirrorPagePresenter::ReasonMirrorWord);
    user.step(2.0);
    EXPECT_EQ(presented(), "joystick");
    EXPECT_EQ(pagesMade, 2);
}

TEST_F(Observer, AGameThatNeedsTheAccessPointSendsTheUserThereUntilTheBoxIsBackAtMode0) {
    wifi->setSSID("HomeNetwork");
    deliver(report(2));
    EXPECT_EQ(observer->padType(), PadTypeInitialization);
    EXPECT_EQ(root->calls, std::vector<std::string>{"switchToDirectConnectingAP"});
    EXPECT_EQ(platform::media::vibrationCount(), 1u);
    deliver(report(2));
    deliver(report(1));
    EXPECT_EQ(root->calls.size(), 1u);  // pad type 4 stays while a game runs
    deliver(report(0));
    EXPECT_EQ(root->calls.back(), "transitToTrackPadOrDumb");
    EXPECT_EQ(observer->padType(), PadTypeNone);
}

TEST_F(Observer, AFailureAlertPerErrorCodeAndItsButton) {
    struct Row {
        long long code;
        const char* title;
        const char* button;
        const char* call;
    };
    const Row rows[] = {
        {1, "接入设备已达上限(8个)，你暂时无法接入", "我知道了", "transitToLogoutViewController"},
        {2, "已与游戏机断开连接", "重新连接", "reLinkQuendle"},
        {4, "已与游戏机断开连接", "重新连接", "reLinkQuendle"}};
    for (const auto& row : rows) {
        root->calls.clear();
        platform::Value::Dictionary info{{MaxPlayerSequenceNumberKey, platform::Value(8)}};
        platform::NotificationCenter::defaultCenter().post(
            HeartbeatExceptionNotificaton, nullptr,
            {{ErrorInfoKey, ErrorHolder::wrap(platform::Error(HeartbeatDomain, row.code, info))}});
        user.step(0.5);
        ASSERT_FALSE(platform::ui::testing::byText(row.title).findAll().empty()) << row.code;
        ASSERT_TRUE(user.tap(platform::ui::testing::byText(row.button))) << row.code;
        user.step(0.5);
        EXPECT_EQ(root->calls, std::vector<std::string>{row.call}) << row.code;
    }
    // Any other code shows nothing.
    platform::NotificationCenter::defaultCenter().post(
        HeartbeatExceptionNotificaton, nullptr,
        {{ErrorInfoKey, ErrorHolder::wrap(platform::Error(HeartbeatDomain, 7))}});
    user.step(0.5);
    EXPECT_TRUE(platform::ui::testing::byText("重新连接").findAll().empty());
}

// A failure alert closed by its own button is hidden once. What the button starts may release the
// observer (the root's clean-up) or bring the link back while the alert's fade is ending; neither
// hides it a second time, which would look for the window it no longer has.
TEST_F(Observer, AFailureAlertClosedByItsButtonIsHiddenOnceWhateverTheButtonStarts) {
    // The console hears the logging thread too.
    std::mutex consoleMutex;
    std::vector<std::string> console;
    platform::Console::setSink([&](const std::string& line) {
        std::lock_guard lock(consoleMutex);
        console.push_back(line);
    });
    const auto lines = [&](const std::string& line) {
        std::lock_guard lock(consoleMutex);
        return std::count(console.begin(), console.end(), line);
    };
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"the observer is released", [this] { observer.reset(); }},
        {"the link is back", [] {
             platform::NotificationCenter::defaultCenter().post(
                 HeartbeatStateDidChangeNotification, nullptr,
                 {{HeartbeatStateKey, platform::Value(static_cast<int64_t>(HeartbeatStateLinked))}});
         }}};
    for (const auto& [name, action] : rows) {
        SCOPED_TRACE(name);
        if (!observer) {
            observer = ApplicationObserver::make();
            observer->setDelegate(root);
        }
        {
            std::lock_guard lock(consoleMutex);
            console.clear();
        }
        root->onCall = action;
        platform::NotificationCenter::defaultCenter().post(
            HeartbeatExceptionNotificaton, nullptr,
            {{ErrorInfoKey, ErrorHolder::wrap(platform::Error(HeartbeatDomain, 2))}});
        user.step(0.5);
        ASSERT_TRUE(user.tap(platform::ui::testing::byText("重新连接")));
        user.step(0.5);
        EXPECT_EQ(root->calls.back(), "reLinkQuendle");
        EXPECT_TRUE(RVAlertWindowManager::sharedManager()->windows().empty());
        EXPECT_EQ(lines("dismissAlertControllerAnimated <RVAlertController>"), 1);
        EXPECT_EQ(lines("Window got released unexpectedly."), 0);
    }
    root->onCall = nullptr;
    platform::Console::setSink(nullptr);
}

TEST_F(Observer, HomeWiFiWindowAboveTheScreensWhileTheBoxHasNoNetwork) {
    int64_t live = 0;
    ApplicationObserver::setHomeWiFiListScreen(HomeWiFiListScreen{[&](unsigned) {
                                                                      ++live;
                                                                      return ViewController::make();
                                                                  },
                                                                  [&] { return live; }});
    // The window's observers may ask the observer back while it is being shown.
    std::vector<bool> shakeWhenPresented;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ApplicationObserverDidPresentHomeWiFiNotification, nullptr, nullptr,
        [&](const platform::Notification&) { shakeWhenPresented.push_back(observer->supportShake()); });
    auto networkState = [&](int64_t state) {
        platform::NotificationCenter::defaultCenter().post(
            QuendleHomeNetworkStateDidUpdateNotification, nullptr,
            {{HomeNetworkStateUpdateKey, platform::Value(state)}});
        user.step(0.1);
    };
    EXPECT_TRUE(observer->supportShake());
    networkState(0);
    auto homeWindow = observer->homeWiFiWindow();
    ASSERT_TRUE(homeWindow);
    EXPECT_EQ(homeWindow->windowLevel(), kWindowLevelNormal + 2);
    EXPECT_TRUE(homeWindow->isVisible());
    EXPECT_EQ(shakeWhenPresented, std::vector<bool>{false});
    deliver(report(2));
    EXPECT_EQ(presented(), "none");  // reports are dropped meanwhile
    networkState(1);
    EXPECT_FALSE(observer->homeWiFiWindow());
    EXPECT_FALSE(homeWindow->isVisible());

    // While a report is handled the window waits a second, then checks again: the network screen
    // opened meanwhile elsewhere, so no second one.
    live = 0;
    platform::NotificationCenter::defaultCenter().post(
        RemoteTopApplicationChangedNotofication, nullptr,
        {{RemoteTopApplicationKey, RemoteApplicationInfomationHolder::wrap(report(2))}});
    networkState(0);
    EXPECT_FALSE(observer->homeWiFiWindow());
    live = 1;
    user.step(1.0);
    EXPECT_FALSE(observer->homeWiFiWindow());
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(Observer, ShakeRuleOfTheMainPhone) {
    EXPECT_TRUE(observer->supportShake());
    deliver(report(3));
    EXPECT_FALSE(observer->supportShake());  // the motion pad takes the phone's movements
    deliver(report(2));
    EXPECT_TRUE(observer->supportShake());
}

// The main phone's hint to join the box's access point for a game: a phone without Wi-Fi (an
// empty name: the name is never absent) or already on a box's access point gets none; on another
// network, a game that is playing does.
TEST(DirectConnectingHint, FollowsThePhonesNetworkAndTheGame) {
    ASSERT_EQ(LinkManager::shared()->controllerMode(), 0) << "the table is the main phone's";
    auto wifi = std::make_shared<platform::StaticWiFiProvider>("en0", std::nullopt);
    platform::WiFi::setProvider(wifi);
    using platform::Value;
    const auto game = [](int mode, int type) {
        return RemoteApplicationInfomation(Value(Value::Dictionary{{"id", Value(7)}, {"name", Value("Race")},
                                                                   {"mode", Value(mode)}, {"type", Value(type)}}));
    };
    struct Case {
        std::optional<std::string> ssid;
        RemoteApplicationInfomation info;
        bool hint;
    };
    const std::vector<Case> cases = {
        {std::nullopt, game(2, 0), false},          {std::string(), game(2, 0), false},
        {"quendle_0001", game(2, 0), false},        {"quendle_0001", game(2, 1), false},
        {"HomeNetwork", game(2, 0), true},          {"HomeNetwork", game(1, 1), true},
        {"HomeNetwork", game(0, 0), false},         {"HomeNetwork", RemoteApplicationInfomation(), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        wifi->setSSID(cases[i].ssid);
        EXPECT_EQ(RemoteApplicationInfomation::shouldTipsDirectConnectingAPWithRemoteAppInfo(cases[i].info),
                  cases[i].hint)
            << i;
    }
    platform::WiFi::setProvider(nullptr);
}

}  // namespace
}  // namespace quendle
