/*
 * Computes what an animation shows at a given active time. valueAt applies the fill mode and folds
 * the time into a single cycle, then the subclass's valueInCycle turns that cycle time into a
 * value, blending with interpolate where needed. Basic animations ease through the timing curve,
 * springs replace that step with the motion of a damped spring, and keyframes look up their place
 * between key times. Nothing here changes the model value, which is passed in and serves for
 * missing ends.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ui {

namespace {

double lerp(double a, double b, double t) { return a + (b - a) * t; }

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double t) {
    // The lambdas below read the other value with std::get of the same type, which would throw if
    // the kinds differed.
    if (from.index() != to.index()) return from;
    return std::visit(
        Overloaded{
            [&](double a) -> AnimatableValue { return lerp(a, std::get<double>(to), t); },
            [&](Point a) -> AnimatableValue {
                auto b = std::get<Point>(to);
                return Point{lerp(a.x, b.x, t), lerp(a.y, b.y, t)};
            },
            [&](Size a) -> AnimatableValue {
                auto b = std::get<Size>(to);
                return Size{lerp(a.width, b.width, t), lerp(a.height, b.height, t)};
            },
            [&](const Rect& a) -> AnimatableValue {
                auto b = std::get<Rect>(to);
                return Rect{lerp(a.origin.x, b.origin.x, t), lerp(a.origin.y, b.origin.y, t),
                            lerp(a.size.width, b.size.width, t), lerp(a.size.height, b.size.height, t)};
            },
            [&](const Color& a) -> AnimatableValue {
                auto b = std::get<Color>(to);
                return Color{lerp(a.red, b.red, t), lerp(a.green, b.green, t), lerp(a.blue, b.blue, t),
                             lerp(a.alpha, b.alpha, t)};
            },
            [&](const Transform3D& a) -> AnimatableValue {
                // Component-wise: exact for translations and scales, an approximation for rotations
                // (enough for a headless record of where things are).
                auto b = std::get<Transform3D>(to);
                Transform3D r;
                // The loop walks from m11 across sixteen doubles, so Transform3D must keep its
                // components side by side in one order, beginning with m11.
                const double* pa = &a.m11;
                const double* pb = &b.m11;
                double* pr = &r.m11;
                for (int i = 0; i < 16; ++i) pr[i] = lerp(pa[i], pb[i], t);
                return r;
            },
        },
        from);
}

std::string toString(const AnimatableValue& value) {
    // Room for the longest form: six %g numbers take at most 13 characters each, far below 160
    // with their separators.
    char buf[160];
    std::visit(Overloaded{
                   [&](double a) { std::snprintf(buf, sizeof buf, "%g", a); },
                   [&](Point p) { std::snprintf(buf, sizeof buf, "{%g, %g}", p.x, p.y); },
                   [&](Size s) { std::snprintf(buf, sizeof buf, "{%g, %g}", s.width, s.height); },
                   [&](const Rect& r) {
                       std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width,
                                     r.size.height);
                   },
                   [&](const Color& c) {
                       std::snprintf(buf, sizeof buf, "rgba(%g, %g, %g, %g)", c.red, c.green, c.blue, c.alpha);
                   },
                   [&](const Transform3D& m) {
                       // Six of the sixteen components are written, so transforms that differ only
                       // in the others give the same text.
                       std::snprintf(buf, sizeof buf, "[%g %g %g %g %g %g]", m.m11, m.m12, m.m21, m.m22, m.m41, m.m42);
                   },
               },
               value);
    return buf;
}

// ------------------------------------------------------------------------------------ timing curves

TimingFunction TimingFunction::named(Name name) {
    switch (name) {
        case Name::Linear: return {0, 0, 1, 1};
        case Name::EaseIn: return {0.42, 0, 1, 1};
        case Name::EaseOut: return {0, 0, 0.58, 1};
        case Name::EaseInEaseOut: return {0.42, 0, 0.58, 1};
        case Name::Default: return {0.25, 0.1, 0.25, 1};
    }
    // Reached only for a value outside the enumeration; the default curve is linear.
    return {};
}

double TimingFunction::evaluate(double x) const {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // With both control points on the diagonal the curve is the line y = x, so no solving is
    // needed.
    if (x1_ == y1_ && x2_ == y2_) return x;  // linear
    // One coordinate of the curve at parameter t; the end points 0 and 1 are built in, which is
    // why the first term is missing and the last has no factor.
    auto bez = [](double p1, double p2, double t) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // Solve bez_x(t) = x by bisection (monotonic in t for control x in [0, 1]).
    double lo = 0, hi = 1, t = x;
    // Each pass halves the bracket around t, so 60 passes reach the limits of a double even when
    // the tolerance below is not met. The t found for x then gives the output through the y
    // control points.
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        double v = bez(x1_, x2_, t);
        if (std::fabs(v - x) < 1e-12) break;
        if (v < x) lo = t;
        else hi = t;
    }
    return bez(y1_, y2_, t);
}

// Solves the spring's motion for the remaining distance x, with x(0) = 1 and x'(0) = -v0, in one
// of three forms chosen by zeta. Progress may pass 1 when the spring overshoots, so callers must
// not take 1 as an upper limit.
double springProgress(double t, double omega, double zeta, double v0) {
    if (t <= 0) return 0;
    // x(t) is the distance still to go (1 at t = 0); progress = 1 - x.
    double x;
    if (zeta < 1) {
        double wd = omega * std::sqrt(1 - zeta * zeta);
        // b follows from the starting speed: x'(0) = -zeta * omega * a + b * wd must equal -v0,
        // with a = 1.
        double a = 1, b = (zeta * omega - v0) / wd;
        x = std::exp(-zeta * omega * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
    } else if (zeta == 1) {
        x = std::exp(-omega * t) * (1 + (omega - v0) * t);
    } else {
        double s = omega * std::sqrt(zeta * zeta - 1);
        // The two decay rates of the over-damped form. Below, c1 + c2 = 1 fixes the start and c1 *
        // r1 + c2 * r2 = -v0 the starting speed.
        double r1 = -zeta * omega + s, r2 = -zeta * omega - s;
        // x(0) = 1, x'(0) = -v0
        double c2 = (-v0 - r1) / (r2 - r1);
        double c1 = 1 - c2;
        x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    return 1 - x;
}

// ------------------------------------------------------------------------------------ Animation

double Animation::activeDuration() const {
    // Zero and negative counts both mean a single cycle. A duration of 0.25 repeated 3 times with
    // autoreverse lasts 0.25 * 3 * 2 = 1.5.
    double cycles = repeatCount_ > 0 ? repeatCount_ : 1;
    // Answered before the product, because a zero duration times infinity would be NaN.
    if (std::isinf(cycles)) return std::numeric_limits<double>::infinity();
    return std::max(0.0, duration_) * cycles * (autoreverses_ ? 2 : 1);
}

std::optional<AnimatableValue> Animation::valueAt(double t, const AnimatableValue& model) const {
    double total = activeDuration();
    double d = std::max(0.0, duration_);
    if (t < 0) {
        if (fillMode_ == FillMode::Backwards || fillMode_ == FillMode::Both) return valueInCycle(0, model);
        return std::nullopt;
    }
    if (t >= total) {
        // An animation that is not removed on completion holds its end value too, whatever its
        // fill mode.
        if (fillMode_ == FillMode::Forwards || fillMode_ == FillMode::Both || !removedOnCompletion_) {
            // The end state: the end of the last cycle (the start again when it autoreverses).
            return valueInCycle(autoreverses_ ? 0 : d, model);
        }
        return std::nullopt;
    }
    // Only an endless repeat of zero length gets here, and fmod by a zero period would give NaN.
    if (d <= 0) return valueInCycle(d, model);
    double period = autoreverses_ ? 2 * d : d;
    // Folds the time into one cycle and mirrors the way back. With d = 2 and autoreverse the
    // period is 4: t = 5 gives c = 1 on the way out, and t = 7 gives c = 3, mirrored to 4 - 3 = 1.
    double c = std::fmod(t, period);
    if (autoreverses_ && c > d) c = 2 * d - c;
    return valueInCycle(c, model);
}

// ------------------------------------------------------------------------------------ Basic

std::shared_ptr<BasicAnimation> BasicAnimation::make(std::string keyPath) {
    // The constructor is protected, which keeps std::make_shared from reaching it, so the object
    // is made with new inside the class.
    return std::shared_ptr<BasicAnimation>(new BasicAnimation(std::move(keyPath)));
}

std::shared_ptr<Animation> BasicAnimation::clone() const {
    return std::shared_ptr<BasicAnimation>(new BasicAnimation(*this));
}

double BasicAnimation::progress(double cycleTime) const {
    double d = duration();
    // A cycle without length is already at its end, and the division below needs a positive
    // duration.
    if (d <= 0) return 1;
    return timingFunction().evaluate(cycleTime / d);
}

AnimatableValue BasicAnimation::valueInCycle(double cycleTime, const AnimatableValue& model) const {
    // With both ends missing the model value is blended with itself and nothing moves.
    AnimatableValue from = fromValue.value_or(model);
    AnimatableValue to = toValue.value_or(model);
    return interpolate(from, to, progress(cycleTime));
}

// ------------------------------------------------------------------------------------ Spring

std::shared_ptr<SpringAnimation> SpringAnimation::make(std::string keyPath) {
    return std::shared_ptr<SpringAnimation>(new SpringAnimation(std::move(keyPath)));
}

std::shared_ptr<Animation> SpringAnimation::clone() const {
    // Overridden again because the inherited clone would build a plain BasicAnimation and lose the
    // spring's settings.
    return std::shared_ptr<SpringAnimation>(new SpringAnimation(*this));
}

void SpringAnimation::configure(double duration, double dampingRatio, double velocity) {
    // Pick the natural frequency so that the envelope has decayed to 0.1 % at `duration`.
    double zeta = std::clamp(dampingRatio, 0.01, 1.0);
    // The envelope exp(-zeta * omega * t) equals 1/1000 at the duration. For 0.5 s and ratio 0.8,
    // omega = 6.908 / 0.4 = 17.27, giving stiffness about 298 and damping about 27.6. The lower
    // clamp on zeta keeps the divisor above zero.
    double omega = duration > 0 ? std::log(1000.0) / (zeta * duration) : 100;
    mass = 1;
    stiffness = omega * omega;
    damping = 2 * zeta * omega;
    initialVelocity = velocity;
    setDuration(duration);
}

double SpringAnimation::settlingDuration() const {
    double omega = std::sqrt(stiffness / mass);
    double zeta = damping / (2 * std::sqrt(stiffness * mass));
    // Without stiffness or without damping the motion does not die down, so there is no settling
    // time.
    if (omega <= 0 || zeta <= 0) return std::numeric_limits<double>::infinity();
    return std::log(1000.0) / (std::min(zeta, 1.0) * omega);
}

double SpringAnimation::progress(double cycleTime) const {
    // At the duration a small remainder is still left in the formula; answering 1 makes the last
    // value exactly the end value. The timing function plays no part in a spring.
    if (cycleTime >= duration()) return 1;  // the spring has come to rest at its end
    double omega = std::sqrt(stiffness / mass);
    double zeta = damping / (2 * std::sqrt(stiffness * mass));
    return springProgress(cycleTime, omega, zeta, initialVelocity);
}

// ------------------------------------------------------------------------------------ Keyframe

std::shared_ptr<KeyframeAnimation> KeyframeAnimation::make(std::string keyPath) {
    return std::shared_ptr<KeyframeAnimation>(new KeyframeAnimation(std::move(keyPath)));
}

std::shared_ptr<Animation> KeyframeAnimation::clone() const {
    return std::shared_ptr<KeyframeAnimation>(new KeyframeAnimation(*this));
}

AnimatableValue KeyframeAnimation::valueInCycle(double cycleTime, const AnimatableValue& model) const {
    if (values.empty()) return model;
    size_t n = values.size();
    double d = duration();
    double x = d > 0 ? std::clamp(cycleTime / d, 0.0, 1.0) : 1.0;
    auto timeOf = [&](size_t i) {
        // Key times count only when there is one for each value; otherwise the values are spread
        // evenly. Four discrete values start at 0, 0.25, 0.5 and 0.75, so the last one also holds
        // for a quarter, while four blended values sit at 0, 1/3, 2/3 and 1.
        if (keyTimes.size() == n) return keyTimes[i];
        if (discrete) return double(i) / double(n);
        return n == 1 ? 0.0 : double(i) / double(n - 1);
    };
    if (discrete) {
        size_t pick = 0;
        // The last key time already reached wins; before the first one, pick stays 0 and the first
        // value shows.
        for (size_t i = 0; i < n; ++i)
            if (x >= timeOf(i)) pick = i;
        return values[pick];
    }
    if (x <= timeOf(0)) return values.front();
    for (size_t i = 0; i + 1 < n; ++i) {
        double a = timeOf(i), b = timeOf(i + 1);
        // Values 0, 10, 20 at x = 0.75 fall in the second segment, from 0.5 to 1: (0.75 - 0.5) /
        // 0.5 = 0.5 gives 15. The b > a test keeps the division away from a segment without
        // length.
        if (x <= b) return interpolate(values[i], values[i + 1], b > a ? (x - a) / (b - a) : 1.0);
    }
    return values.back();
}

}  // namespace platform::ui
