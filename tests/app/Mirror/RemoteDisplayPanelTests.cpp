// The assistive panel, the controls overlay and the prompts: the notification sequence of a tap,
// chasing a request made during an animation, the idle close and dock, the docking and dragging
// rules, the first-use pulse, touch routing through the overlay in both modes, the switch notice,
// the volume relay and the prompts' flags.
#include <gtest/gtest.h>

#include "app/Models/Application/ApplicationData.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayControlsView.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/app/Mirror/MirrorTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::ui::testing::byId;
using platform::ui::testing::ScriptedUser;
using testing::NotificationValues;
using Panel = RemoteDisplayAssistiveTouchView;

struct VolumeDelegate : RemoteDisplayControlsViewDelegate {
    int up = 0, down = 0;
    void remoteDisplayControlsViewDidTurnUpVolume(RemoteDisplayControlsView&) override { ++up; }
    void remoteDisplayControlsViewDidTurnDownVolume(RemoteDisplayControlsView&) override { ++down; }
};

class Overlay : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        auto data = ApplicationData::sharedData();
        data->setDisableGameToolbarTutorial(true);
        data->setRemoteDisplayDoNotPrompt(true);
        window = makeWindow();
        touchLayer = RemoteDisplayInteractionView::make(window->bounds());
        window->addSubview(touchLayer);
        RemoteDisplayPacketSender::setCurrent(std::make_shared<testing::RecordingSender>());
    }
    void TearDown() override {
        if (controls) controls->removeFromSuperview();
        controls.reset();
        touchLayer->removeFromSuperview();
        RemoteDisplayPacketSender::setCurrent(nullptr);
        allowLeftovers();  // the docking step may still be pending when a test ends
        UITestFixture::TearDown();
    }
    void addControls() {
        controls = RemoteDisplayControlsView::make();
        controls->setFrame(window->bounds());
        window->addSubview(controls);
        user.flush();
    }
    const std::shared_ptr<Panel>& panel() { return controls->assistiveTouchView(); }
    std::shared_ptr<View> hitAt(Point p) { return window->hitTest(p, nullptr); }

    platform::TemporaryAppContainer container;
    std::shared_ptr<Window> window;
    std::shared_ptr<RemoteDisplayInteractionView> touchLayer;
    std::shared_ptr<RemoteDisplayControlsView> controls;
    NotificationValues assistive{RemoteDisplayAssistiveNotification, AssistiveAciveKey};
};

TEST_F(Overlay, OneTapOpensThePanelPostingOneOneZeroThenItClosesAndDocksWhenLeftAlone) {
    addControls();
    ASSERT_TRUE(user.tap(byId("RemoteDisplayAssistiveTouchButton")));
    EXPECT_EQ(assistive.values(), (std::vector<int64_t>{1, 1, 0}));
    user.step(0.2 + 1.0 / 60);
    EXPECT_EQ(panel()->state(), Panel::kOpen);
    EXPECT_DOUBLE_EQ(panel()->panelView()->alpha(), 1);
    user.step(4.9);
    EXPECT_EQ(panel()->state(), Panel::kOpen);
    user.step(0.25);  // 5.2 s after the tap the close starts; 0.2 s later it is closed
    EXPECT_EQ(panel()->destinationState(), Panel::kClosed);
    user.step(0.2);
    EXPECT_EQ(panel()->state(), Panel::kClosed);
    EXPECT_DOUBLE_EQ(panel()->assistiveTouchButton()->alpha(), 1);
    user.step(5.0);
    // Docked: half transparent, its centre on the nearest edge (it started on the top edge).
    EXPECT_DOUBLE_EQ(panel()->assistiveTouchButton()->alpha(), 0.5);
    EXPECT_DOUBLE_EQ(panel()->assistiveTouchButton()->center().y, 0);
}

