// Velocity from time-stamped samples: least squares over the window, the pause cut, too few
// samples, equal stamps, clamping; a fling and a pinch measured through the recognisers.
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/VelocityTracker.h"
#include "tests/platform/ui/gestures/GestureTestSupport.h"

namespace platform::ui::gesturetest {
namespace {

// Checks velocity estimates first on the tracker alone, with hand-made samples, and then through
// pan and pinch driven by scripted touches. The table gives times and positions, the moment of
// asking and the expected speed; the scenes compare what the recognisers report with the speed the
// script was asked for.
TEST(VelocityTrackerTest, EstimatesFromRecentSamples) {
    GestureSettings s;
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> samples;  // time, x
        double end;
        double expected;
    };
    // The accelerating samples follow x = 10000 * t * t, whose slope at 0.02 is 400; a straight
    // line through them would give 200. A rest of 0.04 seconds still counts, 0.0401 does not. In
    // the window case, the samples from 0.03 on rise 3 points per 0.03 seconds, hence 100.
    const Case cases[] = {
        {"steady 300/s", {{0, 0}, {0.01, 3}, {0.02, 6}, {0.03, 9}}, 0.03, 300},
        {"accelerating: slope at the newest sample", {{0, 0}, {0.01, 1}, {0.02, 4}}, 0.02, 400},
        {"two samples are too few", {{0, 0}, {0.01, 3}}, 0.01, 0},
        {"equal time stamps", {{0.01, 0}, {0.01, 5}, {0.01, 9}}, 0.01, 0},
        {"resting past the pause before the end", {{0, 0}, {0.01, 3}, {0.02, 6}}, 0.02 + 0.0401, 0},
        {"resting exactly the pause", {{0, 0}, {0.01, 3}, {0.02, 6}}, 0.06, 300},
        {"a gap past the pause cuts the history", {{0, 0}, {0.01, 50}, {0.02, 100}, {0.07, 100}, {0.08, 100}}, 0.08, 0},
        {"samples older than the window are left out",
         {{0, 0}, {0.01, 100}, {0.02, 200}, {0.03, 201}, {0.06, 204}, {0.09, 207}, {0.12, 210}}, 0.12, 100},
        {"clamped", {{0, 0}, {0.001, 100}, {0.002, 200}}, 0.002, s.maximumVelocity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelocityTracker tracker(s);
        // y mirrors x, so one table checks both axes and the sign.
        for (auto [t, x] : c.samples) tracker.addSample(t, {x, -x});
        Point v = tracker.velocity(c.end);
        // The tolerance is relative for large speeds and stays at 1e-6 where zero is expected.
        EXPECT_NEAR(v.x, c.expected, 1e-6 * std::max(1.0, c.expected));
        EXPECT_NEAR(v.y, -c.expected, 1e-6 * std::max(1.0, c.expected));
    }
}

class VelocityScene : public GestureTest {};

TEST_F(VelocityScene, FlingReachesItsTargetVelocity) {
    auto v = addLoggingView(window, window->bounds(), "view");
    auto pan = PanGestureRecognizer::make();
    Point atEnd;
    pan->addAction([&](GestureRecognizer& g) {
        if (g.state() == GestureRecognizerState::Ended) atEnd = pan->velocityInView(v);
    });
    v->addGestureRecognizer(pan);
    for (double speed : {500.0, 2500.0}) {
        SCOPED_TRACE(speed);
        // The second point is an offset, not an end position. At 2500 the expected parts are 1500
        // and 2000, each within one per cent.
        driver.fling({50, 100}, {180, 240}, speed);  // 300 points long, direction (0.6, 0.8)
        EXPECT_NEAR(atEnd.x, 0.6 * speed, 0.01 * speed * 0.6);
        EXPECT_NEAR(atEnd.y, 0.8 * speed, 0.01 * speed * 0.8);
        driver.hold(1);
    }
}

TEST_F(VelocityScene, PinchVelocityIsScalePerSecond) {
    auto v = addLoggingView(window, window->bounds(), "view");
    auto pinch = PinchGestureRecognizer::make();
    double velocity = 0;
    // Each report overwrites the value, so the last one is what gets checked.
    pinch->addAction([&](GestureRecognizer&) { velocity = pinch->velocity(); });
    v->addGestureRecognizer(pinch);
    driver.pinch({187, 333}, 100, 200, 0.5);  // scale 1 -> 2 in half a second
    EXPECT_NEAR(velocity, 2.0, 0.02);
}

}  // namespace
}  // namespace platform::ui::gesturetest
