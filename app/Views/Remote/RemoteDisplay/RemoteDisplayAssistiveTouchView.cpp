/*
 * Floats a draggable button over another view and opens it into a panel with a casting switch and
 * volume buttons. A tap goes through setState, which animates between button and panel;
 * finishAnimation then records the state reached, carries out a request that came in meanwhile and
 * starts the idle delay. When that runs out, an open panel closes, and a closed button moves to
 * the nearest edge and fades. currentState_ is the look last reached, destinationState_ the one
 * last asked for, and animating_ keeps two animations from overlapping. Instances must come from
 * make, because setupDefaults needs the shared pointer for its targets.
 */
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayAssistiveTouchView.h"

#include <cmath>
#include <limits>

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using namespace platform::ui;
using platform::graphics::AffineTransform;
using platform::graphics::Color;

namespace {

// The pulse is added and removed under this one key.
constexpr const char* kPulseKey = "pulse";
// These names identify pending requests on the run loop, and schedule also picks the action by
// them.
constexpr const char* kCloseStep = "close";
constexpr const char* kDockStep = "dock";

double midX(const Rect& r) { return r.origin.x + r.size.width / 2; }
double midY(const Rect& r) { return r.origin.y + r.size.height / 2; }

// A view to be placed by constraints: with the mask translation left on, its frame would add
// constraints of its own that clash with those from setupDefaults.
std::shared_ptr<View> plainView() {
    auto v = View::make();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->setBackgroundColor(Color::clear());
    return v;
}

void log(const std::string& text, const char* function, int line) {
    LoggingClient::sharedClient()->print(text, function, line);
}

// Hands a control's touch on to its superview, so that it can travel up to the
// RemoteDisplayAssistiveTouchView, whose handlers stop and restart the idle delay. The call
// through the member pointer is virtual and reaches the parent's override; a control without a
// superview forwards nothing.
void forward(View& control, void (Responder::*method)(const TouchSet&, const Event&), const TouchSet& touches,
             const Event& event) {
    if (auto parent = control.superview()) ((*parent).*method)(touches, event);
}

}  // namespace

// ---------------------------------------------------------------- the panel's control classes

std::shared_ptr<RemoteDisplayAssistiveTouchSwitch> RemoteDisplayAssistiveTouchSwitch::make() {
    return View::create<RemoteDisplayAssistiveTouchSwitch>();
}
// The switch handles the touch itself first and then forwards it. Without the second step, a
// finger resting on the switch would not hold back the idle close.
void RemoteDisplayAssistiveTouchSwitch::touchesBegan(const TouchSet& touches, const Event& event) {
    Switch::touchesBegan(touches, event);
    forward(*this, &Responder::touchesBegan, touches, event);
}
void RemoteDisplayAssistiveTouchSwitch::touchesEnded(const TouchSet& touches, const Event& event) {
    Switch::touchesEnded(touches, event);
    forward(*this, &Responder::touchesEnded, touches, event);
}
void RemoteDisplayAssistiveTouchSwitch::touchesCancelled(const TouchSet& touches, const Event& event) {
    Switch::touchesCancelled(touches, event);
    forward(*this, &Responder::touchesCancelled, touches, event);
}

std::shared_ptr<RemoteDisplayAssistiveTouchButton> RemoteDisplayAssistiveTouchButton::make() {
    return View::create<RemoteDisplayAssistiveTouchButton>();
}
// Same order as for the switch: on a lift the button deals with the touch before the forwarded
// call can restart the idle delay.
void RemoteDisplayAssistiveTouchButton::touchesBegan(const TouchSet& touches, const Event& event) {
    Button::touchesBegan(touches, event);
    forward(*this, &Responder::touchesBegan, touches, event);
}
void RemoteDisplayAssistiveTouchButton::touchesEnded(const TouchSet& touches, const Event& event) {
    Button::touchesEnded(touches, event);
    forward(*this, &Responder::touchesEnded, touches, event);
}
void RemoteDisplayAssistiveTouchButton::touchesCancelled(const TouchSet& touches, const Event& event) {
    Button::touchesCancelled(touches, event);
    forward(*this, &Responder::touchesCancelled, touches, event);
}

// ---------------------------------------------------------------- the view

