// The control bar (touch routing, its state machine, its layout), the touch mark's animations, the
// four-sided indicator and the background's guide.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Views/Trackpad/AnimatedImageView.h"
#include "app/Views/Trackpad/TrackpadAnnotationView.h"
#include "app/Views/Trackpad/TrackpadBackgroundView.h"
#include "app/Views/Trackpad/TrackpadControlsView.h"
#include "platform/core/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

// Builds single trackpad views in a test window and checks their geometry, hit testing and
// animation states, with no box or network involved. Layout is settled with user.flush() before
// frames are read, and animations are moved on with user.step(). The step lengths are chosen to
// land inside or just past an animation, so a change to a view's durations means going through
// them again. The control bar tests share one delegate whose log shows which callbacks came and in
// what state the bar was at that moment. Expected sizes are mostly worked out from the images
// themselves, so the tests pin the margins and not the artwork.
double midY(const Rect& r) { return r.origin.y + r.size.height / 2; }
Point centerOf(const Rect& r) { return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}; }

// Turns callbacks into strings, so that one comparison checks both which of them came and in what
// order.
struct BarDelegate : TrackpadControlsViewDelegate {
    std::vector<std::string> log;
    std::weak_ptr<TrackpadControlsView> bar;
    void trackpadControlsViewDidTapLeftButton(TrackpadControlsView&) override { log.push_back("back"); }
    void trackpadControlsViewDidSelectMenuAtIndex(TrackpadControlsView& v, int64_t index) override {
        // The suffix " open" is added while the bar is in state 1 and at rest. An entry reported
        // after the closing had begun would be logged without it, which is how the order "report,
        // then close" is tested.
        log.push_back("menu " + std::to_string(index) +
                      (v.currentState() == 1 && !v.isAnimating() ? " open" : ""));
    }
};

class TrackpadParts : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        installViewLayout();
        window = makeWindow();
    }
    // The flush lays the bar out before it is returned, so callers can read frames at once.
    std::shared_ptr<TrackpadControlsView> addBar() {
        auto bar = TrackpadControlsView::make(window->bounds());
        window->addSubview(bar);
        bar->setDelegate(delegate);
        user.flush();
        return bar;
    }
    // Frame of a bar part in the bar's coordinates.
    static Rect in(const std::shared_ptr<TrackpadControlsView>& bar, const std::shared_ptr<View>& v) {
        // Converted and not read from frame(), which is relative to the superview: a button inside
        // a container would otherwise be measured from that container's corner.
        return v->convertRectTo(v->bounds(), bar);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<BarDelegate> delegate = std::make_shared<BarDelegate>();
};

TEST_F(TrackpadParts, TheBarsStripAndContainersComeFromTheButtonImage) {
    auto bar = addBar();
    const Size button = imageNamed("TrackpadBackNormal.png").size();
    // The strip leaves 15 points above the button image and 43 below it; each container leaves 31
    // on either side.
    EXPECT_DOUBLE_EQ(bar->containerView()->frame().size.height, 15 + button.height + 43);
    EXPECT_DOUBLE_EQ(bar->leftContainerView()->frame().size.width, 31 + button.width + 31);
    EXPECT_DOUBLE_EQ(bar->rightContainerView()->frame().size.width, 31 + button.width + 31);
    const Rect process = in(bar, bar->processManagmentButton()), settings = in(bar, bar->settingsButton());
    // The y axis grows downwards: the process entry's bottom edge touches the strip's top, and the
    // settings entry ends 15 points above the process entry.
    EXPECT_DOUBLE_EQ(process.origin.y + process.size.height, bar->containerView()->frame().origin.y);
    EXPECT_DOUBLE_EQ(settings.origin.y + settings.size.height, process.origin.y - 15);
    // Right edges line up, with the menu button's edge taken as its left edge plus the image
    // width.
    EXPECT_DOUBLE_EQ(settings.origin.x + settings.size.width,
                     in(bar, bar->rightButton()).origin.x + button.width);
}

