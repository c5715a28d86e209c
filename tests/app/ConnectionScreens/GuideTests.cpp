// The Wi-Fi guides, the access-point guide, the logout screen and the disconnect toast: their texts
// by situation, the Wi-Fi label following the phone's network, the access-point guide's restarts on
// the virtual clock, and the toast's fades.
#include <gtest/gtest.h>

#include "app/Controllers/Connection/Screens/LogoutViewController.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Connection/Screens/WiFiSettingsTipsViewController.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "platform/net/Reachability.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/TreeDump.h"
#include "tests/app/ConnectionScreens/ConnectionScreensTestSupport.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"

namespace quendle {
namespace {

using platform::Value;
using namespace platform::ui;

// Registered during static initialisation, before any test runs; gtest takes ownership of the
// environment, so nothing here may delete it. The constant exists only to make the call happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ControlTestEnvironment);

// Stands in for the container that the screens ask to change the flow. It counts only
// transitToInitialization(); the other requests are accepted and leave no trace, so a test that
// has to notice one of them needs a counter added here.
class CountingRoot : public ViewController, public RemoteControlRootOperations {
public:
    void transitToInitialization() override { ++initializations; }
    void transitToLogoutViewController() override {}
    void reLinkQuendle() override {}
    void switchToQuendle(const std::shared_ptr<Quendle>&) override {}
    void transitToTrackPadOrDumbViewController() override {}
    int initializations = 0;
};

class Guides : public testing::ConnectionScreensFixture {
protected:
    // The current box and the openable schemes belong to the whole process, so they are reset here
    // before the base fixture takes down the rest. Left in place, they would decide which texts
    // and buttons the next test sees.
    void TearDown() override {
        Quendle::setCurrentQuendle(nullptr);
        Application::shared()->unregisterOpenableScheme("prefs");
        ConnectionScreensFixture::TearDown();
    }
    // Shows `screen` as the first child of a navigation controller in the window.
    template <class T>
    std::shared_ptr<T> show(std::shared_ptr<T> screen) {
        // Each call makes a new root, so `initializations` starts at zero and `root` refers to the
        // screen shown last.
        root = std::make_shared<CountingRoot>();
        window->setRootViewController(NavigationController::make(root));
        // The containment steps keep UIKit's order: child first, then its view, then
        // didMoveToParentViewController().
        root->addChildViewController(screen);
        screen->view()->setFrame(root->view()->bounds());
        root->view()->addSubview(screen->view());
        screen->didMoveToParentViewController(root);
        // The appearance callbacks are driven by hand, as a container would do for its child. Work
        // tied to appearing, such as the access-point guide's first discovery, depends on this
        // pair.
        screen->beginAppearanceTransition(true, false);
        screen->endAppearanceTransition();
        settle(0.1);
        return screen;
    }
    // The phone joins another network; the hub's 1 s poll tells the application.
    void joinNetwork(std::optional<std::string> ssid) {
        wifi->setSSID(std::move(ssid));
        // Longer than one poll period, so at least one poll falls inside the wait wherever the
        // period stood when the network changed.
        settle(1.2);
    }
    std::shared_ptr<CountingRoot> root;
};

TEST_F(Guides, TheGuideTextsFollowTheSourceTypeAndThePasswordNeverReachesADump) {
    auto profile = testing::screensProfile("QD-TIPS");
    profile.apName = "quendle_0042";
    profile.apPassword = "ap-secret-77";
    // Set before any guide is made and kept for every case, so the cases also show that only type
    // 2 uses the box's own access-point name and password; the others keep the placeholder name
    // and an empty password.
    Quendle::setCurrentQuendle(boxModel(profile, "HomeNetwork"));
    struct Case {
        int64_t type;
        bool headingHidden;
        std::string heading, step3, password, button;
    } cases[] = {
        {0, true, "", "连接quendle-XXXX", "", "去设置"},
        {1, false, "未在当前Wi-Fi下搜索到设备\n请按以下步骤进行手动连接", "连接quendle-XXXX", "", "手动连接"},
        {2, false, "请配对quendle热点以进入游戏模式", "连接\u2068quendle_0042\u2069", "密码：ap-secret-77",
         "进入游戏模式"},
        {9, false, "", "连接quendle-XXXX", "", "手动连接"},
    };
    // Type 9 stands for an unknown value: its heading stays visible but empty, and its button is
    // the one of type 1. In type 2 the name sits between U+2068 and U+2069, the Unicode isolates
    // that keep its writing direction from affecting the text around it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto tips = std::make_shared<WiFiSettingsTipsViewController>();
        tips->setSourceType(c.type);
        show(tips);
        EXPECT_EQ(tips->tipsTitleLabelLine1()->isHidden(), c.headingHidden);
        if (!c.headingHidden) { EXPECT_EQ(tips->tipsTitleLabelLine1()->text(), c.heading); }
        EXPECT_EQ(tips->step1()->text(), "前往iPhone设置");
        EXPECT_EQ(tips->step2()->text(), "无线局域网");
        EXPECT_EQ(tips->step3()->text(), c.step3);
        EXPECT_EQ(tips->passwordLabel()->text(), c.password);
        EXPECT_EQ(tips->wifiButton()->titleForState(ControlState::Normal), c.button);
        // The whole window is dumped, including the password label, which in type 2 has just been
        // shown to hold the password. The search therefore checks the dump's masking and not
        // merely an absent text.
        const std::string dump = platform::ui::testing::dumpTree(*window);
        EXPECT_EQ(dump.find("ap-secret-77"), std::string::npos);
        // The default screen (375 x 667) is type 2.
        EXPECT_EQ(tips->titleTipsToupConstraint()->constant(), 20);
        EXPECT_EQ(tips->stepOneTopConstraint()->constant(), 40);
    }
    // The button opens the Wi-Fi settings.
    Application::shared()->registerOpenableScheme("prefs");
    // `root` is the one from the last pass of the loop, so this is the type 9 guide.
    auto tips =
        std::static_pointer_cast<WiFiSettingsTipsViewController>(root->childViewControllers().front());
    ASSERT_TRUE(user.tap(platform::ui::testing::byView(tips->wifiButton())));
    EXPECT_EQ(Application::shared()->openedURLs(), std::vector<std::string>{kWiFiSettingsURL});
}

TEST_F(Guides, TheDirectConnectionContainerKeepsItsGuideAndFollowsThePhonesNetwork) {
    auto container = show(std::make_shared<DirectConnectAPViewController>());
    settle(0.5);
    // Holding `first` keeps the old guide alive after it is replaced, so that its parent can still
    // be examined below.
    auto first =
        std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(container->currentSubViewController());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sourceType(), 2);
    EXPECT_EQ(container->currentWiFiLabel()->text(), "当前Wi-Fi: \u2068HomeNetwork\u2069");
    container->changeToWiFiTipsWithSourceType(2);
    // Compares pointers: a new guide of the same type would fail here. The full alpha checked next
    // shows that no fade was begun on it either.
    EXPECT_EQ(container->currentSubViewController(), first) << "the same type changes nothing";
    EXPECT_EQ(first->view()->alpha(), 1.0);