std::shared_ptr<RemoteDisplayAssistiveTouchView> RemoteDisplayAssistiveTouchView::make(const Rect& frame) {
    auto view = View::create<RemoteDisplayAssistiveTouchView>(frame);
    view->setupDefaults();
    return view;
}

RemoteDisplayAssistiveTouchView::~RemoteDisplayAssistiveTouchView() {
    log("", "-[RemoteDisplayAssistiveTouchView dealloc]", 92);
    if (pan_) pan_->setDelegate(nullptr);
    // Requests are registered under this object's address, so they are withdrawn before the
    // address can be reused. Their blocks hold only a weak pointer and would do nothing by then.
    cancel(kCloseStep);
    cancel(kDockStep);
}

// Builds the views first, then the hierarchy, then the constraints, which relate views that must
// already share an ancestor. The state fields are set last and match the alphas given just before
// them.
void RemoteDisplayAssistiveTouchView::setupDefaults() {
    installViewLayout();
    auto self = std::static_pointer_cast<RemoteDisplayAssistiveTouchView>(shared_from_this());
    auto me = std::static_pointer_cast<View>(self);

    const platform::graphics::Image action = imageNamed("RemoteDisplayControlsAction.png");
    // The button is placed by its frame, unlike the panel, because dock and panAction set its
    // centre directly.
    assistiveTouchButton_ = Button::make(ButtonType::Custom);
    assistiveTouchButton_->setImage(action, ControlState::Normal);
    assistiveTouchButton_->setBackgroundColor(Color::clear());
    assistiveTouchButton_->setAccessibilityIdentifier("RemoteDisplayAssistiveTouchButton");
    const Size size = action.size();
    // At rest inside the view, against its top edge and centred on it: equal flexible side margins
    // keep it in the middle as the view (made with no size) takes its own, the top stays.
    assistiveTouchButton_->setFrame({{midX(bounds()) - size.width / 2, 0}, size});
    assistiveTouchButton_->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin |
                                               AutoresizingMask::FlexibleRightMargin |
                                               AutoresizingMask::FlexibleBottomMargin);
    // Touch down wakes the button before it is known whether a tap or a drag follows; only a lift
    // inside it toggles the panel.
    assistiveTouchButton_->addTarget(self, &RemoteDisplayAssistiveTouchView::assistiveTouchButtonDown,
                                     ControlEvents::TouchDown);
    assistiveTouchButton_->addTarget(self, &RemoteDisplayAssistiveTouchView::assistiveTouchButtonAction,
                                     ControlEvents::TouchUpInside);

    panelView_ = plainView();
    panelView_->setBackgroundColor(colorWithHex(0x2D2A2E));
    panelView_->layer()->setCornerRadius(20);
    panelView_->setAccessibilityIdentifier("RemoteDisplayAssistivePanel");
    separatorView_ = plainView();
    separatorView_->setBackgroundColor(colorWithHex(0xFFFFFF, 0.05));
    remoteDisplaContentView_ = plainView();
    remoteDisplayLabel_ = Label::make();
    remoteDisplayLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    remoteDisplayLabel_->setText(mainBundleText("投屏"));
    remoteDisplayLabel_->setFont(platform::graphics::Font::systemFont(17));
    remoteDisplayLabel_->setTextColor(Color::whiteColor());
    remoteDisplayLabel_->setBackgroundColor(Color::clear());
    // The forwarding subclass is needed here, so that touching the switch also counts as activity
    // for the idle delay.
    auto theSwitch = RemoteDisplayAssistiveTouchSwitch::make();
    remoteDisplaySwitch_ = theSwitch;
    remoteDisplaySwitch_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Must agree with the initial enableRemoteDisplay_ below, since that field is otherwise
    // updated only when the switch changes.
    remoteDisplaySwitch_->setOn(true);
    remoteDisplaySwitch_->setAccessibilityIdentifier("RemoteDisplaySwitch");
    remoteDisplaySwitch_->addTarget(self, &RemoteDisplayAssistiveTouchView::changeRemoteDisplayState,
                                    ControlEvents::ValueChanged);
    volumeContentView_ = plainView();
    // Both volume buttons differ only in pictures, identifier and action. They are of the
    // forwarding class for the same reason as the switch.
    auto volumeButton = [&](const char* normal, const char* highlighted, const char* id,
                            void (RemoteDisplayAssistiveTouchView::*action)(Control&)) {
        std::shared_ptr<Button> b = RemoteDisplayAssistiveTouchButton::make();
        b->setTranslatesAutoresizingMaskIntoConstraints(false);
        b->setBackgroundColor(Color::clear());
        b->setImage(imageNamed(normal), ControlState::Normal);
        b->setImage(imageNamed(highlighted), ControlState::Highlighted);
        b->setAccessibilityIdentifier(id);
        b->addTarget(self, action, ControlEvents::TouchUpInside);
        return b;
    };
    volumeTurnDownButton_ = volumeButton("RemoteDisplayControlsPanelVolumeTurnDownNormal.png",
                                         "RemoteDisplayControlsPanelVolumeTurnDownHighlighted.png",
                                         "RemoteDisplayVolumeDown", &RemoteDisplayAssistiveTouchView::turnDownVolume);
    volumeTurnUpButton_ = volumeButton("RemoteDisplayControlsPanelVolumeTurnUpNormal.png",
                                       "RemoteDisplayControlsPanelVolumeTurnUpHighlighted.png", "RemoteDisplayVolumeUp",
                                       &RemoteDisplayAssistiveTouchView::turnUpVolume);
    volumeIndicatorImageView_ = ImageView::make(imageNamed("RemoteDisplayControlsPanelVolumeIndicator.png"));
    volumeIndicatorImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    volumeIndicatorImageView_->setBackgroundColor(Color::clear());

    addSubview(assistiveTouchButton_);
    // Added after the button, so the panel lies above it where the two overlap.
    addSubview(panelView_);
    panelView_->addSubview(separatorView_);
    panelView_->addSubview(remoteDisplaContentView_);
    panelView_->addSubview(volumeContentView_);
    remoteDisplaContentView_->addSubview(remoteDisplaySwitch_);
    remoteDisplaContentView_->addSubview(remoteDisplayLabel_);
    volumeContentView_->addSubview(volumeTurnDownButton_);
    volumeContentView_->addSubview(volumeIndicatorImageView_);
    volumeContentView_->addSubview(volumeTurnUpButton_);

    using A = LayoutAttribute;
    // The volume row is sized from the normal pictures, so the highlighted ones have to fit the
    // same space.
    const Size down = imageNamed("RemoteDisplayControlsPanelVolumeTurnDownNormal.png").size();
    const Size up = imageNamed("RemoteDisplayControlsPanelVolumeTurnUpNormal.png").size();
    const Size indicator = volumeIndicatorImageView_->image().size();
    const auto& P = panelView_;
    const auto& R = remoteDisplaContentView_;
    const auto& V = volumeContentView_;
    // The panel is centred in this view, not on the button, and the separator splits it into two
    // equal halves. The two content views have no width of their own: their outer children are
    // pinned to both sides and so stretch them. With pictures 30, 40 and 30 wide, the volume row
    // becomes 30 + 25 + 40 + 25 + 30 = 150 and is centred as a whole.
    addConstraints(*this, {
        equalToConstant(P, A::Width, kPanelSide), equalToConstant(P, A::Height, kPanelSide),
        equal(P, A::CenterX, me, A::CenterX), equal(P, A::CenterY, me, A::CenterY),
        equalToConstant(separatorView_, A::Height, 1), equal(separatorView_, A::Left, P, A::Left, 15),
        equal(separatorView_, A::Right, P, A::Right, -15), equal(separatorView_, A::CenterY, P, A::CenterY),
        equal(R, A::Top, P, A::Top), equal(R, A::Bottom, separatorView_, A::Top), equal(R, A::CenterX, P, A::CenterX),
        equal(remoteDisplayLabel_, A::Left, R, A::Left), equal(remoteDisplayLabel_, A::CenterY, R, A::CenterY),
        equal(remoteDisplaySwitch_, A::Left, remoteDisplayLabel_, A::Right, 15),
        equal(remoteDisplaySwitch_, A::Right, R, A::Right),
        equal(remoteDisplaySwitch_, A::CenterY, remoteDisplayLabel_, A::CenterY),
        equal(V, A::Top, separatorView_, A::Bottom), equal(V, A::Bottom, P, A::Bottom),
        equal(V, A::CenterX, P, A::CenterX),
        equalToConstant(volumeTurnDownButton_, A::Width, down.width),
        equalToConstant(volumeTurnDownButton_, A::Height, down.height),
        equal(volumeTurnDownButton_, A::Left, V, A::Left), equal(volumeTurnDownButton_, A::CenterY, V, A::CenterY),
        equalToConstant(volumeIndicatorImageView_, A::Width, indicator.width),
        equalToConstant(volumeIndicatorImageView_, A::Height, indicator.height),
        equal(volumeIndicatorImageView_, A::Left, volumeTurnDownButton_, A::Right, 25),
        equal(volumeIndicatorImageView_, A::CenterY, volumeTurnDownButton_, A::CenterY),
        equalToConstant(volumeTurnUpButton_, A::Width, up.width),
        equalToConstant(volumeTurnUpButton_, A::Height, up.height),
        equal(volumeTurnUpButton_, A::Left, volumeIndicatorImageView_, A::Right, 25),
        equal(volumeTurnUpButton_, A::Right, V, A::Right),
        equal(volumeTurnUpButton_, A::CenterY, volumeIndicatorImageView_, A::CenterY),
    });

    pan_ = PanGestureRecognizer::make();
    pan_->addTarget(self, &RemoteDisplayAssistiveTouchView::panAction);
    assistiveTouchButton_->addGestureRecognizer(pan_);

    assistiveTouchButton_->setAlpha(1);
    panelView_->setAlpha(0);
    // Both start equal, as finishAnimation takes any difference between them for a request still
    // to be carried out.
    currentState_ = destinationState_ = kClosed;
    animating_ = false;
    enableRemoteDisplay_ = true;
}

