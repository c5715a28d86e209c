// The interface turns with the controller on top: a landscape-only page presented or pushed turns
// it (window bounds, status bar, notifications), dismissing or popping turns it back, touches are
// in the turned views' coordinates; a view without multiple touch takes one finger at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/platform/ui/controllers/Recorder.h"

namespace platform::ui {
namespace {

using test::Recorder;

class TouchCounter : public View {
public:
    explicit TouchCounter(const Rect& frame) : View(frame) {}
    void touchesBegan(const TouchSet& touches, const Event&) override {
        for (auto& t : touches) began.push_back(t->locationInView(std::static_pointer_cast<View>(shared_from_this())));
    }
    std::vector<Point> began;
};

class OrientationTest : public testing::UITestFixture {
protected:
    OrientationTest() {
        for (const char* name : {kApplicationWillChangeStatusBarOrientationNotification,
                                 kApplicationDidChangeStatusBarOrientationNotification})
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const Notification& n) {
                    notes.push_back(n.name() + " " +
                                    std::to_string(n.userInfoValue(kApplicationStatusBarOrientationUserInfoKey)
                                                       .asInt64()
                                                       .value_or(-1)));
                }));
    }
    ~OrientationTest() override {
        for (auto& t : tokens) NotificationCenter::defaultCenter().removeObserver(t);
    }
    std::shared_ptr<Recorder> rec(const std::string& name, unsigned orientations) {
        auto r = Recorder::make(name, log);
        r->orientations = orientations;
        return r;
    }
    Rect bounds() const { return Screen::mainScreen()->bounds(); }

    test::Log log = std::make_shared<std::vector<std::string>>();
    std::vector<std::shared_ptr<NotificationObserver>> tokens;
    std::vector<std::string> notes;
    std::shared_ptr<Window> window = makeWindow();
};

TEST_F(OrientationTest, PresentingALandscapePageTurnsTheInterfaceAndDismissingItTurnsItBack) {
    auto app = Application::shared();
    auto home = rec("Home", InterfaceOrientationMaskPortrait);
    window->setRootViewController(home);
    user.flush();
    auto page = rec("Page", InterfaceOrientationMaskLandscape);
    home->presentViewController(page, true);
    // Turned at once, as the page starts to slide in: the page's view is landscape from the start.
    EXPECT_EQ(app->statusBarOrientation(), 3);
    EXPECT_EQ(bounds(), (Rect{0, 0, 667, 375}));
    EXPECT_EQ(window->bounds(), (Rect{0, 0, 667, 375}));
    EXPECT_EQ(home->view()->bounds().size, (Size{667, 375}));
    user.step(0.5);
    EXPECT_EQ(page->view()->frame(), (Rect{0, 0, 667, 375}));
    EXPECT_EQ(page->view()->transform(), AffineTransform::identity());
    EXPECT_THAT(notes, ::testing::ElementsAre("UIApplicationWillChangeStatusBarOrientationNotification 3",
                                              "UIApplicationDidChangeStatusBarOrientationNotification 1"));
    // The rotation's own animation runs on the media clock.
    ASSERT_NE(app->lastTransitionCoordinator(), nullptr);
    EXPECT_TRUE(app->lastTransitionCoordinator()->isAnimated());
    EXPECT_DOUBLE_EQ(app->lastTransitionCoordinator()->transitionDuration(), kOrientationAnimationDuration);

    // A touch in the turned interface is in the turned views' coordinates.
    auto pad = std::make_shared<TouchCounter>(Rect{467, 175, 200, 200});
    page->view()->addSubview(pad);
    user.tapAt({567, 275});
    ASSERT_EQ(pad->began.size(), 1u);
    EXPECT_EQ(pad->began[0], (Point{100, 100}));

    notes.clear();
    page->dismissViewController(false);
    user.flush();
    EXPECT_EQ(app->statusBarOrientation(), 1);
    EXPECT_EQ(window->bounds(), (Rect{0, 0, 375, 667}));
    EXPECT_EQ(home->view()->frame(), (Rect{0, 0, 375, 667}));
    EXPECT_EQ(notes.size(), 2u);
}

