/*
 * Derives new images and writes them to files. Most redrawing operations make a context of the
 * wanted size, draw into it and return its image, or a null image when no context can be made. The
 * file writers all pass through writeImage, which checks the names, turns the image upright,
 * encodes it and writes it; the URL forms only put a scheme before the returned path. No state is
 * kept between calls.
 */
#include "app/Libraries/Extensions/UIImage+Easy.h"

#include <cmath>

#include "app/Libraries/Extensions/NSData+Easy.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/console/Console.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/ImageOps.h"
#include "platform/graphics/ImageSource.h"
#include "platform/storage/FileManager.h"
#include "platform/core/Clock.h"
#include "platform/ui/Screen.h"
#include "platform/ui/render/Renderer.h"

namespace quendle {

using namespace platform::graphics;

double mainScreenScale() { return platform::ui::Screen::mainScreen()->scale(); }

Image imageFromColor(const Color& color) {
    auto context = Context::make({1, 1}, 1.0);
    context->setFillColor(color);
    context->fillRect({0, 0, 1, 1});
    return context->makeImage();
}

Image imageFromView(const platform::ui::View& view) {
    auto context = Context::make(view.frame().size, 1.0);
    if (!context) return {};
    platform::ui::drawLayerInPlace(*context, *view.layer(), platform::Clock::mediaTime());
    return context->makeImage();
}

Image animatedGIFWithData(const std::optional<platform::Data>& data) {
    if (!data) return {};
    ImageSource source(*data);
    size_t count = source.count();
    std::vector<Image> frames;
    double total = 0;
    for (size_t i = 0; i < count; ++i) {
        auto bitmap = source.frame(i);
        auto properties = source.properties(i);
        // A frame without a delay adds nothing to the total.
        total += properties->gifDelayTime.value_or(0);
        frames.emplace_back(std::move(*bitmap), mainScreenScale(), ImageOrientation::Up);
    }
    if (frames.empty()) return {};
    // The fallback applies only when the whole sum is 0: 12 frames without delays last 12 x 0.1 =
    // 1.2 s, while a single delay among them is enough to set the duration by itself.
    double duration = total == 0 ? double(float(count) * 0.1f) : total;
    return Image::animated(std::move(frames), duration);
}

Image resizableImageWithZeroCapInsets(const Image& image) { return image.resizable({0, 0, 0, 0}); }

Image resizableImageWithCenterCapInsets(const Image& image) {
    Size s = image.size();
    // For an image of 20 x 10 points, v is 4.75 and h is 9.75, which leaves 10 - 9.5 = 0.5 and 20
    // - 19.5 = 0.5 between the caps.
    double v = (s.height - 0.5) * 0.5, h = (s.width - 0.5) * 0.5;
    return image.resizable({v, h, v, h});
}

// The pixels stay and the size in points follows the scale: 200 pixels at scale 2 measure 100
// points.
Image imageWithCurrentScale(const Image& image) { return image.withScale(mainScreenScale(), ImageOrientation::Up); }

Size sizeToFitSize(const Image& image, Size target) {
    Size s = image.size();
    double W = s.width, H = s.height, tw = target.width, th = target.height;
    // Besides giving zero for sides below 1, this keeps the divisions below away from a zero width
    // or height.
    if (std::trunc(W) == 0 || std::trunc(H) == 0 || std::trunc(tw) == 0 || std::trunc(th) == 0) return {};
    if (W < tw && H < th) return {W, H};
    // A 400 x 300 image with target 200 x 200 becomes 200 x 150; a 100 x 300 one with target 200 x
    // 150 takes the other branch and becomes 50 x 150.
    if (W >= H) return {tw, tw / W * H};
    return {th / H * W, th};
}

Image imageToFitSize(const Image& image, Size size) {
    if (image.isNull()) return {};
    auto context = Context::make(size, mainScreenScale());
    if (!context) return {};
    context->setInterpolation(InterpolationQuality::High);
    context->drawImage(image, {{0, 0}, size});
    return context->makeImage();
}

Image imageByApplyingAlpha(const Image& image, double alpha) {
    if (image.isNull()) return {};
    auto context = Context::make(image.size(), mainScreenScale());
    if (!context) return {};
    // Blend mode and alpha are context settings that act on later drawing, so both must be set
    // before the image is drawn.
    context->setBlendMode(BlendMode::Multiply);
    context->setAlpha(alpha);
    context->drawImage(image, {{0, 0}, image.size()});
    return context->makeImage();
}

Image imageWithCorrectiveRotation(const Image& image) {
    if (image.isNull()) return {};
    // At scale 1 the size in points equals the pixel count, so an upright image 100 points wide at
    // scale 2 comes back 200 points wide.
    return Image(uprightBitmap(*image.bitmap(), image.orientation()), 1.0);
}

Image grayscaledImage(const Image& image) {
    if (image.isNull()) return {};
    Size s{std::trunc(image.size().width), std::trunc(image.size().height)};
    // Both contexts have the same size and receive the same drawing, so equal coordinates in them
    // belong to the same pixel of the result.
    auto grey = Context::make(s, 1.0, PixelFormat::Gray), alpha = Context::make(s, 1.0, PixelFormat::Alpha);
    if (!grey || !alpha) return {};
    for (Context* c : {grey.get(), alpha.get()}) c->drawImage(image, {{0, 0}, s});
    Bitmap g = grey->bitmap(), a = alpha->bitmap();
    // The grey masked by the alpha: the grey drawn over black is already premultiplied by the
    // coverage, so it only needs the alpha beside it.
    Bitmap out = *Bitmap::make(g.width(), g.height(), PixelFormat::Rgba);
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x) {
            // A premultiplied colour may not exceed its alpha. The minimum enforces this where the
            // two drawings round differently: grey 129 beside alpha 128 is stored as 128.
            uint32_t v = std::min(g.row(y)[x], a.row(y)[x]), al = a.row(y)[x];
            // Alpha goes into the top byte and the same grey into the other three: alpha 128 with
            // grey 64 packs to 0x80404040.
            out.setPixel(x, y, al << 24 | v << 16 | v << 8 | v);
        }
    return Image(std::move(out), 1.0);
}