// Hits on this view's own empty area are turned down, so touches there can go to whatever lies
// beneath, while the button and the panel still receive theirs.
std::shared_ptr<View> RemoteDisplayAssistiveTouchView::hitTest(Point p, const Event* event) {
    auto hit = View::hitTest(p, event);
    return hit.get() == this ? nullptr : hit;
}

void RemoteDisplayAssistiveTouchView::didMoveToSuperview() {
    View::didMoveToSuperview();
    // This is also called on removal, when there is no superview and nothing to start.
    if (!superview()) return;
    // The button pulses until the stored flag is set, which the first touch does; after that it
    // starts out faded.
    if (!ApplicationData::sharedData()->disableGameToolbarTutorial()) {
        startPulseAnimation();
    } else {
        fadeOut();
    }
}

// ---------------------------------------------------------------- looks

void RemoteDisplayAssistiveTouchView::startPulseAnimation() {
    pulseAnimation_ = BasicAnimation::make("opacity");
    pulseAnimation_->fromValue = 1.0;
    pulseAnimation_->toValue = 0.1;
    pulseAnimation_->setDuration(0.8);
    pulseAnimation_->setTimingFunction(TimingFunction::named(TimingFunction::Name::EaseIn));
    pulseAnimation_->setAutoreverses(true);
    pulseAnimation_->setRepeatCount(std::numeric_limits<double>::infinity());
    pulseAnimation_->setRemovedOnCompletion(false);
    assistiveTouchButton_->layer()->addAnimation(pulseAnimation_, kPulseKey);
}

