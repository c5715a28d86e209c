// The connecting screen and the root container against the simulated box: the road from search to
// pad, the states and their looks, the box's network steps and their time-outs.
#include <gtest/gtest.h>

#include "app/AlertKit/RVAlertAction.h"
#include "app/AlertKit/RVAlertController.h"
#include "app/Controllers/Connection/Screens/LogoutViewController.h"
#include "app/Controllers/Connection/Screens/QuendleListViewController.h"
#include "app/Controllers/Connection/Screens/RouterListViewController.h"
#include "app/Controllers/Connection/Screens/WiFiSettingsTipsViewController.h"
#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Trackpad/TrackpadViewController.h"
#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Models/Application/SceneManger.h"
#include "app/Models/Remote/QDMotionManager.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/Button.h"
#include "sim/boxcontrol/BoxActions.h"
#include "tests/app/Connection/ConnectionTestSupport.h"
#include "tests/app/Models/Connection/LinkTestSupport.h"

namespace quendle {
namespace {

using namespace quendle::testing;

struct Flow : ConnectionFixture {
    size_t networkStateRequests() const {
        size_t n = 0;
        for (const auto& f : control->received(sim::kWifiModule))
            if (f.wifiCommand && *f.wifiCommand == 0x00010004u) ++n;
        return n;
    }
    size_t settingRequests(uint32_t number) const {
        size_t n = 0;
        for (const auto& r : control->settingRequests()) n += r.number == number;
        return n;
    }
    int64_t tipsSource() const {
        auto tips =
            std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(screen()->currentSubViewController());
        return tips ? tips->sourceType() : -1;
    }
    std::string title() const { return root()->title(); }
};

TEST_F(Flow, SearchListLinkThenTrackpadWithoutNetworkStepAndDumbPadForAPlayer) {
    startBox();
    showConnect();
    auto first = screen();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state(), ConnectingState_Searching);
    EXPECT_EQ(title(), "正在扫描游戏机");
    EXPECT_TRUE(first->scanLoadingImageView()->layer()->animationForKey(kLoadingViewAnimationKey));
    auto found = discoverBox();
    ASSERT_TRUE(found);
    EXPECT_TRUE(std::dynamic_pointer_cast<QuendleListViewController>(first->currentSubViewController()));
    EXPECT_FALSE(first->hasDiscoverTimer());  // a listable box ends the time-out

    link->linkToQuendle(found);  // the user's tap on the row
    ASSERT_TRUE(waitFor([&] { return content<TrackpadViewController>() != nullptr; }));
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->boolForKey(PreferencesIsOOBEDone));
    EXPECT_EQ(networkStateRequests(), 0u);  // home network: no network-state step

    // The box makes this phone its second player: the role change relinks through a new connecting
    // screen aimed at the same box, whose list links it by itself, and the secondary pad follows.
    sim::HeartbeatScript script;
    script.host = 1;
    box->heartbeat().setScript(script);
    ASSERT_TRUE(advanceUntil([&] { return content<DumbPadViewController>() != nullptr; }));
    // The link is the process's: it leaves as the main phone again.
    script.host = 0;
    box->heartbeat().setScript(script);
    ASSERT_TRUE(advanceUntil([&] { return link->controllerMode() == 0; }));
}

// A box whose heartbeat replies stop parsing has gone as far as the phone can tell: the link times
// out as with a silent box, and the trackpad shows the lost-link alert.
TEST_F(Flow, HeartbeatRepliesThatNeverParseEndInTheLostLinkAlert) {
    startBox();
    showConnect();
    auto found = discoverBox();
    ASSERT_TRUE(found);
    link->linkToQuendle(found);
    ASSERT_TRUE(waitFor([&] { return content<TrackpadViewController>() != nullptr; }));
    sim::link::ReplyFaults faults;
    faults.json = "{\"appInfor\": {\"id\": 3";
    box->heartbeat().setFaults(faults);
    ASSERT_TRUE(advanceUntil([&] { return link->heartbeatState() == HeartbeatStateUnlinked; }, 15.0));
    ASSERT_TRUE(advanceUntil([&] { return !platform::ui::testing::byText("已与游戏机断开连接").findAll().empty(); }));
    EXPECT_FALSE(platform::ui::testing::byText("重新连接").findAll().empty());
}