// Before its first use the floating button rests inside the screen, against the top edge in the
// middle (the overlay is made with no size and takes the page's afterwards), portrait and landscape.
TEST_F(Overlay, TheFloatingButtonStartsInsideTheScreenAtTheTopMiddle) {
    for (Size page : {Size{375, 667}, Size{667, 375}}) {
        auto overlay = RemoteDisplayControlsView::make();
        overlay->setFrame({0, 0, page.width, page.height});
        window->addSubview(overlay);
        user.flush();
        auto button = overlay->assistiveTouchView()->assistiveTouchButton();
        const Size size = imageNamed("RemoteDisplayControlsAction.png").size();
        const Rect frame = button->convertRectTo(button->bounds(), overlay);
        EXPECT_EQ(frame, (Rect{(page.width - size.width) / 2, 0, size.width, size.height})) << page.width;
        EXPECT_EQ(frame.intersection(overlay->bounds()), frame) << page.width;
        overlay->removeFromSuperview();
    }
}

TEST_F(Overlay, ARequestDuringAnAnimationIsChasedWhenItEnds) {
    addControls();
    panel()->setState(Panel::kOpen, false);
    panel()->setState(Panel::kClosed, true);
    ASSERT_TRUE(panel()->animating());
    assistive.clear();
    panel()->setState(Panel::kOpen, true);  // waits for the close
    EXPECT_EQ(assistive.values(), std::vector<int64_t>{1});
    EXPECT_EQ(panel()->currentState(), Panel::kOpen);  // the close has not finished yet
    user.step(0.2 + 1.0 / 60);
    EXPECT_TRUE(panel()->animating());  // the open runs now
    EXPECT_EQ(panel()->currentState(), Panel::kClosed);
    user.step(0.2 + 1.0 / 60);
    EXPECT_EQ(panel()->currentState(), Panel::kOpen);
    EXPECT_EQ(assistive.values(), (std::vector<int64_t>{1, 1}));
    // Asking for the state the running animation heads for changes nothing but the notification.
    panel()->setState(Panel::kClosed, true);
    panel()->setState(Panel::kClosed, true);
    user.step(0.2 + 1.0 / 60);
    EXPECT_EQ(panel()->state(), Panel::kClosed);
    EXPECT_FALSE(panel()->animating());
}

TEST_F(Overlay, DockingGoesToTheOneStrictlyNearestEdgeElseToTheTop) {
    const Rect b{0, 0, 400, 200};
    struct Case {
        Point center, docked;
    } cases[] = {
        {{200, 190}, {200, 200}},  // bottom
        {{10, 100}, {0, 100}},     // left
        {{395, 100}, {400, 100}},  // right
        {{200, 5}, {200, 0}},      // top
        {{100, 100}, {100, 0}},    // left and top and bottom tie: top
        {{350, 150}, {350, 0}},    // right and bottom tie (50 each): top, though the top is not among them
    };
    for (const auto& c : cases) {
        const Point p = Panel::dockedCenter(c.center, b);
        EXPECT_EQ(p.x, c.docked.x) << c.center.x << "," << c.center.y;
        EXPECT_EQ(p.y, c.docked.y) << c.center.x << "," << c.center.y;
    }
}

TEST_F(Overlay, DraggingKeepsTheCentreInsideAndSlidesAlongAnEdge) {
    const Rect b{0, 0, 400, 200};
    const Size s{40, 40};
    auto frameAt = [&](Point c) { return Rect{c.x - s.width / 2, c.y - s.height / 2, s.width, s.height}; };
    struct Case {
        Point center, finger, expected;
    } cases[] = {
        {{200, 100}, {250, 120}, {250, 120}},  // inside: follows
        {{200, 100}, {-30, 120}, {0, 120}},    // inside, past the left edge: clamped
        {{200, 100}, {250, 260}, {250, 200}},  // past the bottom: clamped
        {{0, 100}, {30, 150}, {30, 150}},      // at the left edge: follows while the button fits vertically
        {{0, 100}, {30, 190}, {0, 100}},       // ... but not past the bottom less half the button
        {{0, 100}, {-5, 100}, {0, 100}},       // ... nor left of the edge
        {{200, 0}, {300, 10}, {300, 10}},      // at the top edge: slides along it
        {{200, 0}, {390, 10}, {200, 0}},       // ... not past the right less half the button
    };
    for (const auto& c : cases) {
        const Point p = Panel::draggedCenter(frameAt(c.center), c.finger, b);
        EXPECT_EQ(p.x, c.expected.x) << c.finger.x << "," << c.finger.y;
        EXPECT_EQ(p.y, c.expected.y) << c.finger.x << "," << c.finger.y;
    }
}