// Besides ending the animation, this saves the flag that didMoveToSuperview checks, so the pulse
// does not come back the next time the view is shown.
void RemoteDisplayAssistiveTouchView::stopPulseAnimation() {
    assistiveTouchButton_->layer()->removeAnimationForKey(kPulseKey);
    pulseAnimation_.reset();
    auto data = ApplicationData::sharedData();
    data->setDisableGameToolbarTutorial(true);
    data->write();
}

void RemoteDisplayAssistiveTouchView::fadeIn() { assistiveTouchButton_->setAlpha(1.0); }
void RemoteDisplayAssistiveTouchView::fadeOut() { assistiveTouchButton_->setAlpha(0.5); }

// Tells observers whether the control is in use, as an int64_t 1 or 0. They have to read that
// type, and there is no sender to filter by.
void RemoteDisplayAssistiveTouchView::postActive(bool active) {
    platform::NotificationCenter::defaultCenter().post(RemoteDisplayAssistiveNotification, nullptr,
                                                       {{AssistiveAciveKey, int64_t(active ? 1 : 0)}});
}

// ---------------------------------------------------------------- the floating button

void RemoteDisplayAssistiveTouchView::assistiveTouchButtonDown(Control&) {
    // A non-null pointer means the pulse still runs; the test keeps later touches from writing the
    // flag again.
    if (pulseAnimation_) stopPulseAnimation();
    fadeIn();
    postActive(true);
}

