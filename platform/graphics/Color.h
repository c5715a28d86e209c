// A colour value: red, green, blue and alpha in 0-1, not premultiplied. Components are kept as
// given (no clamping): callers that pass values beyond the range get them back unchanged.
#pragma once

#include <cstdint>

namespace platform::graphics {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;

    static constexpr Color rgba(double r, double g, double b, double a = 1.0) { return {r, g, b, a}; }
    static constexpr Color white(double w, double a = 1.0) { return {w, w, w, a}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color whiteColor() { return {1, 1, 1, 1}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    bool isClear() const { return alpha <= 0; }
    // 0xAARRGGBB with each component clamped and rounded to a byte.
    uint32_t argb32() const;

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform::graphics
