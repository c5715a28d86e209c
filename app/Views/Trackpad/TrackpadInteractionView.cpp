/*
 * Turns touches on the pad into key events for a delegate, where action 0 is a press and 1 a
 * release. Two paths run side by side on the same fingers. The gesture recognisers decide the
 * keys: tap, long press, pan and pinch all end in callbackWithCode, with timers repeating the
 * press while a hold or a pan lasts. The raw touch handlers only draw, placing a mark under each
 * finger and playing the direction indicator, and keep `idle` up to date. Each path has its own
 * reference points, so the indicator and the key sent are worked out separately.
 */
#include "app/Views/Trackpad/TrackpadInteractionView.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/AlertKit/UIView+Layout.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using namespace platform::ui;

namespace {

// The key under which a touch carries its mark.
constexpr const char* kMarkKey = "TrackpadInteractionView.annotation";

// Ties together what one direction needs: the key to send, the indicator side to animate and the
// word used in the image names.
struct DirectionInfo {
    int64_t keyCode;
    int64_t side;
    const char* word;
};

// The direction value is the row index, so the rows must stay in the order of the direction
// constants: 0 gives key 22 and "Right", 3 gives key 20 and "Down". A value outside 0 to 3 gives
// null, which callers treat as no direction, sending no key and starting no animation.
const DirectionInfo* directionInfo(int64_t direction) {
    static const DirectionInfo table[] = {
        {22, AnimatedImageViewPositionRight, "Right"},
        {21, AnimatedImageViewPositionLeft, "Left"},
        {19, AnimatedImageViewPositionTop, "Up"},
        {20, AnimatedImageViewPositionBottom, "Down"},
    };
    if (direction < 0 || direction > 3) return nullptr;
    return &table[direction];
}

}  // namespace

// Set-up is a separate step after creation because it calls shared_from_this(), which works only
// once a shared_ptr owns the object.
std::shared_ptr<TrackpadInteractionView> TrackpadInteractionView::make(const Rect& frame) {
    auto view = View::create<TrackpadInteractionView>(frame);
    view->setupDefaults();
    return view;
}

TrackpadInteractionView::~TrackpadInteractionView() {
    invalidate(panTimer_);
    invalidate(longPressTimer_);
    LoggingClient::sharedClient()->print("", "-[TrackpadInteractionView dealloc]", 115);
}

// Lets `idle` be read by its key name; other keys fall through to the base class.
platform::Value TrackpadInteractionView::valueForKey(std::string_view key) const {
    if (key == "idle") return platform::Value(idle_);
    return View::valueForKey(key);
}

void TrackpadInteractionView::setupDefaults() {
    platform::ui::installViewLayout();
    setUserInteractionEnabled(true);
    // A pinch needs two fingers, so the view must accept more than one touch.
    setMultipleTouchEnabled(true);
    setBackgroundColor(platform::graphics::Color::clear());
    auto indicator = animatedImageView();
    addSubview(indicator);
    constrainEquallyToSuperview(*indicator);
    addGestureRecognizer(tapGestureRecognizer());
    addGestureRecognizer(longPressGestureRecognizer());
    addGestureRecognizer(panGestureRecognizer());
    addGestureRecognizer(pinchGestureRecognizer());
    // The accessors called just above have built these recognisers, so the members are not null
    // here; moving these lines up would break that. The tap waits for the other three to fail,
    // which keeps a hold, a drag or a pinch from also sending the center key.
    tap_->requireGestureRecognizerToFail(longPress_);
    tap_->requireGestureRecognizerToFail(pan_);
    tap_->requireGestureRecognizerToFail(pinch_);
    startingTouchLocation_ = lastPanLocation_ = lastEffectivePanLocation_ = {0, 0};
    currentAnimatingPanDirection_ = currentPanDirection_ = TrackpadInteractionViewPanDirectionNone;
    hasChangedDirection_ = false;
    setIdle(true);
}

// ---------------------------------------------------------------- parts made on first access