void RemoteDisplayAssistiveTouchView::assistiveTouchButtonAction(Control&) {
    // The choice goes by the state last reached, not the one asked for: while a closing animation
    // runs, currentState_ is still kOpen and a tap asks for kClosed once more.
    setState(currentState_ == kOpen ? kClosed : kOpen, true);
    if (auto d = delegate_.lock()) d->remoteDisplayAssistiveTouchViewDidTapAssistiveTouchButton(*this);
    postActive(false);
}

// ---------------------------------------------------------------- opening and closing

AffineTransform RemoteDisplayAssistiveTouchView::panelOverButton() const {
    const Rect button = assistiveTouchButton_->bounds();
    const Rect panel = panelView_->bounds();
    // A 60-point button and a 240-point panel give a scale of 0.25. A panel without size gets 0
    // instead of a division by zero.
    const double sx = panel.size.width > 0 ? button.size.width / panel.size.width : 0;
    const double sy = panel.size.height > 0 ? button.size.height / panel.size.height : 0;
    const Rect bf = assistiveTouchButton_->frame();
    // The panel's frame without its transform: its centre stays put under scaling.
    const Point pc = panelView_->center();
    // Scaling comes first, so the shift stays in this view's full-size points: with the button
    // centred at (30, 30) and the panel at (400, 200) it is (-370, -170).
    return AffineTransform::scale(sx, sy).concat(AffineTransform::translation(midX(bf) - pc.x, midY(bf) - pc.y));
}

// Gives, without animation, the same alphas that the animations in setState end with: one of the
// two views is visible, the other is not.
void RemoteDisplayAssistiveTouchView::applyEndLook(uint64_t state) {
    assistiveTouchButton_->setAlpha(state == kOpen ? 0 : 1);
    panelView_->setAlpha(state == kOpen ? 1 : 0);
}

void RemoteDisplayAssistiveTouchView::setState(uint64_t state, bool animated) {
    log(state == kClosed ? "Closed" : "Open", "-[RemoteDisplayAssistiveTouchView setState:animated:]", 250);
    // Recorded even while an animation runs, so the request is not lost. If kClosed is asked for
    // during opening, finishAnimation finds kOpen reached and kClosed wanted, and calls setState
    // again.
    destinationState_ = state;
    if (!animating_) {
        if (!animated) {
            applyEndLook(state);
            currentState_ = state;
            scheduleIdleTask();
        } else {
            animating_ = true;
            // The panel's size and centre come from constraints, so they have to be resolved
            // before panelOverButton measures them; a panel not yet laid out would give a scale of
            // 0.
            layoutIfNeeded();
            const AffineTransform over = panelOverButton();
            // The animation blocks hold this strong pointer, which keeps the view alive until the
            // completion has run.
            auto self = std::static_pointer_cast<RemoteDisplayAssistiveTouchView>(shared_from_this());
            if (state == kOpen) {
                // Opening begins with the panel shrunk onto the button and grows it to its natural
                // place.
                panelView_->setTransform(over);
                View::animate(
                    kAnimationDuration, 0, AnimationOptions::CurveEaseOut,
                    [self] {
                        self->assistiveTouchButton_->setAlpha(0);
                        self->panelView_->setAlpha(1);
                        self->panelView_->setTransform(AffineTransform::identity());
                    },
                    [self, state](bool) { self->finishAnimation(state); });
            } else {
                panelView_->setTransform(AffineTransform::identity());
                View::animate(
                    kAnimationDuration, 0, AnimationOptions::CurveEaseIn,
                    [self, over] {
                        self->assistiveTouchButton_->setAlpha(1);
                        self->panelView_->setAlpha(0);
                        self->panelView_->setTransform(over);
                    },
                    [self, state](bool) {
                        // The panel is at alpha 0 by now, so restoring its full size does not
                        // show.
                        self->panelView_->setTransform(AffineTransform::identity());
                        self->finishAnimation(state);
                    });
            }
        }
    }
    // Sent for each request, at once and with the state asked for, even if an animation in
    // progress delays the change itself.
    postActive(state == kOpen);
}

