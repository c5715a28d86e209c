// Buttons, switches, sliders and page dots through real touches; image-view frame animation on the
// clock; the dump text of the small controls and of labels.
#include <gtest/gtest.h>

#include "platform/core/Clock.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/DynamicAnimator.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/testing/TreeDump.h"
#include "platform/ui/testing/UITestFixture.h"

namespace platform::ui {
namespace {

using testing::byId;
using testing::byText;

// Drives controls with simulated touches or direct calls and compares their state, their dump text
// and the events they send. Each test builds its controls; those that need touches go into the
// window made in SetUp, and logEvents turns their events into names in one shared log. Tests clear
// that log between phases, so an expected list covers just the touches since the last clear. Time
// moves when a test advances it, which makes the frame animation exact.
Image solid(int w, int h, std::string name) {
    return Image(*graphics::Bitmap::make(w, h, graphics::PixelFormat::Rgba), 1.0).named(std::move(name));
}

class ControlsTest : public testing::UITestFixture {
protected:
    void SetUp() override { window = makeWindow(); }
    // Logs every event of `control` by name.
    void logEvents(Control& control) {
        // Each event is one bit, so shifting from 1 up to the last one, inclusive, registers a
        // separate action per event. The action captures its own bit by value and can therefore
        // log which event fired. An event added above EditingDidEndOnExit would not be logged
        // until this bound is raised.
        for (uint32_t bit = 1; bit <= uint32_t(ControlEvents::EditingDidEndOnExit); bit <<= 1) {
            auto e = static_cast<ControlEvents>(bit);
            control.addAction([this, e](Control&, const Event*) { log.push_back(toString(e)); }, e);
        }
    }
    std::shared_ptr<Window> window;
    std::vector<std::string> log;
};

// A label of any number of lines that is shorter than its text shows the lines that fit, the last
// one cut, and says so (its layout in its bounds, the "cut" of its dump). A dump shows outside text
// escaped: one view stays one line, and no text reaches a terminal as a sequence or turns the line.
TEST_F(ControlsTest, LabelsDumpWhatTheyShowAndEscapeIt) {
    auto label = Label::make({}, "alpha beta gamma delta epsilon zeta eta theta iota kappa");
    label->setNumberOfLines(0);
    // Measures the full wrapped height at a width of 100, with no line limit set. The test builds
    // on this number: at exactly this height everything fits, and one point less costs the last
    // line.
    const double height = label->sizeThatFits({100, 0}).height;
    label->setFrame({0, 0, 100, height});
    const auto whole = label->layoutInBounds();
    // Stops here if the text wraps to fewer than three lines, since the shorter label must still
    // have several lines to show.
    ASSERT_GE(whole.lineCount, 3);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(testing::dumpTree(*label).find(" cut"), std::string::npos);
    label->setFrame({0, 0, 100, height - 1});
    const auto shown = label->layoutInBounds();
    EXPECT_EQ(shown.lineCount, whole.lineCount - 1);
    EXPECT_TRUE(shown.truncated);
    EXPECT_NE(testing::dumpTree(*label).find(" cut"), std::string::npos);

    // Mixes a quote, a line break, control characters, a text-direction override and a byte that
    // is not valid UTF-8, so each kind of escape is exercised once or more. The identifier gets a
    // control sequence too, because the dump prints it outside the quoted text.
    label->setText("Pad \"2\"\n\x1b]0;owned\x07\u202Eevil\xff");
    label->setAccessibilityIdentifier("pad\x1b[2J");
    const std::string dump = testing::dumpTree(*label);
    EXPECT_NE(dump.find("Label #pad\\x1b[2J ("), std::string::npos) << dump;
    // The expected text is a raw string: its backslashes are literal characters in the dump, not
    // escapes.
    EXPECT_NE(dump.find(R"(text="Pad \"2\"\n\x1b]0;owned\x07\u202eevil\xff")"), std::string::npos) << dump;
    // The one line break left is the end of the dump's own line; the one inside the text has
    // become a backslash and an n.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1) << dump;
}

TEST_F(ControlsTest, ButtonTapsAndTheSlop) {
    auto button = Button::make(ButtonType::System, {100, 100, 100, 50});
    button->setTitle("Send");
    button->setTitle("Sending", ControlState::Highlighted);
    window->addSubview(button);
    logEvents(*button);

    struct Case {
        const char* name;
        std::optional<Point> moveTo;  // screen point; none: lift where it went down
        bool enabled;
        std::vector<std::string> expected;
    };
    // The button covers x from 100 to 200, and a tracked finger counts as inside up to 70 points
    // beyond the edge. So 270 is still inside and ends in touchUpInside, while 271 is outside: the
    // move sends touchDragExit and the lift touchUpOutside.
    const Case cases[] = {
        {"tap", std::nullopt, true, {"touchDown", "touchUpInside"}},
        {"lifted 70 points right of the edge",
         Point{270, 125},
         true,
         {"touchDown", "touchDragInside", "touchUpInside"}},
        {"lifted 71 points right of the edge",
         Point{271, 125},
         true,
         {"touchDown", "touchDragExit", "touchUpOutside"}},
        {"disabled", std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        button->setEnabled(c.enabled);
        user.touchDown(1, {150, 125});
        if (c.enabled) {
            EXPECT_TRUE(button->isHighlighted());
            EXPECT_EQ(button->titleLabel()->text(), "Sending")
                << "the highlighted title shows while tracking";
        }
        if (c.moveTo) user.touchMove(1, *c.moveTo);
        user.touchUp(1);
        // Compares the whole list, so an extra event or a changed order fails as well as a missing
        // one. For the disabled button the list must be empty.
        EXPECT_EQ(log, c.expected);
        EXPECT_FALSE(button->isHighlighted());
        EXPECT_EQ(button->titleLabel()->text(), "Send");
        user.step(1);
    }
    // The last case left the button disabled, and a disabled button would send nothing for the tap
    // below.
    button->setEnabled(true);
    // The finder reads the button, not its inner label, so a tap by text reaches it.
    log.clear();
    EXPECT_TRUE(user.tap(byText("Send")));
    EXPECT_EQ(log, (std::vector<std::string>{"touchDown", "touchUpInside"}));
}

TEST_F(ControlsTest, ButtonStateLookupInsetsAndSize) {
    auto button = Button::make(ButtonType::Custom);
    button->setImage(solid(20, 10, "Icon"));
    button->setTitle("On", ControlState::Selected);
    button->setTitle("Off");
    button->setBackgroundImage(solid(1, 1, "Fill"));
    button->setContentEdgeInsets({5, 6, 5, 6});
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "On");
    button->setHighlighted(true);
    EXPECT_EQ(button->currentTitle(), "On") << "selected|highlighted falls back to selected";
    // Highlight goes first and selection second, which leaves the normal state and its title
    // "Off"; the size measured next is for that title.
    button->setHighlighted(false);
    button->setSelected(false);
    EXPECT_EQ(button->currentTitle(), "Off");
    Size title = button->titleLabel()->sizeThatFits({});
    button->sizeToFit();
    // Width is the 20-point image, the title and 6 + 6 of insets, with no gap between image and
    // title. Height is the taller of image and title plus 5 + 5. Both are rounded up to whole
    // points.
    EXPECT_EQ(button->bounds().size,
              (Size{std::ceil(20 + title.width + 12), std::ceil(std::max(10.0, title.height) + 10)}));
    // The inner frames are read right after this, so layout has to run now. The image then starts
    // at the left inset, 6, and the title at 6 + 20 = 26.
    button->layoutIfNeeded();
    EXPECT_EQ(button->imageView()->frame().origin.x, 6);
    EXPECT_EQ(button->titleLabel()->frame().origin.x, 26);
    window->addSubview(button);
    auto dump = testing::dumpTree(*button);
    EXPECT_NE(dump.find("background=Fill"), std::string::npos) << dump;
    EXPECT_NE(dump.find("image=Icon"), std::string::npos) << dump;
    EXPECT_NE(dump.find("text=\"Off\""), std::string::npos) << dump;
}

TEST_F(ControlsTest, SwitchPageControlAndSliderValueEvents) {
    auto sw = Switch::make({20, 100, 0, 0});
    sw->setAccessibilityIdentifier("switch");
    auto dots = PageControl::make({20, 200, 200, 37});
    dots->setNumberOfPages(3);
    auto slider = Slider::make({20, 300, 231, 31});  // a 200-point track
    slider->setMaximumValue(10);
    // The element type is spelled out because the three pointers have different types, from which
    // a plain braced list could not deduce one.
    for (auto v : std::initializer_list<std::shared_ptr<Control>>{sw, dots, slider}) {
        window->addSubview(v);
        logEvents(*v);
    }

    sw->setOn(true);
    EXPECT_TRUE(log.empty()) << "setOn sends nothing";
    EXPECT_TRUE(user.tap(byId("switch")));
    // The switch was turned on in code, so the tap turns it off. The change is reported between
    // the touch going down and the lift.
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(log, (std::vector<std::string>{"touchDown", "valueChanged", "touchUpInside"}));

    log.clear();
    // The control spans x from 20 to 220, so its middle is 120 and a tap at 200 moves forward.
    // Three taps go 0 to 1, 1 to 2, then stay at 2, which gives two value events.
    user.tapAt({200, 218});  // right half: next page
    user.step(1);
    user.tapAt({200, 218});
    user.step(1);
    user.tapAt({200, 218});  // already on the last page: no event
    EXPECT_EQ(dots->currentPage(), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "valueChanged"), 2);

    // Continuous: every move that changes the value sends; the value stops at the maximum.
    log.clear();
    user.step(1);
    user.touchDown(1, {40, 315});
    user.touchMove(1, {60, 315});   // +20 points = +1
    user.touchMove(1, {140, 315});  // +120 = +6
    user.touchMove(1, {400, 315});  // beyond the end: 10
    user.touchMove(1, {410, 315});  // no change, no event
    user.touchUp(1);
    EXPECT_FLOAT_EQ(slider->value(), 10);
    // The moves to 60, 140 and 400 each change the value. The move to 410 finds it already at the
    // maximum of 10 and the lift adds none, so three events remain.
    EXPECT_EQ(std::count(log.begin(), log.end(), "valueChanged"), 3);

    // Not continuous: one event on lift, only when the value changed.
    slider->setContinuous(false);
    slider->setValue(2);
    log.clear();
    user.touchDown(1, {40, 315});
    user.touchMove(1, {80, 315});
    user.touchMove(1, {100, 315});
    user.touchUp(1);
    // The drag counts by distance, not by where the finger lies on the track: 200 points for a
    // range of 10 is 20 points a unit, so 40 to 100 adds 3 to the starting value of 2.
    EXPECT_FLOAT_EQ(slider->value(), 5);
    EXPECT_EQ(std::count(log.begin(), log.end(), "valueChanged"), 1);
    slider->setValue(-3);
    EXPECT_FLOAT_EQ(slider->value(), 0) << "clamped to the minimum";
}

TEST_F(ControlsTest, ImageViewFrameAnimationOnTheClock) {
    auto view = ImageView::make(solid(8, 8, "Still"));
    window->addSubview(view);
    view->setAnimationImages({solid(8, 8, "F1"), solid(8, 8, "F2"), solid(8, 8, "F3"), solid(8, 8, "F4")});
    view->setAnimationDuration(0.4);
    view->setAnimationRepeatCount(2);
    view->startAnimating();
    struct Step {
        double advance;
        int64_t frame;
        const char* shown;
    };
    // Four frames in 0.4 seconds last 0.1 each. The advances add up: 0.1 + 0.15 = 0.25 falls in
    // the third frame, and 0.45 is 0.05 into the second cycle. After both cycles the index is -1
    // and the view shows its own image again.
    const Step steps[] = {{0, 0, "F1"},
                          {0.1, 1, "F2"},
                          {0.15, 2, "F3"},
                          {0.1, 3, "F4"},
                          {0.1, 0, "F1"} /* second cycle */,
                          {0.35, 3, "F4"},
                          {0.05, -1, "Still"} /* over */};
    for (const auto& s : steps) {
        env.advance(s.advance);
        // Taken after the clock has moved, so a failure message shows the view as it was at that
        // step.
        SCOPED_TRACE(testing::dumpTree(*view));
        EXPECT_EQ(view->currentFrameIndex(), s.frame);
        EXPECT_EQ(view->displayedImage().name(), s.shown);
    }
    EXPECT_FALSE(view->isAnimating());
    // Repeat count 0 runs for ever; stop ends it at once.
    view->setAnimationRepeatCount(0);
    view->startAnimating();
    // 250 cycles of 0.4 seconds make 100, and the remaining 0.05 falls in the first frame, so the
    // index is 0 while the animation still runs.
    env.advance(100.05);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(view->currentFrameIndex(), 0);
    view->stopAnimating();
    EXPECT_EQ(view->currentFrameIndex(), -1);
}

TEST_F(ControlsTest, SpinnerProgressAndAnimatorRecords) {
    auto spinner = ActivityIndicatorView::make();
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    spinner->setHidesWhenStopped(false);
    // The spinner is already stopped here: changing the setting shows it at once, without another
    // start or stop.
    EXPECT_FALSE(spinner->isHidden());

    auto bar = ProgressView::make();
    bar->setProgress(1.5f);
    // Progress above 1 is stored as 1.
    EXPECT_EQ(bar->progress(), 1.0f);

    auto table = View::make({0, 0, 320, 480});
    auto cell = View::make({0, 44, 320, 44});
    table->addSubview(cell);
    auto animator = DynamicAnimator::make(table);
    auto spring = AttachmentBehavior::make(cell, Point{160, 68});
    spring->setDamping(0.5);
    spring->setFrequency(0.8f);
    animator->addBehavior(spring);
    // Adding the same behavior again must leave a single entry, as the size check below requires.
    animator->addBehavior(spring);
    ASSERT_EQ(animator->behaviors().size(), 1u);
    EXPECT_EQ(animator->behaviors()[0]->kind(), "attachment");
    EXPECT_TRUE(animator->behaviors()[0]->containsItem(cell.get()));
    EXPECT_EQ(spring->dynamicAnimator(), animator);
    // No length was set, so it is derived from the positions: the cell's centre is at y = 44 + 22
    // = 66 and the anchor at 68, with the same x.
    EXPECT_DOUBLE_EQ(spring->length(), 2) << "from the cell's centre (160, 66) to the anchor";
    animator->removeAllBehaviors();
    EXPECT_TRUE(animator->behaviors().empty());
}

}  // namespace
}  // namespace platform::ui