const std::shared_ptr<AnimatedImageView>& TrackpadInteractionView::animatedImageView() {
    // Built on first use and then kept, so set-up and the animation methods share one indicator
    // whichever asks first.
    if (!animatedImageView_) {
        animatedImageView_ = AnimatedImageView::make(Rect{}, {21, 21, 21, 21});
        animatedImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        // The indicator covers the whole pad, so it must let touches through to this view.
        animatedImageView_->setUserInteractionEnabled(false);
        animatedImageView_->setBackgroundColor(platform::graphics::Color::clear());
    }
    return animatedImageView_;
}

const std::shared_ptr<TapGestureRecognizer>& TrackpadInteractionView::tapGestureRecognizer() {
    if (!tap_) {
        tap_ = TapGestureRecognizer::make();
        tap_->setNumberOfTouchesRequired(1);
        tap_->setDelaysTouchesBegan(false);
        tap_->setDelaysTouchesEnded(false);
        tap_->setCancelsTouchesInView(false);
        tap_->addTarget(std::static_pointer_cast<TrackpadInteractionView>(shared_from_this()),
                        &TrackpadInteractionView::tapAction);
    }
    return tap_;
}

const std::shared_ptr<LongPressGestureRecognizer>& TrackpadInteractionView::longPressGestureRecognizer() {
    if (!longPress_) {
        longPress_ = LongPressGestureRecognizer::make();
        longPress_->setNumberOfTouchesRequired(1);
        // The finger has to rest for one second within 10 points. Moving further in that time
        // fails this recogniser and leaves the touch to the pan.
        longPress_->setMinimumPressDuration(1.0);
        longPress_->setAllowableMovement(10.0);
        longPress_->setCancelsTouchesInView(false);
        // The view's own handlers see every touch as it happens (marks, `idle`): no recogniser
        // holds a touch's end back, nor cancels it.
        longPress_->setDelaysTouchesEnded(false);
        longPress_->addTarget(std::static_pointer_cast<TrackpadInteractionView>(shared_from_this()),
                              &TrackpadInteractionView::longPressAction);
    }
    return longPress_;
}

const std::shared_ptr<PanGestureRecognizer>& TrackpadInteractionView::panGestureRecognizer() {
    if (!pan_) {
        pan_ = PanGestureRecognizer::make();
        pan_->setMinimumNumberOfTouches(1);
        // Limited to one finger so that a two-finger pinch is not also read as a pan.
        pan_->setMaximumNumberOfTouches(1);
        pan_->setCancelsTouchesInView(false);
        pan_->setDelaysTouchesEnded(false);
        pan_->addTarget(std::static_pointer_cast<TrackpadInteractionView>(shared_from_this()),
                        &TrackpadInteractionView::continuousGestureRecognizerAction);
    }
    return pan_;
}

const std::shared_ptr<PinchGestureRecognizer>& TrackpadInteractionView::pinchGestureRecognizer() {
    if (!pinch_) {
        pinch_ = PinchGestureRecognizer::make();
        pinch_->setCancelsTouchesInView(false);
        pinch_->setDelaysTouchesEnded(false);
        pinch_->addTarget(std::static_pointer_cast<TrackpadInteractionView>(shared_from_this()),
                          &TrackpadInteractionView::continuousGestureRecognizerAction);
    }
    return pinch_;
}

// Makes and schedules a new timer whenever the member is empty, which is the case again after each
// invalidate(). It goes on the current run loop, so call it on the thread that handles the
// gestures.
const std::shared_ptr<platform::Timer>& TrackpadInteractionView::panGestureStateChangedTimer() {
    if (!panTimer_) {
        panTimer_ = platform::Timer::create(
            kTrackpadRepeatInterval, std::static_pointer_cast<TrackpadInteractionView>(shared_from_this()),
            &TrackpadInteractionView::panGestureStateChanged, true);
        platform::RunLoop::current()->addTimer(panTimer_, platform::RunLoop::kDefaultMode);
    }
    return panTimer_;
}

