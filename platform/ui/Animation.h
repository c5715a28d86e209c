// Layer animations: media timing, timing curves, basic (from/to), keyframe and spring animations.
//
// Time: every animation is timed on the media clock (platform::Clock::mediaTime(), virtual in
// tests) through its layer's own timing (see Layer.h). An animation's `beginTime` is in its layer's
// local time; when it is 0 at the moment the animation is added, it becomes the layer's local time
// "now". The animation's own active time is
//     t = (layerLocalTime - beginTime) * speed + timeOffset
// and one cycle lasts `duration` (twice that with `autoreverses`), repeated `repeatCount` times
// (0 means once; infinity means for ever).
//
// Values: an animation drives one key path of its layer ("position", "bounds", "opacity",
// "transform", "backgroundColor", "cornerRadius", "borderWidth", "strokeEnd", ...). The model value
// is never changed by an animation; the presentation value is computed from the animation at the
// moment asked.
//
// Ending: when the active time reaches the end, the animation is over: with removedOnCompletion it
// is taken off the layer and its `didStop(true)` runs on the main queue. An animation taken off
// before its end (removed, or replaced by another under the same key) stops with
// `didStop(false)`, also queued on the main queue: a stop callback never runs inside the call that
// caused it.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/Object.h"
#include "platform/ui/Types.h"

namespace platform::ui {

// A value that an animation can drive.
using AnimatableValue = std::variant<double, Point, Size, Rect, Color, Transform3D>;

// Linear interpolation between two values of the same kind (`from` when the kinds differ).
AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double progress);
std::string toString(const AnimatableValue& value);

// A cubic timing curve from (0,0) to (1,1) with two control points.
class TimingFunction {
public:
    enum class Name { Linear, EaseIn, EaseOut, EaseInEaseOut, Default };
    static TimingFunction named(Name name);
    TimingFunction(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
    TimingFunction() : TimingFunction(0, 0, 1, 1) {}
    // Output progress for input progress `x` in [0, 1].
    double evaluate(double x) const;

private:
    double x1_, y1_, x2_, y2_;
};

// The displacement of a damped spring released at 0 towards 1, with angular frequency `omega`
// (rad/s), damping ratio `zeta` and initial velocity `velocity` (in units of the whole distance per
// second); exact solutions for under-, critically and over-damped springs.
double springProgress(double t, double omega, double zeta, double velocity);

enum class FillMode { Removed, Forwards, Backwards, Both };

class Animation : public Object {
public:
    // ---------------------------------------------------------------- media timing
    double duration() const { return duration_; }
    void setDuration(double d) { duration_ = d; }
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t) { beginTime_ = t; }
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double t) { timeOffset_ = t; }
    double speed() const { return speed_; }
    void setSpeed(double s) { speed_ = s; }
    double repeatCount() const { return repeatCount_; }
    void setRepeatCount(double n) { repeatCount_ = n; }
    bool autoreverses() const { return autoreverses_; }
    void setAutoreverses(bool on) { autoreverses_ = on; }
    FillMode fillMode() const { return fillMode_; }
    void setFillMode(FillMode m) { fillMode_ = m; }
    bool isRemovedOnCompletion() const { return removedOnCompletion_; }
    void setRemovedOnCompletion(bool on) { removedOnCompletion_ = on; }
    const TimingFunction& timingFunction() const { return timing_; }
    void setTimingFunction(TimingFunction f) { timing_ = f; }

    // Total active time: duration x cycles (x2 when autoreversing); infinity for endless repeats.
    double activeDuration() const;

    // Callbacks (the animation's delegate): didStart when first added, didStop(finished) when over.
    std::function<void()> didStart;
    std::function<void(bool finished)> didStop;

    // Keeps a view's touches off while the animation runs (set by view animations without
    // allowUserInteraction).
    bool blocksUserInteraction() const { return blocksInteraction_; }
    void setBlocksUserInteraction(bool on) { blocksInteraction_ = on; }

    // The value at active time `t` (already past beginTime/speed/offset), or nullopt when the
    // animation has no effect then (before its start without a backwards fill, after its end
    // without a forwards fill). `model` is the layer's model value of the key.
    std::optional<AnimatableValue> valueAt(double t, const AnimatableValue& model) const;

    virtual std::shared_ptr<Animation> clone() const = 0;
    virtual std::string keyPath() const { return {}; }