TEST_F(OrientationTest, PushingAndPoppingFollowTheTopControllerAndItsPreferredOrientation) {
    auto app = Application::shared();
    auto list = rec("List", InterfaceOrientationMaskPortrait);
    auto nav = NavigationController::make(list);
    window->setRootViewController(nav);
    user.flush();
    auto left = rec("Left", InterfaceOrientationMaskLandscapeLeft);
    nav->pushViewController(left, false);
    user.flush();
    EXPECT_EQ(app->statusBarOrientation(), 4);  // the one landscape it takes
    EXPECT_EQ(left->view()->bounds().size.width, 667);  // under the navigation bar
    nav->popViewController(false);
    user.flush();
    EXPECT_EQ(app->statusBarOrientation(), 1);

    // Held in landscape, the phone shows a page that takes both landscapes the way it is held; a
    // page that takes the current orientation does not turn the interface.
    DeviceOrientationSensor::setOrientation(DeviceOrientationLandscapeRight);
    auto both = rec("Both", InterfaceOrientationMaskLandscape);
    nav->pushViewController(both, false);
    user.flush();
    EXPECT_EQ(app->statusBarOrientation(), 4);
    notes.clear();
    auto any = rec("Any", InterfaceOrientationMaskAll);
    nav->pushViewController(any, false);
    user.flush();
    EXPECT_EQ(app->statusBarOrientation(), 4);
    EXPECT_TRUE(notes.empty());
}

TEST_F(OrientationTest, AttemptRotationFollowsTheDeviceOnlyWhereTheTopControllerAllows) {
    auto app = Application::shared();
    auto root = rec("Root", InterfaceOrientationMaskAllButUpsideDown);
    window->setRootViewController(root);
    user.flush();
    DeviceOrientationSensor::setOrientation(DeviceOrientationPortraitUpsideDown);
    EXPECT_FALSE(app->attemptRotationToDeviceOrientation(false));
    EXPECT_EQ(app->statusBarOrientation(), 1);
    DeviceOrientationSensor::setOrientation(DeviceOrientationLandscapeLeft);
    EXPECT_TRUE(app->attemptRotationToDeviceOrientation(false));
    EXPECT_EQ(app->statusBarOrientation(), 3);
    EXPECT_FALSE(app->attemptRotationToDeviceOrientation(false));  // nothing more to do
    root->orientations = InterfaceOrientationMaskPortrait;
    EXPECT_TRUE(app->attemptRotationToDeviceOrientation(false));
    EXPECT_EQ(app->statusBarOrientation(), 1);
}

TEST_F(OrientationTest, ALandscapeScreenSizeNamesTheSamePhone) {
    auto screen = Screen::mainScreen();
    EXPECT_TRUE(screen->configure({568, 320}, 2));
    EXPECT_EQ(screen->portraitSize(), (Size{320, 568}));
    EXPECT_FALSE(screen->configure({800, 414}, 2));
    EXPECT_EQ(screen->portraitSize(), (Size{320, 568}));
}

TEST_F(OrientationTest, AViewWithoutMultipleTouchTakesOnlyItsFirstFinger) {
    auto single = std::make_shared<TouchCounter>(Rect{0, 0, 375, 300});
    auto multi = std::make_shared<TouchCounter>(Rect{0, 300, 375, 300});
    multi->setMultipleTouchEnabled(true);
    window->addSubview(single);
    window->addSubview(multi);
    user.touchDown(1, {100, 100});
    user.touchDown(2, {200, 100});  // lands while the first is down: no view
    user.touchDown(3, {100, 400});
    user.touchDown(4, {200, 400});
    EXPECT_EQ(single->began.size(), 1u);
    EXPECT_EQ(multi->began.size(), 2u);
    user.touchUp(1);
    user.touchUp(2);
    user.touchDown(5, {50, 50});  // the first finger lifted: the view takes the next one
    EXPECT_EQ(single->began.size(), 2u);
    user.touchUp(5);
    user.touchUp(3);
    user.touchUp(4);
}

}  // namespace
}  // namespace platform::ui
