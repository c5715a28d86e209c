#include "platform/ui/controls/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/controls/DumpText.h"

namespace platform::ui {

namespace {
constexpr double kFrameInterval = 1.0 / 60.0;
constexpr double kVelocityWindow = 0.1;  // seconds of finger samples the lift speed is taken from
constexpr double kRestDistance = 0.5;    // a glide ends when it is this close to its target
constexpr double kPageSettle = 0.3;      // seconds a page or an edge takes to settle
constexpr double kFlickSpeed = 300;      // points per second that turn a page

double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

std::shared_ptr<ScrollView> ScrollView::make(const Rect& frame) { return create<ScrollView>(frame); }

ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

ScrollView::~ScrollView() {
    if (timer_) timer_->cancel();
}

// ------------------------------------------------------------------------------------ geometry

void ScrollView::setContentOffset(Point offset) {
    Rect b = bounds();
    if (b.origin == offset) return;
    setBounds({offset, b.size});
    contentOffsetDidChange();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    if (!animated) {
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

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const {
    Size b = bounds().size;
    Point min = minimumContentOffset();
    return {std::max(min.x, contentSize_.width + contentInset_.right - b.width),
            std::max(min.y, contentSize_.height + contentInset_.bottom - b.height)};
}

Point ScrollView::clampedOffset(Point p) const {
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {clampTo(p.x, lo.x, hi.x), clampTo(p.y, lo.y, hi.y)};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    Rect b = bounds();
    Point o = b.origin;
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
    return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

bool ScrollView::canScrollVertically() const {
    return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

// ------------------------------------------------------------------------------------ zoom

// Only the values are kept so far: nothing scales yet.
void ScrollView::setZoomScale(double scale) { zoomScale_ = scale; }
void ScrollView::setZoomScale(double scale, bool animated) {
    (void)animated;
    setZoomScale(scale);
}
void ScrollView::setMinimumZoomScale(double scale) { minimumZoomScale_ = scale; }
void ScrollView::setMaximumZoomScale(double scale) { maximumZoomScale_ = scale; }
void ScrollView::zoomToRect(const Rect& rect, bool animated) {
    (void)rect;
    (void)animated;
}

// ------------------------------------------------------------------------------------ motion

void ScrollView::startMotion(Motion kind, Point target) {
    stopMotion(false);
    motionFrom_ = contentOffset();
    motionTo_ = target;
    if (motionFrom_ == motionTo_) {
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
        double glide = d > kRestDistance ? std::log(d / kRestDistance) / k : 0;
        // Pages, and content pulled beyond an edge, settle quickly; a free glide takes its time.
        bool outside = clampedOffset(motionFrom_) != motionFrom_;
        motionDuration_ =
            paging_ || outside ? kPageSettle : std::max(glide, d > kRestDistance ? kPageSettle : 0.0);
    }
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
    Motion was = std::exchange(motion_, Motion::None);
    if (!notify) return;
    if (auto d = delegate()) {
        if (was == Motion::Decelerating) d->scrollViewDidEndDecelerating(*this);
        if (was == Motion::Animating) d->scrollViewDidEndScrollingAnimation(*this);
    }
}

void ScrollView::tick() {
    if (motion_ == Motion::None) return;
    auto self = shared_from_this();
    double t = Clock::uptime() - motionStart_;
    if (t >= motionDuration_) {
        setContentOffset(motionTo_);
        stopMotion(true);
        return;
    }
    double p;
    if (motion_ == Motion::Animating) {
        p = TimingFunction::named(TimingFunction::Name::EaseInEaseOut).evaluate(t / motionDuration_);
    } else {
        // Reaches (1 - rest/distance) at the end of the duration, then snaps.
        double d = distance(motionFrom_, motionTo_);
        double k = d > kRestDistance ? std::log(d / kRestDistance) / motionDuration_ : 1;
        p = 1 - std::exp(-k * t);
    }
    setContentOffset({motionFrom_.x + (motionTo_.x - motionFrom_.x) * p,
                      motionFrom_.y + (motionTo_.y - motionFrom_.y) * p});
}

// ------------------------------------------------------------------------------------ touches

void ScrollView::touchesBegan(const TouchSet& touches, const Event& event) {
    if (touchId_ >= 0 || touches.empty()) {
        View::touchesBegan(touches, event);
        return;
    }
    const Touch& t = *touches.front();
    touchId_ = t.identifier();
    tracking_ = true;
    dragging_ = false;
    touchStart_ = t.locationInWindow();
    samples_.clear();
    samples_.push_back({t.timestamp(), contentOffset()});
    bool wasMoving = motion_ != Motion::None;
    stopMotion(true);
    if (!wasMoving) touchBeganAt(t.locationInView(std::static_pointer_cast<View>(shared_from_this())));
}

void ScrollView::touchesMoved(const TouchSet& touches, const Event& event) {
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    for (auto& t : touches) {
        if (t->identifier() != touchId_) continue;
        if (!scrollEnabled_) return;
        Point now = t->locationInWindow();
        if (!dragging_) {
            if (distance(now, touchStart_) <= kScrollViewDragThreshold) return;
            dragging_ = true;
            touchFinished();
            if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
        }
        Point prev = t->previousLocationInWindow();
        Point o = contentOffset();
        Point lo = minimumContentOffset(), hi = maximumContentOffset();
        auto follow = [&](double value, double delta, double min, double max, bool can) {
            if (!can) return value;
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
    if (dt <= 1e-6) return {};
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
            double index = std::round(value / size);
            if (speed > kFlickSpeed) index = std::floor(value / size) + 1;
            if (speed < -kFlickSpeed) index = std::ceil(value / size) - 1;
            return clampTo(index * size, min, max);
        };
        Point lo = minimumContentOffset(), hi = maximumContentOffset();
        target = {settle(o.x, v.x, page.width, lo.x, hi.x), settle(o.y, v.y, page.height, lo.y, hi.y)};
    } else {
        double k = -1000.0 * std::log(decelerationRate_);
        target = clampedOffset({o.x + v.x / k, o.y + v.y / k});
    }
    if (auto d = delegate()) d->scrollViewWillEndDragging(*this, {v.x / 1000.0, v.y / 1000.0}, &target);
    bool decelerate = distance(target, o) > kRestDistance;
    dragging_ = false;
    if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerate);
    if (!decelerate) {
        setContentOffset(target);
        return;
    }
    if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
    startMotion(Motion::Decelerating, target);
}

void ScrollView::touchesEnded(const TouchSet& touches, const Event& event) {
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    for (auto& t : touches) {
        if (t->identifier() != touchId_) continue;
        touchId_ = -1;
        tracking_ = false;
        if (dragging_) {
            endDrag(*t);
        } else {
            touchFinished();
            tapped(t->locationInView(self), *t);
        }
    }
    (void)event;
}

void ScrollView::touchesCancelled(const TouchSet& touches, const Event& event) {
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    for (auto& t : touches) {
        if (t->identifier() != touchId_) continue;
        touchId_ = -1;
        tracking_ = false;
        touchFinished();
        if (dragging_) endDrag(*t);
    }
    (void)event;
}

std::vector<std::string> ScrollView::dumpAttributes() const {
    auto out = View::dumpAttributes();
    Point o = contentOffset();
    if (o.x != 0 || o.y != 0)
        out.push_back("offset=(" + detail::number(o.x) + " " + detail::number(o.y) + ")");
    if (motion_ == Motion::Decelerating) out.push_back("decelerating");
    if (dragging_) out.push_back("dragging");
    return out;
}

}  // namespace platform::ui