TEST_F(Flow, NoWiFiThenNotFoundThenALateBoxAndWiFiLostDuringASearch) {
    // No Wi-Fi at all: state 0 with its look, the link cleared.
    wifi->setSSID(std::nullopt);
    startBox([](sim::BoxProfile& p) { p.serveDiscovery = false; });
    showConnect();
    ASSERT_TRUE(screen());
    EXPECT_EQ(screen()->state(), ConnectingState_NoWiFi);
    EXPECT_EQ(title(), "设备未连接");
    EXPECT_EQ(tipsSource(), 0);
    EXPECT_EQ(screen()->currentWiFiBackgroundView()->backgroundColor(),
              colorWithHex(DeviceConnectingViewController::kNoWiFiBarColor));
    EXPECT_EQ(screen()->currentWiFiLabel()->text(), "手机未连接无线网络");
    EXPECT_EQ(link->heartbeatState(), HeartbeatStateUnlinked);

    // Wi-Fi comes (the hub's 1 s poll): a search; no box within 8.0 s: state 2 and tips 1.
    wifi->setSSID("HomeNetwork");
    user.step(1.1);
    EXPECT_EQ(screen()->state(), ConnectingState_Searching);
    EXPECT_EQ(screen()->currentWiFiLabel()->text(), "手机已连接: \u2068HomeNetwork\u2069");
    user.step(7.0);
    EXPECT_EQ(screen()->state(), ConnectingState_Searching);
    user.step(1.0);
    EXPECT_EQ(screen()->state(), ConnectingState_NotFound);
    EXPECT_EQ(tipsSource(), 1);
    EXPECT_EQ(screen()->backgroundImageName(), "ScanStaticBackground_SwitchWiFi");

    // A late box: the list comes back while the state stays 2.
    auto late = makeQuendle("127.0.0.1", 1, {{"serialnum", "QD-LATE"}});
    platform::NotificationCenter::defaultCenter().post(DiscoveredQuendleNotification, nullptr,
                                                       {{DiscoveredQuendleKey, platform::Value(late)}});
    user.step(0.3);
    EXPECT_TRUE(std::dynamic_pointer_cast<QuendleListViewController>(screen()->currentSubViewController()));
    EXPECT_EQ(screen()->state(), ConnectingState_NotFound);

    // Wi-Fi lost during a new search: state 0 at once; the search's time-out later changes nothing.
    wifi->setSSID("OtherNetwork");
    user.step(1.1);
    EXPECT_EQ(screen()->state(), ConnectingState_Searching);
    wifi->setSSID(std::nullopt);
    user.step(1.1);
    EXPECT_EQ(screen()->state(), ConnectingState_NoWiFi);
    user.step(8.0);
    EXPECT_EQ(screen()->state(), ConnectingState_NoWiFi);
    EXPECT_EQ(tipsSource(), 0);
}

}  // namespace
}  // namespace quendle