TEST_F(TrackpadParts, TouchRoutingClosedAndOpen) {
    auto bar = addBar();
    const Rect strip = bar->containerView()->frame();
    const Rect left = in(bar, bar->leftContainerView()), right = in(bar, bar->rightContainerView());
    const Point stripMiddle{strip.origin.x + strip.size.width / 2, midY(strip)};
    // 5 points in from the container's corner is less than the 31-point side margin, so the touch
    // falls beside the image and tests that the container hands it to its button.
    const Point leftMargin{left.origin.x + 5, left.origin.y + 5};
    const Point rightMargin{right.origin.x + right.size.width - 5, right.origin.y + right.size.height - 5};
    const Point backButton = centerOf(in(bar, bar->leftButton()));
    const Point menuButton = centerOf(in(bar, bar->rightButton()));
    const Point above{187, 200};
    // Measured once, while the bar is closed, and used for both states: the entries have their
    // place in the layout even when they can't be hit.
    const Point settingsEntry = centerOf(in(bar, bar->settingsButton()));
    // Expected hit view per state. A null one means that the bar claims nothing there, so the
    // touch can go to whatever lies beneath it.
    struct Case {
        const char* where;
        Point point;
        std::shared_ptr<View> closed, open;
    } cases[] = {
        {"strip between the containers", stripMiddle, nullptr, bar->backgroundView()},
        {"left container's margin", leftMargin, bar->leftButton(), bar->backgroundView()},
        {"right container's margin", rightMargin, bar->rightButton(), bar->backgroundView()},
        {"back button", backButton, bar->leftButton(), bar->backgroundView()},
        {"menu button", menuButton, bar->rightButton(), bar->rightButton()},
        {"above the strip", above, nullptr, bar->backgroundView()},
        {"settings entry", settingsEntry, nullptr, bar->settingsButton()},
    };
    // 0 is closed and 1 is open. The state is set without animation, so the hit test meets a
    // settled bar.
    for (uint64_t state : {0u, 1u}) {
        bar->setState(state, false);
        for (const auto& c : cases) {
            auto hit = bar->hitTest(c.point, nullptr);
            EXPECT_EQ(hit, state == 0 ? c.closed : c.open)
                << c.where << " in state " << state << ": " << (hit ? hit->description() : "none");
        }
    }
}

TEST_F(TrackpadParts, OpeningStartsTheEntriesBelowTheMenuButtonAndIgnoresRequestsMadeMeanwhile) {
    auto bar = addBar();
    EXPECT_TRUE(bar->idle());
    bar->rightButtonAction(*bar->rightButton());
    // What shows at the start: both entries' centres 20 points below the menu button's.
    const double now = platform::Clock::mediaTime();
    const double menuMid = midY(in(bar, bar->rightButton()));
    // The presentation frame is what shows at that instant; the plain frame may already hold the
    // place where the animation ends.
    EXPECT_NEAR(midY(bar->processManagmentButton()->presentationFrameAt(now)), menuMid + 20, 1e-6);
    EXPECT_NEAR(midY(bar->settingsButton()->presentationFrameAt(now)), menuMid + 20, 1e-6);
    // A close and a second menu press during the opening change nothing; their completions drop.
    int dropped = 0, ranAtOnce = 0;
    bar->close();
    bar->toggleStateAnimated(true, [&] { ++dropped; });  // state still 0: asks for 1 again
    bar->setState(0, true, [&] { ++ranAtOnce; });        // the current state: runs at once
    // Checked before any step, so the completion must have run inside the call, even with an
    // opening under way.
    EXPECT_EQ(ranAtOnce, 1);
    EXPECT_TRUE(bar->idle()) << "open only once the spring has ended";
    user.step(0.45);
    // Still open after the spring: the close() made meanwhile was neither obeyed nor kept for
    // later.
    EXPECT_EQ(bar->currentState(), 1u);
    EXPECT_FALSE(bar->idle());
    EXPECT_EQ(dropped, 0);
    // A state outside 0 and 1: toggling never completes.
    bar->setCurrentState(7);
    bar->toggleStateAnimated(true, [&] { ++dropped; });
    // Longer than the 0.45 s that sufficed for the opening, so a completion that was merely late
    // would show up here.
    user.step(0.5);
    EXPECT_EQ(dropped, 0);
    // Puts back the state that matches the open menu on show.
    bar->setCurrentState(1);
}

