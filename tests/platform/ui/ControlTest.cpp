// Control target/action through real touches: down, drags across the 70-point slop, up inside or
// outside, disabled controls.
#include <gtest/gtest.h>

#include "platform/ui/Control.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

using testing::byId;

// Places one control in a window and logs the name of each event it sends. The tests drive it with
// touches and compare the log, so an unexpected event fails them as surely as a missing one.
class ControlTest : public testing::UITestFixture {
protected:
    void SetUp() override {
        window = makeWindow();
        control = Control::make({100, 100, 100, 50});  // x 100..200, y 100..150
        control->setAccessibilityIdentifier("ctl");
        window->addSubview(control);
        // One action per event, so the log shows each event sent, in order.
        for (uint32_t bit = 1; bit <= uint32_t(ControlEvents::EditingDidEndOnExit); bit <<= 1) {
            // The loop shifts a single bit upwards, so e is one event per pass. It is captured by
            // value because the action runs long after the loop variable has moved on.
            auto e = static_cast<ControlEvents>(bit);
            control->addAction([this, e](Control&, const Event*) { log.push_back(toString(e)); }, e);
        }
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Control> control;
    std::vector<std::string> log;
};

TEST_F(ControlTest, TapSendsTouchDownThenUpInside) {
    ASSERT_TRUE(user.tap(byId("ctl")));
    EXPECT_EQ(log, (std::vector<std::string>{"touchDown", "touchUpInside"}));
    // The highlight set by the touch down has to be gone once the finger lifts.
    EXPECT_FALSE(control->isHighlighted());
}

TEST_F(ControlTest, SlopOfSeventyPointsDecidesInsideAndOutside) {
    struct Case {
        const char* name;
        Point liftAt;
        std::vector<std::string> expected;
    };
    // The control spans x 100 to 200 and y 100 to 150. The right limit is 200 + 70 = 270, which
    // still counts as inside, while 271 is outside; above the top edge, 29 is 100 - 71.
    const Case cases[] = {
        {"70 points beyond the right edge", {270, 125}, {"touchDown", "touchDragInside", "touchUpInside"}},
        {"71 points beyond the right edge", {271, 125}, {"touchDown", "touchDragExit", "touchUpOutside"}},
        {"71 points above the top edge", {150, 29}, {"touchDown", "touchDragExit", "touchUpOutside"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        user.touchDown(1, {150, 125});
        EXPECT_TRUE(control->isHighlighted());
        // One move that crosses the limit sends touchDragExit alone; touchDragOutside needs a
        // further move out there.
        user.touchMove(1, c.liftAt);
        user.touchUp(1);
        EXPECT_EQ(log, c.expected);
        user.step(1);  // no double tap with the next case
    }
}

TEST_F(ControlTest, DragOutAndBackInEntersAgain) {
    user.touchDown(1, {150, 125});
    user.touchMove(1, {300, 125});
    EXPECT_FALSE(control->isHighlighted());
    // The finger was already outside at 300, past the limit of 270, so moving on to 320 is a drag
    // outside and not a second exit. Returning to 160 sends enter and restores the highlight.
    user.touchMove(1, {320, 125});
    user.touchMove(1, {160, 125});
    EXPECT_TRUE(control->isHighlighted());
    user.touchCancel(1);
    EXPECT_EQ(log, (std::vector<std::string>{"touchDown", "touchDragExit", "touchDragOutside", "touchDragEnter",
                                             "touchCancel"}));
}

TEST_F(ControlTest, SecondQuickTapIsARepeat) {
    user.tapAt({150, 125});
    // No time passes between the taps and they lie 2 points across and 1 down from each other, so
    // they count as a double tap. The repeat event comes in addition to the normal touchDown,
    // right after it.
    user.tapAt({152, 126});
    EXPECT_EQ(log, (std::vector<std::string>{"touchDown", "touchUpInside", "touchDown", "touchDownRepeat",
                                             "touchUpInside"}));
}

TEST_F(ControlTest, DisabledControlSendsNothingAndPassesTouchesBeneath) {
    control->setEnabled(false);
    EXPECT_EQ(control->state(), ControlState::Disabled);
    user.tapAt({150, 125});
    // Disabling also blocks events sent from code, not just those caused by touches.
    control->sendActionsForControlEvents(ControlEvents::TouchUpInside | ControlEvents::ValueChanged);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(window->hitTest({150, 125}, nullptr), window);
}

TEST_F(ControlTest, TargetsAreHeldWeakly) {
    struct Target : Object {
        int calls = 0;
        void fire(Control&) { ++calls; }
    };
    auto target = std::make_shared<Target>();
    // The fixture's own action for ValueChanged stays registered beside this target, so both
    // respond to the event.
    control->addTarget(target, &Target::fire, ControlEvents::ValueChanged);
    control->sendActionsForControlEvents(ControlEvents::ValueChanged);
    EXPECT_EQ(target->calls, 1);
    std::weak_ptr<Target> weak = target;
    target.reset();
    EXPECT_TRUE(weak.expired()) << "the control must not keep its target alive";
    control->sendActionsForControlEvents(ControlEvents::ValueChanged);  // skipped, no crash
    // A null target stands for any target, so this clears the fixture's logging actions along with
    // the entry whose target is gone, which leaves a count of 0.
    control->removeTarget(nullptr, ControlEvents::AllEvents);
    EXPECT_EQ(control->actionCount(), 0u);
}

}  // namespace
}  // namespace platform::ui
