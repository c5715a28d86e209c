// A trackpad-like surface: tap waiting for long press, pan and pinch to fail; none of them cancels
// the view's touches, and the tap does not delay their ends.
#include <cmath>

#include "platform/ui/gestures/LongPressGestureRecognizer.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"
#include "tests/platform/ui/gestures/GestureTestSupport.h"

namespace platform::ui::gesturetest {
namespace {

// Sets up one view with four competing recognisers, where the tap may succeed only after the other
// three have failed. The view's touches and the recognisers' actions go into one shared log, so
// the tests can check their order relative to each other. Pan and pinch also store their readings
// at every report, which makes the last element the reading of the final report. Exact times and
// state changes come from the driver's verdicts.
class TrackpadScene : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        pad = addLoggingView(window, window->bounds(), "pad");
        tap = TapGestureRecognizer::make();
        longPress = LongPressGestureRecognizer::make();
        // The tests below depend on this one second and on the 10 points of movement: they probe
        // just before 1.0 and move by 9 and 11.
        longPress->setMinimumPressDuration(1.0);
        longPress->setAllowableMovement(10.0);
        pan = PanGestureRecognizer::make();
        pan->setMinimumNumberOfTouches(1);
        // A second finger makes the pan fail, which leaves two-finger touches to the pinch.
        pan->setMaximumNumberOfTouches(1);
        pinch = PinchGestureRecognizer::make();
        // Without these delays the view hears of a touch at once, so "pad began 1" is logged
        // before any recogniser has decided.
        tap->setDelaysTouchesBegan(false);
        tap->setDelaysTouchesEnded(false);
        for (auto r : std::vector<std::shared_ptr<GestureRecognizer>>{tap, longPress, pan, pinch}) {
            // Keeps the view's touches alive after a recognition; it then sees them end normally,
            // as the "pad ended" entries expect.
            r->setCancelsTouchesInView(false);
            pad->addGestureRecognizer(r);
        }
        // The lift of a quick tap makes all three fail within the same frame, so these
        // dependencies add no wait to it. Once one of them begins, the tap fails instead.
        tap->requireGestureRecognizerToFail(longPress);
        tap->requireGestureRecognizerToFail(pan);
        tap->requireGestureRecognizerToFail(pinch);
        watch(tap, "tap");
        watch(longPress, "long");
        pan->addAction([this](GestureRecognizer& g) {
            log.push_back(std::string("pan ") + toString(g.state()));
            panVelocities.push_back(pan->velocityInView(pad));
            panTranslations.push_back(pan->translationInView(pad));
        });
        pinch->addAction([this](GestureRecognizer& g) {
            log.push_back(std::string("pinch ") + toString(g.state()));
            scales.push_back(pinch->scale());
        });
    }

    // Time (since the driver was made) of the first verdict of `className` reaching `to`.
    double timeOf(const std::string& className, GestureRecognizerState to) const {
        for (auto& v : driver.verdicts())
            if (v.recognizer.find(className) != std::string::npos && v.to == to) return v.time;
        // Driver times start at 0, so -1 cannot be mistaken for a real verdict.
        return -1;
    }

    std::shared_ptr<LoggingView> pad;
    std::shared_ptr<TapGestureRecognizer> tap;
    std::shared_ptr<LongPressGestureRecognizer> longPress;
    std::shared_ptr<PanGestureRecognizer> pan;
    std::shared_ptr<PinchGestureRecognizer> pinch;
    std::vector<Point> panVelocities, panTranslations;
    std::vector<double> scales;
};

TEST_F(TrackpadScene, QuickTapRecognisedAtTouchUpAfterTheOthersFailed) {
    driver.tap({187, 333});
    EXPECT_EQ(log, (std::vector<std::string>{"pad began 1", "tap ended", "pad ended 1"}));
    // The three failed first, in the same frame as the lift.
    std::vector<std::string> order;
    // Returns to `possible` are skipped, which leaves three failures and the tap's end. The text
    // after the first space of the recogniser's description is cut off to keep just the class
    // name.
    for (auto& v : driver.verdicts())
        if (v.to == GestureRecognizerState::Failed || v.to == GestureRecognizerState::Ended)
            order.push_back(v.recognizer.substr(0, v.recognizer.find(' ')) + " " + toString(v.to));
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), "TapGestureRecognizer ended");
    // (The virtual clock counts whole nanoseconds.)
    EXPECT_NEAR(timeOf("Tap", GestureRecognizerState::Ended), driver.frameInterval(), 1e-9);
    EXPECT_EQ(tap->locationInView(pad).x, 187);
    EXPECT_EQ(pad->problems, 0);
}

TEST_F(TrackpadScene, HeldFingerBeginsLongPressAtExactlyOneSecond) {
    driver.press(1, {100, 100});
    // Stops a microsecond short of the duration; the next hold supplies exactly the remainder.
    driver.hold(1.0 - 1e-6);
    EXPECT_EQ(longPress->state(), GestureRecognizerState::Possible);
    driver.hold(1e-6);
    EXPECT_EQ(longPress->state(), GestureRecognizerState::Began);
    EXPECT_EQ(timeOf("LongPress", GestureRecognizerState::Began), 1.0);
    driver.hold(2.0);
    driver.release(1);
    EXPECT_EQ(log, (std::vector<std::string>{"pad began 1", "long began", "long ended", "pad ended 1"}));
    // The tap fails because the long press began, and becomes possible again once the touch is
    // over.
    EXPECT_EQ(verdictsOf("Tap"), (std::vector<std::string>{"possible->failed", "failed->possible"}));
}