namespace quendle {
namespace {

using namespace quendle::testing;
using platform::ui::testing::byText;

// The main phone on the box's own access point: the box's home network is asked first.
struct OnTheBoxAccessPoint : Flow {
    void SetUp() override { wifi->setSSID("quendle_0001"); }
    // Shows the connecting screen; its list links the box whose access point the phone is on.
    void linkOnAccessPoint() {
        startBox();
        showConnect();
        ASSERT_TRUE(advanceUntil([&] { return link->heartbeatState() == HeartbeatStateLinked; }));
    }
};

TEST_F(OnTheBoxAccessPoint, NoHomeNetworkLeadsThroughTheWiFiListToTheRouterList) {
    control->updateState([](sim::BoxState& s) { s.currentSsid.clear(); });
    linkOnAccessPoint();
    ASSERT_TRUE(advanceUntil([&] { return networkStateRequests() == 1; }));
    // The box has no network: states 4 and 5, the scan requests, then the list with state 0.
    ASSERT_TRUE(advanceUntil([&] { return settingRequests(31) >= 1; }));
    EXPECT_GE(settingRequests(30), 1u);
    ASSERT_TRUE(advanceUntil([&] {
        return std::dynamic_pointer_cast<RouterListViewController>(screen()->currentSubViewController()) !=
               nullptr;
    }));
    EXPECT_EQ(screen()->state(), ConnectingState_GotWiFiList);
    EXPECT_EQ(title(), "为Quendle连接无线局域网");
    EXPECT_EQ(screen()->currentWiFiLabel()->text(), "手机已连接:\u2068quendle_0001\u2069");
}

TEST_F(OnTheBoxAccessPoint, ABoxWithANetworkGivesThePads) {
    control->updateState([](sim::BoxState& s) { s.currentSsid = "HomeNetwork"; });
    linkOnAccessPoint();
    ASSERT_TRUE(advanceUntil([&] { return content<TrackpadViewController>() != nullptr; }));
    EXPECT_EQ(networkStateRequests(), 1u);
}

// A box that tells its application only when it changes, with a game running before the phone
// links: the record comes with the connect reply while the connecting screen shows, and the game's
// pad follows the trackpad.
TEST_F(OnTheBoxAccessPoint, AGameRunningBeforeTheLinkGetsItsPadOnceTheTrackpadShows) {
    control->updateState([](sim::BoxState& s) { s.currentSsid = "HomeNetwork"; });
    startBox();
    box->heartbeat().setAppInfoReporting(sim::AppInfoReporting::Changes);
    sim::setBoxApp(*box, sim::BoxApp{77, "com.racer", 2, std::nullopt});
    showConnect();
    ASSERT_TRUE(advanceUntil([&] { return content<TrackpadViewController>() != nullptr; }, 10.0));
    ASSERT_TRUE(advanceUntil(
        [&] {
            auto pad = content<TrackpadViewController>();
            return pad && std::dynamic_pointer_cast<JoystickPadViewController>(pad->presentedViewController()) &&
                   root()->applicationObserver()->padType() == PadTypeJoystick;
        },
        2.0));
}

TEST_F(OnTheBoxAccessPoint, SilenceGivesTheTimeOutAlertWhoseRetryAsksAgainAndAfterSetUpThePads) {
    control->setModuleSilent(sim::kWifiModule, true);
    control->updateState([](sim::BoxState& s) { s.currentSsid.clear(); });
    size_t timeouts = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ConnectionTimeoutNotification, nullptr, nullptr, [&](const platform::Notification&) { ++timeouts; });
    linkOnAccessPoint();
    // The time-out is counted from the request: the state that sends it is caught within one step,
    // then the box reads the request while virtual time stands still (however long that takes).
    ASSERT_TRUE(advanceUntil([&] { return screen()->state() == ConnectingState_GettingNetworkState; }));
    ASSERT_TRUE(waitFor([&] { return networkStateRequests() == 1; }));
    stepLinked(8.8);
    EXPECT_EQ(timeouts, 0u);
    stepLinked(0.5);
    EXPECT_EQ(timeouts, 1u);
    ASSERT_TRUE(screen()->alertController());
    EXPECT_EQ(screen()->alertController()->title(), "获取quendle网络状态超时");
    EXPECT_EQ(screen()->state(), ConnectingState_GettingNetworkState);

    // The retry goes out again (on a new control channel: the hub dropped the old one).
    const size_t connections = control->connections().size();
    ASSERT_TRUE(user.tap(byText("重试")));
    ASSERT_TRUE(advanceUntil([&] { return networkStateRequests() == 2; }));
    EXPECT_GT(control->connections().size(), connections);