void RemoteDisplayAssistiveTouchView::finishAnimation(uint64_t state) {
    // Has to be cleared before the setState call below, which would otherwise only note the state
    // and start nothing.
    animating_ = false;
    currentState_ = state;
    if (currentState_ != destinationState_) setState(destinationState_, true);
    // The idle delay counts from the end of the animation and depends on the state just reached.
    scheduleIdleTask();
}

// ---------------------------------------------------------------- idle timing

void RemoteDisplayAssistiveTouchView::schedule(const char* step) {
    // A weak pointer keeps a waiting request from prolonging the view's life.
    std::weak_ptr<RemoteDisplayAssistiveTouchView> weak =
        std::static_pointer_cast<RemoteDisplayAssistiveTouchView>(shared_from_this());
    // Compares the text, not the pointers, so an equal name from elsewhere would work too.
    const bool isClose = std::string(step) == kCloseStep;
    // Registered under this object and the step name, the same pair that cancel passes.
    platform::RunLoop::main()->performAfterDelay(this, step, kIdleDelay, [weak, isClose] {
        if (auto self = weak.lock()) isClose ? self->close() : self->dock();
    });
}

void RemoteDisplayAssistiveTouchView::cancel(const char* step) {
    platform::RunLoop::main()->cancelPerformRequests(this, step);
}

// Restarts the delay for the next idle step: closing if the panel is open, docking if it is
// closed. The same request is cancelled before it is scheduled, so repeated calls put it off
// rather than pile up.
void RemoteDisplayAssistiveTouchView::scheduleIdleTask() {
    cancel(kDockStep);
    if (currentState_ == kOpen) {
        cancel(kCloseStep);
        schedule(kCloseStep);
    } else {
        schedule(kDockStep);
    }
}

// Both steps are stopped while a finger is down, so the panel does not close and the button does
// not move away under it.
void RemoteDisplayAssistiveTouchView::unscheduleIdleTask() {
    cancel(kDockStep);
    cancel(kCloseStep);
}

void RemoteDisplayAssistiveTouchView::close() {
    setState(kClosed, true);
    // The animation has only just begun and currentState_ may still be kOpen, so docking is queued
    // here directly. When the animation ends, finishAnimation restarts that delay from the new
    // state.
    cancel(kDockStep);
    schedule(kDockStep);
}

// Moves the centre straight to the nearest edge, which leaves half the button outside the bounds.
// In bounds of 800 by 400, (700, 200) is 100 from the right and at least 200 from the rest, giving
// (800, 200). The comparisons are strict, so a tie for nearest goes to the top: (100, 300) is 100
// from both left and bottom and becomes (100, 0).
Point RemoteDisplayAssistiveTouchView::dockedCenter(Point c, const Rect& b) {
    const double minX = b.origin.x, maxX = b.origin.x + b.size.width;
    const double minY = b.origin.y, maxY = b.origin.y + b.size.height;
    const double dTop = std::fabs(c.y - minY), dBottom = std::fabs(c.y - maxY);
    const double dLeft = std::fabs(c.x - minX), dRight = std::fabs(c.x - maxX);
    if (dBottom < dTop && dBottom < dLeft && dBottom < dRight) return {c.x, maxY};
    if (dLeft < dTop && dLeft < dBottom && dLeft < dRight) return {minX, c.y};
    if (dRight < dTop && dRight < dBottom && dRight < dLeft) return {maxX, c.y};
    return {c.x, minY};
}

void RemoteDisplayAssistiveTouchView::dock() {
    // The target is worked out before the animation starts, from where the button rests now.
    const Point target = dockedCenter(assistiveTouchButton_->center(), bounds());
    auto self = std::static_pointer_cast<RemoteDisplayAssistiveTouchView>(shared_from_this());
    View::animate(kAnimationDuration, [self, target] {
        self->assistiveTouchButton_->setCenter(target);
        self->fadeOut();
    });
}

// ---------------------------------------------------------------- dragging