// The list holds weak references and does not keep marks alive; marks that have gone are skipped
// here, not removed from the list.
std::vector<std::shared_ptr<TrackpadAnnotationView>> TrackpadInteractionView::annotationViews() const {
    std::vector<std::shared_ptr<TrackpadAnnotationView>> out;
    for (const auto& weak : annotationViews_)
        if (auto mark = weak.lock()) out.push_back(mark);
    return out;
}

// Takes the member by reference so that it ends up null as well as stopped. The pan timer's
// accessor depends on that null to know it must make a new one. An empty pointer is accepted.
void TrackpadInteractionView::invalidate(std::shared_ptr<platform::Timer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

// ---------------------------------------------------------------- keys

void TrackpadInteractionView::clearAnnotations() {
    // Iterates over a copy, because removing a child changes the view's own list.
    const auto children = subviews();
    for (const auto& child : children)
        if (dynamic_cast<TrackpadAnnotationView*>(child.get())) child->removeFromSuperview();
    annotationViews_.clear();
}

// Every key event leaves through here. The delegate is held weakly, and once it has gone events
// are dropped silently.
void TrackpadInteractionView::callbackWithCode(int64_t keyCode, int64_t action) {
    if (auto d = delegate_.lock()) d->trackpadInteractionView(*this, keyCode, action);
}

void TrackpadInteractionView::callbackWithTrackpadInteractionViewPanDirection(int64_t direction,
                                                                              int64_t action) {
    if (const auto* info = directionInfo(direction)) callbackWithCode(info->keyCode, action);
}

void TrackpadInteractionView::releaseLater(int64_t keyCode) {
    // Held strongly: a release already scheduled goes out even when the view has been removed.
    auto self = std::static_pointer_cast<TrackpadInteractionView>(shared_from_this());
    // The key code is captured by value, so a new pan that changes the current direction during
    // the delay cannot change which key is released.
    platform::DispatchQueue::main()->after(kTrackpadReleaseDelay,
                                           [self, keyCode] { self->callbackWithCode(keyCode, 1); });
}

void TrackpadInteractionView::pressAndRelease(int64_t keyCode) {
    callbackWithCode(keyCode, 0);
    releaseLater(keyCode);
}

// Distance decides whether a step counts and velocity decides which way it goes. The reference
// point moves to p only when a direction is returned, so a long steady drag yields one direction
// for each further threshold covered.
int64_t TrackpadInteractionView::effectiveDirectionOfLocation(Point p, double factor) {
    const Rect screen = Screen::mainScreen()->bounds();
    // The threshold scales with the shorter screen side: at 375 points wide it is 100 points for
    // factor 1.0 and 20 for factor 0.2; at 750 wide it is 200 and 40.
    const double threshold = std::min(screen.size.width, screen.size.height) * 100.0 / 375.0 * factor;
    if (!(std::fabs(p.x - lastEffectivePanLocation_.x) >= threshold ||
          std::fabs(p.y - lastEffectivePanLocation_.y) >= threshold))
        return TrackpadInteractionViewPanDirectionNone;
    const Point v =
        panGestureRecognizer()->velocityInView(std::static_pointer_cast<View>(shared_from_this()));
    // Equal speeds, including a finger at rest with both at zero, favour no axis. Returning before
    // the reference point moves lets the next sample be measured from the same place.
    if (std::fabs(v.x) == std::fabs(v.y)) return TrackpadInteractionViewPanDirectionNone;
    lastEffectivePanLocation_ = p;
    if (std::fabs(v.x) > std::fabs(v.y))
        return v.x < 0 ? TrackpadInteractionViewPanDirectionLeft : TrackpadInteractionViewPanDirectionRight;
    return v.y < 0 ? TrackpadInteractionViewPanDirectionUp : TrackpadInteractionViewPanDirectionDown;
}

// ---------------------------------------------------------------- recogniser actions

void TrackpadInteractionView::tapAction(GestureRecognizer&) { pressAndRelease(kTrackpadKeyCenter); }

void TrackpadInteractionView::longPressAction(GestureRecognizer& recognizer) {
    switch (recognizer.state()) {
        // The first press goes out at once and the timer supplies the repeats.
        case GestureRecognizerState::Began: {
            callbackWithCode(kTrackpadKeyEnter, 0);
            // Stops any earlier timer before the member is overwritten, since a repeating timer
            // that nobody points to could no longer be stopped from here.
            invalidate(longPressTimer_);
            longPressTimer_ =
                platform::Timer::create(kTrackpadRepeatInterval,
                                        std::static_pointer_cast<TrackpadInteractionView>(shared_from_this()),
                                        &TrackpadInteractionView::longPressStateChanged, true);
            platform::RunLoop::current()->addTimer(longPressTimer_, platform::RunLoop::kDefaultMode);
            platform::RunLoop::current()->addTimer(longPressTimer_, platform::RunLoop::kCommonModes);
            break;
        }
        // Small movements of the held finger also send the press, in addition to the timer's
        // repeats.
        case GestureRecognizerState::Changed:
            callbackWithCode(kTrackpadKeyEnter, 0);
            break;
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
            // The key has been down since the gesture began, so the release goes out directly and
            // not through releaseLater.
            callbackWithCode(kTrackpadKeyEnter, 1);
            invalidate(longPressTimer_);
            break;
        default:
            break;
    }
}

void TrackpadInteractionView::longPressStateChanged(platform::Timer&) {
    callbackWithCode(kTrackpadKeyEnter, 0);
}

// Repeats the key of the direction last settled on. Until a pan has covered its first threshold,
// or just after a reversal, there is no direction to repeat.
void TrackpadInteractionView::panGestureStateChanged(platform::Timer&) {
    callbackWithTrackpadInteractionViewPanDirection(currentPanDirection_, 0);
}

void TrackpadInteractionView::continuousGestureRecognizerAction(GestureRecognizer& recognizer) {
    // Pan and pinch share this action. The type check alone would accept some other pan
    // recogniser, so the pointer is compared with the view's own as well.
    if (auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer); pan && pan == pan_.get()) {
        panAction(*pan);
    } else if (auto* pinch = dynamic_cast<PinchGestureRecognizer*>(&recognizer);
               pinch && pinch == pinch_.get()) {
        pinchAction(*pinch);
    }
}