    joinNetwork(std::string("quendle_0002"));
    EXPECT_EQ(container->currentWiFiLabel()->text(), "当前Wi-Fi: \u2068quendle_0002\u2069");
    joinNetwork(std::nullopt);
    EXPECT_EQ(container->currentWiFiLabel()->text(), "当前Wi-Fi: 无");

    // Another type does replace the guide; the wait lets the exchange finish before the old one is
    // expected to have lost its parent.
    container->changeToWiFiTipsWithSourceType(1);
    settle(0.3);
    auto second =
        std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(container->currentSubViewController());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sourceType(), 1);
    EXPECT_FALSE(first->parentViewController());
    // No guide: the old one goes and nothing replaces it.
    container->changeSubViewControllerToViewController(nullptr);
    settle(0.3);
    EXPECT_FALSE(container->currentSubViewController());
    EXPECT_FALSE(second->view()->superview());
    EXPECT_TRUE(container->childViewControllers().empty());
}

TEST_F(Guides, TheAccessPointGuideRestartsItsDiscoveryOnceASecondAfterTheLastChange) {
    Application::shared()->registerOpenableScheme("prefs");
    auto guide = show(std::make_shared<LinkQuendlesAPViewController>());
    EXPECT_FALSE(guide->settingButtonSuperView()->isHidden());
    EXPECT_EQ(guide->discoveryStarts(), 1) << "discovery starts on appearing";
    // Posted as the notification's object below, so that an observer bound to this sender hears
    // the posts too.
    const auto reachability = ApplicationManager::sharedManager()->networkReachability();
    // The posts fall at 0, 0.4 and 0.8 s, and the loop ends at 1.2 s. A delay counted from the
    // first post would have run out at 1.0 s; each post must push it back instead.
    for (int i = 0; i < 3; ++i) {
        platform::NotificationCenter::defaultCenter().post(
            platform::Reachability::kReachabilityChangedNotification, reachability);
        env.advance(0.4);
    }
    // 0.8 s after the first change nothing has restarted; 1.0 s after the last, one restart.
    EXPECT_EQ(guide->discoveryStarts(), 1);
    // Now 1.75 s, which is 0.95 s after the last post and still too early. The next step reaches
    // 1.85 s, 1.05 s after it, and brings the single restart.
    env.advance(0.55);
    EXPECT_EQ(guide->discoveryStarts(), 1);
    env.advance(0.1);
    EXPECT_EQ(guide->discoveryStarts(), 2);
    // Two more seconds without a change bring nothing: the delay fires once and does not repeat.
    env.advance(2.0);
    EXPECT_EQ(guide->discoveryStarts(), 2);

    // Leaving the foreground cancels a pending restart; coming back schedules one.
    platform::NotificationCenter::defaultCenter().post(
        platform::Reachability::kReachabilityChangedNotification, reachability);
    // No time passes between the change and this post, so the restart is certainly still pending
    // when the application leaves the foreground.
    platform::NotificationCenter::defaultCenter().post(kApplicationWillResignActiveNotification);
    env.advance(1.5);
    EXPECT_EQ(guide->discoveryStarts(), 2);
    platform::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    // The return is delayed like a network change, so the count moves only after a further second.
    env.advance(1.05);
    EXPECT_EQ(guide->discoveryStarts(), 3);

    // A box found from a home network: a restart only.
    auto profile = testing::screensProfile("QD-AP");
    profile.apName = "quendle_0002";
    // The discoverer's callback is called directly, so no box has to answer on the network.
    guide->quendleDiscoverer(*guide->discoverer(), boxModel(profile, "HomeNetwork"));
    EXPECT_TRUE(guide->hasPendingRestart());
    EXPECT_EQ(root->initializations, 0);
    // Found while the phone is on that access point: the discovery stops and the flow starts again.
    wifi->setSSID(std::string("quendle_0002"));
    // Held here because the socket is examined after the callback, whatever the guide does with
    // its own reference.
    const auto discoverer = guide->discoverer();
    // The clock does not move between the network change and this call, so the outcome cannot rest
    // on the periodic poll.
    guide->quendleDiscoverer(*discoverer, boxModel(profile, "quendle_0002"));
    EXPECT_EQ(root->initializations, 1);
    EXPECT_FALSE(discoverer->broadcastSocket());
    env.advance(1.1);  // the restart still pending from before
}

