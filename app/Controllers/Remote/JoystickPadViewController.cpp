/*
 * Lays out a landscape game pad and turns its touches into remote-control messages. loadView
 * builds the views and keeps the constraints that viewDidLoad later tightens on small screens;
 * viewDidLoad also gives the buttons their key codes and makes this controller the delegate of the
 * rocker and the clover. Buttons and direction presses all go through sendMessageWithKeyAction,
 * with 0 for a press and 1 for a release, while the rocker's positions travel as messages of their
 * own. Without a channel nothing is sent.
 */
#include "app/Controllers/Remote/JoystickPadViewController.h"

#include <cmath>

#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/console/Console.h"
#include "platform/text/Format.h"
#include "platform/ui/Screen.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using namespace platform::ui;
using platform::graphics::Font;
using A = LayoutAttribute;

namespace {
// The scene's starting constants. The gaps before and after BACK and START are the ones compact
// screens shrink (to a quarter, or an eighth on the 480-point screen), so they start wide enough
// to leave room of about a pair's own gap even an eighth as wide; the buttons are sized so that
// the row still fits the 667-point screen, which keeps them whole.
constexpr double kButtonWidth = 52, kButtonHeight = 32, kMiddleButtonWidth = 76, kPairGap = 10;
constexpr double kBackLeading = 64, kStartLeading = 88, kContainerTop = 20, kRockerBottom = 40;
// Titles in a size that leaves the pill's round ends clear ("START" fills a 70-point pill at 18).
constexpr double kTitleSize = 13;
// The row comes to 208 + 20 + 152 + 128 + 88 = 596 points. The back gap counts twice, because the
// space after START is meant to equal the one before BACK.
constexpr double kContainerWidth =
    4 * kButtonWidth + 2 * kPairGap + 2 * kMiddleButtonWidth + 2 * kBackLeading + kStartLeading;
constexpr double kPadSize = 160, kSideInset = 40;
}  // namespace

std::shared_ptr<JoystickPadViewController> JoystickPadViewController::newInstance() {
    auto storyboard = joystickPadStoryboard();
    if (!storyboard) return nullptr;
    return std::dynamic_pointer_cast<JoystickPadViewController>(
        storyboard->instantiateViewControllerWithIdentifier("JoystickPadViewController"));
}

