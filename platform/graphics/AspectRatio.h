// Fitting a shape into a rectangle, as a video picture is drawn aspect-fit.
#pragma once

#include <algorithm>

#include "platform/graphics/Geometry.h"

namespace platform::graphics {

// The largest rectangle of `aspectRatio`'s shape that fits in `bounds`, centred in it (the picture
// of a video drawn aspect-fit). A shape without area gives `bounds`.
inline Rect makeRectWithAspectRatioInsideRect(Size aspectRatio, const Rect& bounds) {
    const double w = aspectRatio.width, h = aspectRatio.height;
    if (!(w > 0) || !(h > 0)) return bounds;
    const double s = std::min(bounds.width() / w, bounds.height() / h);
    return {bounds.midX() - w * s / 2, bounds.midY() - h * s / 2, w * s, h * s};
}

}  // namespace platform::graphics
