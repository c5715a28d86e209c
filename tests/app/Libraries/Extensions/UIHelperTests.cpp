// Helpers on controllers, the application, lists, fields and the web view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Quendle.h"
#include "app/Libraries/Extensions/UIWebView+Easy.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

// Exercises the helper functions on controllers, the application, lists, fields, layers and the
// web view inside a simulated UI. The fixture makes a the root of a window and keeps p aside as
// the screen to present. Tests start a transition, step time through env or user, and read the
// flags (presenting, dismissing, transitingSize, transitingAnimation) that the helpers keep for
// each controller. The row height and screen type checks are plain arithmetic and need no window.
class UIHelperTest : public platform::ui::testing::UITestFixture {
protected:
    std::shared_ptr<Window> window = makeWindow();
    std::shared_ptr<ViewController> a = ViewController::make();
    std::shared_ptr<ViewController> p = ViewController::make();
    // Members are initialised before this body runs, so window and a already exist here.
    UIHelperTest() { window->setRootViewController(a); }
};

TEST_F(UIHelperTest, SafeDismissalWaitsUntilThePresentedScreenEndsItsSizeChange) {
    safePresentViewController(a, p, true);
    EXPECT_TRUE(presenting(*a));
    // By 0.35 s the animated presentation is over and its flag is down, which leaves the size flag
    // set next as the reason for the dismissal to wait.
    env.advance(0.35);
    EXPECT_FALSE(presenting(*a));
    setTransitingSize(*p, true);
    bool done = false;
    safeDismissViewControllerAnimated(a, true, [&] { done = true; });
    // A second is well over the 0.35 s of a transition, so the wait is tied to the flag and not to
    // a delay.
    env.advance(1.0);
    EXPECT_EQ(a->presentedViewController(), p) << "waits while the size changes";
    EXPECT_FALSE(dismissing(*a));
    setTransitingSize(*p, false);  // wakes the worker at once
    env.runPending();
    EXPECT_TRUE(dismissing(*a));
    EXPECT_TRUE(transitingAnimation(*p));
    env.advance(0.35);
    EXPECT_TRUE(done);
    EXPECT_FALSE(dismissing(*a));
    EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST_F(UIHelperTest, WithoutATransitionTheFlagsResetAndTheCompletionRunsAtOnce) {
    int done = 0;
    safeDismissViewControllerAnimated(a, true, [&] { ++done; });  // nothing presented
    env.runPending();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(dismissing(*a));

    safePresentViewController(a, p, false);
    user.flush();
    safePresentViewController(a, ViewController::make(), true, [&] { ++done; });  // refused: busy
    // The refused presentation still runs its completion, and before any flush: the count goes
    // from 1 to 2 at once.
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(presenting(*a));
    safeDismissViewControllerAnimated(a, false, [&] { ++done; });
    user.flush();
    EXPECT_EQ(done, 3);
    // Both controllers are checked because each has its own flags, and a size flag left set would
    // hold back the next dismissal.
    for (auto* c : {a.get(), p.get()})
        EXPECT_FALSE(transitingSize(*c) || transitingAnimation(*c) || presenting(*c) || dismissing(*c));
}

TEST_F(UIHelperTest, DialingEscapesEverythingButPhoneCharacters) {
    // In these rows spaces are dropped, digits and + ( ) # , pass through, and the rest becomes %
    // with its hex code, letters included: x gives %78. The integer 110 gives no link, because
    // only text is dialled.
    struct Case {
        platform::Value number;
        const char* link;
    } cases[] = {
        {platform::Value("010 1234 5678"), "tel:01012345678"},
        {platform::Value("+86 (10) 1234#5,6"), "tel:+86(10)1234#5,6"},
        {platform::Value("1&x=<s>/"), "tel:1%26%78%3D%3C%73%3E%2F"},
        {platform::Value(""), ""},
        {platform::Value(int64_t{110}), ""},
    };
    for (auto& c : cases) EXPECT_EQ(phoneLink(c.number), c.link) << c.number.description();

    // A dial that goes through adds one subview to the controller's view, so the count tells
    // whether anything happened.
    size_t before = a->view()->subviews().size();
    dialPhoneNumber(a, platform::Value("110"));  // "tel" not openable here
    EXPECT_EQ(a->view()->subviews().size(), before);
    Application::shared()->registerOpenableScheme("tel");
    dialPhoneNumber(a, platform::Value("010 1234"));
    // The integer has no link, so this call adds neither a view nor an opened URL, even with the
    // scheme registered.
    dialPhoneNumber(a, platform::Value(int64_t{5}));
    ASSERT_EQ(a->view()->subviews().size(), before + 1);
    EXPECT_EQ(Application::shared()->openedURLs(), std::vector<std::string>{"tel:0101234"});
}

TEST_F(UIHelperTest, TopControllerAndVisibility) {
    auto first = ViewController::make();
    auto nav = NavigationController::make(first);
    window->setRootViewController(nav);
    // A navigation controller is looked through to the controller it shows; once that one presents
    // a dialog, the dialog is the top.
    EXPECT_EQ(theTopViewController(nav), first);
    auto dialog = ViewController::make();
    first->presentViewController(dialog, false);
    user.flush();
    EXPECT_EQ(theTopViewController(nav), dialog);
    EXPECT_TRUE(visible(*dialog));
    EXPECT_FALSE(visible(*ViewController::make()));
    EXPECT_EQ(mainNavigationController(), nullptr) << "no delegate window";
}

TEST_F(UIHelperTest, OrientationHelpers) {
    EXPECT_EQ(affineTransformFromDeviceOrientation(3), platform::graphics::AffineTransform::rotation(M_PI / 2));
    EXPECT_EQ(affineTransformFromDeviceOrientation(5), platform::graphics::AffineTransform::rotation(0));
    DeviceOrientationSensor::setOrientation(DeviceOrientationFaceUp);
    // Lying face up says nothing about which side is up, so the mirror falls back to orientation
    // 3.
    EXPECT_EQ(deviceOrientationForScreenMirror(), 3);
    transformToDeviceOrientation(*a, 4, false);
    auto t = a->view()->transform();
    transformToDeviceOrientation(*a, 4, true);
    // Read before any time passes: the animated call to the same orientation must already hold the
    // transform of the plain one.
    EXPECT_EQ(a->view()->transform(), t);
    user.step(0.5);
}

TEST(ScreenTypeTest, LongerSideClasses) {
    // Each class starts at its own length: 567.5 is still the 3.5 inch class and 568 the next.
    // Lengths above 736 stay in the last class, as 1024 shows.
    struct {
        double side;
        ScreenType type;
    } cases[] = {{480, ScreenType35Inch}, {567.5, ScreenType35Inch}, {568, ScreenType40Inch},
                 {667, ScreenType47Inch}, {736, ScreenType55Inch},   {1024, ScreenType55Inch}};
    for (auto& c : cases) EXPECT_EQ(screenTypeForLongerSide(c.side), c.type) << c.side;
}

TEST_F(UIHelperTest, ScreenTypeInLandscapeIsTheSame) {
    Screen::mainScreen()->configure({414, 736}, 3);
    EXPECT_EQ(screenType(), ScreenType55Inch);
    // Turning the interface must not matter, since the type follows the longer side, 736 either
    // way.
    Screen::mainScreen()->setInterfaceOrientation(3);
    EXPECT_EQ(screenType(), ScreenType55Inch);
}

TEST_F(UIHelperTest, ListFieldAndCellHelpers) {
    auto table = TableView::make({0, 0, 320, 400});
    auto cell = TableViewCell::make();
    cell->setFrame({0, 0, 320, 44});
    addAttachmentBehaviorWithReferenceTableView(cell, table);
    auto animator = attachmentBehaviorAnimator(*table);
    addAttachmentBehaviorWithReferenceTableView(cell, table);
    EXPECT_EQ(attachmentBehaviorAnimator(*table), animator) << "the first animator stays";
    // Attaching the same cell twice leaves one behaviour, not two.
    EXPECT_EQ(animator->behaviors().size(), 1u);
    EXPECT_EQ(cellTableView(*cell), table);
    removeAttachmentBehavior(*table);
    EXPECT_TRUE(animator->behaviors().empty());

    scrollToBottom(*table);  // no content: stays
    EXPECT_EQ(table->contentOffset(), (Point{0, 0}));

    auto field = TextField::make({0, 0, 200, 30});
    makePadding(*field, 10);
    EXPECT_EQ(field->leftView()->frame(), (Rect{0, 0, 10, 30}));
    EXPECT_EQ(field->rightView()->frame(), (Rect{0, 0, 10, 30}));
}

// Every row of a list is found: rows that fit keep their height, rows a little too many are made
// lower so that all show, and a long list ends its visible part inside a row below that row's text
// (a 24-point line) and well above its end.
TEST(RowHeightTest, AListShowsEveryRowOrWhereItGoesOn) {
    struct Case {
        double visible;
        int64_t rows;
        double height;
    };
    // Eight rows of 50 need 400: they fit in 553 but not in 366, where 366 / 8 = 45.75 goes down
    // to the half point 45.5. Seven rows (350) fit in 366, and six fill 300 exactly.
    for (const auto& c : {Case{553, 8, 50}, Case{366, 8, 45.5}, Case{366, 7, 50}, Case{300, 6, 50}}) {
        SCOPED_TRACE(std::to_string(c.visible) + " / " + std::to_string(c.rows));
        EXPECT_EQ(rowHeightShowingTheFold(c.visible, c.rows, 50, 44, 24), c.height);
    }
    // Thirty rows need at least 30 * 44 = 1320, so at each of these heights the list runs on past
    // the visible part.
    for (double visible : {366.0, 416.0, 503.0, 560.0, 603.0}) {
        SCOPED_TRACE(visible);
        const double h = rowHeightShowingTheFold(visible, 30, 50, 44, 24);
        EXPECT_GE(h, 44);
        EXPECT_LE(h, 50);
        const double shown = visible - std::floor(visible / h) * h;
        // (h + 24) / 2 is the lower edge of a 24-point line centred in the row. At 366, rows of 50
        // would leave 366 - 350 = 16 showing, short of 37; rows of 47 leave 37, past 35.5.
        EXPECT_GE(shown, (h + 24) / 2) << "the cut row shows its text at " << h;
        EXPECT_LT(shown, h - 1) << "and shows that it goes on";
    }
}

TEST_F(UIHelperTest, LayerPauseAndResumeKeepThePausedFrame) {
    auto layer = a->view()->layer();
    // A speed other than 1 makes layer time differ from clock time, so the pause has to keep the
    // converted time.
    layer->setSpeed(2);
    pauseLayerAnimation(*layer);
    double paused = layer->convertTime(platform::Clock::mediaTime());
    env.advance(3);
    EXPECT_DOUBLE_EQ(layer->convertTime(platform::Clock::mediaTime()), paused);
    resumeLayerAnimation(*layer);
    EXPECT_NEAR(layer->convertTime(platform::Clock::mediaTime()), paused, 1e-9);
    // Resuming sets the speed to 1; the 2 from before the pause does not come back.
    EXPECT_EQ(layer->speed(), 1.0);
}

TEST_F(UIHelperTest, ProgressBarIsKeptAndTheEstimatorReplaced) {
    auto web = WebView::make({0, 0, 320, 480});
    addProgressUpdatingHandler(web, nullptr);
    auto bar = progressView(*web);
    auto first = webViewProgress(*web);
    addProgressUpdatingHandler(web, nullptr);
    EXPECT_EQ(progressView(*web), bar);
    // A second call keeps the bar on screen but starts a new estimator; only after the removal
    // below is a new bar made.
    EXPECT_NE(webViewProgress(*web), first);
    EXPECT_EQ(bar->frame(), (Rect{0, 0, 320, 2.5}));
    removeProgressUpdatingObserver(*web);
    EXPECT_EQ(bar->superview(), nullptr);
    EXPECT_EQ(web->delegate(), nullptr);
    addProgressUpdatingHandler(web, nullptr);
    EXPECT_NE(progressView(*web), bar);
    EXPECT_EQ(userAgent(), WebView::userAgent());
}

}  // namespace
}  // namespace quendle