Point RemoteDisplayAssistiveTouchView::draggedCenter(const Rect& f, Point p, const Rect& b) {
    const double minX = b.origin.x, maxX = b.origin.x + b.size.width;
    const double minY = b.origin.y, maxY = b.origin.y + b.size.height;
    const double w = f.size.width, h = f.size.height;
    // Returned when a move is refused, which leaves the button where it is.
    const Point stay{midX(f), midY(f)};
    const double left = f.origin.x, right = f.origin.x + w, top = f.origin.y, bottom = f.origin.y + h;
    // A button already touching or crossing an edge follows the finger only within limits: the
    // centre may go as far as that edge, but must stay half a button away from the two adjoining
    // ones. In bounds of 800 by 400, a 60-point button at (0, 100) accepts (20, 120) but refuses
    // (20, 10), as 10 is less than 30. The first edge that matches decides, so left and right come
    // before top and bottom.
    if (left <= minX) return (p.y <= maxY - h / 2 && p.x >= minX && p.y >= minY + h / 2) ? p : stay;
    if (right >= maxX) return (p.y <= maxY - h / 2 && p.x <= maxX && p.y >= minY + h / 2) ? p : stay;
    if (top <= minY) return (p.x <= maxX - w / 2 && p.y >= minY && p.x >= minX + w / 2) ? p : stay;
    if (bottom >= maxY) return (p.x <= maxX - w / 2 && p.y <= maxY && p.x >= minX + w / 2) ? p : stay;
    // From here on the button was clear of all four edges, and a finger past one of them puts the
    // centre on it: with the left edge at 0, (-15, 200) becomes (0, 200).
    if (p.x <= minX) return {minX, p.y};
    if (p.x >= maxX) return {maxX, p.y};
    if (p.y <= minY) return {p.x, minY};
    if (p.y >= maxY) return {p.x, maxY};
    return p;
}

void RemoteDisplayAssistiveTouchView::panAction(GestureRecognizer& recognizer) {
    switch (recognizer.state()) {
        case GestureRecognizerState::Began:
            // The idle steps must not move or close anything during a drag.
            unscheduleIdleTask();
            postActive(true);
            break;
        // However the drag ends, the idle delay has to start again, or the button would never
        // dock.
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
        case GestureRecognizerState::Failed:
            scheduleIdleTask();
            postActive(false);
            break;
        case GestureRecognizerState::Changed: {
            auto self = std::static_pointer_cast<View>(shared_from_this());
            const Point inButton = recognizer.locationInView(assistiveTouchButton_);
            // The finger is converted to this view's coordinates, the ones that the button's frame
            // and the bounds use in draggedCenter. The centre goes to the finger itself, not by
            // the distance moved.
            const Point p = assistiveTouchButton_->convertPointTo(inButton, self);
            assistiveTouchButton_->setCenter(draggedCenter(assistiveTouchButton_->frame(), p, bounds()));
            break;
        }
        default:
            break;
    }
}

// ---------------------------------------------------------------- the panel's controls

void RemoteDisplayAssistiveTouchView::changeRemoteDisplayState(Control&) {
    const bool on = remoteDisplaySwitch_->isOn();
    log(on ? "YES" : "NO", "-[RemoteDisplayAssistiveTouchView changeRemoteDisplayState:]", 330);
    // Updated before the delegate is called, so the field already holds the new value during that
    // call.
    enableRemoteDisplay_ = on;
    if (auto d = delegate_.lock()) d->remoteDisplayAssistiveTouchViewDidChangeRemoteDisplayState(*this);
}

// The view keeps no volume level; it only passes each tap on, and without a delegate the tap has
// no effect.
void RemoteDisplayAssistiveTouchView::turnUpVolume(Control&) {
    if (auto d = delegate_.lock()) d->remoteDisplayAssistiveTouchViewDidTurnUpVolume(*this);
}

void RemoteDisplayAssistiveTouchView::turnDownVolume(Control&) {
    if (auto d = delegate_.lock()) d->remoteDisplayAssistiveTouchViewDidTurnDownVolume(*this);
}

// As hitTest never returns this view, these three serve touches passed up from its subviews, such
// as the panel's forwarding controls.
void RemoteDisplayAssistiveTouchView::touchesBegan(const TouchSet&, const Event&) { unscheduleIdleTask(); }
// The full delay begins anew after each lift, so the panel stays open as long as it is being used.
void RemoteDisplayAssistiveTouchView::touchesEnded(const TouchSet&, const Event&) { scheduleIdleTask(); }
void RemoteDisplayAssistiveTouchView::touchesCancelled(const TouchSet&, const Event&) { scheduleIdleTask(); }

}  // namespace quendle
