// The gesture view driven by scripted touches on the virtual clock: each gesture's keys with their
// exact times, the marks and the indicator, `idle`, and removal from the superview.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Views/Trackpad/TrackpadInteractionView.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/gestures/GestureArena.h"
#include "platform/ui/layout/ViewLayout.h"
#include "platform/ui/testing/TouchDriver.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/app/Trackpad/TrackpadTestSupport.h"

namespace quendle {
namespace {

using namespace platform::ui;
using platform::Clock;

// Feeds scripted touches to the trackpad view and compares the keys its delegate receives, with
// their times, against the gesture's geometry. The driver moves fingers on the fixture's virtual
// clock, the view's recognisers decide, and the recorder keeps code, phase and time; "23/0 23/1"
// is key 23 pressed and then released. Some releases go out 0.1 s after the finger lifts, so tests
// advance the clock before reading the record and clear it between gestures. The constant is one
// frame at 120 per second, the tolerance where a result is seen only at a frame.
constexpr double kFrame = 1.0 / 120;

// The view, its key recorder and the touch driver are made afresh for each test and share one
// virtual clock.
class TrackpadGestures : public platform::ui::testing::UITestFixture {
protected:
    // The arena is reached through a static call and outlives a fixture, so it is reset on both
    // sides of a test; a half-finished gesture cannot leak into the next one.
    TrackpadGestures() { GestureArena::resetForTesting(); }
    ~TrackpadGestures() override { GestureArena::resetForTesting(); }

    void SetUp() override {
        installViewLayout();
        window = makeWindow();
        pad = TrackpadInteractionView::make(window->bounds());
        window->addSubview(pad);
        // The recorder is the view's delegate, so what it holds is exactly what the view reported.
        pad->setDelegate(keys);
        user.flush();
    }
    void TearDown() override {
        env.advance(0.5);  // delayed releases
        // The trace of the recognisers is printed only for a failed test, where it shows which one
        // won and when.
        if (HasFailure()) std::printf("%s\n", driver.trace().c_str());
        UITestFixture::TearDown();
    }