TEST_F(Guides, TheAccessPointGuideHidesTheSettingsAreaWhenTheSettingsCannotOpen) {
    Application::shared()->unregisterOpenableScheme("prefs");
    auto guide = show(std::make_shared<LinkQuendlesAPViewController>());
    EXPECT_TRUE(guide->settingButtonSuperView()->isHidden());
    EXPECT_EQ(guide->step1TitleLabel()->text(), "1. 选取Wi-Fi");
    // The spacing in use is that of the default screen; the static lookup below reaches other
    // screen types without reconfiguring the screen.
    const auto spacing = guide->appliedSpacing();
    EXPECT_EQ(spacing.pictureWidth, 202);
    EXPECT_EQ(spacing.step1PictureTop, 17);
    EXPECT_EQ(LinkQuendlesAPViewController::spacingForScreenType(0).pictureWidth, 101);
    EXPECT_EQ(LinkQuendlesAPViewController::spacingForScreenType(7).separatorBottom, 31);
}

TEST_F(Guides, TheLogoutScreenFollowsThePhonesNetworkAndReconnects) {
    auto logout = show(std::make_shared<LogoutViewController>());
    settle(0.1);
    // The title is expected on the parent, not on the logout screen itself.
    EXPECT_EQ(root->title(), "设备未连接");
    EXPECT_EQ(logout->tipsLabel()->text(), "结束游戏啦！");
    EXPECT_EQ(logout->currentWiFiLabel()->text(), "当前Wi-Fi: \u2068HomeNetwork\u2069");
    // The default screen's type 2 value, the same 136 as in the table below.
    EXPECT_EQ(logout->topConstraints()->constant(), 136);
    joinNetwork(std::string("Neighbour"));
    EXPECT_EQ(logout->currentWiFiLabel()->text(), "当前Wi-Fi: \u2068Neighbour\u2069");
    joinNetwork(std::nullopt);
    EXPECT_EQ(logout->currentWiFiLabel()->text(), "当前Wi-Fi: 无");
    struct {
        int64_t type;
        std::optional<double> top;
    } spaces[] = {{0, 60}, {1, 100}, {2, 136}, {3, 204}, {4, std::nullopt}};
    // Compares optionals, so type 4 passes only if the function returns no value at all; a zero
    // would fail.
    for (const auto& s : spaces) EXPECT_EQ(logoutTopSpaceForScreenType(s.type), s.top) << s.type;
    ASSERT_TRUE(user.tap(platform::ui::testing::byText("重新连接")));
    // Reconnecting goes through transitToInitialization(); a call to reLinkQuendle() would leave
    // the count at 0.
    EXPECT_EQ(root->initializations, 1);
}