// Began sets the reference point and starts the repeat timer, Changed looks for reversals and then
// for a new direction, and Ended or Cancelled handles a short flick, stops the timer and schedules
// the release.
void TrackpadInteractionView::panAction(PanGestureRecognizer& pan) {
    const Point p = pan.locationInView(std::static_pointer_cast<View>(shared_from_this()));
    switch (pan.state()) {
        case GestureRecognizerState::Began:
            lastEffectivePanLocation_ = p;
            // A reversal at the end of the previous pan must not swallow this pan's short flick.
            hasChangedDirection_ = false;
            // Clearing the old timer makes the accessor below build a new one, so the first repeat
            // comes a full interval after this pan starts.
            invalidate(panTimer_);
            platform::RunLoop::current()->addTimer(panGestureStateChangedTimer(),
                                                   platform::RunLoop::kCommonModes);
            break;
        case GestureRecognizerState::Changed: {
            // Compares with the previous sample, not the reference point, so a single step
            // backwards counts as a reversal. With Right current and the last x at 150, a sample
            // at 149 reverses; y grows downwards, so for Up a larger y does.
            if (currentPanDirection_ != TrackpadInteractionViewPanDirectionNone) {
                bool reversed = false;
                switch (currentPanDirection_) {
                    case TrackpadInteractionViewPanDirectionRight:
                        reversed = p.x < lastPanLocation_.x;
                        break;
                    case TrackpadInteractionViewPanDirectionLeft:
                        reversed = p.x > lastPanLocation_.x;
                        break;
                    case TrackpadInteractionViewPanDirectionUp:
                        reversed = p.y > lastPanLocation_.y;
                        break;
                    case TrackpadInteractionViewPanDirectionDown:
                        reversed = p.y < lastPanLocation_.y;
                        break;
                    default:
                        break;
                }
                if (reversed) {
                    hasChangedDirection_ = true;
                    // The way back is measured from the turning point. On a 375-point screen a
                    // turn at x 149 gives Left only at x 49, and until then the timer has no
                    // direction to repeat.
                    lastEffectivePanLocation_ = p;
                    currentPanDirection_ = TrackpadInteractionViewPanDirectionNone;
                } else {
                    hasChangedDirection_ = false;
                }
            }
            // Must follow the reversal test, which would otherwise compare p with itself.
            lastPanLocation_ = p;
            const int64_t d = effectiveDirectionOfLocation(p, 1.0);
            // A sample short of the threshold leaves the current direction alone, so the timer
            // keeps repeating it while the finger slows or rests.
            if (d != TrackpadInteractionViewPanDirectionNone) currentPanDirection_ = d;
            callbackWithTrackpadInteractionViewPanDirection(d, 0);
            break;
        }
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled: {
            // A pan that never reached the full threshold gets a second chance at a fifth of it,
            // so a quick 30-point flick on a 375-point screen still presses a key. After a
            // reversal this is skipped, or the small backward movement would count as a flick.
            if (currentPanDirection_ == TrackpadInteractionViewPanDirectionNone && !hasChangedDirection_) {
                const int64_t d = effectiveDirectionOfLocation(p, 0.2);
                currentPanDirection_ = d;
                callbackWithTrackpadInteractionViewPanDirection(d, 0);
            }
            // The timer stops before the release is scheduled, so no repeated press can follow
            // that release.
            invalidate(panTimer_);
            if (const auto* info = directionInfo(currentPanDirection_)) releaseLater(info->keyCode);
            lastPanLocation_ = lastEffectivePanLocation_ = {0, 0};
            currentPanDirection_ = TrackpadInteractionViewPanDirectionNone;
            break;
        }
        default:
            break;
    }
}