platform::Data PNGRepresentation(const Image& image) {
    if (image.isNull()) return {};
    return encodePng(*uprightPixels(image));
}

platform::Data JPEGRepresentation(const Image& image, double quality) {
    if (image.isNull()) return {};
    return encodeJpeg(*uprightPixels(image), quality);
}

namespace {

// Writes Documents/name.extension; returns the path also when nothing could be written.
std::string writeImage(const Image& image, const std::string& name, const std::string& extension, bool png,
                       double quality) {
    // Built before the checks because every exit returns it.
    std::string path = platform::stringByAppendingPathComponent(documentsPath(), name + "." + extension);
    // The extension is checked as well as the name, since both become part of the path. A refusal
    // comes before any pixel work.
    if (!isPlainPathComponent(name) || !isPlainPathComponent(extension)) {
        platform::Console::logFormat("Refused to write an image named \"%@\" \"%@\": names must not leave the Documents folder",
                                     name, extension);
        return path;
    }
    Image upright = imageWithCorrectiveRotation(image);
    // The quality matters only for JPEG; the PNG callers pass a value that is not used.
    platform::Data bytes = png ? PNGRepresentation(upright) : JPEGRepresentation(upright, quality);
    // A null image stays null through the rotation and encodes to no bytes, so it ends here and a
    // file already at the path is not replaced by an empty one.
    if (bytes.empty()) {
        platform::Console::log("Nothing to write: the image has no pixels");
        return path;
    }
    platform::writeFileAtomically(path, bytes);
    return path;
}

std::string asURL(const std::string& path) { return "file://" + path; }

}  // namespace

std::string writeToFileNamed(const Image& image, const std::string& name) { return writeImage(image, name, "png", true, 1); }

std::string writeToFileNamed(const Image& image, const std::string& name, const std::string& extension) {
    return writeImage(image, name, extension, extension == "png", 1.0);
}

std::string writeToFileNamed(const Image& image, const std::string& name, double quality) {
    // The extension is fixed here because a quality only has meaning for JPEG.
    return writeImage(image, name, "jpeg", false, quality);
}

std::string writeToURLWithLastPathComponent(const Image& image, const std::string& name) {
    return asURL(writeImage(image, name, "png", true, 1));
}

std::string writeToURLWithLastPathComponent(const Image& image, const std::string& name, const std::string& extension) {
    // JPEG quality is 0.8 here but 1.0 in the matching writeToFileNamed, so the two can write
    // different bytes for the same image.
    return asURL(writeImage(image, name, extension, extension == "png", 0.8));
}

std::string writeToURLWithLastPathComponent(const Image& image, const std::string& name, double quality) {
    return asURL(writeImage(image, name, "jpeg", false, quality));
}

}  // namespace quendle