    std::shared_ptr<Window> window;
    std::shared_ptr<TrackpadInteractionView> pad;
    std::shared_ptr<testing::KeyRecorder> keys = std::make_shared<testing::KeyRecorder>();
    platform::ui::testing::TouchDriver driver{env};
};

TEST_F(TrackpadGestures, ATapPressesTheCentreKeyOnceTheOtherRecognisersFailedAndReleasesItLater) {
    driver.tap({180, 300});
    // Read straight after the tap, so this is the moment the finger lifted. The press must carry
    // exactly this time, and the release comes 0.1 s later.
    const double up = Clock::uptime();
    env.advance(0.2);
    EXPECT_EQ(keys->texts(), "23/0 23/1");
    EXPECT_DOUBLE_EQ(keys->keys[0].time, up);
    EXPECT_NEAR(keys->keys[1].time, up + 0.1, 1e-9);
    // The long press, the pan and the pinch failed before the tap recognised.
    double lastFailure = -1, tapEnded = -1;
    for (const auto& v : driver.verdicts()) {
        if (v.to == GestureRecognizerState::Failed && v.recognizer.find("Tap") == std::string::npos)
            lastFailure = std::max(lastFailure, v.time);
        if (v.recognizer.find("Tap") != std::string::npos && v.to == GestureRecognizerState::Ended)
            tapEnded = v.time;
    }
    EXPECT_GE(tapEnded, 0);
    EXPECT_LE(lastFailure, tapEnded);
}

TEST_F(TrackpadGestures, AHeldFingerPressesEnterAtOneSecondThenEveryStepAndReleasesOnce) {
    const double down = Clock::uptime();
    driver.longPress({180, 300}, 3.0);
    const auto presses = keys->timesOf(66, 0);
    ASSERT_EQ(presses.size(), 14u) << keys->texts();  // 1.0, then 1.15 .. 2.95
    // Press i falls at 1.0 + 0.15 * i: the last, i = 13, at 2.95 s. The next would be at 3.10,
    // after the finger has lifted at 3.0.
    for (size_t i = 0; i < presses.size(); ++i) EXPECT_NEAR(presses[i] - down, 1.0 + 0.15 * i, 1e-6) << i;
    const auto releases = keys->timesOf(66, 1);
    ASSERT_EQ(releases.size(), 1u);
    // A long press releases at the moment of lifting, without the 0.1 s delay of a tap or a pan.
    EXPECT_NEAR(releases[0] - down, 3.0, 1e-9);
    EXPECT_EQ(keys->keys.size(), 15u) << "no tap, no arrow";
}

TEST_F(TrackpadGestures, ASlowPanPressesAtEachStepWithRepeatsAndReleasesTheLastDirectionAfterLifting) {
    const double down = Clock::uptime();
    driver.drag({{40, 300}, {290, 300}}, 2.5);  // 100 points a second; recognised at x 50
    const double lift = Clock::uptime();
    env.advance(0.2);
    const auto presses = keys->timesOf(22, 0);
    ASSERT_GE(presses.size(), 2u) << keys->texts();
    // The first step is 100 points from where the pan was recognised (x 150, 1.1 s in); the
    // repeat timer adds a press every 0.15 s from then on.
    EXPECT_NEAR(presses.front() - down, 1.1, kFrame + 1e-9);
    // Two steps, at x 150 and x 250, plus the repeats. Between 1.1 s and the lift at 2.5 s there
    // is room for eight of them even if the timer starts again at the second step, at 2.1 s: six
    // before it and two after.
    EXPECT_GE(presses.size(), 2u + 8u);
    const auto releases = keys->timesOf(22, 1);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_NEAR(releases[0], lift + 0.1, 1e-9);
    // One release for all the presses, and no key of another direction.
    EXPECT_EQ(keys->keys.size(), presses.size() + 1) << "right only: " << keys->texts();
}

TEST_F(TrackpadGestures, ShortFlicksByDistanceAndSpeed) {
    // The first two cases differ only in distance: 30 points past recognition count as a flick and
    // 15 do not. The third covers enough distance but has lost its speed.
    struct Case {
        const char* name;
        double distance;  // leftwards, from touch-down (the pan is recognised 10 points in)
        bool stopFirst;
        const char* keys;
    } cases[] = {
        {"30 points past recognition", 40, false, "21/0 21/1"},
        {"15 points past recognition", 25, false, ""},
        {"stopped before lifting", 40, true, ""},
    };
    for (const auto& c : cases) {
        keys->keys.clear();
        if (c.stopFirst) {
            driver.drag({{200, 300}, {200 - c.distance, 300}}, 0.1, false);
            // Resting for 0.2 s before the lift takes the speed away, so distance alone must not
            // give a key.
            driver.hold(0.2);
            driver.release(1);
        } else {
            driver.fling({200, 300}, {-c.distance, 0}, 400);
        }
        const double lift = Clock::uptime();
        env.advance(0.2);
        EXPECT_EQ(keys->texts(), c.keys) << c.name;
        // The two cases without keys have no entries to index.
        if (!keys->keys.empty()) {
            EXPECT_DOUBLE_EQ(keys->keys[0].time, lift) << c.name;
            EXPECT_NEAR(keys->keys[1].time, lift + 0.1, 1e-9) << c.name;
        }
    }
}

TEST_F(TrackpadGestures, AReversalFindsTheNewDirectionAFullStepFromTheTurnAndReleasesOnlyIt) {
    const double down = Clock::uptime();
    // Out 200 points and back 200. Left is due 100 points from the turn, at x 140 and 3.0 s, and
    // not when the finger is back where the first step was counted.
    driver.drag({{40, 300}, {240, 300}, {40, 300}}, 4.0);  // 100 points a second, turning at 2.0 s
    env.advance(0.2);
    const auto lefts = keys->timesOf(21, 0);
    ASSERT_FALSE(lefts.empty()) << keys->texts();
    EXPECT_NEAR(lefts.front() - down, 3.0, 3 * kFrame);  // 100 points back from the turn (seen a frame late)
    for (const auto& k : keys->keys)
        if (k.code == 22) { EXPECT_LT(k.time - down, 2.0 + kFrame) << "no right press after the turn"; }
    // The right key was pressed but is never released: the reversal gave it up, and only the last
    // direction gets a release.
    EXPECT_TRUE(keys->timesOf(22, 1).empty());
    EXPECT_EQ(keys->timesOf(21, 1).size(), 1u);
}

// A pan that ended on a reversal leaves the reversal flag set; the next pan starts afresh, so its
// short flick still gives its key.
TEST_F(TrackpadGestures, AShortFlickAfterAPanThatEndedOnAReversalGivesItsKey) {
    // The way out passes the first step at x 150, so right is pressed. The 10 points back reverse
    // the pan but stay far below the 100 a left press needs.
    driver.drag({{40, 300}, {200, 300}, {190, 300}}, 1.7);
    env.advance(0.2);
    EXPECT_TRUE(pad->hasChangedDirection());
    EXPECT_TRUE(keys->timesOf(22, 1).empty()) << "a direction given up by a reversal is not released";
    keys->keys.clear();
    // The same flick as the 40-point case above, 30 points past recognition, so a missing key
    // could only come from the flag left over.
    driver.fling({200, 400}, {-40, 0}, 400);
    env.advance(0.2);
    EXPECT_EQ(keys->texts(), "21/0 21/1");
}

TEST_F(TrackpadGestures, PinchesByTheirFinalScale) {
    // Fingers 100 points apart closing to 50 end at scale 0.5 and give 168; opening to 150 ends at
    // 1.5 and gives 169.
    driver.pinch({187, 330}, 100, 50, 0.3);
    env.advance(0.2);
    EXPECT_EQ(keys->texts(), "168/0 168/1");
    EXPECT_NEAR(keys->keys[1].time - keys->keys[0].time, 0.1, 1e-9);
    keys->keys.clear();
    driver.pinch({187, 330}, 100, 150, 0.3);
    env.advance(0.2);
    EXPECT_EQ(keys->texts(), "169/0 169/1");
    keys->keys.clear();
    // Out and back to where the fingers came down: scale exactly 1.
    const Point c{187, 330};
    driver.frame({{1, TouchPhase::Began, {c.x - 50, c.y}}, {2, TouchPhase::Began, {c.x + 50, c.y}}});
    // The distance grows from 100 to 140 and returns to 100. The key follows the scale at the
    // lift, not the largest one, and exactly 1 counts with the larger scales.
    for (double d : {55.0, 60.0, 65.0, 70.0, 65.0, 60.0, 55.0, 50.0}) {
        driver.hold(kFrame);
        driver.frame({{1, TouchPhase::Moved, {c.x - d, c.y}}, {2, TouchPhase::Moved, {c.x + d, c.y}}});
    }
    driver.hold(kFrame);
    driver.frame({{1, TouchPhase::Ended, {c.x - 50, c.y}}, {2, TouchPhase::Ended, {c.x + 50, c.y}}});
    env.advance(0.2);
    EXPECT_EQ(keys->texts(), "169/0 169/1");
}

TEST_F(TrackpadGestures, MarksFollowTheFingersAndTwoFingersShowNoIndicator) {
    driver.frame({{1, TouchPhase::Began, {100, 300}}, {2, TouchPhase::Began, {250, 300}}});
    EXPECT_FALSE(pad->idle());
    ASSERT_EQ(pad->annotationViews().size(), 2u);
    EXPECT_EQ(pad->startingTouchLocation(), (Point{0, 0})) << "two fingers in one event: no reference point";
    for (int i = 1; i <= 6; ++i) {
        driver.hold(kFrame);
        // Both fingers move by the same 60 points, so the distance between them stays 150 and each
        // mark must follow its own finger, to 160 and 310.
        driver.frame(
            {{1, TouchPhase::Moved, {100 + 10.0 * i, 300}}, {2, TouchPhase::Moved, {250 + 10.0 * i, 300}}});
    }
    EXPECT_EQ(pad->annotationViews()[0]->center(), (Point{160, 300}));
    EXPECT_EQ(pad->annotationViews()[1]->center(), (Point{310, 300}));
    EXPECT_TRUE(pad->animatedFlags().empty());
    EXPECT_EQ(pad->currentAnimatingPanDirection(), TrackpadInteractionViewPanDirectionNone);
    // Lifting one of the two: idle although a finger still rests; its mark goes at once.
    driver.release(1);
    EXPECT_TRUE(pad->idle());
    EXPECT_EQ(pad->annotationViews().size(), 1u);
    driver.release(2);
    EXPECT_TRUE(pad->annotationViews().empty());
}

TEST_F(TrackpadGestures, OneFingerShowsTheIndicatorOfItsDirection) {
    driver.press(1, {100, 300});
    auto mark = pad->annotationViews().at(0);
    EXPECT_DOUBLE_EQ(mark->bigImageView()->alpha(), 1);
    EXPECT_DOUBLE_EQ(mark->scalingImageView()->alpha(), 0);
    // Moves 24 points in all, far less than the 100 a key needs: the indicator shows the direction
    // before anything is pressed.
    for (int i = 1; i <= 4; ++i) {
        driver.hold(kFrame);
        driver.move(1, {100 + 6.0 * i, 300});
    }
    EXPECT_EQ(pad->currentAnimatingPanDirection(), TrackpadInteractionViewPanDirectionRight);
    auto right = pad->animatedImageView()->existingImageViewAtPosition(AnimatedImageViewPositionRight);
    ASSERT_TRUE(right);
    EXPECT_TRUE(right->isAnimating());
    EXPECT_EQ(right->animationImages().size(), 5u);
    EXPECT_EQ(right->animationImages()[2].name(), "TrackpadInteractionIndicatorRight2");
    driver.release(1);
    // Lifting the finger stops the animation.
    EXPECT_FALSE(right->isAnimating());
}

TEST_F(TrackpadGestures, RemovalStopsTheRepeatsButAScheduledReleaseStillGoesOut) {
    driver.press(1, {180, 300});
    driver.hold(1.2);
    // After 1.2 s the presses at 1.0 and 1.15 have gone out.
    EXPECT_EQ(keys->timesOf(66, 0).size(), 2u);
    pad->removeFromSuperview();
    EXPECT_FALSE(pad->longPresssTimer());
    // Another second would hold six more repeats if the timer were still running.
    env.advance(1.0);
    EXPECT_EQ(keys->timesOf(66, 0).size(), 2u) << "no repeats after removal";
    driver.release(1);

    // A tap's release scheduled before the removal still reaches the delegate.
    window->addSubview(pad);
    user.flush();
    keys->keys.clear();
    driver.tap({180, 300});
    // Removed straight after the tap, inside the 0.1 s between press and release. The release must
    // still go out, or the receiver would be left with a key held down.
    pad->removeFromSuperview();
    env.advance(0.2);
    EXPECT_EQ(keys->texts(), "23/0 23/1");
}

TEST_F(TrackpadGestures, WithoutADelegateNothingIsReported) {
    // The tap and the flick both give keys in the tests above, so an empty record here is due to
    // the missing delegate alone. The view must also cope with having nobody to report to.
    pad->setDelegate(nullptr);
    driver.tap({180, 300});
    driver.fling({200, 300}, {-40, 0}, 400);
    env.advance(0.2);
    EXPECT_TRUE(keys->keys.empty());
}

}  // namespace
}  // namespace quendle