void TrackpadInteractionView::pinchAction(PinchGestureRecognizer& pinch) {
    const auto state = pinch.state();
    // Nothing is sent while the fingers move; the final scale picks one key, pressed and released
    // once however far the pinch went.
    if (state != GestureRecognizerState::Ended && state != GestureRecognizerState::Cancelled) return;
    pressAndRelease(pinch.scale() < 1.0 ? kTrackpadKeyZoomIn : kTrackpadKeyZoomOut);
}

// ---------------------------------------------------------------- marks and indicator

void TrackpadInteractionView::startAnimatingWithTrackpadInteractionViewPanDirection(int64_t direction) {
    const auto* info = directionInfo(direction);
    if (!info) return;
    auto indicator = animatedImageView();
    // The five frames are loaded and handed over only the first time a side is used. Later calls
    // pass an empty list and rely on the indicator still having that side's frames.
    if (animatedFlags_.count(info->side)) {
        indicator->startAnimationWithImages({}, info->side);
        return;
    }
    animatedFlags_[info->side] = true;
    std::vector<platform::graphics::Image> frames;
    for (int i = 0; i < 5; ++i) {
        char name[64];
        // The longest name, the one with "Right", has 38 characters, so the buffer has room to
        // spare; a longer word in the table must still fit.
        std::snprintf(name, sizeof name, "TrackpadInteractionIndicator%s%d.png", info->word, i);
        frames.push_back(imageNamed(name));
    }
    indicator->startAnimationWithImages(frames, info->side);
}

void TrackpadInteractionView::stopAnimating() { animatedImageView()->stopAnimations(); }

