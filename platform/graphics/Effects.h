// Image effects of our own: a Gaussian-like blur made of three box blurs (the box widths that SVG
// filters use to approximate a Gaussian), a saturation matrix, a tint; and QR codes.
#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"

namespace platform::graphics {

// The box width d for a Gaussian standard deviation s (pixels): floor(s * 3 * sqrt(2 pi) / 4 + 0.5).
int boxBlurWidth(double sigma);
// Three box blurs of width d horizontally, then vertically; for an even d the first two boxes are
// offset by half a pixel to either side and the third is d + 1 wide, so the result stays centred.
// Edges repeat the border pixels. Works on premultiplied Rgba, Gray and Alpha bitmaps alike.
Bitmap boxBlur(const Bitmap& bitmap, double sigma);
// Every pixel's colour moved from its luminance (Rec. 709 weights) by the factor: 0 grey, 1 unchanged,
// above 1 more saturated (clamped to the pixel's alpha).
void applySaturation(Bitmap& rgba, double factor);

// The image blurred (radius in points, times the image's scale), its saturation changed by the
// factor, then the tint filled over it; the mask image, when given, limits where the effect shows
// (the plain image elsewhere). Same size and scale as the image, orientation up. Null for a null
// image or a radius or factor that is not finite.
Image blurredImage(const Image& image, double radius, Color tint, double saturationFactor,
                   const Image& mask = Image());

// A QR code of the bytes at error-correction level H, byte mode, one pixel per module, black on
// white with a quiet zone of one module; none (and the reason) when the text exceeds the capacity.
std::optional<Bitmap> qrCodeBitmap(const std::string& bytes, std::string* error = nullptr);

// The bitmap enlarged by a whole or fractional factor without smoothing: (width * s, height * s)
// truncated; none when the factor is not positive and finite or the result has no pixels.
std::optional<Bitmap> enlargedWithoutInterpolation(const Bitmap& bitmap, double factor);

}  // namespace platform::graphics
