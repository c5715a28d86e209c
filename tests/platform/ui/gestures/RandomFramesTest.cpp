// Random touch frames (fingers, phases, positions, times) against nested views with a mix of
// recognisers: nothing crashes, every state change is a legal one, every touch a view saw begin
// ends or is cancelled, and once the fingers are up and the timers have run everything is back
// at rest. A fixed number of seeded rounds.
#include <random>
#include <set>

#include "platform/ui/Control.h"
#include "platform/ui/gestures/LongPressGestureRecognizer.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/SwipeGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"
#include "tests/platform/ui/gestures/GestureTestSupport.h"

namespace platform::ui::gesturetest {
namespace {

using State = GestureRecognizerState;

// The transition table. Possible may go straight to Ended, as a tap does, but not to Changed or
// Cancelled; a gesture that has begun can end or be cancelled but no longer fail; the three final
// states lead only back to Possible.
bool legal(State from, State to) {
    switch (from) {
        case State::Possible: return to == State::Began || to == State::Ended || to == State::Failed;
        case State::Began:
        case State::Changed: return to == State::Changed || to == State::Ended || to == State::Cancelled;
        case State::Ended:
        case State::Cancelled:
        case State::Failed: return to == State::Possible;
    }
    return false;
}

struct Both : GestureRecognizerDelegate {
    bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override {
        return true;
    }
};

class RandomFrames : public GestureTest {};

// Each round plays random frames, lifts what is still down, lets the timers run and then demands a
// state of rest. The views and recognisers live through all rounds, so a leftover from one would
// disturb the next.
TEST_F(RandomFrames, OnlyLegalStatesAndEveryTouchEnds) {
    auto outer = addLoggingView(window, {0, 0, 375, 667}, "outer");
    auto inner = addLoggingView(outer, {50, 150, 275, 300}, "inner");
    // Not a logging view, so touches that land on it are missing from the log and from the begin
    // and end counts.
    auto button = Control::make({20, 20, 80, 40});
    inner->addSubview(button);
    log.clear();

    std::vector<std::shared_ptr<GestureRecognizer>> all;
    auto both = std::make_shared<Both>();
    auto tap = TapGestureRecognizer::make();
    auto twice = TapGestureRecognizer::make();
    twice->setNumberOfTapsRequired(2);
    tap->requireGestureRecognizerToFail(twice);
    auto longPress = LongPressGestureRecognizer::make();
    auto pan = PanGestureRecognizer::make();
    pan->setDelaysTouchesBegan(true);
    auto pinch = PinchGestureRecognizer::make();
    pinch->setDelegate(both);
    pinch->setCancelsTouchesInView(false);
    auto swipe = SwipeGestureRecognizer::make();
    swipe->setDirection(SwipeDirection::Left | SwipeDirection::Down);
    auto outerTap = TapGestureRecognizer::make();
    // Reaches across views: a tap on the outer view waits for a pan on the inner one.
    outerTap->requireGestureRecognizerToFail(pan);
    auto outerPan = PanGestureRecognizer::make();
    outerPan->setMaximumNumberOfTouches(2);
    // The comma joins two statements into one loop body: each recogniser is attached and also
    // listed for the checks at rest.
    for (auto& r : std::vector<std::shared_ptr<GestureRecognizer>>{tap, twice, longPress, pan, pinch, swipe})
        inner->addGestureRecognizer(r), all.push_back(r);
    for (auto& r : std::vector<std::shared_ptr<GestureRecognizer>>{outerTap, outerPan})
        outer->addGestureRecognizer(r), all.push_back(r);
    for (auto& r : all) r->addAction([](GestureRecognizer&) {});

    int illegal = 0, recognitions = 0;
    std::string firstIllegal;
    // The counter is raised only for an illegal change, as the test before it stops the expression
    // otherwise. The first offender is kept as text, since later ones may just follow from it.
    auto previous = GestureRecognizer::setStateObserver([&](const GestureRecognizer& r, State from, State to) {
        if (to == State::Began || to == State::Ended) ++recognitions;
        if (!legal(from, to) && illegal++ == 0)
            firstIllegal = r.className() + " " + toString(from) + " -> " + toString(to);
    });

    // The fixed seed makes a failing round repeatable. One more or one fewer draw shifts
    // everything after it.
    std::mt19937 rng(20240613);
    // Positions go 20 points past each edge of the 375 by 667 window, so some touches begin
    // outside the views.
    std::uniform_real_distribution<double> x(-20, 395), y(-20, 687), unit(0, 1);
    const int kRounds = 200, kFrames = 60;
    for (int round = 0; round < kRounds; ++round) {
        for (int f = 0; f < kFrames; ++f) {
            // Time: often one frame, sometimes nothing at all (equal stamps), sometimes a long rest.
            double r = unit(rng);
            // About 15 percent of the frames share the previous time stamp, 75 percent follow
            // after 1/120 s, and the rest wait up to 1.2 s.
            driver.hold(r < 0.15 ? 0 : r < 0.9 ? 1.0 / 120 : unit(rng) * 1.2);
            std::vector<ui::testing::FingerStep> steps;
            std::set<int64_t> used;
            // The cast cuts off the fraction, giving 1 to 3 changes; a draw of 0.5 gives 1 + 1 =
            // 2. The finger below is 1 to 4 in the same way.
            int changes = 1 + static_cast<int>(unit(rng) * 3);
            for (int c = 0; c < changes; ++c) {
                int64_t finger = 1 + static_cast<int64_t>(unit(rng) * 4);
                // One step per finger and frame. A second one would be chosen from isDown(), which
                // does not know the first yet.
                if (!used.insert(finger).second) continue;
                Point p{x(rng), y(rng)};
                if (!driver.isDown(finger)) {
                    steps.push_back({finger, TouchPhase::Began, p});
                } else {
                    // 70 percent moves, 25 percent lifts, 5 percent cancels. Moves are squeezed
                    // into x 179 to 199.75 and y 319 to 354.35, inside the inner view.
                    double what = unit(rng);
                    // Mostly small moves, so that taps, presses and pans all get their chance.
                    if (what < 0.7) steps.push_back({finger, TouchPhase::Moved, {p.x / 20 + 180, p.y / 20 + 320}});
                    else if (what < 0.95) steps.push_back({finger, TouchPhase::Ended, {}});
                    else steps.push_back({finger, TouchPhase::Cancelled, {}});
                }
            }
            if (!steps.empty()) driver.frame(steps);
        }
        // Rest can only be demanded once no finger is down, and the hold after it lets waiting
        // taps and presses decide.
        for (int64_t finger = 1; finger <= 4; ++finger)
            if (driver.isDown(finger)) driver.release(finger);
        driver.hold(2);
        for (auto& rec : all) ASSERT_EQ(rec->state(), State::Possible) << rec->className() << " round " << round;
        ASSERT_EQ(GestureArena::trackedTouchCount(), 0u) << "round " << round;
        ASSERT_EQ(GestureArena::participantCount(), 0u) << "round " << round;
        // The maps are never cleared, so this covers the touches of earlier rounds too.
        for (auto* v : {outer.get(), inner.get()})
            for (auto& [touch, open] : static_cast<LoggingView*>(v)->open) ASSERT_EQ(open, 0) << "round " << round;
        // The log is emptied after each round, so the text printed here belongs to the failing
        // round alone.
        if (outer->problems + inner->problems) {
            std::string text;
            for (auto& l : log) text += l + "\n";
            FAIL() << "round " << round << "\n" << text;
        }
        log.clear();
        driver.clearRecording();
    }
    GestureRecognizer::setStateObserver(previous);
    EXPECT_EQ(illegal, 0) << firstIllegal;
    // More than one recognition per round on average; without this the test could pass on frames
    // that never form a gesture.
    EXPECT_GT(recognitions, kRounds);  // the frames do make gestures, not only failures
}

}  // namespace
}  // namespace platform::ui::gesturetest