TEST_F(TrackpadScene, MovementBeforeTheDurationDecidesTheLongPress) {
    struct Case {
        double distance;
        bool begins;
    };
    // Two distances on either side of the allowance of 10. The move comes at 0.5 seconds, and the
    // total of 1.1 passes the duration, so the distance alone decides.
    for (Case c : {Case{9, true}, Case{11, false}}) {
        SCOPED_TRACE(c.distance);
        log.clear();
        driver.press(1, {100, 300});
        driver.hold(0.5);
        driver.move(1, {100 + c.distance, 300});
        driver.hold(0.6);
        EXPECT_EQ(longPress->state() == GestureRecognizerState::Began, c.begins);
        driver.release(1);
        // Separates the cases in time, so the next press is not taken together with this one.
        driver.hold(1);
    }
}

TEST_F(TrackpadScene, SlowPanBeginsAfterTheStartDistanceWithTheScriptSpeed) {
    driver.drag({{50, 300}, {250, 300}}, 2.0);  // 100 points per second
    ASSERT_GE(panTranslations.size(), 3u);
    // The pan starts at the first frame at or beyond 10 points, so its first translation
    // overshoots by less than one frame of travel. At 100 points per second, 10 points take 0.1
    // seconds.
    EXPECT_GE(panTranslations.front().x, 10.0);
    EXPECT_LT(panTranslations.front().x, 10.0 + 100.0 * driver.frameInterval());
    EXPECT_NEAR(timeOf("Pan", GestureRecognizerState::Began), 0.1, driver.frameInterval());
    for (auto v : panVelocities) {
        EXPECT_NEAR(v.x, 100.0, 1.0);
        EXPECT_NEAR(v.y, 0.0, 1e-6);
    }
    EXPECT_EQ(log.back(), "pad ended 1");
    EXPECT_NE(std::find(log.begin(), log.end(), "pan ended"), log.end());
    EXPECT_EQ(verdictsOf("Tap").front(), "possible->failed");
}

TEST_F(TrackpadScene, FingerThatStopsBeforeLiftingHasNoVelocity) {
    driver.drag({{50, 300}, {250, 300}}, 0.5, /*lift=*/false);
    // The finger was moving at 200 / 0.5 = 400 points per second. Resting for 0.2 seconds exceeds
    // the pause after which older movement no longer counts, so the final report reads zero.
    driver.hold(0.2);
    driver.release(1);
    // The view's own "pad ended 1" comes last, so the pan's end is the entry before it.
    ASSERT_EQ(log[log.size() - 2], "pan ended");
    EXPECT_EQ(panVelocities.back().x, 0.0);
    EXPECT_EQ(panVelocities.back().y, 0.0);
}

TEST_F(TrackpadScene, PinchScaleIsTheRatioOfSpans) {
    struct Case {
        double from, to, scale;
    };
    for (Case c : {Case{200, 100, 0.5}, Case{100, 200, 2.0}}) {
        SCOPED_TRACE(c.to);
        scales.clear();
        driver.pinch({187, 333}, c.from, c.to, 0.3, 0.4);
        ASSERT_FALSE(scales.empty());
        // The scale is the current span over the starting one: 100 / 200 = 0.5 and 200 / 100 = 2.
        EXPECT_NEAR(scales.back(), c.scale, 1e-12);
        driver.hold(1);
    }
    // Out and back to the starting span: exactly 1.
    scales.clear();
    driver.frame({{1, TouchPhase::Began, {100, 300}}, {2, TouchPhase::Began, {200, 300}}});
    driver.hold(0.05);
    // The gap goes from 100 to 140 and back, so the scale passes 1.4 and returns to 100 / 100.
    // Comparing for exact equality shows that it is taken from the starting span and not
    // multiplied up from step to step, which could leave a rounding error.
    driver.frame({{1, TouchPhase::Moved, {80, 300}}, {2, TouchPhase::Moved, {220, 300}}});
    driver.hold(0.05);
    driver.frame({{1, TouchPhase::Moved, {100, 300}}, {2, TouchPhase::Moved, {200, 300}}});
    driver.frame({{1, TouchPhase::Ended, {}}, {2, TouchPhase::Ended, {}}});
    ASSERT_FALSE(scales.empty());
    EXPECT_EQ(scales.back(), 1.0);
}

TEST_F(TrackpadScene, TwoFingersDownInOneFrame) {
    driver.frame({{1, TouchPhase::Began, {100, 300}}, {2, TouchPhase::Began, {200, 300}}});
    // Both touches arrive in a single call to the view, not one call each.
    EXPECT_EQ(log, (std::vector<std::string>{"pad began 1,2"}));
    EXPECT_EQ(pinch->numberOfTouches(), 2u);
    // These three accept one finger, so the second rules them out at once, before any movement.
    EXPECT_EQ(tap->state(), GestureRecognizerState::Failed);
    EXPECT_EQ(longPress->state(), GestureRecognizerState::Failed);
    EXPECT_EQ(pan->state(), GestureRecognizerState::Failed);
    driver.frame({{1, TouchPhase::Moved, {50, 300}}, {2, TouchPhase::Moved, {250, 300}}});
    EXPECT_EQ(pinch->state(), GestureRecognizerState::Began);
    // The gap doubles from 100 to 200 in one frame, so the very first report already carries the
    // full scale of 2.
    EXPECT_EQ(scales.back(), 2.0);
    driver.frame({{1, TouchPhase::Ended, {}}, {2, TouchPhase::Ended, {}}});
    EXPECT_EQ(log.back(), "pad ended 1,2");
    EXPECT_EQ(pad->problems, 0);
}

}  // namespace
}  // namespace platform::ui::gesturetest