    // Once a pad was shown before and the box is not in its set-up: the pads, no alert.
    platform::UserDefaults::standardUserDefaults()->setBool(true, PreferencesIsOOBEDone);
    stepLinked(9.5);
    EXPECT_EQ(timeouts, 1u);  // this way posts nothing and shows no alert
    ASSERT_TRUE(advanceUntil([&] { return content<TrackpadViewController>() != nullptr; }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace quendle

namespace quendle {
namespace {

using namespace quendle::testing;
using platform::ui::testing::byId;

struct WaitingForTheAccessPoint : Flow {
    std::shared_ptr<RemoteControlManager> channel = RemoteControlManager::create();
    void SetUp() override {
        RemoteChannels::setRemoteControlProvider([this] { return channel; });
    }
    void TearDown() override {
        RemoteChannels::reset();
        Flow::TearDown();
    }
    // "key 3/0" for each key packet the box received, in order.
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& d : box->recorder().received(sim::BoxChannel::RemoteControl))
            if (d.remote && d.remote->type == 0x8006)
                out.push_back("key " + std::to_string(d.remote->keyCode) + "/" +
                              std::to_string(d.remote->keyAction));
        return out;
    }
    // A game runs on the box while the phone is on its home network.
    static sim::HeartbeatScript gameScript() {
        sim::HeartbeatScript script;
        script.appInfor = platform::Value(platform::Value::Dictionary{{"id", platform::Value(7)},
                                                                      {"name", platform::Value("Race")},
                                                                      {"mode", platform::Value(2)},
                                                                      {"type", platform::Value(0)}});
        return script;
    }
    // Links the phone to the box that runs `script`; the screen then asks for the box's own access
    // point.
    void linkWhileAGameRuns(const sim::HeartbeatScript& script) {
        startBox();
        box->heartbeat().setScript(script);
        showConnect();
        auto found = discoverBox();
        ASSERT_TRUE(found);
        link->linkToQuendle(found);
        ASSERT_TRUE(advanceUntil([&] { return screen() && screen()->isWaitingForDirrectConnecting(); }));
    }
    void shake() {
        auto manager = QDMotionManager::create();
        screen()->motionManagerDidFinishShake(*manager);
        user.step(0.1);
    }
};

// On a 320x480 phone the guide to the box's access point fits: the Wi-Fi bar sits right under the
// navigation bar (the root container already starts below it), the state's picture between the bar
// and the guide (clear of the guide's texts and its button strip), the password line ends above the
// button strip, and the back arrow sits at the left edge of its button at its own size.
TEST_F(WaitingForTheAccessPoint, OnASmallPhoneThePasswordLineShowsAboveTheButton) {
    platform::ui::Screen::mainScreen()->configure({320, 480}, 2);
    sim::HeartbeatScript script = gameScript();
    linkWhileAGameRuns(script);
    ASSERT_TRUE(screen() && screen()->isWaitingForDirrectConnecting());
    user.step(0.5);
    auto inWindow = [](const std::shared_ptr<platform::ui::View>& v) {
        return v->convertRectTo(v->bounds(), nullptr);
    };
    auto bar = root()->navigationController()->navigationBar();
    EXPECT_EQ(inWindow(screen()->currentWiFiBackgroundView()).minY(), inWindow(bar).maxY());
    auto tips = std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(screen()->currentSubViewController());
    ASSERT_TRUE(tips);
    EXPECT_NE(tips->passwordLabel()->text().find("密码"), std::string::npos);
    auto password = inWindow(tips->passwordLabel());
    EXPECT_GT(password.height(), 0);
    EXPECT_LE(password.maxY(), inWindow(tips->wifiButtonBackgroundView()).minY());
    EXPECT_LE(inWindow(tips->wifiButtonBackgroundView()).maxY(), 480);
    auto emblem = screen()->emblemImageView();
    ASSERT_TRUE(emblem);
    EXPECT_FALSE(emblem->isHidden());
    EXPECT_EQ(emblem->image().name(), "ScanEmblem_SwitchWiFi");
    EXPECT_GE(inWindow(emblem).minY(), inWindow(screen()->currentWiFiBackgroundView()).maxY());
    EXPECT_LE(inWindow(emblem).maxY(), inWindow(tips->view()).minY());
    EXPECT_LE(emblem->image().size().height, emblem->bounds().height());
    auto quit = std::dynamic_pointer_cast<platform::ui::Button>(
        root()->navigationItem()->leftBarButtonItem()->customView());
    ASSERT_TRUE(quit);
    auto arrow = quit->imageRect();
    EXPECT_EQ(arrow.minX(), 0);
    EXPECT_EQ(arrow.size, quit->currentImage().size());
}

TEST_F(WaitingForTheAccessPoint, BackButtonAndShakeSendTheHomeKeyOnlyFromTheActiveMainPhone) {
    sim::HeartbeatScript script = gameScript();
    linkWhileAGameRuns(script);
    ASSERT_TRUE(screen() && screen()->isWaitingForDirrectConnecting());
    EXPECT_EQ(tipsSource(), 2);
    ASSERT_TRUE(root()->navigationItem()->leftBarButtonItem());
    size_t shakes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ShakeNotification, nullptr, nullptr, [&](const platform::Notification&) { ++shakes; });

    ASSERT_TRUE(user.tap(byId("quitGameButton")));
    shake();
    ASSERT_TRUE(waitFor([&] { return keys().size() == 2; }));
    EXPECT_EQ(keys(), (std::vector<std::string>{"key 3/0", "key 3/0"}));
    EXPECT_EQ(shakes, 1u);

    user.sendToBackground();
    shake();
    user.bringToForeground();
    user.step(0.5);
    EXPECT_EQ(keys().size(), 2u);
    EXPECT_EQ(shakes, 1u);

    // The box makes this phone a secondary player: its shake sends nothing.
    script.host = 1;
    box->heartbeat().setScript(script);
    ASSERT_TRUE(advanceUntil([&] { return link->controllerMode() != 0; }));
    ASSERT_TRUE(screen() && screen()->isWaitingForDirrectConnecting());
    shake();
    user.step(0.5);
    EXPECT_EQ(keys().size(), 2u);
    EXPECT_EQ(shakes, 1u);

    // Leaving state 7 (the link goes) takes the button away.
    link->clearup();
    ASSERT_TRUE(advanceUntil([&] { return screen()->state() == ConnectingState_Searching; }));
    EXPECT_FALSE(root()->navigationItem()->leftBarButtonItem());
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(Flow, RootOperationsReplaceTheContentAndDismissWhatIsPresentedFirst) {
    startBox([](sim::BoxProfile& p) { p.serveDiscovery = false; });
    showConnect();
    auto first = screen();
    ASSERT_TRUE(first);
    // A connecting screen is shown: the access-point switch leaves it.
    root()->switchToDirectConnectingAP();
    user.step(0.1);
    EXPECT_EQ(screen(), first);
    // A child that cannot be made leaves the one shown.
    const auto child = first->currentSubViewController();
    ASSERT_TRUE(child);
    first->changeSubViewControllerToViewController(nullptr);
    user.step(0.3);
    EXPECT_EQ(first->currentSubViewController(), child);
    EXPECT_EQ(child->parentViewController(), first);

    root()->transitToTrackPadOrDumbViewController();
    user.step(0.5);
    auto pad = content<TrackpadViewController>();
    ASSERT_TRUE(pad);
    auto page = platform::ui::ViewController::make();
    root()->presentViewController(page, false);
    user.step(0.1);
    root()->transitToInitialization();
    EXPECT_EQ(root()->currentViewController(), pad);  // the presented page goes first
    user.step(1.5);
    EXPECT_FALSE(root()->presentedViewController());
    ASSERT_TRUE(screen());
    EXPECT_NE(screen(), first);

    const auto observer = root()->applicationObserver();
    auto target = makeQuendle("127.0.0.1", 1, {{"serialnum", "QD-OTHER"}});
    root()->switchToQuendle(target);
    user.step(0.5);
    EXPECT_EQ(screen()->destinationQuendle(), target);
    EXPECT_NE(root()->applicationObserver(), observer);

    root()->transitToLogoutViewController();
    user.step(0.5);
    EXPECT_FALSE(screen());
    EXPECT_EQ(
        root()->currentViewController()->description().find("LogoutViewController") != std::string::npos,
        true);
}

// The trackpad hides the navigation bar and the logout screen shows it again: the content then
// shrinks under the bar, and the reconnect button at the foot must follow it.
TEST_F(Flow, LogoutScreenKeepsItsReconnectButtonInsideTheAreaLeftUnderTheBar) {
    startBox([](sim::BoxProfile& p) { p.serveDiscovery = false; });
    showConnect();
    ASSERT_TRUE(root()->navigationController());
    root()->transitToTrackPadOrDumbViewController();
    user.step(0.5);
    ASSERT_TRUE(content<TrackpadViewController>());
    EXPECT_TRUE(root()->navigationController()->isNavigationBarHidden());
    root()->transitToLogoutViewController();
    user.step(0.5);
    auto logout = content<LogoutViewController>();
    ASSERT_TRUE(logout);
    EXPECT_FALSE(root()->navigationController()->isNavigationBarHidden());
    auto window = delegate->window_;
    const auto area = root()->view()->convertRectTo(root()->view()->bounds(), window);
    const auto shown = logout->view()->convertRectTo(logout->view()->bounds(), window);
    EXPECT_EQ(shown, area);
    auto button = logout->reconnectButton();
    ASSERT_TRUE(button);
    const auto b = button->superview()->convertRectTo(button->frame(), window);
    EXPECT_GE(b.origin.y, area.origin.y);
    EXPECT_LE(b.origin.y + b.size.height, area.origin.y + area.size.height);
    EXPECT_LE(b.origin.y + b.size.height, window->bounds().size.height);
    // A tap on the button's middle reaches it: the road back to the connecting screen.
    user.tapAt({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
    user.step(0.5);
    EXPECT_TRUE(screen());
}

}  // namespace
}  // namespace quendle

namespace quendle {
namespace {

using namespace quendle::testing;

TEST_F(Flow, SceneManagerInstallsWholeWindowScenesAndJoinsGamesOnlyFromAPad) {
    startBox([](sim::BoxProfile& p) { p.serveDiscovery = false; });
    showConnect();
    // A screen that never appeared goes without ever having followed its own state.
    { auto unseen = std::make_shared<DeviceConnectingViewController>(); }

    auto manager = SceneManger::make();
    auto windowRoot = [&] { return delegate->window_->rootViewController(); };
    manager->transitToConnection();
    user.step(0.3);
    auto connecting = std::dynamic_pointer_cast<DeviceConnectingViewController>(windowRoot());
    ASSERT_TRUE(connecting);
    manager->transitToDisconnection();
    manager->transitToConnectionAndBeMaster();
    manager->transitToConnectionWithQuendle(makeQuendle("127.0.0.1", 1));
    user.step(0.3);
    EXPECT_EQ(windowRoot(), connecting);  // all three leave a connecting screen alone
    EXPECT_FALSE(manager->shouldJoinGameForApplicationObserver(*manager->applicationObserver()));

    manager->transitToTrackpad();
    user.step(0.3);
    EXPECT_TRUE(std::dynamic_pointer_cast<TrackpadViewController>(windowRoot()));
    EXPECT_TRUE(manager->isConnected());
    EXPECT_TRUE(manager->shouldJoinGameForApplicationObserver(*manager->applicationObserver()));

    const auto observer = manager->applicationObserver();
    platform::NotificationCenter::defaultCenter().post(SSIDStateDidChangeNotification);
    user.step(0.1);
    EXPECT_NE(manager->applicationObserver(), observer);
    delegate->window_->setRootViewController(nullptr);
}

// A second player on the box's access point: a multiplayer game asks once ("取消" is remembered for
// that game), another game asks again, "加入游戏" presents its pad, and the game's end takes it down.
TEST_F(Flow, ASecondPlayerIsAskedToJoinEachGameOnceAndLeavesWithTheGame) {
    startBox();
    wifi->setSSID(box->profile().apName);
    sim::HeartbeatScript script;
    script.host = 1;
    box->heartbeat().setScript(script);
    showConnect();
    ASSERT_TRUE(advanceUntil([&] { return content<DumbPadViewController>() != nullptr; }, 10.0));
    auto observer = [&] { return root()->applicationObserver(); };
    auto pad = [&] { return content<DumbPadViewController>(); };
    auto game = [&](int64_t id, int64_t mode, int64_t type) {
        script.appInfor = platform::Value(platform::Value::Dictionary{
            {"id", platform::Value(id)}, {"name", platform::Value("Racer")}, {"mode", platform::Value(mode)},
            {"type", platform::Value(type)}});
        box->heartbeat().setScript(script);
    };

    game(7, 2, 1);
    ASSERT_TRUE(advanceUntil([&] { return observer()->joinGameAlertController() != nullptr; }));
    user.step(0.5);  // the prompt's appearance
    ASSERT_TRUE(user.tap(byText("取消")));
    user.step(3.0);  // three more reports of the same game
    EXPECT_EQ(observer()->joinGameAlertController(), nullptr);
    EXPECT_EQ(observer()->cancelledLastRemoteAppID(), 7);
    EXPECT_EQ(pad()->presentedViewController(), nullptr);

    game(8, 2, 1);
    ASSERT_TRUE(advanceUntil([&] { return observer()->joinGameAlertController() != nullptr; }));
    user.step(0.5);
    ASSERT_TRUE(user.tap(byText("加入游戏")));
    ASSERT_TRUE(advanceUntil([&] {
        return std::dynamic_pointer_cast<JoystickPadViewController>(pad()->presentedViewController()) != nullptr;
    }));

    game(9, 0, 0);  // back at the box's home: the pad goes, the plain pad stays
    ASSERT_TRUE(advanceUntil([&] { return pad() && !pad()->presentedViewController(); }));
    user.step(2.0);
    EXPECT_EQ(observer()->padType(), PadTypeNone);
    // The link is the process's: it leaves as the main phone again.
    script.host = 0;
    script.appInfor.reset();
    box->heartbeat().setScript(script);
    ASSERT_TRUE(advanceUntil([&] { return link->controllerMode() == 0; }));
}

// A box that seats the phone on its connect requests but whose replies never come through: the
// link times out, and "重试" at once (well within any peer time-out of the box's own) links the
// phone as the box's main player again, the trackpad, not the second player's pad.
TEST_F(Flow, ARetryRightAfterTheLinkingTimeOutStaysTheMainPhone) {
    startBox();
    sim::setBoxSeated(*box, 0);  // the box numbers the phones that link to it
    showConnect();
    auto found = discoverBox();
    ASSERT_TRUE(found);
    sim::setBoxSilent(*box, true);
    link->linkToQuendle(found);
    ASSERT_TRUE(waitFor([&] { return box->heartbeat().seats().linkedCount() == 1; }));
    for (int i = 0; i < 12 && link->heartbeatState() != HeartbeatStateUnlinked; ++i) user.step(1.0);
    ASSERT_TRUE(advanceUntil([&] { return !byText("连接游戏机超时").findAll().empty(); }));
    sim::setBoxSilent(*box, false);
    user.step(0.5);  // the alert's fade-in
    ASSERT_TRUE(user.tap(byText("重试")));
    ASSERT_TRUE(advanceUntil(
        [&] { return content<TrackpadViewController>() != nullptr || content<DumbPadViewController>() != nullptr; },
        10.0));
    EXPECT_TRUE(content<TrackpadViewController>());
    EXPECT_EQ(link->controllerMode(), 0);
    EXPECT_EQ(box->heartbeat().seats().linkedCount(), 1u);
}

}  // namespace
}  // namespace quendle
