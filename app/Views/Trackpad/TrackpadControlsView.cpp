/*
 * Lays out a bar with two buttons and a two-entry menu above the right one, and moves that menu
 * between closed and open. Right-button taps, background gestures and menu picks lead to setState,
 * which switches at once or animates. An animated change ends in finish, which records the state
 * reached and starts another change if destinationState_ differs. After build, the current state
 * is set through setCurrentState, so that idle follows it. hitTest reads the same state to decide
 * which touches the bar keeps and which pass through.
 */
#include "app/Views/Trackpad/TrackpadControlsView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIView+Tap.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::graphics::AffineTransform;
using platform::graphics::Color;

namespace {

double midY(const Rect& r) { return r.origin.y + r.size.height / 2; }

std::shared_ptr<Button> makeButton(const char* normal, const char* highlighted) {
    auto b = Button::make(ButtonType::Custom);
    b->setTranslatesAutoresizingMaskIntoConstraints(false);
    b->setBackgroundColor(Color::clear());
    b->setImage(imageNamed(normal), ControlState::Normal);
    b->setImage(imageNamed(highlighted), ControlState::Highlighted);
    return b;
}

std::shared_ptr<View> makePlain() {
    auto v = View::make();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->setBackgroundColor(Color::clear());
    return v;
}

std::shared_ptr<Label> makeLabel(const char* key) {
    auto l = Label::make();
    l->setTranslatesAutoresizingMaskIntoConstraints(false);
    l->setBackgroundColor(Color::clear());
    l->setFont(platform::graphics::Font::systemFont(16));
    l->setTextColor(colorWithHex(0xDCDCDC));
    l->setText(mainBundleText(key));
    // A touch on the text is not taken by the label; in the open menu it reaches the background
    // view behind, which closes the menu.
    l->setUserInteractionEnabled(false);
    return l;
}

}  // namespace

std::shared_ptr<TrackpadControlsView> TrackpadControlsView::make(const Rect& frame) {
    auto view = View::create<TrackpadControlsView>(frame);
    // Kept out of the constructor because the targets and gestures need a shared pointer to the
    // view.
    view->build();
    return view;
}

TrackpadControlsView::~TrackpadControlsView() { QLogInfoIn("-[TrackpadControlsView dealloc]", "%s", ""); }

// Lets idle be read by name; other keys are left to the base class.
platform::Value TrackpadControlsView::valueForKey(std::string_view key) const {
    if (key == "idle") return platform::Value(idle_);
    return View::valueForKey(key);
}