TEST_F(TrackpadParts, AnEntryReportsThenClosesAndBackIsOutOfActionWhileOpen) {
    auto bar = addBar();
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("TrackpadMenu")));
    user.step(0.45);
    ASSERT_EQ(bar->currentState(), 1u);
    // The back button's place lands on the catcher, which closes the menu.
    const Point back = bar->leftButton()->convertPointTo(centerOf(bar->leftButton()->bounds()), nullptr);
    // Sent by coordinates, so that hit testing picks the receiver and not the test.
    ASSERT_TRUE(user.touchDown(1, back));
    ASSERT_TRUE(user.touchUp(1));
    user.step(0.4);
    EXPECT_EQ(bar->currentState(), 0u);
    // No "back" in the log: the touch closed the menu without reaching the button under it.
    EXPECT_TRUE(delegate->log.empty());

    ASSERT_TRUE(user.tap(platform::ui::testing::byId("TrackpadMenu")));
    user.step(0.45);
    ASSERT_TRUE(user.tap(platform::ui::testing::byId("TrackpadProcessManagment")));
    // The process entry has index 1, and " open" shows that the delegate was called before the
    // closing began.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"menu 1 open"}));
    user.step(0.4);
    EXPECT_EQ(bar->currentState(), 0u);
    EXPECT_TRUE(bar->idle());
    // Without a delegate the menu still closes.
    bar->setDelegate(nullptr);
    bar->setState(1, false);
    bar->selectMenu(*bar->settingsButton());
    user.step(0.4);
    EXPECT_EQ(bar->currentState(), 0u);
}

TEST_F(TrackpadParts, MarkRequestsDuringAnAnimationFollowItInOrder) {
    auto mark = TrackpadAnnotationView::standardAnnotationView();
    window->addSubview(mark);
    EXPECT_EQ(mark->frame().size, imageNamed("TrackpadAnnotationBig.png").size());
    EXPECT_DOUBLE_EQ(mark->bigImageView()->alpha(), 0) << "invisible until shown";
    // False although nothing is visible yet, so before the first show this flag can't be read as
    // visibility.
    EXPECT_FALSE(mark->currentHidden());
    std::vector<std::string> log;

    // A dismissal during a show: its completion is dropped; the show's runs after the dismissal.
    mark->showAnimated(true, [&] { log.push_back("show"); });
    // Short enough to leave the show unfinished when the dismissal is asked for.
    user.step(0.05);
    mark->dismissAnimated(true, [&] { log.push_back("dismiss"); });
    // 0.35 s after the start the pair is still unfinished: no completion has run and the flag
    // hasn't turned.
    user.step(0.3);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(mark->currentHidden());
    // 0.7 s in all covers the show and the dismissal that follows it.
    user.step(0.35);
    EXPECT_EQ(log, (std::vector<std::string>{"show"}));
    EXPECT_TRUE(mark->currentHidden());
    EXPECT_DOUBLE_EQ(mark->smallImageView()->alpha(), 0);

    // A show during a dismissal: its completion at once; the dismissal's after the show.
    log.clear();
    // These two unanimated calls bring the mark back to shown and at rest, with no completions to
    // disturb the log.
    mark->dismissAnimated(false);
    mark->showAnimated(false);
    mark->dismissAnimated(true, [&] { log.push_back("dismiss"); });
    user.step(0.05);
    mark->showAnimated(true, [&] { log.push_back("show"); });
    // Read without a step in between, so the show's completion ran inside the call, ahead of the
    // animation it asked for.
    EXPECT_EQ(log, (std::vector<std::string>{"show"}));
    user.step(0.65);
    EXPECT_EQ(log, (std::vector<std::string>{"show", "dismiss"}));
    EXPECT_FALSE(mark->currentHidden());
    EXPECT_DOUBLE_EQ(mark->bigImageView()->alpha(), 1);
    // The scaling image must end transparent and untransformed, or it would cover the big image or
    // start the next animation from a leftover scale.
    EXPECT_DOUBLE_EQ(mark->scalingImageView()->alpha(), 0);
    EXPECT_EQ(mark->scalingImageView()->transform(), platform::graphics::AffineTransform::identity());
}