TEST_F(Overlay, ThePulseStopsAtTheFirstTouchAndWritesItsFlagOnce) {
    ApplicationData::sharedData()->setDisableGameToolbarTutorial(false);
    addControls();
    auto button = panel()->assistiveTouchButton();
    ASSERT_TRUE(button->layer()->animationForKey("pulse"));
    EXPECT_DOUBLE_EQ(button->alpha(), 1);
    ASSERT_TRUE(user.touchDown(1, ScriptedUser::screenCenter(*button)));
    EXPECT_FALSE(button->layer()->animationForKey("pulse"));
    EXPECT_FALSE(panel()->pulseAnimation());
    auto stored = ApplicationData::read();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->disableGameToolbarTutorial());
    user.touchUp(1);
    user.step(0.3);
    // A later appearance starts half transparent, without pulsing.
    controls->removeFromSuperview();
    addControls();
    EXPECT_FALSE(panel()->assistiveTouchButton()->layer()->animationForKey("pulse"));
    EXPECT_DOUBLE_EQ(panel()->assistiveTouchButton()->alpha(), 0.5);
}

TEST_F(Overlay, EmptyAreasPassThroughInBothModesAndAnOpenPanelCatchesTheTapThatClosesIt) {
    addControls();
    const Point empty{60, 560};
    EXPECT_EQ(hitAt(empty), touchLayer);
    panel()->remoteDisplaySwitch()->setOn(false);
    panel()->changeRemoteDisplayState(*panel()->remoteDisplaySwitch());
    EXPECT_FALSE(panel()->enableRemoteDisplay());
    EXPECT_TRUE(controls->backgroundImageView()->image());
    EXPECT_EQ(hitAt(empty), touchLayer);  // blind operation: the picture is covered, touches still reach the box

    panel()->setState(Panel::kOpen, false);
    EXPECT_EQ(hitAt(empty), controls->backgroundImageView());
    EXPECT_TRUE(hitAt(ScriptedUser::screenCenter(*panel()->panelView()))->isDescendantOfView(panel()->panelView().get()));
    auto sender = std::static_pointer_cast<testing::RecordingSender>(RemoteDisplayPacketSender::current());
    user.tapAt(empty);
    user.step(0.3);
    EXPECT_EQ(panel()->state(), Panel::kClosed);
    EXPECT_TRUE(sender->touches().empty());
}

TEST_F(Overlay, TheNoticeHidesThreeSecondsAfterTheLastSwitch) {
    addControls();
    EXPECT_FALSE(controls->actionPromptContainerView());
    auto flip = [&](bool on) {
        panel()->remoteDisplaySwitch()->setOn(on);
        panel()->changeRemoteDisplayState(*panel()->remoteDisplaySwitch());
    };
    flip(false);
    EXPECT_EQ(controls->actionPromptLabel()->text(), "已切换至高手盲操模式");
    EXPECT_DOUBLE_EQ(controls->actionPromptContainerView()->alpha(), 1);
    env.advance(2.0);
    flip(true);
    EXPECT_EQ(controls->actionPromptLabel()->text(), "已切换至投屏模式");
    EXPECT_FALSE(controls->backgroundImageView()->image());
    env.advance(2.9);
    EXPECT_DOUBLE_EQ(controls->actionPromptContainerView()->alpha(), 1);
    env.advance(0.2);
    EXPECT_DOUBLE_EQ(controls->actionPromptContainerView()->alpha(), 0);
}