void JoystickPadViewController::loadView() {
    installViewLayout();
    auto bounds = Screen::mainScreen()->bounds();
    auto root = View::make(bounds);
    auto container = View::make();
    container->setAccessibilityIdentifier("buttonContainer");
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(container);

    struct Item {
        std::weak_ptr<JoystickButton>* outlet;
        const char* title;
        double width;
    };
    // Listed from left to right as they appear in the row; the constraints below pick the buttons
    // by these positions, so the order must not change on its own.
    Item items[6] = {{&LTButton, "LT", kButtonWidth},           {&LBButton, "LB", kButtonWidth},
                     {&backButton, "BACK", kMiddleButtonWidth}, {&startButton, "START", kMiddleButtonWidth},
                     {&RTButton, "RT", kButtonWidth},           {&RBButton, "RB", kButtonWidth}};
    std::shared_ptr<JoystickButton> made[6];
    LayoutConstraints list;
    for (int i = 0; i < 6; ++i) {
        auto b = JoystickButton::make();
        b->setTitle(std::string(items[i].title));
        b->setTitleColor(platform::ui::Color::rgba(0.13, 0.13, 0.14));
        b->titleLabel()->setFont(Font::systemFont(kTitleSize, platform::graphics::FontWeight::Semibold));
        b->setAccessibilityIdentifier(items[i].title);
        // Switched off so that the constraints alone decide the frame; otherwise the autoresizing
        // mask would add conflicting ones.
        b->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(b);
        made[i] = b;
        *items[i].outlet = b;
        list.push_back(anchor(b, A::Width).equalToConstant(items[i].width));
        list.push_back(anchor(b, A::Height).equalToConstant(kButtonHeight));
        list.push_back(anchor(b, A::CenterY).equalTo(anchor(container, A::CenterY)));
    }
    list.push_back(anchor(made[0], A::Left).equalTo(anchor(container, A::Left)));
    list.push_back(anchor(made[1], A::Left).equalTo(anchor(made[0], A::Right), kPairGap));
    auto backLeading = anchor(made[2], A::Left).equalTo(anchor(made[1], A::Right), kBackLeading);
    auto startLeading = anchor(made[3], A::Left).equalTo(anchor(made[2], A::Right), kStartLeading);
    list.push_back(backLeading);
    list.push_back(startLeading);
    // The right pair hangs from the container's right edge, so no constraint fixes the gap after
    // START. It is whatever the container's width leaves: RT begins at 482 and START ends at 418,
    // which gives 64.
    list.push_back(anchor(made[5], A::Right).equalTo(anchor(container, A::Right)));
    list.push_back(anchor(made[4], A::Right).equalTo(anchor(made[5], A::Left), -kPairGap));
    auto width = anchor(container, A::Width).equalToConstant(kContainerWidth);
    auto top = anchor(container, A::Top).equalTo(anchor(root, A::Top), kContainerTop);
    list.push_back(width);
    list.push_back(top);
    // With 32-point buttons centred in it, the container is 44 points high and leaves 6 above and
    // below them.
    list.push_back(anchor(container, A::Height).equalToConstant(kButtonHeight + 12));
    list.push_back(anchor(container, A::CenterX).equalTo(anchor(root, A::CenterX)));

    auto rocker = RockerView::make();
    rocker->setAccessibilityIdentifier("rockerView");
    rocker->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto clover = FourLeafCloverView::make();
    clover->setAccessibilityIdentifier("fourLeafView");
    clover->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(rocker);
    root->addSubview(clover);
    // The root comes first in this constraint, so the constant is a positive distance up from the
    // bottom edge, and a smaller one moves the rocker down.
    auto rockerBottom = anchor(root, A::Bottom).equalTo(anchor(rocker, A::Bottom), kRockerBottom);
    list.push_back(rockerBottom);
    list.push_back(anchor(rocker, A::Left).equalTo(anchor(root, A::Left), kSideInset));
    list.push_back(anchor(rocker, A::Width).equalToConstant(kPadSize));
    list.push_back(anchor(rocker, A::Height).equalToConstant(kPadSize));
    list.push_back(anchor(clover, A::Right).equalTo(anchor(root, A::Right), -kSideInset));
    // The clover takes its height on the screen from the rocker, so changing the rocker's bottom
    // constant moves both.
    list.push_back(anchor(clover, A::CenterY).equalTo(anchor(rocker, A::CenterY)));
    list.push_back(anchor(clover, A::Width).equalToConstant(kPadSize));
    list.push_back(anchor(clover, A::Height).equalToConstant(kPadSize));
    // Installed once all the views are in the root's tree, because a constraint needs a common
    // ancestor of the views it joins.
    addConstraints(*root, list);

    rockerView = rocker;
    fourLeafView = clover;
    // These five are kept because applyCompactLayout changes their constants later; the others
    // stay fixed.
    backLeadingConstraint = backLeading;
    startLeadingConstraint = startLeading;
    buttonContainerWidthConstraint = width;
    buttonContainerViewTopConstraint = top;
    rokerBottomConstraint = rockerBottom;
    setView(root);
}

// The share of the gaps that remains on a small screen. 0 does not mean no gap but that the layout
// is left alone.
double JoystickPadViewController::compactFactorForScreenType(int64_t type) {
    if (type == ScreenType40Inch) return 0.25;
    if (type == ScreenType35Inch) return 0.125;
    return 0;
}

// Works on the current constants, so it should run once per loaded view: a second run at a quarter
// would take a back gap of 16 down to 4.
void JoystickPadViewController::applyCompactLayout(int64_t type) {
    const double f = compactFactorForScreenType(type);
    if (f == 0) return;
    auto back = backLeadingConstraint.lock(), start = startLeadingConstraint.lock();
    auto width = buttonContainerWidthConstraint.lock(), top = buttonContainerViewTopConstraint.lock();
    auto rocker = rokerBottomConstraint.lock();
    // Checked before the first change, so the layout is either adjusted as a whole or not at all.
    if (!back || !start || !width || !top || !rocker) return;
    const double b = back->constant(), s = start->constant();
    // Rounded down to whole points. At a quarter the gaps go from 64 and 88 to 16 and 22, at an
    // eighth to 8 and 11.
    const double nb = std::floor(b * f), ns = std::floor(s * f);
    back->setConstant(nb);
    start->setConstant(ns);
    // The container loses exactly what the gaps lose, the back gap twice because the one after
    // START has to shrink with it. At a quarter that is 2 * 48 + 66 = 162, so 596 becomes 434; at
    // an eighth it is 189, which leaves 407.
    width->setConstant(width->constant() - (2 * (b - nb) + (s - ns)));
    // The top and bottom distances go to a quarter on both small screens, whatever the factor: 20
    // becomes 5 and 40 becomes 10.
    top->setConstant(top->constant() * 0.25);
    rocker->setConstant(rocker->constant() * 0.25);
}

