// Float-to-integer conversions for wire fields. A plain cast of an out-of-range or NaN value is
// undefined behaviour; the wire formats want "truncate toward zero, saturate at the bounds of
// the stated width", so that is written out here once.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quendle::wire {

// Truncates toward zero and clamps to T's range; NaN becomes 0.
template <class T>
T truncateSaturating(double v) {
    static_assert(std::is_integral_v<T>);
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    // The bounds of 64-bit types are not exact doubles: compare against the first value past
    // the top (a power of two, exact) rather than against max() itself.
    constexpr double kTopExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    constexpr double kBottom = static_cast<double>(std::numeric_limits<T>::min());
    if (t >= kTopExclusive) return std::numeric_limits<T>::max();
    if (t <= kBottom) return std::numeric_limits<T>::min();
    return static_cast<T>(t);
}

}  // namespace quendle::wire