TEST_F(Overlay, VolumeButtonsReachTheDelegateAndNothingWithoutOne) {
    addControls();
    panel()->setState(Panel::kOpen, false);
    user.flush();
    ASSERT_TRUE(user.tap(byId("RemoteDisplayVolumeUp")));
    ASSERT_TRUE(user.tap(byId("RemoteDisplayVolumeDown")));  // no delegate: nothing happens
    auto delegate = std::make_shared<VolumeDelegate>();
    controls->setDelegate(delegate);
    ASSERT_TRUE(user.tap(byId("RemoteDisplayVolumeUp")));
    ASSERT_TRUE(user.tap(byId("RemoteDisplayVolumeUp")));
    ASSERT_TRUE(user.tap(byId("RemoteDisplayVolumeDown")));
    EXPECT_EQ(delegate->up, 2);
    EXPECT_EQ(delegate->down, 1);
    // Touches on the panel's controls keep it open: its idle time restarts with each of them.
    user.step(4.0);
    EXPECT_EQ(panel()->state(), Panel::kOpen);
}

TEST_F(Overlay, ThePromptTakesEveryTouchAndWritesItsFlagBeforeTheHandler) {
    ApplicationData::sharedData()->setRemoteDisplayDoNotPrompt(false);
    addControls();
    ASSERT_TRUE(controls->promptView());
    const Point empty{60, 560};
    EXPECT_TRUE(hitAt(empty)->isDescendantOfView(controls->promptView().get()));
    EXPECT_TRUE(hitAt(ScriptedUser::screenCenter(*panel()->assistiveTouchButton()))
                    ->isDescendantOfView(controls->promptView().get()));
    // Without a handler the prompt stays, but the flag is set and written.
    auto handler = controls->promptView()->knowItHandler();
    controls->promptView()->setKnowItHandler(nullptr);
    ASSERT_TRUE(user.tap(byId("RemoteDisplayPromptKnown")));
    auto stored = ApplicationData::read();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->remoteDisplayDoNotPrompt());
    ASSERT_TRUE(controls->promptView());
    // With the overlay's handler the flag is already on disk when it runs, and the prompt goes.
    ApplicationData::sharedData()->setRemoteDisplayDoNotPrompt(false);
    ApplicationData::sharedData()->write();
    bool flagWhenHandled = false;
    controls->promptView()->setKnowItHandler([&, handler] {
        flagWhenHandled = ApplicationData::read()->remoteDisplayDoNotPrompt();
        handler();
    });
    ASSERT_TRUE(user.tap(byId("RemoteDisplayPromptKnown")));
    EXPECT_TRUE(flagWhenHandled);
    EXPECT_FALSE(controls->promptView());
    EXPECT_EQ(hitAt(empty), touchLayer);
    // Once confirmed, a new overlay makes no prompt.
    controls->removeFromSuperview();
    addControls();
    EXPECT_FALSE(controls->promptView());
}

TEST_F(Overlay, TheShakePromptsCheckBoxAndItsLargeAreaToggleTheFlag) {
    auto data = ApplicationData::sharedData();
    data->setRemoteDisplayShakingDoNotPrompt(true);
    auto prompt = RemoteDisplayShakingPromptView::make(window->bounds());
    window->addSubview(prompt);
    user.flush();
    // First shown without a check mark, whatever the flag.
    EXPECT_FALSE(prompt->doNotPromptButton()->currentImage());
    // The larger area lies over the box and its label: a press on either goes to it.
    user.tapAt(ScriptedUser::screenCenter(*prompt->doNotPromptButton()));
    EXPECT_FALSE(data->remoteDisplayShakingDoNotPrompt());
    user.tapAt(ScriptedUser::screenCenter(*prompt->doNotPromptLabel()));
    EXPECT_TRUE(data->remoteDisplayShakingDoNotPrompt());
    EXPECT_TRUE(ApplicationData::read()->remoteDisplayShakingDoNotPrompt());
    EXPECT_TRUE(prompt->doNotPromptButton()->currentImage());
    int known = 0;
    prompt->setKnowItHandler([&] { ++known; });
    ASSERT_TRUE(user.tap(byId("RemoteDisplayPromptKnown")));
    EXPECT_EQ(known, 1);
    prompt->removeFromSuperview();
}

}  // namespace
}  // namespace quendle