TEST_F(TrackpadParts, TheIndicatorsSides) {
    auto view = AnimatedImageView::make(window->bounds(), {21, 21, 21, 21});
    window->addSubview(view);
    view->stopAnimations();
    EXPECT_TRUE(view->subviews().empty()) << "stopping makes no side";

    registerImage("Frame40", {40, 40});
    const std::vector<platform::graphics::Image> five(5, imageNamed("Frame40"));
    view->startAnimationWithImages(five, AnimatedImageViewPositionRight);
    user.flush();
    // A lookup that should find the side made by the call above.
    auto right = view->existingImageViewAtPosition(AnimatedImageViewPositionRight);
    ASSERT_TRUE(right);
    // x is 375 - 21 - 40 = 314, the inset counted from the right edge; y is (667 - 40) / 2 =
    // 313.5, centred over the full height.
    EXPECT_EQ(right->frame(), (Rect{{375 - 21 - 40, (667 - 40) / 2.0}, {40, 40}}));
    EXPECT_DOUBLE_EQ(right->animationDuration(), 0.5);
    EXPECT_TRUE(right->isAnimating());

    // -1 changes nothing; 4 with frames only updates the values a new side would take.
    registerImage("Frame10", {10, 10});
    view->startAnimationWithImages({imageNamed("Frame10")}, -1);
    EXPECT_DOUBLE_EQ(view->animationDuration(), 0.5);
    view->startAnimationWithImages({imageNamed("Frame10"), imageNamed("Frame10")}, 4);
    // Two frames give 1.25 s where five gave 0.5 s, so the cycle is not a fixed time per frame.
    EXPECT_DOUBLE_EQ(view->animationDuration(), 1.25);
    EXPECT_EQ(view->imageSize(), (Size{10, 10}));
    // Still the right side alone: neither -1 nor 4 made a view.
    EXPECT_EQ(view->subviews().size(), 1u);
    // A side already made keeps its size and cycle.
    view->startAnimationWithImages(five, AnimatedImageViewPositionRight);
    user.flush();
    // The side kept its 0.5 s although the view's own value had moved to 1.25 in between.
    EXPECT_DOUBLE_EQ(right->animationDuration(), 0.5);
    view->stopAnimations();
    EXPECT_FALSE(right->isAnimating());
}

