// CIImage(Easy): QR-code images. A "CI image" here is an Image at scale 1.
#pragma once

#include <string>

#include "platform/graphics/Image.h"

namespace quendle {

using platform::graphics::Image;

// A QR code of the text's UTF-8 bytes at level H, one pixel per module; none (and a log line) when
// the text is empty or beyond the capacity.
Image QRCodeImageFromString(const std::string& text);
// The image enlarged by the scale without smoothing, as a bitmap stored upside down with orientation
// down-mirrored (which shows it upright), scale 1: every module becomes a sharp s x s square. None
// when the scale is not positive and finite or the result has no pixels.
Image nonInterpolatedUIImageWitiScale(const Image& image, double scale);

}  // namespace quendle