protected:
    Animation() = default;
    // Copies the timing and callbacks (clone); the copy is a new object.
    Animation(const Animation& o)
        : Object(), didStart(o.didStart), didStop(o.didStop), duration_(o.duration_), beginTime_(o.beginTime_),
          timeOffset_(o.timeOffset_), speed_(o.speed_), repeatCount_(o.repeatCount_), autoreverses_(o.autoreverses_),
          fillMode_(o.fillMode_), removedOnCompletion_(o.removedOnCompletion_), blocksInteraction_(o.blocksInteraction_),
          timing_(o.timing_) {}
    // The value for progress within one cycle (local time in [0, duration]).
    virtual AnimatableValue valueInCycle(double cycleTime, const AnimatableValue& model) const = 0;

private:
    double duration_ = 0.25;
    double beginTime_ = 0;
    double timeOffset_ = 0;
    double speed_ = 1;
    double repeatCount_ = 0;
    bool autoreverses_ = false;
    FillMode fillMode_ = FillMode::Removed;
    bool removedOnCompletion_ = true;
    bool blocksInteraction_ = false;
    TimingFunction timing_;
};

// Animates one key path from `fromValue` to `toValue`; a missing end is the model value.
class BasicAnimation : public Animation {
public:
    static std::shared_ptr<BasicAnimation> make(std::string keyPath);
    std::string keyPath() const override { return keyPath_; }
    std::optional<AnimatableValue> fromValue;
    std::optional<AnimatableValue> toValue;
    // Each repeat starts where the previous one ended (a spinner's turns add up). Kept and
    // reported; the value inside a cycle is computed as for a plain repeat.
    bool cumulative = false;
    std::shared_ptr<Animation> clone() const override;

protected:
    explicit BasicAnimation(std::string keyPath) : keyPath_(std::move(keyPath)) {}
    BasicAnimation(const BasicAnimation&) = default;
    AnimatableValue valueInCycle(double cycleTime, const AnimatableValue& model) const override;
    // Eased progress 0-1 through the cycle (springs override it).
    virtual double progress(double cycleTime) const;
    std::string keyPath_;
};

// A spring from `fromValue` to `toValue`: mass, stiffness, damping and initial velocity give the
// motion; `settlingDuration` is when it is within 0.1 % of its end (use it as the duration).
class SpringAnimation : public BasicAnimation {
public:
    static std::shared_ptr<SpringAnimation> make(std::string keyPath);
    double mass = 1, stiffness = 100, damping = 10, initialVelocity = 0;
    // A spring that settles in `duration` with damping ratio `dampingRatio` (the view-animation
    // form): sets stiffness and damping for mass 1.
    void configure(double duration, double dampingRatio, double velocity);
    double settlingDuration() const;
    std::shared_ptr<Animation> clone() const override;

protected:
    explicit SpringAnimation(std::string keyPath) : BasicAnimation(std::move(keyPath)) {}
    SpringAnimation(const SpringAnimation&) = default;
    double progress(double cycleTime) const override;
};

// Steps through `values` at `keyTimes` (0-1, one per value; spread evenly when empty), linearly.
class KeyframeAnimation : public Animation {
public:
    static std::shared_ptr<KeyframeAnimation> make(std::string keyPath);
    std::string keyPath() const override { return keyPath_; }
    std::vector<AnimatableValue> values;
    std::vector<double> keyTimes;
    // Discrete: each value holds until the next key time (frame animations of image views).
    bool discrete = false;
    std::shared_ptr<Animation> clone() const override;

protected:
    explicit KeyframeAnimation(std::string keyPath) : keyPath_(std::move(keyPath)) {}
    KeyframeAnimation(const KeyframeAnimation&) = default;
    AnimatableValue valueInCycle(double cycleTime, const AnimatableValue& model) const override;
    std::string keyPath_;
};

}  // namespace platform::ui
