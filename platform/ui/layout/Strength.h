// Constraint strengths. A strength is a symbolic weight (a, b, c) folded into one number,
// a * 10^6 + b * 10^3 + c, each part clipped to [0, 1000] after scaling by w: so a strength of the
// first tier outweighs a thousand of the second. `required` (1000, 1000, 1000) is not a weight at
// all: a required constraint must hold and never enters the objective.
//
// Priorities (1 to 1000) are tiers, as the platform orders them: 1000 is required; a lower
// priority p is the tier p (see Solver), each constraint in it at strength 1. One constraint at 751
// outweighs any number at 750; constraints at the same priority add up their errors.
#pragma once

#include <cmath>

namespace platform::ui::layout::strength {

constexpr double clip1000(double v) { return v < 0 ? 0 : (v > 1000 ? 1000 : v); }

constexpr double create(double a, double b, double c, double w = 1.0) {
    return clip1000(a * w) * 1000000.0 + clip1000(b * w) * 1000.0 + clip1000(c * w);
}

inline constexpr double required = create(1000, 1000, 1000);
inline constexpr double strong = create(1, 0, 0);
inline constexpr double medium = create(0, 1, 0);
inline constexpr double weak = create(0, 0, 1);
// Edit variables that stand for frames the layout must take as given (a window's size, a view
// placed by its frame): above every priority below required.
inline constexpr double edit = create(10, 0, 0);
inline constexpr double editTier = 1000;

constexpr double clip(double s) { return s < 0 ? 0 : (s > required ? required : s); }

constexpr bool isRequired(double s) { return s >= required; }

// The tier of a priority (lower values, and NaN, count as 1; required ones are in no tier).
inline double tierFromPriority(double priority) { return priority >= 1 ? std::fmin(priority, 1000.0) : 1.0; }
// The strength of a constraint at `priority` within its tier.
inline double fromPriority(double priority) { return priority < 1000 ? 1.0 : required; }

}  // namespace platform::ui::layout::strength
