// Each threshold of the settings at its bound and just past it, and the swipe's directions.
#include "platform/ui/gestures/LongPressGestureRecognizer.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/SwipeGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"
#include "tests/platform/ui/gestures/GestureTestSupport.h"

namespace platform::ui::gesturetest {
namespace {

using State = GestureRecognizerState;

// Plays scripted touches against one recogniser at a time and checks whether it recognises them.
// For the yes-or-no tests, recognises() puts the recogniser on a new view, runs the script, lets
// time pass, lifts what is still down and takes the view away again. The boundary test feeds it a
// table in which each row has a factory, a script and the expected verdict. All rows of a test
// share one window, driver and clock, so a call must leave no finger down for the next. The last
// two tests keep the recogniser in hand and read translation, scale and velocity after each step.
class RecognizerTest : public GestureTest {
protected:
    // Installs `r` alone on a fresh full-screen view and returns whether it recognised (began or
    // ended) while `play` ran.
    bool recognises(const std::shared_ptr<GestureRecognizer>& r,
                    const std::function<void(ui::testing::TouchDriver&)>& play) {
        auto v = addLoggingView(window, window->bounds(), "view");
        bool seen = false;
        // The action writes to a local by reference, so `r` must get no more touches once this
        // function returns; removing its view from the window sees to that.
        r->addAction([&](GestureRecognizer& g) {
            // Both states count because pan, pinch and long press report Began when they start,
            // while a tap goes straight to Ended.
            if (g.state() == State::Began || g.state() == State::Ended) seen = true;
        });
        v->addGestureRecognizer(r);
        play(driver);
        // Gives time-based decisions two more seconds with the fingers where the script left them.
        // A state reached during this hold or the lifts below still sets `seen`.
        driver.hold(2);
        // The tap scripts lift their own finger, the others leave one or two down, hence the
        // isDown test. A script with a finger numbered above 2 needs a higher bound here.
        for (int finger = 1; finger <= 2; ++finger)
            if (driver.isDown(finger)) driver.release(finger);
        v->removeFromSuperview();
        return seen;
    }
};

TEST_F(RecognizerTest, SettingsBoundaries) {
    GestureSettings s;  // the defaults, documented in GestureSettings.h
    // One millionth of a point or second: far above the rounding of sums such as 100 + d, yet far
    // too small to cross a neighbouring limit.
    const double eps = 1e-6;
    struct Case {
        std::string name;
        // A factory and not an instance, so that each row starts with a recogniser that has no
        // earlier state.
        std::function<std::shared_ptr<GestureRecognizer>()> make;
        std::function<void(ui::testing::TouchDriver&)> play;
        bool recognised;
    };
    auto tapMoving = [](double d) {
        return [d](ui::testing::TouchDriver& t) {
            t.press(1, {100, 100});
            t.move(1, {100 + d, 100});
            t.release(1);
        };
    };
    // `gap` runs from the end of the first tap to the start of the second; `dx` is the distance
    // between the two.
    auto secondTapAfter = [](double gap, double dx) {
        return [gap, dx](ui::testing::TouchDriver& t) {
            t.tap({100, 100});
            t.hold(gap);
            t.tap({100 + dx, 100});
        };
    };
    auto doubleTap = [s] {
        auto r = TapGestureRecognizer::make(s);
        r->setNumberOfTapsRequired(2);
        return r;
    };
    // The move comes before the hold, so the allowance is tested while the press duration is still
    // running.
    auto pressMoving = [](double d) {
        return [d](ui::testing::TouchDriver& t) {
            t.press(1, {100, 100});
            t.move(1, {100, 100 + d});
            t.hold(1);
        };
    };
    // The factors 0.6 and 0.8 make the straight-line distance `d`: for 10 the finger moves (6, 8).
    // Neither axis reaches the limit alone, so a per-axis comparison would fail the row at the
    // start distance.
    auto panMoving = [](double d) {
        return [d](ui::testing::TouchDriver& t) {
            t.press(1, {100, 100});
            t.move(1, {100 + d * 0.6, 100 + d * 0.8});
        };
    };
    // The fingers start 100 apart around x = 150 and stay centred there. The rows pass 100 + 2 *
    // c, which moves each finger by c: for c = 8 they go to 92 and 208. The span change is thus
    // compared with a finger's distance from the midpoint, not with the gap between the fingers.
    auto pinchTo = [](double distance) {
        return [distance](ui::testing::TouchDriver& t) {
            t.frame({{1, TouchPhase::Began, {100, 300}}, {2, TouchPhase::Began, {200, 300}}});
            double half = distance / 2;
            t.frame({{1, TouchPhase::Moved, {150 - half, 300}}, {2, TouchPhase::Moved, {150 + half, 300}}});
        };
    };
    // The whole duration passes before a single jump, so the time from press to move is exactly
    // `seconds`. The finger is still down when the stroke ends.
    auto stroke = [](Point offset, double seconds) {
        return [offset, seconds](ui::testing::TouchDriver& t) {
            t.press(1, {150, 300});
            t.hold(seconds);
            t.move(1, {150 + offset.x, 300 + offset.y});
        };
    };
    auto swipe = [s] { return SwipeGestureRecognizer::make(s); };
    // Limits are inclusive except the multi-tap interval, where a second tap exactly at the
    // interval is already too late. Rows for one limit must stay within the others: the 0.1 second
    // gaps and strokes have to be shorter than the time limits, and 80 points longer than the
    // minimum swipe distance. The deviation is a ratio of sideways to forward travel, so a value
    // of 0.5 would allow 40 points on a stroke of 80.
    const Case cases[] = {
        {"tap moved the allowance", [s] { return TapGestureRecognizer::make(s); }, tapMoving(s.tapAllowableMovement),
         true},
        {"tap moved past it", [s] { return TapGestureRecognizer::make(s); }, tapMoving(s.tapAllowableMovement + eps),
         false},
        {"second tap just inside the interval", doubleTap, secondTapAfter(s.multiTapInterval - eps, 0), true},
        {"second tap at the interval", doubleTap, secondTapAfter(s.multiTapInterval, 0), false},
        {"second tap at the distance", doubleTap, secondTapAfter(0.1, s.multiTapMaximumDistance), true},
        {"second tap past the distance", doubleTap, secondTapAfter(0.1, s.multiTapMaximumDistance + eps), false},
        {"press moved the allowance", [s] { return LongPressGestureRecognizer::make(s); },
         pressMoving(s.longPressAllowableMovement), true},
        {"press moved past it", [s] { return LongPressGestureRecognizer::make(s); },
         pressMoving(s.longPressAllowableMovement + eps), false},
        {"pan just short of the start distance", [s] { return PanGestureRecognizer::make(s); },
         panMoving(s.panStartDistance - eps), false},
        {"pan at the start distance", [s] { return PanGestureRecognizer::make(s); }, panMoving(s.panStartDistance),
         true},
        {"pinch just short of the span change", [s] { return PinchGestureRecognizer::make(s); },
         pinchTo(100 + 2 * (s.pinchStartSpanChange - eps)), false},
        {"pinch at the span change", [s] { return PinchGestureRecognizer::make(s); },
         pinchTo(100 + 2 * s.pinchStartSpanChange), true},
        {"swipe at the distance", swipe, stroke({s.swipeMinimumDistance, 0}, 0.1), true},
        {"swipe short of it", swipe, stroke({s.swipeMinimumDistance - eps, 0}, 0.1), false},
        {"swipe at the longest duration", swipe, stroke({80, 0}, s.swipeMaximumDuration), true},
        {"swipe too slow", swipe, stroke({80, 0}, s.swipeMaximumDuration + eps), false},
        {"swipe at the deviation", swipe, stroke({80, 80 * s.swipeMaximumDeviation}, 0.1), true},
        {"swipe past the deviation", swipe, stroke({80, 80 * s.swipeMaximumDeviation + eps}, 0.1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recognises(c.make(), c.play), c.recognised);
    }
}

TEST_F(RecognizerTest, SwipeDirections) {
    struct Case {
        Point offset;
        bool recognised;
    };
    // y grows downwards, so {0, -80} is the upward stroke. With Right and Up combined, either one
    // is enough, and their opposites are refused.
    const Case cases[] = {{{80, 0}, true}, {{-80, 0}, false}, {{0, -80}, true}, {{0, 80}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset.x << "," << c.offset.y);
        auto r = SwipeGestureRecognizer::make();
        r->setDirection(SwipeDirection::Right | SwipeDirection::Up);
        EXPECT_EQ(recognises(r, [&](auto& d) { d.swipe({187, 333}, c.offset, 0.15); }), c.recognised);
    }
    // Two fingers required: one finger is not enough, two are.
    auto two = [] {
        auto r = SwipeGestureRecognizer::make();
        r->setNumberOfTouchesRequired(2);
        return r;
    };
    EXPECT_FALSE(recognises(two(), [](auto& d) { d.swipe({187, 333}, {80, 0}, 0.15); }));
    EXPECT_TRUE(recognises(two(), [](auto& d) {
        // Both fingers travel the same 80 points to the right after 0.1 seconds, keeping their 40
        // points of separation.
        d.frame({{1, TouchPhase::Began, {100, 300}}, {2, TouchPhase::Began, {100, 340}}});
        d.hold(0.1);
        d.frame({{1, TouchPhase::Moved, {180, 300}}, {2, TouchPhase::Moved, {180, 340}}});
    }));
}

TEST_F(RecognizerTest, PanTranslationAcrossFingerChangesAndReset) {
    auto v = addLoggingView(window, window->bounds(), "view");
    auto pan = PanGestureRecognizer::make();
    v->addGestureRecognizer(pan);
    driver.press(1, {100, 100});
    driver.move(1, {130, 100});
    // Translation counts from the press at x = 100, so it includes the distance the finger needed
    // to start the pan.
    EXPECT_EQ(pan->translationInView(v).x, 30);
    // A second finger far away does not move the translation; moving both does.
    driver.press(2, {300, 400});
    EXPECT_EQ(pan->translationInView(v).x, 30);
    // Both fingers move 10 to the right, so 30 becomes 40 however their positions are combined.
    // Lifting the second finger below must not cause a jump either.
    driver.frame({{1, TouchPhase::Moved, {140, 100}}, {2, TouchPhase::Moved, {310, 400}}});
    EXPECT_EQ(pan->translationInView(v).x, 40);
    driver.release(2);
    EXPECT_EQ(pan->translationInView(v).x, 40);
    // Makes the current position the new origin: the next move, from 140 to 150, reads 10 and not
    // 50.
    pan->setTranslation({0, 0}, v);
    driver.move(1, {150, 100});
    EXPECT_EQ(pan->translationInView(v).x, 10);
    driver.release(1);
}

TEST_F(RecognizerTest, PinchWithFingersOnOnePointKeepsScaleOne) {
    auto v = addLoggingView(window, window->bounds(), "view");
    auto pinch = PinchGestureRecognizer::make();
    v->addGestureRecognizer(pinch);
    // The starting span is 0 and cannot serve as a divisor. The first spread, to 20 points,
    // becomes the base and reads 1; the next, to 40, gives 40 / 20 = 2.
    driver.frame({{1, TouchPhase::Began, {150, 300}}, {2, TouchPhase::Began, {150, 300}}});
    driver.frame({{1, TouchPhase::Moved, {140, 300}}, {2, TouchPhase::Moved, {160, 300}}});
    EXPECT_EQ(pinch->scale(), 1.0);
    driver.frame({{1, TouchPhase::Moved, {130, 300}}, {2, TouchPhase::Moved, {170, 300}}});
    EXPECT_EQ(pinch->scale(), 2.0);
    EXPECT_EQ(pinch->velocity(), 0.0);  // equal time stamps: no velocity, no division
    driver.frame({{1, TouchPhase::Ended, {}}, {2, TouchPhase::Ended, {}}});
}

}  // namespace
}  // namespace platform::ui::gesturetest