void TrackpadInteractionView::touchesBegan(const TouchSet& touches, const Event&) {
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // Only an event with a single new touch sets the origin for the indicator, since two fingers
    // landing together have no common starting point.
    if (touches.size() == 1) startingTouchLocation_ = touches.front()->locationInView(self);
    setIdle(false);
    for (const auto& touch : touches) {
        auto mark = TrackpadAnnotationView::standardAnnotationView();
        // Centred before it is added and shown, so it first appears under the finger.
        mark->setCenter(touch->locationInView(self));
        addSubview(mark);
        annotationViews_.push_back(mark);
        mark->showAnimated(false);
        // Tying the mark to its touch lets later move and end events find the right one without
        // searching, even with several fingers down.
        touch->setAttached(kMarkKey, mark);
    }
}

void TrackpadInteractionView::touchesMoved(const TouchSet& touches, const Event&) {
    auto self = std::static_pointer_cast<View>(shared_from_this());
    if (touches.size() == 1) {
        const Point q = touches.front()->locationInView(self);
        const double dx = q.x - startingTouchLocation_.x, dy = q.y - startingTouchLocation_.y;
        // The finger must move more than 10 points on one axis. From (100, 100) to (115, 104) the
        // differences are 15 and 4, which gives Right; equal differences count as vertical.
        if (std::fabs(dx) > 10 || std::fabs(dy) > 10) {
            int64_t direction;
            if (std::fabs(dx) > std::fabs(dy))
                direction = dx > 0 ? TrackpadInteractionViewPanDirectionRight
                                   : TrackpadInteractionViewPanDirectionLeft;
            else
                direction =
                    dy > 0 ? TrackpadInteractionViewPanDirectionDown : TrackpadInteractionViewPanDirectionUp;
            // A change of direction stops the running animation before the new side starts.
            if (direction != currentAnimatingPanDirection_) {
                currentAnimatingPanDirection_ = direction;
                stopAnimating();
            }
            startAnimatingWithTrackpadInteractionViewPanDirection(direction);
            // The origin moves along with the finger, so the next direction is judged on the
            // latest stretch and a turn shows after about 10 points, however long the drag has
            // been.
            startingTouchLocation_ = q;
        }
    }
    for (const auto& touch : touches)
        if (auto mark = touch->attached<std::shared_ptr<TrackpadAnnotationView>>(kMarkKey))
            (*mark)->setCenter(touch->locationInView(self));
}

// Ending and cancelling share this clean-up, so a touch the system takes away does not leave its
// mark behind.
void TrackpadInteractionView::touchesFinished(const TouchSet& touches) {
    stopAnimating();
    startingTouchLocation_ = {0, 0};
    setIdle(true);
    for (const auto& touch : touches) {
        auto mark = touch->attached<std::shared_ptr<TrackpadAnnotationView>>(kMarkKey);
        // A touch without a mark has nothing to remove.
        if (!mark || !*mark) continue;
        const auto* gone = mark->get();
        // Drops this touch's entry and, in the same pass, entries whose marks no longer exist.
        std::erase_if(annotationViews_, [gone](const std::weak_ptr<TrackpadAnnotationView>& w) {
            auto m = w.lock();
            return !m || m.get() == gone;
        });
        (*mark)->removeFromSuperview();
    }
}

void TrackpadInteractionView::touchesEnded(const TouchSet& touches, const Event&) {
    touchesFinished(touches);
}

void TrackpadInteractionView::touchesCancelled(const TouchSet& touches, const Event&) {
    touchesFinished(touches);
}

void TrackpadInteractionView::willMoveToSuperview(const std::shared_ptr<View>& newSuperview) {
    // A null superview means the view is being removed; a move to another parent keeps everything
    // running.
    if (newSuperview) return;
    // Uses the members directly, because the accessors would build recognisers just to clear them;
    // ones never made are skipped.
    for (auto* r :
         {static_cast<GestureRecognizer*>(tap_.get()), static_cast<GestureRecognizer*>(longPress_.get()),
          static_cast<GestureRecognizer*>(pan_.get()), static_cast<GestureRecognizer*>(pinch_.get())})
        if (r) r->setDelegate(nullptr);
    // Removal can come in the middle of a hold or a pan, and without this the timers would go on
    // sending presses.
    invalidate(panTimer_);
    invalidate(longPressTimer_);
}

}  // namespace quendle
