/*
 * Scrolls by moving the origin of its own bounds, and zooms by scaling one view that the delegate
 * supplies. Touches feed either a one-finger drag or a two-finger pinch; lifting hands over to a
 * timed motion, which a main-queue timer advances through tick. Drags, glides and animated scrolls
 * all end in setContentOffset, while zooms pass through applyZoom, which sets scale, content size
 * and offset together. One motion runs at a time: motion_, its start and end values and timer_ are
 * shared by all kinds, so each new motion first stops the one before.
 */
#include "platform/ui/controls/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DumpText.h"

namespace platform::ui {

namespace {
constexpr double kFrameInterval = 1.0 / 60.0;
constexpr double kVelocityWindow = 0.1;  // seconds of finger samples the lift speed is taken from
constexpr double kRestDistance = 0.5;    // a glide ends when it is this close to its target
constexpr double kPageSettle = 0.3;      // seconds a page or an edge takes to settle
constexpr double kFlickSpeed = 300;      // points per second that turn a page
constexpr double kSmallestZoomScale = 1e-6;

// When the range is inverted the lower limit wins: clampTo(5, 0, -3) gives 0.
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

std::shared_ptr<ScrollView> ScrollView::make(const Rect& frame) { return create<ScrollView>(frame); }

// Pinching takes two fingers, wherever in the content they land.
ScrollView::ScrollView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    setMultipleTouchEnabled(true);
}

ScrollView::~ScrollView() {
    // The timer belongs to the view, so it is cancelled here and does not go on firing after the
    // view is gone.
    if (timer_) timer_->cancel();
}

// ------------------------------------------------------------------------------------ geometry

void ScrollView::setContentOffset(Point offset) {
    Rect b = bounds();
    // An unchanged offset is not announced, which also ends the recursion when a delegate sets the
    // same offset again from scrollViewDidScroll. The offset is not clamped here; callers that
    // need it within the edges use clampedOffset.
    if (b.origin == offset) return;
    setBounds({offset, b.size});
    contentOffsetDidChange();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    if (!animated) {
        // A running scroll would overwrite the new offset on its next tick, so it is stopped
        // first.
        stopMotion(false);
        setContentOffset(offset);
        return;
    }
    startMotion(Motion::Animating, offset);
}

void ScrollView::setContentSize(Size size) {
    contentSize_ = size;
    setNeedsLayout();
}

void ScrollView::setContentInset(EdgeInsets insets) {
    contentInset_ = insets;
    setNeedsLayout();
}

// A top inset of 20 lets the content rest 20 points lower, so the smallest y offset is -20.
Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const { return maximumContentOffset(contentSize_); }

Point ScrollView::maximumContentOffset(Size content) const {
    Size b = bounds().size;
    Point min = minimumContentOffset();
    // Content 1000 high with a bottom inset of 10 in a view 400 high gives 610. Content shorter
    // than the view would give less than the minimum, so the minimum is used and the range shrinks
    // to one point.
    return {std::max(min.x, content.width + contentInset_.right - b.width),
            std::max(min.y, content.height + contentInset_.bottom - b.height)};
}

Point ScrollView::clampedOffset(Point p) const { return clampedOffset(p, contentSize_); }

Point ScrollView::clampedOffset(Point p, Size content) const {
    Point lo = minimumContentOffset(), hi = maximumContentOffset(content);
    return {clampTo(p.x, lo.x, hi.x), clampTo(p.y, lo.y, hi.y)};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    Rect b = bounds();
    Point o = b.origin;
    // Each axis moves just far enough to bring the nearer edge into view. With the visible range 0
    // to 400, a rectangle from 900 to 950 gives 950 - 400 = 550, and one already in view leaves
    // the offset alone.
    if (rect.minX() < o.x)
        o.x = rect.minX();
    else if (rect.maxX() > o.x + b.width())
        o.x = rect.maxX() - b.width();
    if (rect.minY() < o.y)
        o.y = rect.minY();
    else if (rect.maxY() > o.y + b.height())
        o.y = rect.maxY() - b.height();
    setContentOffset(clampedOffset(o), animated);
}

bool ScrollView::canScrollHorizontally() const {
    // An axis with nothing to scroll still follows the finger when its always-bounce flag is set.
    return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

bool ScrollView::canScrollVertically() const {
    return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

// ------------------------------------------------------------------------------------ zoom

std::shared_ptr<View> ScrollView::zoomView() {
    auto d = delegate();
    return d ? d->viewForZoomingInScrollView(*this) : nullptr;
}

bool ScrollView::canPinch() { return maximumZoomScale_ > minimumZoomScale_ && zoomView() != nullptr; }

double ScrollView::clampedZoomScale(double scale) const {
    // A scale of zero (fingers closed on a minimum of 0) would leave nothing to divide by, and a
    // negative one would mirror the content: the scale stays just above zero.
    return std::max(clampTo(scale, minimumZoomScale_, maximumZoomScale_), kSmallestZoomScale);
}

void ScrollView::placeZoomView(View& view, double scale) {
    zoomScale_ = scale;
    // The scale is set absolutely, not multiplied into the old transform, so repeated calls do not
    // build up error.
    view.setTransform(AffineTransform::scale(scale, scale));
    // The transform scales about the layer's anchor: move the view back so its frame starts at 0,0.
    Rect f = view.frame();
    Point c = view.center();
    // For a 100 by 100 view centred at (50, 50) with its anchor in the middle, scale 2 puts the
    // frame origin at (-50, -50); the centre moves to (100, 100) and the frame starts at 0,0
    // again.
    view.setCenter({c.x - f.origin.x, c.y - f.origin.y});
    Size b = view.bounds().size;
    // The content size comes from the unscaled bounds: 200 by 300 at scale 2 gives 400 by 600.
    setContentSize({b.width * scale, b.height * scale});
}

void ScrollView::applyZoom(double scale, Point offset) {
    auto view = zoomView();
    if (!view) return;
    // Held so that the view outlives the delegate calls below, even if one of them drops the last
    // outside reference.
    auto self = shared_from_this();
    // The transform is compared as well, because the delegate may have supplied another view that
    // has not been scaled yet.
    if (scale == zoomScale_ && offset == contentOffset() && view->transform() == AffineTransform::scale(scale, scale))
        return;
    placeZoomView(*view, scale);
    // The offset follows the content size, so a delegate told of the scroll already sees the size
    // for the new scale; the zoom is announced last.
    setContentOffset(offset);
    if (auto d = delegate()) d->scrollViewDidZoom(*this);
}

Point ScrollView::offsetKeepingCentre(const View& view, double scale) const {
    Rect b = bounds();
    double old = zoomScale_ > 0 ? zoomScale_ : 1;
    // The visible centre is divided by the old scale to get a point in the unscaled content. A
    // view 300 wide at offset 100 and scale 1 has its centre at 250; scale 2 gives 500 - 150 =
    // 350, before clamping to the content's new size.
    Point centre{(b.origin.x + b.width() / 2) / old, (b.origin.y + b.height() / 2) / old};
    Size size = view.bounds().size;
    return clampedOffset({centre.x * scale - b.width() / 2, centre.y * scale - b.height() / 2},
                         {size.width * scale, size.height * scale});
}

void ScrollView::setZoomScale(double scale) { setZoomScale(scale, false); }

void ScrollView::setZoomScale(double scale, bool animated) {
    auto view = zoomView();
    // Clamping cannot turn NaN into a usable scale, so values that are not finite are refused
    // before any motion is stopped.
    if (!view || !std::isfinite(scale)) return;
    settleBeforeZoom();
    double target = clampedZoomScale(scale);
    Point offset = offsetKeepingCentre(*view, target);
    if (animated)
        startZoomMotion(target, offset, false);
    else
        applyZoom(target, offset);
}

void ScrollView::setMinimumZoomScale(double scale) {
    if (std::isnan(scale)) return;
    minimumZoomScale_ = scale;
    // New limits pull the present scale in at once, except during a pinch, where the next finger
    // move or endPinch applies them.
    if (!zooming_ && clampedZoomScale(zoomScale_) != zoomScale_) setZoomScale(zoomScale_);
}

void ScrollView::setMaximumZoomScale(double scale) {
    if (std::isnan(scale)) return;
    maximumZoomScale_ = scale;
    if (!zooming_ && clampedZoomScale(zoomScale_) != zoomScale_) setZoomScale(zoomScale_);
}

void ScrollView::zoomToRect(const Rect& rect, bool animated) {
    auto view = zoomView();
    if (!view) return;
    settleBeforeZoom();
    // Standardizing turns negative sides positive, so the tests below see an empty side only when
    // it really is empty.
    Rect r = rect.standardized();
    Size b = bounds().size;
    // An empty side asks for no limit along it: the scale the other side needs, else the maximum.
    double sx = r.width() > 0 ? b.width / r.width() : INFINITY;
    double sy = r.height() > 0 ? b.height / r.height() : INFINITY;
    // The smaller ratio shows the whole rectangle: 100 by 200 in a 300 by 400 view gives 3 and 2,
    // so the scale is 2.
    double target = clampedZoomScale(std::isfinite(std::min(sx, sy)) ? std::min(sx, sy) : maximumZoomScale_);
    Size size = view->bounds().size;
    // The rectangle's middle is put in the middle of the view, then held within the edges the
    // content has at the target scale.
    Point offset = clampedOffset({r.midX() * target - b.width / 2, r.midY() * target - b.height / 2},
                                 {size.width * target, size.height * target});
    if (animated)
        startZoomMotion(target, offset, false);
    else
        applyZoom(target, offset);
}

void ScrollView::settleBeforeZoom() {
    // A zoom under way is replaced from where it is now, not first finished.
    if (motion_ == Motion::Zooming) {
        // With motion_ cleared, stopMotion cancels the timer but does not jump to the old zoom's
        // end or report it as finished.
        motion_ = Motion::None;
        zoomBouncing_ = false;
    }
    stopMotion(false);
}

void ScrollView::startZoomMotion(double scale, Point offset, bool bouncing) {
    settleBeforeZoom();
    if (scale == zoomScale_ && offset == contentOffset()) {
        // With nothing to animate no tick would ever report the end, so it is reported here. A
        // pinch released within the limits and edges takes this path.
        if (auto d = delegate()) d->scrollViewDidEndZooming(*this, zoomView().get(), zoomScale_);
        return;
    }
    zoomBouncing_ = bouncing;
    // The start values are the live scale and offset, so a zoom that replaces another goes on
    // without a jump.
    zoomFrom_ = zoomScale_;
    zoomTo_ = scale;
    motionFrom_ = contentOffset();
    motionTo_ = offset;
    motion_ = Motion::Zooming;
    motionStart_ = Clock::uptime();
    motionDuration_ = kScrollViewAnimationDuration;
    startTimer();
}

Point ScrollView::pinchMidpoint() const {
    Point a = pinchA_->locationInWindow(), b = pinchB_->locationInWindow();
    Point mid = convertPointFrom({(a.x + b.x) / 2, (a.y + b.y) / 2}, nullptr);
    Point o = contentOffset();
    // Converted points include the scroll offset because it is the bounds origin. Taking it away
    // leaves a position relative to the visible area, which does not change when the content
    // scrolls under still fingers.
    return {mid.x - o.x, mid.y - o.y};
}

void ScrollView::beginPinch(const TouchPtr& a, const TouchPtr& b) {
    auto view = zoomView();
    if (!view) return;
    // Any glide or animated scroll ends first, with its delegate call, so the start scale and
    // anchor below are read from content at rest.
    stopMotion(true);
    if (dragging_) {
        // The second finger ends a drag without a glide: the delegate hears false for
        // deceleration, and endDrag is not run.
        dragging_ = false;
        if (auto d = delegate()) d->scrollViewDidEndDragging(*this, false);
    } else if (tracking_) {
        touchFinished();
    }
    // Both fingers now belong to the pinch. Clearing the single-touch ids keeps their later lift
    // from being taken for a tap or the end of a drag.
    touchId_ = -1;
    idleTouchId_ = -1;
    tracking_ = false;
    pinchA_ = a;
    pinchB_ = b;
    // Two fingers at the same spot would give zero, and pinchMoved divides by this distance.
    pinchStartDistance_ = std::max(distance(a->locationInWindow(), b->locationInWindow()), 1e-6);
    pinchStartScale_ = zoomScale_ > 0 ? zoomScale_ : 1;
    Point mid = pinchMidpoint();
    Point o = contentOffset();
    // The anchor is the unscaled content point under the fingers: offset 100 plus midpoint 50 at
    // scale 2 gives 75. pinchMoved keeps this point under the midpoint.
    pinchAnchor_ = {(o.x + mid.x) / pinchStartScale_, (o.y + mid.y) / pinchStartScale_};
    zooming_ = true;
    if (auto d = delegate()) d->scrollViewWillBeginZooming(*this, view.get());
}

void ScrollView::pinchMoved() {
    auto view = zoomView();
    if (!view) return;
    // The scale is measured from the start of the pinch, not from the last move, so rounding does
    // not add up. Fingers going from 100 to 150 points apart turn scale 1 into 1.5.
    double raw = pinchStartScale_ * distance(pinchA_->locationInWindow(), pinchB_->locationInWindow()) /
                 pinchStartDistance_;
    // With a maximum of 2 and a raw scale of 8, the bounce below gives 2 * sqrt(8 / 2) = 4;
    // without bounce the scale stays at 2.
    double scale = clampedZoomScale(raw);
    // Beyond a limit the scale moves at half the rate in ratio terms: the square root of the overshoot.
    if (bouncesZoom_ && raw != scale) scale = std::max(scale * std::sqrt(raw / scale), kSmallestZoomScale);
    Point mid = pinchMidpoint();
    Point offset{pinchAnchor_.x * scale - mid.x, pinchAnchor_.y * scale - mid.y};
    // The edges are those of the content at the new scale, since contentSize_ still holds the size
    // for the old one until applyZoom runs.
    if (!bounces_) {
        Size size = view->bounds().size;
        offset = clampedOffset(offset, {size.width * scale, size.height * scale});
    }
    applyZoom(scale, offset);
}

void ScrollView::endPinch() {
    auto view = zoomView();
    zooming_ = false;
    // The midpoint must be read before the two touches are released, because pinchMidpoint
    // dereferences both.
    Point mid = pinchMidpoint();
    pinchA_.reset();
    pinchB_.reset();
    if (!view) return;
    double target = clampedZoomScale(zoomScale_);
    Size size = view->bounds().size;
    // Back within the limits about the point between the fingers, then within the content's edges.
    Point o = contentOffset();
    Point anchor{(o.x + mid.x) / zoomScale_, (o.y + mid.y) / zoomScale_};
    Point offset = clampedOffset({anchor.x * target - mid.x, anchor.y * target - mid.y},
                                 {size.width * target, size.height * target});
    // A scale beyond its limits animates back and is marked as bouncing; an offset that alone is
    // out of range uses the same motion without the mark.
    startZoomMotion(target, offset, target != zoomScale_);
}

// ------------------------------------------------------------------------------------ motion

void ScrollView::startMotion(Motion kind, Point target) {
    // Stopping comes before the offset is read, because a zoom cut short jumps to its end and
    // changes the offset.
    stopMotion(false);
    motionFrom_ = contentOffset();
    motionTo_ = target;
    if (motionFrom_ == motionTo_) {
        // An animated scroll to the present offset still reports its end, so a caller waiting for
        // that call is not left hanging.
        if (kind == Motion::Animating)
            if (auto d = delegate()) d->scrollViewDidEndScrollingAnimation(*this);
        return;
    }
    motion_ = kind;
    motionStart_ = Clock::uptime();
    double d = distance(motionFrom_, motionTo_);
    if (kind == Motion::Animating) {
        motionDuration_ = kScrollViewAnimationDuration;
    } else {
        // Exponential glide: position = from + (to - from) (1 - e^(-k t)); it rests when within
        // kRestDistance of the target. A short settle (pages, edges) takes kPageSettle.
        double k = -1000.0 * std::log(decelerationRate_);
        // Solves d * e^(-k t) = kRestDistance for t. A rate of 0.998 per millisecond gives k of
        // about 2.0 per second, so 500 points take ln(1000) / 2.0, about 3.45 seconds.
        double glide = d > kRestDistance ? std::log(d / kRestDistance) / k : 0;
        // Pages, and content pulled beyond an edge, settle quickly; a free glide takes its time.
        bool outside = clampedOffset(motionFrom_) != motionFrom_;
        // A free glide of more than half a point lasts at least kPageSettle, so a short one does
        // not look like a jump.
        motionDuration_ =
            paging_ || outside ? kPageSettle : std::max(glide, d > kRestDistance ? kPageSettle : 0.0);
    }
    startTimer();
}

void ScrollView::startTimer() {
    // The timer's block holds a weak reference; a strong one would make a cycle, as the view owns
    // the timer.
    std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(shared_from_this());
    timer_ = DispatchTimer::start(DispatchQueue::main(), kFrameInterval, kFrameInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void ScrollView::stopMotion(bool notify) {
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    // The state is cleared before any delegate call, so a delegate may start a new motion from its
    // callback without having it wiped out here.
    Motion was = std::exchange(motion_, Motion::None);
    if (was == Motion::Zooming) {
        // A zoom cut short lands where it was going: a bounce left half way would rest out of range.
        zoomBouncing_ = false;
        auto self = shared_from_this();
        applyZoom(zoomTo_, motionTo_);
        // The end of a zoom is reported whatever notify says; that argument covers scrolls and
        // glides alone.
        if (auto d = delegate()) d->scrollViewDidEndZooming(*this, zoomView().get(), zoomScale_);
        return;
    }
    if (!notify) return;
    if (auto d = delegate()) {
        if (was == Motion::Decelerating) d->scrollViewDidEndDecelerating(*this);
        if (was == Motion::Animating) d->scrollViewDidEndScrollingAnimation(*this);
    }
}

void ScrollView::tick() {
    // A tick that arrives after the motion has stopped has nothing to advance.
    if (motion_ == Motion::None) return;
    auto self = shared_from_this();
    // Progress comes from the clock, not from a count of ticks, so late or dropped ticks do not
    // stretch the motion.
    double t = Clock::uptime() - motionStart_;
    if (t >= motionDuration_) {
        // The last step sets the exact target, as the glide curve stops just short of it. A zoom
        // is left to stopMotion, which applies its final scale and offset.
        if (motion_ != Motion::Zooming) setContentOffset(motionTo_);
        stopMotion(true);
        return;
    }
    double p;
    if (motion_ == Motion::Zooming) {
        // Scale and offset move together: the largest offset grows with the scale, so an offset
        // between two valid ends stays valid on the way.
        p = TimingFunction::named(TimingFunction::Name::EaseInEaseOut).evaluate(t / motionDuration_);
        applyZoom(zoomFrom_ + (zoomTo_ - zoomFrom_) * p, {motionFrom_.x + (motionTo_.x - motionFrom_.x) * p,
                                                        motionFrom_.y + (motionTo_.y - motionFrom_.y) * p});
        return;
    }
    if (motion_ == Motion::Animating) {
        p = TimingFunction::named(TimingFunction::Name::EaseInEaseOut).evaluate(t / motionDuration_);
    } else {
        // Reaches (1 - rest/distance) at the end of the duration, then snaps.
        double d = distance(motionFrom_, motionTo_);
        // k is worked out afresh from the distance and duration, so one formula fits glides and
        // quick settles alike. For 100 points in 0.3 seconds p ends at 1 - 0.5 / 100 = 0.995, half
        // a point short.
        double k = d > kRestDistance ? std::log(d / kRestDistance) / motionDuration_ : 1;
        p = 1 - std::exp(-k * t);
    }
    setContentOffset({motionFrom_.x + (motionTo_.x - motionFrom_.x) * p,
                      motionFrom_.y + (motionTo_.y - motionFrom_.y) * p});
}

// ------------------------------------------------------------------------------------ touches

void ScrollView::touchesBegan(const TouchSet& touches, const Event& event) {
    // Further fingers during a pinch are passed on and do not disturb the pair.
    if (zooming_ || touches.empty()) {
        View::touchesBegan(touches, event);
        return;
    }
    if (canPinch()) {
        // A second finger (beside a tracked one or one left from a pinch), or two at once, pinch.
        TouchPtr first, second;
        // The finger already down is either the one being tracked or the one left over when a
        // pinch ended.
        int64_t down = touchId_ >= 0 ? touchId_ : idleTouchId_;
        if (down >= 0) {
            // The earlier finger is not among the touches that have just begun, so it is looked up
            // among all touches of the event.
            for (auto& t : event.allTouches())
                if (t->identifier() == down) first = t;
            if (first) second = touches.front();
        } else if (touches.size() >= 2) {
            first = touches[0];
            second = touches[1];
        }
        if (first && second) {
            beginPinch(first, second);
            return;
        }
    }
    // One finger drives the scroll. Another that cannot make a pinch goes to the base class, and
    // an idle finger keeps a new drag from starting until it lifts.
    if (touchId_ >= 0 || idleTouchId_ >= 0) {
        View::touchesBegan(touches, event);
        return;
    }
    const Touch& t = *touches.front();
    touchId_ = t.identifier();
    tracking_ = true;
    dragging_ = false;
    touchStart_ = t.locationInWindow();
    samples_.clear();
    // The starting offset is the first sample, so even a drag with a single move has two samples
    // to take a speed from.
    samples_.push_back({t.timestamp(), contentOffset()});
    // Read before stopMotion clears it. A touch that catches moving content just stops it and does
    // not reach touchBeganAt.
    bool wasMoving = motion_ != Motion::None;
    stopMotion(true);
    if (!wasMoving) touchBeganAt(t.locationInView(std::static_pointer_cast<View>(shared_from_this())));
}

void ScrollView::touchesMoved(const TouchSet& touches, const Event& event) {
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    if (zooming_) {
        for (auto& t : touches)
            if (t == pinchA_ || t == pinchB_) {
                // Both fingers are read together, so one update is enough even when both moved in
                // this event.
                pinchMoved();
                break;
            }
        return;
    }
    for (auto& t : touches) {
        if (t->identifier() != touchId_) continue;
        if (!scrollEnabled_) return;
        Point now = t->locationInWindow();
        if (!dragging_) {
            // Small movements within the threshold leave the touch a possible tap; touchesEnded
            // decides by dragging_.
            if (distance(now, touchStart_) <= kScrollViewDragThreshold) return;
            dragging_ = true;
            touchFinished();
            if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
        }
        // The content moves by the last step of the finger, not by the whole way from touchStart_,
        // so it does not leap when the threshold is crossed.
        Point prev = t->previousLocationInWindow();
        Point o = contentOffset();
        Point lo = minimumContentOffset(), hi = maximumContentOffset();
        auto follow = [&](double value, double delta, double min, double max, bool can) {
            if (!can) return value;
            // Content follows the finger, so the offset runs the other way: a finger moving down
            // 10 points lowers y by 10. At the top edge, offset 0 becomes -5 with bounce and stays
            // at 0 without.
            double next = value - delta;
            if (next < min || next > max) {
                if (!bounces_) return clampTo(next, min, max);
                next = value - delta / 2;  // resistance beyond the edge
            }
            return next;
        };
        o.x = follow(o.x, now.x - prev.x, lo.x, hi.x, canScrollHorizontally());
        o.y = follow(o.y, now.y - prev.y, lo.y, hi.y, canScrollVertically());
        setContentOffset(o);
        samples_.push_back({t->timestamp(), o});
        // Old samples are dropped so that a finger that slows before lifting does not keep its
        // early speed. Two are always left, which velocity needs.
        while (samples_.size() > 2 && t->timestamp() - samples_.front().time > kVelocityWindow)
            samples_.pop_front();
    }
    (void)event;
}

Point ScrollView::velocity() const {
    if (samples_.size() < 2) return {};
    const Sample& a = samples_.front();
    const Sample& b = samples_.back();
    double dt = b.time - a.time;
    // Samples with the same timestamp would divide by zero, so they count as no speed.
    if (dt <= 1e-6) return {};
    // The speed is that of the offset, not of the finger: from 100 to 150 in 0.1 seconds is 500
    // points per second.
    return {(b.offset.x - a.offset.x) / dt, (b.offset.y - a.offset.y) / dt};
}

void ScrollView::endDrag(const Touch& touch) {
    (void)touch;
    Point v = velocity();
    Point o = contentOffset();
    Point target;
    if (paging_) {
        Size page = bounds().size;
        auto settle = [&](double value, double speed, double size, double min, double max) {
            if (size <= 0) return value;
            // Pages 320 wide at offset 400 give 1.25. A slow lift rounds to page 1 at 320, a flick
            // at 500 goes to page 2 at 640, and one at -500 goes back to page 1.
            double index = std::round(value / size);
            if (speed > kFlickSpeed) index = std::floor(value / size) + 1;
            if (speed < -kFlickSpeed) index = std::ceil(value / size) - 1;
            // Clamping comes last, so the final page may rest at the content's edge instead of a
            // full page multiple.
            return clampTo(index * size, min, max);
        };
        Point lo = minimumContentOffset(), hi = maximumContentOffset();
        target = {settle(o.x, v.x, page.width, lo.x, hi.x), settle(o.y, v.y, page.height, lo.y, hi.y)};
    } else {
        double k = -1000.0 * std::log(decelerationRate_);
        // A glide whose speed decays at rate k covers v / k in all: 1000 points per second at a
        // rate of 0.998 travels about 500 points, less if an edge comes first.
        target = clampedOffset({o.x + v.x / k, o.y + v.y / k});
    }
    // The delegate gets the speed in points per millisecond and may change the target. What
    // follows uses the changed value, which is not clamped again.
    if (auto d = delegate()) d->scrollViewWillEndDragging(*this, {v.x / 1000.0, v.y / 1000.0}, &target);
    bool decelerate = distance(target, o) > kRestDistance;
    // Cleared before the next call, so a delegate asking during scrollViewDidEndDragging no longer
    // sees a drag.
    dragging_ = false;
    if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerate);
    if (!decelerate) {
        // A target within half a point is set directly, with no deceleration calls to the
        // delegate.
        setContentOffset(target);
        return;
    }
    if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
    startMotion(Motion::Decelerating, target);
}

bool ScrollView::pinchTouchesEnded(const TouchSet& touches) {
    bool mine = false;
    for (auto& t : touches) {
        // An idle finger's lift is used up here, so it counts neither as a tap nor as the end of a
        // drag.
        if (t->identifier() == idleTouchId_) {
            idleTouchId_ = -1;
            mine = true;
        }
    }
    if (!zooming_) return mine;
    for (auto& t : touches) {
        if (t != pinchA_ && t != pinchB_) continue;
        // One finger of the pair is enough to end the pinch; the other, if still down, idles.
        TouchPtr other = t == pinchA_ ? pinchB_ : pinchA_;
        // If both fingers lift in the same event none is left to idle; an id kept here would block
        // later single-finger drags.
        bool otherEnds = std::find(touches.begin(), touches.end(), other) != touches.end();
        idleTouchId_ = otherEnds ? -1 : other->identifier();
        endPinch();
        return true;
    }
    return mine;
}

void ScrollView::touchesEnded(const TouchSet& touches, const Event& event) {
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    if (pinchTouchesEnded(touches)) return;
    for (auto& t : touches) {
        if (t->identifier() != touchId_) continue;
        // The touch is let go before endDrag or tapped runs, so the view is ready for a new touch
        // whatever those calls lead to.
        touchId_ = -1;
        tracking_ = false;
        if (dragging_) {
            endDrag(*t);
        } else {
            touchFinished();
            // A lift that never became a drag is a tap, reported in the view's own coordinates.
            tapped(t->locationInView(self), *t);
        }
    }
    (void)event;
}

void ScrollView::touchesCancelled(const TouchSet& touches, const Event& event) {
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    if (pinchTouchesEnded(touches)) return;
    for (auto& t : touches) {
        if (t->identifier() != touchId_) continue;
        touchId_ = -1;
        tracking_ = false;
        touchFinished();
        // A cancelled drag still settles, so content pulled beyond an edge returns; a cancelled
        // touch that did not drag makes no tap.
        if (dragging_) endDrag(*t);
    }
    (void)event;
}

std::vector<std::string> ScrollView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    Point o = contentOffset();
    // Values at rest are left out, so an unscrolled, unzoomed view adds nothing to the dump.
    if (o.x != 0 || o.y != 0)
        out.push_back("offset=(" + detail::number(o.x) + " " + detail::number(o.y) + ")");
    if (zoomScale_ != 1) out.push_back("zoom=" + detail::number(zoomScale_));
    if (motion_ == Motion::Decelerating) out.push_back("decelerating");
    if (dragging_) out.push_back("dragging");
    return out;
}

}  // namespace platform::ui
