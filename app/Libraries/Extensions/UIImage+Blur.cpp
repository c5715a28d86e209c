#include "app/Libraries/Extensions/UIImage+Blur.h"

#include <cmath>

#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Effects.h"
#include "platform/graphics/ImageOps.h"

namespace quendle {

using namespace platform::graphics;

Image imageWithBlur(const Image& image) { return imageWithLightAlpha(image, 0.1, 3.0, 1.8); }

Image imageWithLightAlpha(const Image& image, double lightAlpha, double radius, double factor) {
    return blurredImage(image, radius, Color::rgba(0, 0, 0, lightAlpha), factor);
}

Image cgScaledImageWithScaleFactor(const Image& image, double factor) {
    if (image.isNull() || !std::isfinite(factor) || !(factor > 0)) return {};
    double w = std::trunc(image.pixelWidth() * factor), h = std::trunc(image.pixelHeight() * factor);
    if (w < 1 || h < 1) return {};
    // Made smaller: each new pixel is the mean of the stored pixels it covers, in one pass
    // straight into the result (a grey or alpha picture is drawn below).
    if (auto shrunk = factor <= 1 ? shrinkBitmap(*image.bitmap(), int(w), int(h)) : std::nullopt)
        return Image(std::move(*shrunk), 1.0, image.orientation());
    PixelFormat format = image.bitmap()->format();
    auto context = Context::make({w, h}, 1.0, format);
    if (!context) return {};
    context->setInterpolation(InterpolationQuality::Medium);
    // The stored bitmap as it is: the orientation stays a property of the image.
    context->drawImage(Image(image.bitmap(), 1.0), {0, 0, w, h});
    return Image(context->bitmap(), 1.0, image.orientation());
}

Image uiScaledImageWithScaleFactor(const Image& image, double factor) {
    if (image.isNull() || !std::isfinite(factor) || !(factor > 0)) return {};
    Size size{image.size().width * factor, image.size().height * factor};
    auto context = Context::make(size, mainScreenScale(), PixelFormat::Rgba, true);
    if (!context) return {};
    context->drawImage(image, {{0, 0}, size});
    return context->makeImage();
}

Image scanedImageWithMaxBytes(const Image& image, size_t maxBytes) {
    size_t n = JPEGRepresentation(image, 1.0).size();
    if (n <= maxBytes || n == 0) return image;
    float f = std::sqrt(float(maxBytes) / float(n)) - 0.001f;
    Image scaled = cgScaledImageWithScaleFactor(image, f);
    return scaled.isNull() ? uiScaledImageWithScaleFactor(image, f) : scaled;
}

}  // namespace quendle
