// Pixel-exact whole-bitmap operations used by the image helpers.
#pragma once

#include <optional>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"

namespace platform::graphics {

// The stored bitmap turned upright for an orientation: pixel (c, r) of a W x H bitmap lands at
//   up (c, r); down (W-1-c, H-1-r); left (r, W-1-c); right (H-1-r, c);
//   up mirrored (W-1-c, r); down mirrored (c, H-1-r);
//   left mirrored (r, c) (transpose); right mirrored (H-1-r, W-1-c) (transverse);
// the four quarter-turn orientations give an H x W bitmap.
Bitmap uprightBitmap(const Bitmap& stored, ImageOrientation orientation);

// The image's pixels upright: the image's own bitmap, shared and not copied, when it is stored
// upright; null for the null image.
std::shared_ptr<const Bitmap> uprightPixels(const Image& image);

// The image's pixels upright, as drawn (orientation up, the image's scale).
Image uprightImage(const Image& image);

// An Rgba bitmap shrunk to width x height (each at least 1 and at most the input's) by area
// averaging: each output pixel is the mean of the input area it covers. Nothing for other formats
// or sizes.
std::optional<Bitmap> shrinkBitmap(const Bitmap& rgba, int width, int height);
// The same for the part `from` of the bitmap (in its pixels; an edge inside a pixel counts that
// pixel by the share it covers), which must lie within it and be at least width x height: a
// scale and a cut in one pass, reading only the pixels the part covers.
std::optional<Bitmap> shrinkBitmap(const Bitmap& rgba, const Rect& from, int width, int height);

}  // namespace platform::graphics
