// Application life cycle, background tasks on the clock, links, rotation with a size transition.
#include <gtest/gtest.h>

#include <thread>

#include "platform/device/InterfaceOrientation.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TransitionCoordinator.h"
#include "platform/ui/ViewControllerBase.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

// Logs delegate calls by name in the order they arrive, so a test can compare the whole sequence
// at once. A second launch, a missing call or an extra one would change the list.
class RecordingDelegate : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    bool didFinishLaunching(Application&, const Value::Dictionary&) override {
        calls.push_back("didFinishLaunching");
        return true;
    }
    void willResignActive(Application&) override { calls.push_back("willResignActive"); }
    void didEnterBackground(Application&) override { calls.push_back("didEnterBackground"); }
    void willEnterForeground(Application&) override { calls.push_back("willEnterForeground"); }
    void didBecomeActive(Application&) override { calls.push_back("didBecomeActive"); }
    void willTerminate(Application&) override { calls.push_back("willTerminate"); }
    bool openURL(Application&, const std::string& url, const std::string&) override {
        calls.push_back("openURL " + url);
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test. The result is what the caller of openURL gets back.
        return url.rfind("quendle:", 0) == 0;
    }
};

// app is the shared application, the same one that the user helper sends to the background, brings
// forward and rotates.
class ApplicationTest : public testing::UITestFixture {
protected:
    std::shared_ptr<Application> app = Application::shared();
};

TEST_F(ApplicationTest, LifeCycleCallsDelegateThenPostsInOrder) {
    auto delegate = std::make_shared<RecordingDelegate>();
    // The observers append here through a reference, so they have to be removed before this vector
    // goes out of scope; the loop at the end of the test does that.
    std::vector<std::string> posted;
    std::vector<std::shared_ptr<NotificationObserver>> tokens;
    for (const char* name : {kApplicationDidFinishLaunchingNotification, kApplicationWillResignActiveNotification,
                             kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
                             kApplicationDidBecomeActiveNotification, kApplicationWillTerminateNotification})
        tokens.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [&](const Notification& n) { posted.push_back(n.name()); }));
    app->launch(delegate);
    EXPECT_EQ(app->applicationState(), ApplicationState::Active);
    // One trip to the background makes two calls, willResignActive and then didEnterBackground.
    // The way back makes another two, willEnterForeground and didBecomeActive.
    user.sendToBackground();
    EXPECT_EQ(app->applicationState(), ApplicationState::Background);
    user.bringToForeground();
    // Terminating an active application adds willTerminate alone, with no willResignActive before
    // it.
    app->terminate();
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"didFinishLaunching", "didBecomeActive", "willResignActive",
                                        "didEnterBackground", "willEnterForeground", "didBecomeActive",
                                        "willTerminate"}));
    EXPECT_EQ(posted, (std::vector<std::string>{kApplicationDidFinishLaunchingNotification,
                                                kApplicationDidBecomeActiveNotification,
                                                kApplicationWillResignActiveNotification,
                                                kApplicationDidEnterBackgroundNotification,
                                                kApplicationWillEnterForegroundNotification,
                                                kApplicationDidBecomeActiveNotification,
                                                kApplicationWillTerminateNotification}));
    // The delegate decides the result: it accepts the first link by its prefix and turns down the
    // second.
    EXPECT_TRUE(user.openURL("quendle://connect"));
    EXPECT_FALSE(user.openURL("other://x"));
    for (auto& t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
}

TEST_F(ApplicationTest, BackgroundTasksExpireOnTheClock) {
    // A null delegate is accepted; background tasks work without one.
    app->launch(nullptr);
    int expired = 0;
    BackgroundTaskIdentifier keeps = 0;
    keeps = app->beginBackgroundTask("upload", [&] { ++expired; });
    auto ends = app->beginBackgroundTask("ends", [&] { ++expired; });
    EXPECT_GT(app->backgroundTimeRemaining(), 1e300) << "no limit in the foreground";
    user.sendToBackground();
    // Ended while in the background, so its handler must not run when the time is up. The count of
    // 1 further down relies on this.
    app->endBackgroundTask(ends);
    env.advance(100);
    // The background allowance is 180 s, counted from the move to the background: after 100 s, 80
    // are left.
    EXPECT_DOUBLE_EQ(app->backgroundTimeRemaining(), 80);
    // 100 + 79.999 s is 1 ms short of the limit, so nothing has expired; the next step reaches
    // exactly 180 s.
    env.advance(79.999);
    EXPECT_EQ(expired, 0);
    env.advance(0.001);
    EXPECT_EQ(expired, 1) << "only the task still open expires, once";
    // With the allowance used up, a new task is refused with the invalid identifier instead of
    // starting and expiring at once.
    EXPECT_EQ(app->beginBackgroundTask([] {}), kBackgroundTaskInvalid) << "no time left";
    app->endBackgroundTask(keeps);

    // Coming back to the foreground stops the clock for the tasks.
    user.bringToForeground();
    auto later = app->beginBackgroundTask([&] { ++expired; });
    user.sendToBackground();
    // 60 s in the background stay below the limit. The 500 s that follow would exceed it many
    // times over, but they pass in the foreground, so the count stays at 1.
    env.advance(60);
    user.bringToForeground();
    env.advance(500);
    EXPECT_EQ(expired, 1);
    app->endBackgroundTask(later);
}