void TrackpadControlsView::build() {
    platform::ui::installViewLayout();
    setBackgroundColor(Color::clear());
    auto self = std::static_pointer_cast<TrackpadControlsView>(shared_from_this());
    auto me = std::static_pointer_cast<View>(self);

    backgroundView_ = makePlain();
    containerView_ = makePlain();
    leftContainerView_ = makePlain();
    rightContainerView_ = makePlain();
    leftButton_ = makeButton("TrackpadBackNormal.png", "TrackpadBackHighlighted.png");
    rightButton_ = makeButton("TrackpadClosedNormal.png", "TrackpadClosedHighlighted.png");
    processButton_ =
        makeButton("TrackpadProcessManagmentNormal.png", "TrackpadProcessManagmentHighlighted.png");
    // selectMenu hands the tag to the delegate as the menu index: 1 for this entry, 0 for the
    // settings entry, although settings stands higher on the screen.
    processButton_->setTag(1);
    settingsButton_ = makeButton("TrackpadSettingsNormal.png", "TrackpadSettingsHighlighted.png");
    settingsButton_->setTag(0);
    processLabel_ = makeLabel("菜单");
    settingsLabel_ = makeLabel("设置");
    leftButton_->setAccessibilityIdentifier("TrackpadBack");
    rightButton_->setAccessibilityIdentifier("TrackpadMenu");
    processButton_->setAccessibilityIdentifier("TrackpadProcessManagment");
    settingsButton_->setAccessibilityIdentifier("TrackpadSettings");

    leftButton_->addTarget(self, &TrackpadControlsView::leftButtonAction, ControlEvents::TouchUpInside);
    rightButton_->addTarget(self, &TrackpadControlsView::rightButtonAction, ControlEvents::TouchUpInside);
    processButton_->addTarget(self, &TrackpadControlsView::selectMenu, ControlEvents::TouchUpInside);
    settingsButton_->addTarget(self, &TrackpadControlsView::selectMenu, ControlEvents::TouchUpInside);

    // The order sets the depth. The background goes in first, behind the rest, and the bar last,
    // so the entries slide out from behind the menu button and not over it.
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{
             backgroundView_, processButton_, processLabel_, settingsButton_, settingsLabel_, containerView_})
        addSubview(v);
    containerView_->addSubview(leftContainerView_);
    containerView_->addSubview(rightContainerView_);
    leftContainerView_->addSubview(leftButton_);
    rightContainerView_->addSubview(rightButton_);

    // The back picture sets the size of all four buttons, whatever picture each of them shows.
    const Size button = imageNamed("TrackpadBackNormal.png").size();
    const double W = button.width, H = button.height;
    using A = LayoutAttribute;
    auto size = [&](const std::shared_ptr<View>& v) {
        return std::vector{equalToConstant(v, A::Width, W), equalToConstant(v, A::Height, H)};
    };
    // The bar and its side containers have no sizes of their own; the button and its offsets give
    // them. A 60-point square button makes the bar 15 + 60 + 43 = 118 high and each side container
    // 31 + 60 + 31 = 122 wide. The process entry stands on the bar's top edge, the settings entry
    // 15 points above it, and both line up with the right button's right edge. Each label ends 12
    // points left of its button.
    LayoutConstraints c = {
        equal(backgroundView_, A::Left, me, A::Left),
        equal(backgroundView_, A::Right, me, A::Right),
        equal(backgroundView_, A::Top, me, A::Top),
        equal(backgroundView_, A::Bottom, me, A::Bottom),
        equal(containerView_, A::Bottom, me, A::Bottom),
        equal(containerView_, A::Left, me, A::Left),
        equal(containerView_, A::Right, me, A::Right),
        equal(leftContainerView_, A::Top, containerView_, A::Top),
        equal(leftContainerView_, A::Bottom, containerView_, A::Bottom),
        equal(leftContainerView_, A::Left, containerView_, A::Left),
        equal(rightContainerView_, A::Top, containerView_, A::Top),
        equal(rightContainerView_, A::Bottom, containerView_, A::Bottom),
        equal(rightContainerView_, A::Right, containerView_, A::Right),
        equal(leftButton_, A::Top, leftContainerView_, A::Top, 15),
        equal(leftButton_, A::Bottom, leftContainerView_, A::Bottom, -43),
        equal(leftButton_, A::Left, leftContainerView_, A::Left, 31),
        equal(leftButton_, A::CenterX, leftContainerView_, A::CenterX),
        equal(rightButton_, A::Top, rightContainerView_, A::Top, 15),
        equal(rightButton_, A::Bottom, rightContainerView_, A::Bottom, -43),
        equal(rightButton_, A::Right, rightContainerView_, A::Right, -31),
        equal(rightButton_, A::CenterX, rightContainerView_, A::CenterX),
        equal(settingsButton_, A::Bottom, processButton_, A::Top, -15),
        equal(settingsButton_, A::Right, rightContainerView_, A::Right, -31),
        equal(processButton_, A::Bottom, containerView_, A::Top),
        equal(processButton_, A::Right, settingsButton_, A::Right),
        equal(processLabel_, A::CenterY, processButton_, A::CenterY),
        equal(processLabel_, A::Right, processButton_, A::Left, -12),
        equal(settingsLabel_, A::CenterY, settingsButton_, A::CenterY),
        equal(settingsLabel_, A::Right, settingsButton_, A::Left, -12),
    };
    for (const auto& v : {leftButton_, rightButton_, processButton_, settingsButton_})
        for (auto& s : size(v)) c.push_back(s);
    addConstraints(*this, c);

    // The block holds the view weakly: the view owns the background view and, through it, the
    // recognizer, so a shared pointer here would form a cycle and keep the view alive.
    backgroundTap_ =
        addTapGestureRecognizerWithTarget(*backgroundView_, std::static_pointer_cast<platform::Object>(self),
                                          [weak = std::weak_ptr(self)](GestureRecognizer&) {
                                              if (auto s = weak.lock()) s->close();
                                          });
    backgroundPan_ = PanGestureRecognizer::make();
    backgroundPan_->setMinimumNumberOfTouches(1);
    // A pan reports many times as the finger moves. Calls made during the closing run just name
    // the same destination again, and later ones return at once because the menu is closed.
    backgroundPan_->addTarget(std::static_pointer_cast<platform::Object>(self),
                              [weak = std::weak_ptr(self)](GestureRecognizer&) {
                                  if (auto s = weak.lock()) s->close();
                              });
    backgroundView_->addGestureRecognizer(backgroundPan_);

    // These five make up the open menu and start invisible to match the closed state set below.
    // The bar itself stays visible in both states.
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{
             backgroundView_, processButton_, settingsButton_, processLabel_, settingsLabel_})
        v->setAlpha(0);
    // Current and destination start out equal, so no change is pending.
    currentState_ = destinationState_ = TrackpadControlsViewStateClosed;
    idle_ = true;
    animating_ = false;
}

