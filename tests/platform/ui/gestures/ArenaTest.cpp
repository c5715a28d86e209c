// How recognisers compete and what the views get: require-to-fail, simultaneity, touch
// cancellation and delays, controls keeping their taps, multi-tap waits, cycles, removal mid-gesture.
#include "platform/console/Console.h"
#include "platform/ui/Control.h"
#include "platform/ui/gestures/LongPressGestureRecognizer.h"
#include "platform/ui/gestures/PanGestureRecognizer.h"
#include "platform/ui/gestures/PinchGestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"
#include "tests/platform/ui/gestures/GestureTestSupport.h"

namespace platform::ui::gesturetest {
namespace {

using Strings = std::vector<std::string>;

// Says yes to any pair of recognisers, whichever of the two it is set on.
struct Simultaneous : GestureRecognizerDelegate {
    bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override {
        return true;
    }
};

class ArenaTest : public GestureTest {};

// One small scene per row: a view with recognisers, a touch script, and the log of recogniser
// actions and view touch methods in order.
TEST_F(ArenaTest, SceneTable) {
    // The rows run one after another in the same fixture, so a row must not rely on anything an
    // earlier one left in the window or the log.
    struct Scene {
        const char* name;
        // Takes the test as a parameter because the row lambdas capture nothing and still need
        // watch() and keep.
        std::function<void(ArenaTest&, const std::shared_ptr<LoggingView>&)> build;
        std::function<void(ui::testing::TouchDriver&)> play;
        Strings expected;
    };
    // The point lies inside the 200 by 200 view that the loop places at {50, 50}.
    auto aTap = [](ui::testing::TouchDriver& d) { d.tap({100, 100}); };
    // Down, a move short of the pan's start distance, one past it, one more, up.
    auto aDrag = [](ui::testing::TouchDriver& d) {
        d.press(1, {100, 100});
        // 5, 12 and 15 points from the press. The expected logs have the pan begin on the second
        // move and change on the third, so a different start distance in the pan can call for new
        // positions here.
        for (double x : {105, 112, 115}) {
            d.hold(0.02);
            d.move(1, {x, 100});
        }
        d.hold(0.02);
        d.release(1);
    };
    auto dragThenRest = [](ui::testing::TouchDriver& d) {
        d.press(1, {100, 100});
        for (double x : {105, 112, 115}) {
            d.hold(0.02);
            d.move(1, {x, 100});
        }
        // The rest comes after the last move with the finger still down, which gives a long press
        // time to begin if the pan has not shut it out.
        d.hold(0.6);
        d.release(1);
    };
    auto held = [](ui::testing::TouchDriver& d) { d.longPress({100, 100}, 0.6); };
    const Scene scenes[] = {
        {"tap waiting for a pan that fails: tap recognised, the view's touch cancelled",
         [](ArenaTest& t, auto& v) {
             auto tap = TapGestureRecognizer::make();
             auto pan = PanGestureRecognizer::make();
             // The pan fails only when the finger lifts without having moved, and the tap is
             // recognised after that. The pan's failure runs no action, so it leaves no line in
             // the log.
             tap->requireGestureRecognizerToFail(pan);
             v->addGestureRecognizer(tap);
             v->addGestureRecognizer(pan);
             t.watch(tap, "tap");
             t.watch(pan, "pan");
         },
         aTap,
         {"view began 1", "view cancelled 1", "tap ended"}},
        {"tap waiting for a long press that recognises: tap fails",
         [](ArenaTest& t, auto& v) {
             auto tap = TapGestureRecognizer::make();
             auto lp = LongPressGestureRecognizer::make();
             tap->requireGestureRecognizerToFail(lp);
             // With cancelling off the view gets its normal end, which keeps the row about the
             // tap: it fails when the press recognises and logs nothing.
             lp->setCancelsTouchesInView(false);
             v->addGestureRecognizer(tap);
             v->addGestureRecognizer(lp);
             t.watch(tap, "tap");
             t.watch(lp, "long");
         },
         held,
         {"view began 1", "long began", "long ended", "view ended 1"}},
        {"pan and long press without simultaneity: the pan wins, the press never begins",
         [](ArenaTest& t, auto& v) {
             auto pan = PanGestureRecognizer::make();
             auto lp = LongPressGestureRecognizer::make();
             // The drag covers 15 points, well within 100, so the press does not fail by movement.
             // Only the pan's win keeps it from beginning.
             lp->setAllowableMovement(100);
             pan->setCancelsTouchesInView(false);
             v->addGestureRecognizer(pan);
             v->addGestureRecognizer(lp);
             t.watch(pan, "pan");
             t.watch(lp, "long");
         },
         dragThenRest,
         {"view began 1", "view moved 1", "pan began", "view moved 1", "pan changed", "view moved 1", "pan ended",
          "view ended 1"}},
        {"pan and long press allowed together: both recognise",
         [](ArenaTest& t, auto& v) {
             auto pan = PanGestureRecognizer::make();
             auto lp = LongPressGestureRecognizer::make();
             lp->setAllowableMovement(100);
             auto both = std::make_shared<Simultaneous>();
             // The local pointer ends when build returns, before the touches are played. The
             // fixture's keep holds the delegate until then.
             t.keep = both;
             // Only the press has the delegate; consent from one of the two is enough for both to
             // recognise.
             lp->setDelegate(both);
             pan->setCancelsTouchesInView(false);
             lp->setCancelsTouchesInView(false);
             v->addGestureRecognizer(pan);
             v->addGestureRecognizer(lp);
             t.watch(pan, "pan");
             t.watch(lp, "long");
         },
         dragThenRest,
         {"view began 1", "view moved 1", "pan began", "view moved 1", "pan changed", "view moved 1", "long began",
          "pan ended", "long ended", "view ended 1"}},
        {"cancelsTouchesInView on: the view's touch is cancelled when the pan begins",
         [](ArenaTest& t, auto& v) {
             // Left at its defaults, so cancelling is on. The first move still reaches the view
             // because the pan has not begun; the second arrives as a cancel.
             auto pan = PanGestureRecognizer::make();
             v->addGestureRecognizer(pan);
             t.watch(pan, "pan");
         },
         aDrag,
         {"view began 1", "view moved 1", "view cancelled 1", "pan began", "pan changed", "pan ended"}},
        {"cancelsTouchesInView off: the view sees every touch",
         [](ArenaTest& t, auto& v) {
             auto pan = PanGestureRecognizer::make();
             // Compare the order with the row above: in a frame where both act, the pan's action
             // is logged before the view's own move or end.
             pan->setCancelsTouchesInView(false);
             v->addGestureRecognizer(pan);
             t.watch(pan, "pan");
         },
         aDrag,
         {"view began 1", "view moved 1", "pan began", "view moved 1", "pan changed", "view moved 1", "pan ended",
          "view ended 1"}},
        {"delaysTouchesBegan with a pan that recognises: the view sees nothing",
         [](ArenaTest& t, auto& v) {
             auto pan = PanGestureRecognizer::make();
             // The view's touches are held back until the pan decides. It recognises, so they are
             // dropped, and there is not even a cancel because the view never saw a begin.
             pan->setDelaysTouchesBegan(true);
             v->addGestureRecognizer(pan);
             t.watch(pan, "pan");
         },
         aDrag,
         {"pan began", "pan changed", "pan ended"}},
        {"delaysTouchesBegan with a pan that fails: the held touch arrives at the lift",
         [](ArenaTest& t, auto& v) {
             auto pan = PanGestureRecognizer::make();
             // Here the pan fails at the lift, and the view receives the held begin and then the
             // end, in order.
             pan->setDelaysTouchesBegan(true);
             v->addGestureRecognizer(pan);
             t.watch(pan, "pan");
         },
         aTap,
         {"view began 1", "view ended 1"}},
    };
    for (const auto& s : scenes) {
        SCOPED_TRACE(s.name);
        // Each row gets a fresh view with no recognisers from the row before.
        auto v = addLoggingView(window, {50, 50, 200, 200}, "view");
        s.build(*this, v);
        log.clear();
        s.play(driver);
        // Gives pending timers time to run out, so that a late action would land in the log before
        // it is compared.
        driver.hold(1);
        EXPECT_EQ(log, s.expected);
        EXPECT_EQ(v->problems, 0);
        // Takes the row's recognisers out of the window with the view. The arena must then hold no
        // touch, or the next row would start with leftovers.
        v->removeFromSuperview();
        EXPECT_EQ(GestureArena::trackedTouchCount(), 0u);
    }
}

TEST_F(ArenaTest, ContainerTapFiresAroundAButtonNotOnIt) {
    auto sheet = addLoggingView(window, {0, 300, 375, 367}, "sheet");
    auto button = Control::make({100, 400, 100, 44});
    // In the sheet's coordinates. The sheet starts at y 300, so in the window the button spans x
    // 100 to 200 and y 400 to 444, and {150, 422} is its centre.
    button->setFrame({100, 100, 100, 44});
    sheet->addSubview(button);
    int pressed = 0;
    button->addAction([&](Control&, const Event*) { ++pressed; }, ControlEvents::TouchUpInside);
    auto tap = TapGestureRecognizer::make();
    sheet->addGestureRecognizer(tap);
    watch(tap, "tap");

    driver.tap({150, 422});  // on the button
    EXPECT_EQ(pressed, 1);
    // The sheet's own touch methods are silent as well, so the touch belonged to the button alone.
    EXPECT_EQ(log, Strings{});
    driver.hold(1);
    driver.tap({30, 350});  // on the sheet beside it
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(log, (Strings{"sheet began 1", "sheet cancelled 1", "tap ended"}));
}

TEST_F(ArenaTest, SingleTapWaitingForDoubleTapFiresAfterTheInterval) {
    auto v = addLoggingView(window, {0, 0, 375, 667}, "view");
    auto single = TapGestureRecognizer::make();
    auto twice = TapGestureRecognizer::make();
    twice->setNumberOfTapsRequired(2);
    // This is what makes a single tap late: it cannot fire until the double tap has failed, which
    // takes the whole interval.
    single->requireGestureRecognizerToFail(twice);
    v->addGestureRecognizer(single);
    v->addGestureRecognizer(twice);
    watch(single, "single");
    watch(twice, "double");
    // Read from the settings so that the holds below follow the value the recogniser uses.
    const double interval = GestureSettings::standard().multiTapInterval;

    driver.tap({100, 100});
    EXPECT_EQ(log, Strings{"view began 1"});  // its end is held while the double tap may come
    // Stops a microsecond short of the interval; the next hold completes it. Together they pin the
    // moment of firing from both sides.
    driver.hold(interval - 1e-6);
    EXPECT_EQ(log, Strings{"view began 1"});
    driver.hold(1e-6);
    EXPECT_EQ(log, (Strings{"view began 1", "view cancelled 1", "single ended"}));

    log.clear();
    driver.hold(1);
    driver.tap({100, 100});
    driver.hold(0.1);
    // A different finger, 4 points away, still counts as the second tap.
    driver.tap({104, 100}, 2);
    // Both ends were held back, so both touches are cancelled in one call when the double tap
    // recognises.
    EXPECT_EQ(log, (Strings{"view began 1", "view began 2", "view cancelled 1,2", "double ended"}));
    driver.hold(1);
    // Still four entries after a second: the single tap has failed for good and does not fire
    // late.
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(v->problems, 0);
}

TEST_F(ArenaTest, FailureRequirementCycleIsLoggedAndBroken) {
    Strings console;
    auto previous = Console::setSink([&](const std::string& m) { console.push_back(m); });
    auto v = addLoggingView(window, {0, 0, 375, 667}, "view");
    auto a = TapGestureRecognizer::make();
    auto b = TapGestureRecognizer::make();
    // The two requirements close a circle. Unbroken, each tap would wait for the other and neither
    // could fire.
    a->requireGestureRecognizerToFail(b);
    b->requireGestureRecognizerToFail(a);
    v->addGestureRecognizer(a);
    v->addGestureRecognizer(b);
    watch(a, "a");
    watch(b, "b");
    driver.tap({100, 100});
    // Put back before the assertions, since a failing ASSERT leaves the test at once and the sink
    // refers to the local console.
    Console::setSink(previous);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_NE(console[0].find("wait for each other to fail"), std::string::npos);
    // One of the two wins, here the one added first, and the other stays silent.
    EXPECT_EQ(log, (Strings{"view began 1", "view cancelled 1", "a ended"}));
    EXPECT_EQ(a->state(), GestureRecognizerState::Possible);
    EXPECT_EQ(b->state(), GestureRecognizerState::Possible);
}

TEST_F(ArenaTest, RemovalMidGestureCancelsAndResets) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<View>&, const std::shared_ptr<PanGestureRecognizer>&)> remove;
    };
    const Case cases[] = {
        {"recogniser removed", [](auto& v, auto& pan) { v->removeGestureRecognizer(pan); }},
        {"view removed from the window", [](auto& v, auto&) { v->removeFromSuperview(); }},
        {"recogniser disabled", [](auto&, auto& pan) { pan->setEnabled(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto v = addLoggingView(window, {0, 0, 375, 667}, "view");
        auto pan = PanGestureRecognizer::make();
        v->addGestureRecognizer(pan);
        watch(pan, "pan");
        // The last argument leaves the finger down, so the removal below hits a pan in the middle
        // of its work.
        driver.drag({{100, 100}, {150, 100}}, 0.1, false);
        ASSERT_EQ(pan->state(), GestureRecognizerState::Changed);
        c.remove(v, pan);
        driver.move(1, {200, 100});  // the view was cancelled: nothing reaches it or the pan
        driver.release(1);
        // Being last proves two things: the action still runs for the cancellation although the
        // recogniser was taken away, and the later move and release add nothing.
        EXPECT_EQ(log.back(), "pan cancelled");
        EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
        EXPECT_EQ(GestureArena::participantCount(), 0u);
        // In the second case the view is already out; the repeated call has to be harmless.
        v->removeFromSuperview();
    }
}

TEST_F(ArenaTest, NothingReachesAFreedTargetOrAFreedRecogniser) {
    auto v = addLoggingView(window, {0, 0, 375, 667}, "view");
    auto lp = LongPressGestureRecognizer::make();
    int calls = 0;
    {
        // The only owner of the target ends with this block, so the recogniser must not keep it
        // alive.
        auto target = std::make_shared<Object>();
        lp->addTarget(target, [&](GestureRecognizer&) { ++calls; });
    }
    v->addGestureRecognizer(lp);
    driver.press(1, {100, 100});
    driver.hold(1);
    // The press did recognise, so zero calls means the callback was skipped and not that nothing
    // happened.
    EXPECT_EQ(lp->state(), GestureRecognizerState::Began);
    EXPECT_EQ(calls, 0);
    driver.release(1);

    // A recogniser freed while its timer is pending takes the timer with it.
    auto lp2 = LongPressGestureRecognizer::make();
    std::weak_ptr<GestureRecognizer> weak = lp2;
    v->addGestureRecognizer(lp2);
    // With the first press gone, a deadline left at the end could only come from the second.
    v->removeGestureRecognizer(lp);
    driver.press(1, {100, 100});
    v->removeGestureRecognizer(lp2);
    // The view let go of it one line earlier, so this is the last reference unless the arena or
    // the timer holds one.
    lp2.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(Clock::pendingDeadlines(), 0u);
    // Runs past the time the press would have fired, with the finger still down.
    driver.hold(1);
    driver.release(1);
}

TEST_F(ArenaTest, RecognisersAddedDuringADispatchSeeOnlyLaterTouches) {
    auto v = addLoggingView(window, {0, 0, 375, 667}, "view");
    auto first = TapGestureRecognizer::make();
    auto second = LongPressGestureRecognizer::make();
    first->setCancelsTouchesInView(false);
    second->setCancelsTouchesInView(false);
    // Adds to the view while the tap's own action is running, which is the change during a
    // dispatch that is tested.
    first->addAction([&](GestureRecognizer&) { v->addGestureRecognizer(second); });
    v->addGestureRecognizer(first);
    watch(second, "long");
    // The second finger is down when the tap recognises; the new recogniser ignores it.
    driver.frame({{1, TouchPhase::Began, {100, 100}}});
    driver.hold(0.05);
    // This lift makes the tap recognise and so adds the press. Finger 2 comes down afterwards and
    // is the first touch the new recogniser can take.
    driver.frame({{1, TouchPhase::Ended, {}}});
    driver.press(2, {100, 100});
    driver.hold(1);
    driver.release(2);
    EXPECT_EQ(log, (Strings{"view began 1", "view ended 1", "view began 2", "long began", "long ended", "view ended 2"}));
}

}  // namespace
}  // namespace platform::ui::gesturetest