void JoystickPadViewController::viewDidLoad() {
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto self = std::static_pointer_cast<JoystickPadViewController>(shared_from_this());
    if (auto r = rockerView.lock()) r->setDelegate(self);
    if (auto c = fourLeafView.lock()) c->setDelegate(self);
    const std::pair<std::weak_ptr<JoystickButton>*, int32_t> codes[] = {
        {&LTButton, JoystickKeyCodeLT},     {&LBButton, JoystickKeyCodeLB},
        {&RTButton, JoystickKeyCodeRT},     {&RBButton, JoystickKeyCodeRB},
        {&backButton, JoystickKeyCodeBack}, {&startButton, JoystickKeyCodeStart}};
    // The actions below hold the controller weakly. A strong pointer would form a cycle, as the
    // controller owns the view, the view owns the buttons and the buttons own their actions.
    std::weak_ptr<JoystickPadViewController> weak = self;
    for (const auto& [outlet, code] : codes) {
        auto b = outlet->lock();
        if (!b) continue;
        b->setKeyCode(code);
        b->addAction(
            [weak](Control& c, const Event*) {
                if (auto s = weak.lock()) s->touchDown(c);
            },
            ControlEvents::TouchDown);
        b->addAction(
            [weak](Control& c, const Event*) {
                if (auto s = weak.lock()) s->touchUpInside(c);
            },
            ControlEvents::TouchUpInside);
        // A finger lifted outside the button must release the key as well, or the key would stay
        // down on the other side.
        b->addAction(
            [weak](Control& c, const Event*) {
                if (auto s = weak.lock()) s->touchUpOutside(c);
            },
            ControlEvents::TouchUpOutside);
    }
    // Needs the constraints that loadView stored, so it cannot run before the view is loaded.
    applyCompactLayout(screenType());
}

unsigned JoystickPadViewController::supportedInterfaceOrientations() const {
    return InterfaceOrientationMaskLandscape;
}

// Refuses a further rotation for as long as this controller is reported to be in the middle of a
// size change.
bool JoystickPadViewController::shouldAutorotate() const { return !transitingAnimation(*this); }

void JoystickPadViewController::viewWillTransitionToSize(
    platform::ui::Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) {
    ViewController::viewWillTransitionToSize(size, coordinator);
    markTransitingSize(*this, coordinator);
}

// Controls that are not joystick buttons carry no key code and are ignored, here and in the two
// release handlers.
void JoystickPadViewController::touchDown(Control& button) {
    if (auto* b = dynamic_cast<JoystickButton*>(&button)) sendMessageWithKeyAction(0, b->keyCode());
}
void JoystickPadViewController::touchUpInside(Control& button) {
    if (auto* b = dynamic_cast<JoystickButton*>(&button)) sendMessageWithKeyAction(1, b->keyCode());
}
void JoystickPadViewController::touchUpOutside(Control& button) {
    if (auto* b = dynamic_cast<JoystickButton*>(&button)) sendMessageWithKeyAction(1, b->keyCode());
}

// The log line is written even when there is no channel; the message is then dropped and not
// queued.
void JoystickPadViewController::sendMessageWithKeyAction(int64_t action, int64_t keyCode) {
    platform::Console::log(platform::stringWithFormat("KeyCode:%ld, Action:%ld", keyCode, action));
    if (auto channel = RemoteChannels::remoteControlManager())
        channel->sendMessage(RemoteKeycodeMessage::joystickKeycodeMessageWithKeyAction(action, keyCode));
}

// The leaves follow the usual diamond of face buttons: Y on top, A at the bottom, X on the left
// and B on the right. An unknown direction gives 0.
int64_t JoystickPadViewController::keyCodeForCloverDirection(int64_t direction) {
    switch (direction) {
        case QuarterDirectionUp: return JoystickKeyCodeY;
        case QuarterDirectionDown: return JoystickKeyCodeA;
        case QuarterDirectionLeft: return JoystickKeyCodeX;
        case QuarterDirectionRight: return JoystickKeyCodeB;
        default: return 0;
    }
}

// Tells the two pads apart by identity. A clover direction is first translated to a letter key, so
// pressing the upper leaf sends action 0 with the code for Y; a rocker direction is sent as the
// key code unchanged.
void JoystickPadViewController::quarterView(BasseQuarterView& view, int64_t direction, int64_t action) {
    if (&view == fourLeafView.lock().get()) {
        sendMessageWithKeyAction(action, keyCodeForCloverDirection(direction));
    } else if (&view == rockerView.lock().get()) {
        sendMessageWithKeyAction(action, direction);
    }
}

// Only the rocker reports positions to the other side; a location from the clover is ignored,
// since its leaves act purely as keys.
void JoystickPadViewController::quarterView(BasseQuarterView& view, platform::ui::Point location,
                                            int16_t type) {
    if (&view != rockerView.lock().get()) return;
    if (auto channel = RemoteChannels::remoteControlManager())
        channel->sendMessage(RockerMessage::rockerMessageWithLocation(location.x, location.y, type));
}

}  // namespace quendle