TEST_F(TrackpadParts, TheGuideIsSizedByTheScreenAtSetUpAndAWideCaptionWidensTheBlock) {
    auto background = TrackpadBackgroundView::make(window->bounds());
    // Lets the background follow the window when the phone turns; without it the size check after
    // the rotation would prove little.
    background->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    window->addSubview(background);
    background->setBackgroundImage(imageNamed("TrackpadLogo.png"));
    background->setBackgroundTitle("A caption much wider than the logo above it");
    user.flush();
    const auto guide = background->guideImageView();
    EXPECT_EQ(guide->frame().size, (Size{275, 275}));
    // The middle of a 375 by 667 window.
    EXPECT_EQ(centerOf(guide->frame()), (Point{187.5, 333.5}));
    EXPECT_FALSE(guide->isAnimating());
    EXPECT_EQ(guide->displayedImage().name(), "TrackpadGuide0") << "stopped: the first frame";
    guide->startAnimating();
    // 16 frames in 1.6 s, a tenth of a second each.
    EXPECT_DOUBLE_EQ(guide->animationDuration(), 1.6);
    EXPECT_EQ(guide->animationImages().size(), 16u);
    guide->stopAnimating();

    const Rect block = background->backgroundContainerView()->frame();
    const Rect label = background->backgroundLabel()->frame();
    const Rect logo = background->backgroundImageView()->frame();
    // Makes sure the caption really is the wider part; otherwise the width check below would not
    // show that it widens the block.
    EXPECT_GT(label.size.width, logo.size.width);
    EXPECT_DOUBLE_EQ(block.size.width, label.size.width);
    EXPECT_DOUBLE_EQ(logo.origin.x + logo.size.width / 2, block.size.width / 2);
    EXPECT_DOUBLE_EQ(label.origin.y, logo.origin.y + logo.size.height + 7);

    // Turning the phone does not resize the guide.
    ASSERT_TRUE(Application::shared()->rotateInterface(3, false, true));
    user.step(1.0);
    EXPECT_EQ(guide->frame().size, (Size{275, 275}));
    // Turns back because the shared application object doesn't belong to this test.
    Application::shared()->rotateInterface(1, false, true);
    user.step(1.0);
}

// The logo and its caption show through every frame of the guide, on the smallest, the default
// and the widest phone: the guide draws nothing where they stand (no ground of its own, no finger
// over them), so the block looks the same with the guide as without it.
TEST_F(TrackpadParts, TheLogoAndCaptionShowThroughEveryGuideFrame) {
    for (Size size : {Size{320, 480}, Size{375, 667}, Size{414, 736}}) {
        // Comes before the window and the background are made, since the guide takes its size from
        // the screen when it is set up. The scale of 2 is the factor used for the pixel bounds
        // below.
        ASSERT_TRUE(Screen::mainScreen()->configure(size, 2));
        auto phone = makeWindow();
        auto background = TrackpadBackgroundView::make(phone->bounds());
        phone->addSubview(background);
        background->setBackgroundImage(imageNamed("TrackpadLogo.png"));
        background->setBackgroundTitle("触控板");
        user.flush();
        const Rect block = background->backgroundContainerView()->frame();
        auto guide = background->guideImageView();
        // The render without the guide is the reference that each frame is compared with.
        guide->setHidden(true);
        const auto bare = renderView(*background);
        guide->setHidden(false);
        // Points to pixels at scale 2, cut to whole numbers: a block edge at 100.25 points gives
        // pixel 200.
        const int x0 = static_cast<int>(block.minX() * 2), x1 = static_cast<int>(block.maxX() * 2);
        const int y0 = static_cast<int>(block.minY() * 2), y1 = static_cast<int>(block.maxY() * 2);
        // Counts the reference's pixels with a non-zero top byte. Were the block blank, the
        // comparisons below would pass without showing anything about the logo or caption.
        int drawn = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) drawn += (bare.bitmap()->pixel(x, y) >> 24) != 0;
        ASSERT_GT(drawn, 100) << "the logo and caption draw something";
        for (int frame = 0; frame < 16; ++frame) {
            // Sets each frame as a still image, so the result doesn't depend on the clock or the
            // animation.
            guide->setImage(imageNamed("TrackpadGuide" + std::to_string(frame) + ".png"));
            const auto shown = renderView(*background);
            // Counts exact differences, so even a faint tint from the guide over the block fails
            // the test.
            int covered = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) covered += bare.bitmap()->pixel(x, y) != shown.bitmap()->pixel(x, y);
            EXPECT_EQ(covered, 0) << size.width << "x" << size.height << " frame " << frame;
        }
        background->removeFromSuperview();
    }
}

}  // namespace
}  // namespace quendle