// Keeps idle in step with the state: true for closed, false for any other value. Setting
// currentState_ alone would leave idle stale.
void TrackpadControlsView::setCurrentState(uint64_t state) {
    currentState_ = state;
    setIdle(state == TrackpadControlsViewStateClosed);
}

void TrackpadControlsView::setState(uint64_t state, bool animated, Completion completion) {
    if (state == currentState_) {
        if (completion) completion();
        return;
    }
    destinationState_ = state;
    if (animating_) return;  // the running transition moves on to the destination; this completion is dropped
    if (!animated) {
        // Any state but closed counts as open here. The other alphas are copied from this one, so
        // the background, buttons and labels cannot differ.
        backgroundView_->setAlpha(state != TrackpadControlsViewStateClosed ? 1 : 0);
        processButton_->setAlpha(backgroundView_->alpha());
        settingsButton_->setAlpha(backgroundView_->alpha());
        processLabel_->setAlpha(processButton_->alpha());
        settingsLabel_->setAlpha(settingsButton_->alpha());
        setCurrentState(state);
        if (completion) completion();
        return;
    }
    animating_ = true;
    auto self = std::static_pointer_cast<TrackpadControlsView>(shared_from_this());
    auto me = std::static_pointer_cast<View>(self);
    // Holds the view by shared pointer, so it lives until the transition ends and finish can run.
    auto done = [self, state, completion](bool) { self->finish(state, completion); };
    const auto shrink = AffineTransform::scale(0.8, 0.8);
    if (state == TrackpadControlsViewStateOpen) {
        // The button lies two containers deep, so its rectangle is converted to this view's
        // coordinates, in which the entries' frames are given. It is measured before the button is
        // shrunk.
        const Rect r = rightButton_->convertRectTo(rightButton_->bounds(), me);
        // With the menu button centred at y 600 and this entry's frame at 500, the entry starts
        // 120 points down, which is 20 below the button's centre, and springs up from there.
        const double dy1 = midY(r) - midY(processButton_->frame()) + 20;
        // Applied at once and undone inside the animation, so the button gives a short pulse.
        // Closing does the same.
        rightButton_->setTransform(shrink);
        processButton_->setTransform(AffineTransform::translation(0, dy1));
        // The label copies its button's transform and alpha throughout, so that each pair moves
        // and fades as one.
        processLabel_->setTransform(processButton_->transform());
        processButton_->setAlpha(0);
        processLabel_->setAlpha(processButton_->alpha());
        const double dy2 = midY(r) - midY(settingsButton_->frame()) + 20;
        settingsButton_->setTransform(AffineTransform::translation(0, dy2));
        settingsLabel_->setTransform(settingsButton_->transform());
        settingsButton_->setAlpha(0);
        settingsLabel_->setAlpha(settingsButton_->alpha());
        View::animateWithSpring(
            0.4, 0, 0.6, 0, AnimationOptions::None,
            [self] {
                self->backgroundView_->setAlpha(1);
                self->rightButton_->setTransform(AffineTransform::identity());
                for (const auto& [button, label] : {std::pair{self->processButton_, self->processLabel_},
                                                    std::pair{self->settingsButton_, self->settingsLabel_}}) {
                    button->setTransform(AffineTransform::identity());
                    label->setTransform(button->transform());
                    button->setAlpha(1);
                    label->setAlpha(button->alpha());
                }
            },
            done);
        return;
    }
    // Reached for any target other than open.
    rightButton_->setTransform(shrink);
    for (const auto& [button, label] :
         {std::pair{processButton_, processLabel_}, std::pair{settingsButton_, settingsLabel_}}) {
        // Puts the entries at their laid-out places and full alpha before the run, so that closing
        // begins from the same picture each time.
        button->setTransform(AffineTransform::identity());
        label->setTransform(button->transform());
        button->setAlpha(1);
        label->setAlpha(button->alpha());
    }
    View::animate(
        0.3, 0, AnimationOptions::None,
        [self, me] {
            self->backgroundView_->setAlpha(0);
            self->rightButton_->setTransform(AffineTransform::identity());
            const Rect r = self->rightButton_->convertRectTo(self->rightButton_->bounds(), me);
            // No 20-point term: the entries shrink into the centre of the menu button.
            for (const auto& [button, label] : {std::pair{self->processButton_, self->processLabel_},
                                                std::pair{self->settingsButton_, self->settingsLabel_}}) {
                // The identity transform set before the run makes the entry's frame its laid-out
                // place here. With centres at 600 and 500, the entry moves down by 100, on to the
                // button's centre.
                button->setTransform(AffineTransform::translation(0, midY(r) - midY(button->frame())));
                label->setTransform(button->transform());
                button->setAlpha(0);
                label->setAlpha(button->alpha());
            }
        },
        done);
}