TEST_F(ApplicationTest, LinksAreRecordedNotOpenedAndSafeFromOtherThreads) {
    // Schemes are compared without regard to case: TEL is registered and tel:123 is accepted. Text
    // without a registered scheme is refused, with or without a colon in it.
    app->registerOpenableScheme("prefs");
    app->registerOpenableScheme("TEL");
    EXPECT_TRUE(app->canOpenURL("prefs:root=WIFI"));
    EXPECT_TRUE(app->canOpenURL("tel:123"));
    EXPECT_FALSE(app->canOpenURL("http://127.0.0.1/"));
    EXPECT_FALSE(app->canOpenURL("no scheme"));
    // The two openURL calls may run in either order. The refused mailto link is not recorded, so
    // the list holds the one prefs link whichever thread is first.
    std::thread worker([&] { app->openURL("prefs:root=WIFI"); });
    EXPECT_FALSE(app->openURL("mailto:x"));
    // Joining before the list is read guarantees that the worker's link is in it.
    worker.join();
    EXPECT_EQ(app->openedURLs(), std::vector<std::string>{"prefs:root=WIFI"});

    LocalNotification n;
    n.alertBody = "Box found";
    n.soundName = kLocalNotificationDefaultSoundName;
    app->presentLocalNotificationNow(n);
    ASSERT_EQ(app->presentedLocalNotifications().size(), 1u);
    EXPECT_EQ(app->presentedLocalNotifications()[0].alertBody, "Box found");
    app->setStatusBarHidden(true);
    // A hidden status bar has a zero frame; shown again, it is a strip 20 points high across the
    // 375-point screen.
    EXPECT_EQ(app->statusBarFrame(), Rect::zero());
    app->setStatusBarHidden(false);
    EXPECT_EQ(app->statusBarFrame(), (Rect{0, 0, 375, 20}));
}

// Root controller whose allowed orientations a test can change through mask. It logs a coming size
// change, then the view's size when the alongside and completion blocks run, so the log shows both
// order and layout.
class Controller : public ViewControllerBase {
public:
    std::shared_ptr<View> view = View::make();
    unsigned mask = InterfaceOrientationMaskAllButUpsideDown;
    std::vector<std::string> log;
    std::shared_ptr<View> rootView() override { return view; }
    unsigned supportedInterfaceOrientations() const override { return mask; }
    void viewWillTransitionToSize(Size size, const std::shared_ptr<TransitionCoordinator>& c) override {
        log.push_back("willTransition " + graphics::toString(size));
        // Both blocks capture this and the completion runs later on the clock, so the controller
        // must outlive the transition. The shared pointer in the rotation test keeps it alive.
        c->animateAlongsideTransition(
            [this](TransitionCoordinator&) { log.push_back("alongside " + graphics::toString(view->frame().size)); },
            [this](TransitionCoordinator&) { log.push_back("completion " + graphics::toString(view->frame().size)); });
    }
};

TEST_F(ApplicationTest, RotationRunsASizeTransition) {
    ASSERT_TRUE(Screen::mainScreen()->configure({414, 736}, 3));
    auto window = makeWindow();
    auto controller = std::make_shared<Controller>();
    window->setRootViewController(controller);
    app->launch(nullptr);

    // Narrowing the mask after launch is enough: it is consulted when the device turns. A refused
    // turn starts no transition and leaves the screen bounds as they were.
    controller->mask = InterfaceOrientationMaskPortrait;
    user.rotate(DeviceOrientationLandscapeLeft);
    EXPECT_TRUE(controller->log.empty()) << "a portrait-only root refuses";
    EXPECT_EQ(Screen::mainScreen()->bounds(), (Rect{0, 0, 414, 736}));

    controller->mask = InterfaceOrientationMaskAllButUpsideDown;
    // Puts the device back to portrait first, so that the next line is a real turn into landscape.
    DeviceOrientationSensor::setOrientation(DeviceOrientationPortrait);
    DeviceOrientationSensor::setOrientation(DeviceOrientationLandscapeRight);
    auto c = app->lastTransitionCoordinator();
    // The coordinator is needed for the checks below, so a missing one ends the test before it is
    // dereferenced.
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->transitionDuration(), 0.4);
    EXPECT_EQ(Screen::mainScreen()->bounds(), (Rect{0, 0, 736, 414}));
    EXPECT_EQ(platform::statusBarOrientation(), 4);
    // The root view follows the window at once (model), alongside blocks see the new size.
    EXPECT_EQ(controller->view->frame(), (Rect{0, 0, 736, 414}));
    // The alongside block has already run with the new size, though no time has passed. The
    // completion entry is still absent because it waits for the 0.4 s to elapse.
    EXPECT_EQ(controller->log, (std::vector<std::string>{"willTransition {736, 414}", "alongside {736, 414}"}));
    // 0.399 s leaves the transition open, and the last 1 ms completes it and brings the
    // presentation to the final frame.
    env.advance(0.399);
    EXPECT_FALSE(c->isCompleted());
    env.advance(0.001);
    EXPECT_TRUE(c->isCompleted());
    EXPECT_EQ(controller->log.back(), "completion {736, 414}");
    EXPECT_EQ(controller->view->presentationFrame(), (Rect{0, 0, 736, 414}));
}

TEST_F(ApplicationTest, ScreenSizesAreLimitedToPhones) {
    auto screen = Screen::mainScreen();
    EXPECT_TRUE(screen->configure({320, 480}, 2));
    // The size is refused here and the scale of 1 on the next line. Neither refusal changes
    // anything, so the screen keeps the accepted 320 by 480 at scale 2.
    EXPECT_FALSE(screen->configure({768, 1024}, 2));
    EXPECT_FALSE(screen->configure({375, 667}, 1));
    EXPECT_EQ(screen->bounds(), (Rect{0, 0, 320, 480}));
    EXPECT_EQ(screen->scale(), 2);
}

}  // namespace
}  // namespace platform::ui
