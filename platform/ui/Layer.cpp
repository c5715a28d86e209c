/*
 * Holds the geometry, tree, timing and animations of layers, works out what an animated layer
 * shows at a given time, and builds vector paths. Animated values are computed on demand from the
 * model value and the animation list; they are not written back to the model. One shared engine
 * watches the layers with running animations through a single clock deadline, so a change to
 * timing, tree position or the animation list has to be followed by a reschedule. The end of an
 * animation is reported either by the engine's tick or, when it is taken off early, by a queued
 * block, and the entry's `ended` flag keeps it from being reported twice.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform::ui {

// Keeps the end of every running layer animation on the clock: one deadline at the earliest end;
// when it fires, a main-queue tick ends what is due (stop callbacks run in that tick, never inside
// the call that added or removed an animation) and schedules the next deadline. Main thread only.
class AnimationEngine {
public:
    static AnimationEngine& shared() {
        static AnimationEngine* engine = new AnimationEngine;  // outlives static tear-down
        return *engine;
    }

    void track(const std::shared_ptr<Layer>& layer) {
        // A layer is listed once however many animations it has. The list is weak, so tracking
        // does not keep a layer alive.
        for (auto& w : layers_)
            if (w.lock() == layer) return;
        layers_.push_back(layer);
    }

    // Active time of `e`'s animation at media time `m`.
    static double animationTime(const Layer& layer, const Layer::Entry& e, double m) {
        // Media time is mapped to the layer's time first, then to the animation's. With rate 1,
        // base 0, begin time 10, speed 2 and offset 0.5, media time 11 gives (11 - 10) * 2 + 0.5 =
        // 2.5.
        auto [rate, base] = layer.timeMapping();
        const Animation& a = *e.animation;
        return ((rate * m + base) - a.beginTime()) * a.speed() + a.timeOffset();
    }

    static bool isDue(const Layer& layer, const Layer::Entry& e, double m) {
        double total = e.animation->activeDuration();
        if (std::isinf(total)) return false;
        // The small tolerance lets an animation count as over when rounding leaves its time just
        // short of the total.
        return animationTime(layer, e, m) >= total - 1e-9;
    }

    // Media time at which `e` ends (infinity when it never does at the current timing).
    static double endTime(const Layer& layer, const Layer::Entry& e) {
        double total = e.animation->activeDuration();
        if (std::isinf(total)) return std::numeric_limits<double>::infinity();
        auto [rate, base] = layer.timeMapping();
        const Animation& a = *e.animation;
        // animationTime rewritten as A * m + B, to be solved for m. With rate 1, base 0, begin
        // time 10, speed 2, offset 0.5 and a total of 3, A is 2 and B is -19.5, so the end is at
        // (3 + 19.5) / 2 = 11.25.
        double A = a.speed() * rate;
        double B = a.speed() * (base - a.beginTime()) + a.timeOffset();
        // With A at 0 (a paused layer or animation) the active time stays at B and the division
        // below is impossible: the animation is either over already, which gives the present time,
        // or does not end until the timing changes.
        if (A <= 0) return B >= total ? Clock::mediaTime() : std::numeric_limits<double>::infinity();
        return (total - B) / A;
    }

    void reschedule() {
        double earliest = std::numeric_limits<double>::infinity();
        std::vector<std::weak_ptr<Layer>> live;
        for (auto& w : layers_) {
            auto layer = w.lock();
            if (!layer) continue;
            bool any = false;
            for (auto& e : layer->animations_) {
                if (e.ended) continue;
                any = true;
                earliest = std::min(earliest, endTime(*layer, e));
            }
            if (any) live.push_back(w);
        }
        // Layers that are gone or have nothing left to end fall off the list here; addAnimation
        // tracks them again when needed.
        layers_ = std::move(live);
        // An unchanged earliest end keeps its deadline. This also covers infinity against
        // infinity, when nothing was or is to be scheduled.
        if (earliest == deadlineAt_) return;
        if (deadline_ != Clock::kNoDeadline) Clock::cancel(deadline_);
        deadline_ = Clock::kNoDeadline;
        deadlineAt_ = earliest;
        if (std::isinf(earliest)) return;
        deadline_ = Clock::schedule(Clock::onWholeNanosecond(earliest), [this] {
            DispatchQueue::main()->async([this] {
                // Forgotten before the tick, so that the reschedule inside it neither cancels a
                // deadline that has fired nor takes its old time for one still pending.
                deadline_ = Clock::kNoDeadline;
                deadlineAt_ = std::numeric_limits<double>::infinity();
                tick();
            });
        });
    }

    void tick() {
        double now = Clock::mediaTime();
        std::vector<std::pair<std::shared_ptr<Animation>, bool>> stops;
        for (auto& w : std::vector<std::weak_ptr<Layer>>(layers_)) {
            auto layer = w.lock();
            if (!layer) continue;
            auto& list = layer->animations_;
            for (auto& e : list) {
                // An end at or before now counts even when rounding leaves the active time a
                // hair short of it, so the deadline never refires for the same end.
                if (e.ended || !(isDue(*layer, e, now) || endTime(*layer, e) <= now + 1e-9)) continue;
                // An animation that is not removed on completion stays in the list and goes on
                // supplying values, but the flag keeps later ticks from stopping it again.
                e.ended = true;
                stops.emplace_back(e.animation, true);
            }
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [](const Layer::Entry& e) { return e.ended && e.animation->isRemovedOnCompletion(); }),
                       list.end());
        }
        // Lists and deadline are settled before the callbacks run, since a callback may add or
        // remove animations itself. `stops` holds its own references, so animations erased above
        // still live for their callback.
        reschedule();
        for (auto& [animation, finished] : stops)
            if (animation->didStop) animation->didStop(finished);
    }

    size_t running() const {
        size_t n = 0;
        for (auto& w : layers_)
            if (auto layer = w.lock()) n += layer->runningAnimationCount();
        return n;
    }

    std::vector<std::shared_ptr<Layer>> liveLayers() const {
        std::vector<std::shared_ptr<Layer>> out;
        for (auto& w : layers_)
            if (auto l = w.lock()) out.push_back(l);
        return out;
    }

private:
    std::vector<std::weak_ptr<Layer>> layers_;
    Clock::DeadlineId deadline_ = Clock::kNoDeadline;
    double deadlineAt_ = std::numeric_limits<double>::infinity();
};

// ------------------------------------------------------------------------------------ Layer

std::shared_ptr<Layer> Layer::make() { return std::shared_ptr<Layer>(new Layer); }
Layer::Layer() = default;
Layer::~Layer() = default;

void Layer::setBounds(const Rect& r) { bounds_ = r; }
void Layer::setPosition(Point p) { position_ = p; }
void Layer::setAnchorPoint(Point p) { anchorPoint_ = p; }
void Layer::setTransform(const Transform3D& t) { transform_ = t; }
void Layer::setOpacity(double o) { opacity_ = o; }
void Layer::setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
void Layer::setBorderWidth(double w) { borderWidth_ = w; }
void Layer::setCornerRadius(double r) { cornerRadius_ = r; }

void Layer::setContents(std::shared_ptr<const void> contents, std::string name) {
    contents_ = std::move(contents);
    // Without contents there is no name either, whatever the caller passed.
    contentsName_ = contents_ ? std::move(name) : std::string();
}

Rect Layer::frameFor(const Rect& bounds, Point position, Point anchor, const Transform3D& t) {
    double w = bounds.size.width, h = bounds.size.height;
    // The rectangle is laid out with the anchor at the origin, so the transform turns and scales
    // about the anchor. Bounds of 100 x 50 with anchor (0.5, 0.5) and position (200, 100) give
    // (-50, -25, 100, 50), then the frame (150, 75, 100, 50). The origin of the bounds plays no
    // part.
    Rect local{-anchor.x * w, -anchor.y * h, w, h};
    Rect r = t.isIdentity() ? local : t.affine().apply(local);
    return r.offsetBy(position.x, position.y);
}

Rect Layer::frame() const { return frameFor(bounds_, position_, anchorPoint_, transform_); }

void Layer::setFrame(const Rect& r) {
    // The frame sets size and position as if the transform were the identity, as the platform does.
    Rect s = r.standardized();
    // Only the size changes; the bounds origin is kept. The position is the anchor's place within
    // the frame: (150, 75, 100, 50) with a centred anchor gives (200, 100).
    bounds_.size = s.size;
    position_ = {s.origin.x + anchorPoint_.x * s.size.width, s.origin.y + anchorPoint_.y * s.size.height};
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, size_t index) {
    if (!layer || layer.get() == this) return;
    auto keep = layer;
    if (layer->superlayer().get() == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        size_t old = size_t(it - sublayers_.begin());
        sublayers_.erase(it);
        // `index` counts places before the move. With children A, B, C, moving A to index 2 first
        // leaves B, C, so the index drops to 1 and the result is B, A, C.
        if (index > old) --index;
    } else {
        layer->removeFromSuperlayer();
    }
    // An index past the end means on top of the others.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + long(index), layer);
    layer->superlayer_ = std::static_pointer_cast<Layer>(shared_from_this());
    // A layer's time is derived from its parents, so a new parent can shift when its animations
    // end.
    layer->timingChanged();
}

void Layer::removeFromSuperlayer() {
    auto parent = superlayer();
    if (!parent) return;
    // The parent's list may hold the last reference; this one keeps the layer alive until the
    // members below have been updated.
    auto self = std::static_pointer_cast<Layer>(shared_from_this());
    auto& list = parent->sublayers_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superlayer_.reset();
    timingChanged();
}

// ------------------------------------------------------------------------------------ timing

void Layer::setBeginTime(double t) {
    beginTime_ = t;
    timingChanged();
}
void Layer::setTimeOffset(double t) {
    timeOffset_ = t;
    timingChanged();
}
void Layer::setSpeed(double s) {
    speed_ = s;
    timingChanged();
}

std::pair<double, double> Layer::timeMapping() const {
    double rate = 1, base = 0;
    // The parent's mapping comes first, and a layer without a parent starts from media time
    // itself. Example: a parent at (0.5, 0) and a child with begin time 4, speed 2 and offset 1
    // give (1, -7). Media time 10 is then 3 in the child, the same as going by way of the parent's
    // 5: (5 - 4) * 2 + 1.
    if (auto parent = superlayer()) std::tie(rate, base) = parent->timeMapping();
    return {rate * speed_, (base - beginTime_) * speed_ + timeOffset_};
}

double Layer::convertTime(double mediaTime) const {
    auto [rate, base] = timeMapping();
    return rate * mediaTime + base;
}

double Layer::localTime() const { return convertTime(Clock::mediaTime()); }

void Layer::timingChanged() {
    // Only the engine's schedule depends on timing; it is recomputed over every tracked layer.
    AnimationEngine::shared().reschedule();
}

// ------------------------------------------------------------------------------------ animations

void Layer::addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key) {
    if (!animation) return;
    // The layer runs its own clone, which is also what animationForKey returns. The callbacks are
    // carried over separately.
    auto copy = animation->clone();
    copy->didStart = animation->didStart;
    copy->didStop = animation->didStop;
    // A begin time of 0 means now, in this layer's own time, so the active time starts at the
    // animation's time offset.
    if (copy->beginTime() == 0) copy->setBeginTime(localTime());
    if (!key.empty()) {
        for (auto it = animations_.begin(); it != animations_.end(); ++it) {
            if (it->key != key) continue;
            // Adding under a key in use replaces the old animation, which is told that it did not
            // finish unless it was already due. The entry is moved out before the erase because
            // stopEntry still needs it. Animations with an empty key are not replaced and can run
            // side by side.
            Entry old = std::move(*it);
            animations_.erase(it);
            stopEntry(old, false);
            break;
        }
    }
    // Appending matters: presentationValueAt lets later entries win over earlier ones for the same
    // key path.
    animations_.push_back({key, copy, false});
    AnimationEngine& engine = AnimationEngine::shared();
    engine.track(std::static_pointer_cast<Layer>(shared_from_this()));
    // Queued, so the callback does not run inside this call. The block holds the animation, which
    // may have been removed by then.
    if (copy->didStart) DispatchQueue::main()->async([copy] { copy->didStart(); });
    engine.reschedule();
}

void Layer::stopEntry(Entry& e, bool finished) {
    // An entry the engine has already ended had its callback in that tick and must not get a
    // second one.
    if (e.ended) return;
    // Taken off exactly at its end (before the engine's tick ran): it did finish.
    finished = finished || AnimationEngine::isDue(*this, e, Clock::mediaTime());
    e.ended = true;
    // The block takes copies of the callback and the result, so the entry may be gone when it
    // runs.
    if (auto stop = e.animation->didStop) DispatchQueue::main()->async([stop, finished] { stop(finished); });
}

std::shared_ptr<Animation> Layer::animationForKey(const std::string& key) const {
    // An empty key marks an animation without a name; it cannot be looked up, or removed by key.
    if (key.empty()) return nullptr;
    for (auto& e : animations_)
        if (e.key == key) return e.animation;
    return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (auto& e : animations_)
        if (!e.key.empty()) keys.push_back(e.key);
    return keys;
}

void Layer::removeAnimationForKey(const std::string& key) {
    for (auto it = animations_.begin(); it != animations_.end(); ++it) {
        if (it->key != key || key.empty()) continue;
        Entry old = std::move(*it);
        animations_.erase(it);
        stopEntry(old, false);
        AnimationEngine::shared().reschedule();
        return;
    }
}

void Layer::removeAllAnimations() {
    // The layer's list is emptied first, and the entries are then stopped from the local one.
    auto list = std::move(animations_);
    animations_.clear();
    for (auto& e : list) stopEntry(e, false);
    AnimationEngine::shared().reschedule();
}

size_t Layer::runningAnimationCount() const {
    double now = Clock::mediaTime();
    size_t n = 0;
    for (auto& e : animations_)
        if (!e.ended && !AnimationEngine::isDue(*this, e, now)) ++n;
    return n;
}

bool Layer::hasInteractionBlockingAnimation() const {
    double now = Clock::mediaTime();
    for (auto& e : animations_)
        if (!e.ended && e.animation->blocksUserInteraction() && !AnimationEngine::isDue(*this, e, now)) return true;
    return false;
}

size_t Layer::runningAnimationsEverywhere() { return AnimationEngine::shared().running(); }

void Layer::cancelAllAnimationsEverywhere() {
    // Each removal reschedules, which rebuilds the engine's own list; the loop therefore runs over
    // a separate list of strong references.
    for (auto& layer : AnimationEngine::shared().liveLayers()) layer->removeAllAnimations();
}

// ------------------------------------------------------------------------------------ values

std::optional<AnimatableValue> Layer::modelValue(const std::string& key) const {
    if (key == "position") return position_;
    if (key == "bounds") return bounds_;
    if (key == "bounds.size") return bounds_.size;
    if (key == "bounds.origin") return bounds_.origin;
    if (key == "anchorPoint") return anchorPoint_;
    if (key == "opacity") return opacity_;
    if (key == "transform") return transform_;
    // The turn about the z axis that the transform holds (animations of it leave the model alone).
    if (key == "transform.rotation.z") return std::atan2(transform_.m12, transform_.m11);
    if (key == "zPosition") return zPosition_;
    // No colour reads as the clear colour, so that an animation has a value to start from.
    if (key == "backgroundColor") return backgroundColor_.value_or(Color::clear());
    if (key == "borderWidth") return borderWidth_;
    if (key == "borderColor") return borderColor_;
    if (key == "cornerRadius") return cornerRadius_;
    if (key == "shadowOpacity") return shadowOpacity_;
    if (key == "shadowRadius") return shadowRadius_;
    if (key == "shadowOffset") return shadowOffset_;
    if (key == "contentsScale") return contentsScale_;
    // An unknown key has no value, and presentationValueAt passes that on.
    return std::nullopt;
}

// Key and value type must both match: "opacity" takes a double, and given a Point it returns false
// and changes nothing. "transform.rotation.z" can be read through modelValue but is not accepted
// here.
bool Layer::setModelValue(const std::string& key, const AnimatableValue& value) {
    auto d = std::get_if<double>(&value);
    auto p = std::get_if<Point>(&value);
    auto s = std::get_if<Size>(&value);
    auto r = std::get_if<Rect>(&value);
    auto c = std::get_if<Color>(&value);
    auto t = std::get_if<Transform3D>(&value);
    if (key == "position" && p) position_ = *p;
    else if (key == "bounds" && r) bounds_ = *r;
    else if (key == "bounds.size" && s) bounds_.size = *s;
    else if (key == "bounds.origin" && p) bounds_.origin = *p;
    else if (key == "anchorPoint" && p) anchorPoint_ = *p;
    else if (key == "opacity" && d) opacity_ = *d;
    else if (key == "transform" && t) transform_ = *t;
    else if (key == "zPosition" && d) zPosition_ = *d;
    else if (key == "backgroundColor" && c) backgroundColor_ = *c;
    else if (key == "borderWidth" && d) borderWidth_ = *d;
    else if (key == "borderColor" && c) borderColor_ = *c;
    else if (key == "cornerRadius" && d) cornerRadius_ = *d;
    else if (key == "shadowOpacity" && d) shadowOpacity_ = *d;
    else if (key == "shadowRadius" && d) shadowRadius_ = *d;
    else if (key == "shadowOffset" && s) shadowOffset_ = *s;
    else if (key == "contentsScale" && d) contentsScale_ = *d;
    else return false;
    return true;
}

std::optional<AnimatableValue> Layer::presentationValue(const std::string& key) const {
    return presentationValueAt(key, Clock::mediaTime());
}

std::optional<AnimatableValue> Layer::presentationValueAt(const std::string& key, double mediaTime) const {
    auto model = modelValue(key);
    if (!model) return std::nullopt;
    AnimatableValue current = *model;
    for (auto& e : animations_) {
        if (e.animation->keyPath() != key) continue;
        // Ended entries still count when they are kept on completion; that is how a final value
        // stays visible.
        if (e.ended && e.animation->isRemovedOnCompletion()) continue;
        // Animations of one key path do not add up. Each is given the model value, not the result
        // so far, and the last one in the list that yields a value decides.
        if (auto v = e.animation->valueAt(AnimationEngine::animationTime(*this, e, mediaTime), *model)) current = *v;
    }
    return current;
}

Rect Layer::presentationFrameAt(double mediaTime) const {
    // modelValue knows these three keys, so the optionals are filled. std::get throws on another
    // type, so an animation of such a key must yield the key's own type. The anchor point is taken
    // from the model.
    auto b = std::get<Rect>(*presentationValueAt("bounds", mediaTime));
    auto p = std::get<Point>(*presentationValueAt("position", mediaTime));
    auto t = std::get<Transform3D>(*presentationValueAt("transform", mediaTime));
    return frameFor(b, p, anchorPoint_, t);
}

double Layer::presentationOpacityAt(double mediaTime) const {
    return std::get<double>(*presentationValueAt("opacity", mediaTime));
}

std::string Layer::description() const {
    char buf[200];
    Rect f = frame();
    std::snprintf(buf, sizeof buf, "<Layer: %p; frame = (%g %g; %g %g)>", static_cast<const void*>(this), f.origin.x,
                  f.origin.y, f.size.width, f.size.height);
    return buf;
}

// ------------------------------------------------------------------------------------ paths

void BezierPath::moveTo(Point p) { segments_.push_back({PathSegment::Kind::MoveTo, {p, {}, {}}}); }
void BezierPath::lineTo(Point p) { segments_.push_back({PathSegment::Kind::LineTo, {p, {}, {}}}); }
// The end point is stored first and the control points after it, in the same slot that moves and
// lines use for their only point.
void BezierPath::quadCurveTo(Point end, Point control) {
    segments_.push_back({PathSegment::Kind::QuadCurveTo, {end, control, {}}});
}
void BezierPath::curveTo(Point end, Point c1, Point c2) {
    segments_.push_back({PathSegment::Kind::CurveTo, {end, c1, c2}});
}
// Closing carries no points of its own, which is why boundingBox counts none for it.
void BezierPath::close() { segments_.push_back({PathSegment::Kind::Close, {}}); }

BezierPath BezierPath::rect(const Rect& r) {
    BezierPath p;
    p.moveTo({r.minX(), r.minY()});
    p.lineTo({r.maxX(), r.minY()});
    p.lineTo({r.maxX(), r.maxY()});
    p.lineTo({r.minX(), r.maxY()});
    // Three lines are drawn; closing supplies the fourth edge.
    p.close();
    return p;
}

BezierPath BezierPath::ellipse(const Rect& r) {
    constexpr double k = 0.5522847498307936;  // cubic approximation of a quarter circle
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    BezierPath p;
    // Starts at the right-most point and goes first towards larger y, one curve per quarter. With
    // radii 100 and 50 about (0, 0), the first curve runs from (100, 0) to (0, 50) with control
    // points near (100, 27.6) and (55.2, 50).
    p.moveTo({cx + rx, cy});
    p.curveTo({cx, cy + ry}, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry});
    p.curveTo({cx - rx, cy}, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry});
    p.curveTo({cx, cy - ry}, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry});
    p.curveTo({cx + rx, cy}, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry});
    p.close();
    return p;
}

BezierPath BezierPath::roundedRect(const Rect& r, double radius) {
    constexpr double k = 0.5522847498307936;
    // The radius is held to half the shorter side, so opposite corners cannot overlap: a 100 x 40
    // rectangle with radius 30 gets 20. A radius of 0 or less gives the plain rectangle.
    double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0) return rect(r);
    // `c` is how far a control point lies from the square corner, measured along the edge: for a
    // radius of 20 about 20 * 0.448 = 8.95.
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY(), c = rad * (1 - k);
    BezierPath p;
    p.moveTo({x0 + rad, y0});
    p.lineTo({x1 - rad, y0});
    p.curveTo({x1, y0 + rad}, {x1 - c, y0}, {x1, y0 + c});
    p.lineTo({x1, y1 - rad});
    p.curveTo({x1 - rad, y1}, {x1, y1 - c}, {x1 - c, y1});
    p.lineTo({x0 + rad, y1});
    p.curveTo({x0, y1 - rad}, {x0 + c, y1}, {x0, y1 - c});
    p.lineTo({x0, y0 + rad});
    p.curveTo({x0 + rad, y0}, {x0, y0 + c}, {x0 + c, y0});
    p.close();
    return p;
}

// Control points are included, so the box can be larger than the curve drawn. A quadratic curve
// from (0, 0) to (10, 0) with control (5, 10) gets a height of 10 although it only reaches 5.
Rect BezierPath::boundingBox() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (auto& s : segments_) {
        int n = s.kind == PathSegment::Kind::Close ? 0
                : s.kind == PathSegment::Kind::CurveTo ? 3
                : s.kind == PathSegment::Kind::QuadCurveTo ? 2
                                                            : 1;
        for (int i = 0; i < n; ++i) {
            Point p = s.points[i];
            // The first point sets all four edges; starting from the zeros would pull the origin
            // into the box.
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    }
    // A path without points gives the null rectangle, not an empty one at the origin.
    return any ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect::null();
}

// ------------------------------------------------------------------------------------ ShapeLayer

std::shared_ptr<ShapeLayer> ShapeLayer::make() { return std::shared_ptr<ShapeLayer>(new ShapeLayer); }

// The shape's own keys are tried first and the rest go to Layer, so presentationValueAt can
// animate both kinds if this is called through the base class.
std::optional<AnimatableValue> ShapeLayer::modelValue(const std::string& key) const {
    if (key == "strokeStart") return strokeStart_;
    if (key == "strokeEnd") return strokeEnd_;
    if (key == "lineWidth") return lineWidth_;
    if (key == "fillColor") return fillColor_.value_or(Color::clear());
    if (key == "strokeColor") return strokeColor_.value_or(Color::clear());
    return Layer::modelValue(key);
}

// A shape key with the wrong type also falls through to Layer, which does not know it and returns
// false: "lineWidth" with a Color changes nothing.
bool ShapeLayer::setModelValue(const std::string& key, const AnimatableValue& value) {
    auto d = std::get_if<double>(&value);
    auto c = std::get_if<Color>(&value);
    if (key == "strokeStart" && d) strokeStart_ = *d;
    else if (key == "strokeEnd" && d) strokeEnd_ = *d;
    else if (key == "lineWidth" && d) lineWidth_ = *d;
    else if (key == "fillColor" && c) fillColor_ = *c;
    else if (key == "strokeColor" && c) strokeColor_ = *c;
    else return Layer::setModelValue(key, value);
    return true;
}

}  // namespace platform::ui
