// UIImage(Easy): images from colours and GIF bytes, derived images (stretchable, rescaled, faded,
// upright, grey) and writing images under the Documents directory. Every operation returns a new
// image and leaves the receiver unchanged; they run on the caller's thread. A null Image is "none".
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace quendle {

using platform::graphics::Image;

// 1 x 1 point at scale 1, filled with the colour.
Image imageFromColor(const platform::graphics::Color& color);
// The view's layer tree drawn into a bitmap of the view's frame size at scale 1.
Image imageFromView(const platform::ui::View& view);
// The frames of the GIF at the main screen's scale, lasting the sum of their delays (count x 0.1 s
// when that is 0); none for absent or undecodable bytes.
Image animatedGIFWithData(const std::optional<platform::Data>& data);

Image resizableImageWithZeroCapInsets(const Image& image);
// Caps of (height - 0.5) / 2 top and bottom, (width - 0.5) / 2 left and right: only a half-point
// band in the middle stretches.
Image resizableImageWithCenterCapInsets(const Image& image);
// The same bitmap at the main screen's scale, orientation up.
Image imageWithCurrentScale(const Image& image);
// The size that fits the target: zero when any side is below 1 in magnitude; the image's own size
// when smaller in both; else the longer side set to its target and the other in proportion.
platform::graphics::Size sizeToFitSize(const Image& image, platform::graphics::Size target);
// Redrawn to exactly the size (aspect not kept), high-quality interpolation, main screen's scale.
Image imageToFitSize(const Image& image, platform::graphics::Size size);
// Redrawn at its own size at the main screen's scale with every pixel's alpha times the alpha.
Image imageByApplyingAlpha(const Image& image, double alpha);
// The bitmap turned upright (orientation up, scale 1). Orientations 6 and 7 are the true transpose
// and transverse, also for bitmaps that are not square.
Image imageWithCorrectiveRotation(const Image& image);
// Grey of (width x height) whole points in pixels, keeping the image's alpha, at scale 1.
Image grayscaledImage(const Image& image);

// Writing the upright bitmap atomically under Documents; each returns the path (or file URL) that it
// wrote to, also when the write failed. A name or extension with "/", ".." or NUL writes nothing,
// logs the refusal and returns the path as for any failed write.
std::string writeToFileNamed(const Image& image, const std::string& name);  // name.png, PNG
// PNG when the extension is exactly "png", else JPEG of quality 1.0.
std::string writeToFileNamed(const Image& image, const std::string& name, const std::string& extension);
std::string writeToFileNamed(const Image& image, const std::string& name, double compressionQuality);  // name.jpeg
std::string writeToURLWithLastPathComponent(const Image& image, const std::string& name);
// PNG when the extension is exactly "png", else JPEG of quality 0.8.
std::string writeToURLWithLastPathComponent(const Image& image, const std::string& name, const std::string& extension);
std::string writeToURLWithLastPathComponent(const Image& image, const std::string& name, double compressionQuality);

// PNG and JPEG forms of an image (its upright bitmap); empty for a null image.
platform::Data PNGRepresentation(const Image& image);
platform::Data JPEGRepresentation(const Image& image, double quality);

// The main screen's scale (the device's scale of the drawing helpers).
double mainScreenScale();

}  // namespace quendle