TEST_F(Guides, TheToastFadesOutOnceAndItsButtonRunsTheCallbackWhenSet) {
    // Done before viewWithOwner(), which makes the banner from the registered nib.
    DisconnectToast::registerNib();
    auto host = View::make(window->bounds());
    // The host has to be in the window for the simulated taps to reach the banner's button.
    window->addSubview(host);
    auto toast = DisconnectToast::viewWithOwner(nullptr);
    ASSERT_TRUE(toast);
    toast->showInTargetView(host);
    EXPECT_EQ(toast->frame(), (Rect{0, 0, host->bounds().size.width, 60}));
    settle(0.3);
    EXPECT_EQ(toast->alpha(), 1.0);
    // A second hide while the first fades starts from where the banner stands and removes it once.
    toast->hide();
    settle(0.1);
    // Reads the value on screen during the fade; 0.1 s in, it must lie strictly between the two
    // ends, which proves that the second hide() really interrupts a running fade.
    const double midway = toast->presentationAlpha();
    EXPECT_GT(midway, 0.0);
    EXPECT_LT(midway, 1.0);
    toast->hide();
    settle(0.3);
    EXPECT_FALSE(toast->superview());

    // Without a callback the button only hides; with one it runs it first.
    int taps = 0;
    for (bool withCallback : {false, true}) {
        auto banner = DisconnectToast::viewWithOwner(nullptr);
        // The callback refers to the local `taps`, which is declared outside the loop and so
        // outlives each banner's turn.
        if (withCallback) banner->tapCallBack = [&] { ++taps; };
        banner->showInTargetView(host);
        settle(0.3);
        ASSERT_TRUE(user.tap(platform::ui::testing::byView(banner->logoutButton())));
        settle(0.3);
        EXPECT_FALSE(banner->superview());
    }
    // Both banners were tapped but only the second had a callback, so 1 also shows that a single
    // tap does not run it twice.
    EXPECT_EQ(taps, 1);
}

}  // namespace
}  // namespace quendle