void TrackpadControlsView::finish(uint64_t target, Completion completion) {
    // Must be cleared before the setState call below, which would otherwise just note the
    // destination and return, leaving the follow-up change unstarted.
    animating_ = false;
    setCurrentState(target);
    if (currentState_ != destinationState_) {
        // The completion travels with the follow-up change and runs when that one ends, not here.
        setState(destinationState_, true, std::move(completion));
        return;
    }
    if (completion) completion();
}

// Decides by currentState_, which an animated change updates at its end. A second tap while the
// menu opens therefore asks for open again and does not turn it back. In a state that is neither
// open nor closed nothing happens, and the completion is not called.
void TrackpadControlsView::toggleStateAnimated(bool animated, Completion completion) {
    if (currentState_ == TrackpadControlsViewStateOpen)
        setState(TrackpadControlsViewStateClosed, animated, std::move(completion));
    else if (currentState_ == TrackpadControlsViewStateClosed)
        setState(TrackpadControlsViewStateOpen, animated, std::move(completion));
}

void TrackpadControlsView::close() { setState(TrackpadControlsViewStateClosed, true); }

void TrackpadControlsView::leftButtonAction(Control&) {
    // The tap changes no state here; what follows is up to the delegate, and with the delegate
    // gone the tap does nothing.
    if (auto d = delegate_.lock()) d->trackpadControlsViewDidTapLeftButton(*this);
}

void TrackpadControlsView::rightButtonAction(Control&) { toggleStateAnimated(true); }

void TrackpadControlsView::selectMenu(Control& sender) {
    LoggingClient::sharedClient()->print("", "-[TrackpadControlsView selectMenu:]", 364);
    // The delegate hears of the choice before the closing run starts, so during this call the menu
    // still counts as open. The menu closes even when there is no delegate.
    if (auto d = delegate_.lock()) d->trackpadControlsViewDidSelectMenuAtIndex(*this, sender.tag());
    close();
}

// Takes the ordinary result and corrects it by state. Since currentState_ changes at the end of an
// animated run, the closed rules still hold while the menu opens, and the open rules while it
// closes.
std::shared_ptr<View> TrackpadControlsView::hitTest(Point p, const Event* event) {
    auto hit = View::hitTest(p, event);
    // No part of the bar was hit, so the touch is passed on to whatever lies behind this view.
    if (hit.get() == this) return nullptr;
    if (currentState_ == TrackpadControlsViewStateClosed) {
        if (hit == containerView_) return nullptr;
        // The side containers are larger than their buttons, and a touch in the margin counts as a
        // press: 31 points beside the button, 15 above it and 43 below it.
        if (hit == leftContainerView_) return leftButton_;
        if (hit == rightContainerView_) return rightButton_;
        return hit;
    }
    if (currentState_ == TrackpadControlsViewStateOpen) {
        // While the menu is open the bar counts as background, the left button included, so a
        // touch there closes the menu instead of going back. The right button and the two entries
        // keep their own touches.
        if (hit == containerView_ || hit == leftContainerView_ || hit == rightContainerView_ ||
            hit == leftButton_)
            return backgroundView_;
    }
    return hit;
}

}  // namespace quendle
