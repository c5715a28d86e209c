/*
 * Packs a colour into one 32-bit word, alpha in the top byte; 0.5 becomes 128, as 127.5 rounds up.
 */
#include "platform/graphics/Color.h"

#include <algorithm>
#include <cmath>

namespace platform::graphics {

static uint32_t toByte(double v) {
    if (!(v > 0)) return 0;  // NaN and negatives
    return static_cast<uint32_t>(std::lround(std::min(v, 1.0) * 255.0));
}

uint32_t Color::argb32() const {
    return toByte(alpha) << 24 | toByte(red) << 16 | toByte(green) << 8 | toByte(blue);
}

}  // namespace platform::graphics
