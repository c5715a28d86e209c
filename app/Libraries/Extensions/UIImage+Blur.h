// UIImage(Blur): blurred images and shrinking an image until its JPEG form nears a byte limit.
#pragma once

#include <cstddef>

#include "platform/graphics/Image.h"

namespace quendle {

using platform::graphics::Image;

// imageWithLightAlpha(image, 0.1, 3.0, 1.8).
Image imageWithBlur(const Image& image);
// Blurred by the radius (points), saturation changed by the factor, black tint of the light alpha.
Image imageWithLightAlpha(const Image& image, double lightAlpha, double radius, double colorSaturationFactor);
// A bitmap of (pixel width x factor, pixel height x factor) pixels, both truncated, in the source's
// pixel format, medium interpolation, scale 1; none when the factor is not positive and finite or
// the result has no pixels.
Image cgScaledImageWithScaleFactor(const Image& image, double factor);
// Drawn into an opaque bitmap of (width x factor, height x factor) points at the main screen's
// scale; none for a bad factor or an empty result.
Image uiScaledImageWithScaleFactor(const Image& image, double factor);
// The receiver when its JPEG form (quality 1.0) is within the limit; else scaled by
// sqrt(limit / length) - 0.001 (single precision). The result's JPEG form is not measured again.
Image scanedImageWithMaxBytes(const Image& image, size_t maxBytes);

}  // namespace quendle
