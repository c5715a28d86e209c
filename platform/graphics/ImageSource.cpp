/*
 * Turns encoded bytes into bitmaps by two routes, both choosing the decoder from the sniffed type.
 * ImageSource keeps its bytes and decodes all frames on the first call that needs them; count,
 * frame, properties and error then read the stored result. decodeImage keeps nothing and returns a
 * single Image, and pictureProblem runs it just for its error text. refusalByHeader stops at the
 * header, so it can turn down a large picture before any pixels are decoded.
 */
#include "platform/graphics/ImageSource.h"

namespace platform::graphics {

// The sniff reads the member, since the parameter has been moved from; data_ must therefore stay
// declared before type_.
ImageSource::ImageSource(std::vector<uint8_t> data, PixelLimits limits)
    : data_(std::move(data)), limits_(limits), type_(sniffImageType(data_)) {}

std::string ImageSource::typeIdentifier() const {
    switch (type_) {
    case ImageType::Png: return "public.png";
    case ImageType::Jpeg: return "public.jpeg";
    case ImageType::Gif: return "com.compuserve.gif";
    case ImageType::Unknown: break;
    }
    return {};
}

void ImageSource::decode() {
    if (decoded_) return;
    // Set before decoding, so bytes that fail are not tried again and the first error stays.
    decoded_ = true;
    switch (type_) {
    case ImageType::Png:
        if (auto b = decodePng(data_, &error_, limits_)) {
            // Properties and frames are pushed in pairs, so one index serves both; the size is
            // read before the bitmap is moved out.
            properties_.push_back({b->width(), b->height(), 1, std::nullopt});
            frames_.push_back(std::move(*b));
        }
        break;
    case ImageType::Jpeg:
        if (auto j = decodeJpeg(data_, &error_, limits_)) {
            // The bitmap stays as stored, and the orientation is only reported; 0 from the decoder
            // becomes 1.
            properties_.push_back({j->bitmap.width(), j->bitmap.height(), j->exifOrientation ? j->exifOrientation : 1,
                                   std::nullopt});
            frames_.push_back(std::move(j->bitmap));
        }
        break;
    case ImageType::Gif:
        if (auto g = decodeGif(data_, &error_, limits_)) {
            for (auto& f : g->frames) {
                std::optional<double> delay;
                if (f.hasDelay) delay = f.delay;
                // Each frame reports the size of the whole GIF; a delay of 0 stays distinct from
                // no delay.
                properties_.push_back({g->width, g->height, 1, delay});
                frames_.push_back(std::move(f.bitmap));
            }
        }
        break;
    case ImageType::Unknown: error_ = "unknown image type"; break;
    }
}

size_t ImageSource::count() {
    decode();
    return frames_.size();
}

std::optional<Bitmap> ImageSource::frame(size_t index) {
    decode();
    if (index >= frames_.size()) return std::nullopt;
    // Copied rather than moved out, so the same index can be asked for again.
    return frames_[index];
}

std::optional<ImageFrameProperties> ImageSource::properties(size_t index) {
    decode();
    if (index >= properties_.size()) return std::nullopt;
    return properties_[index];
}

const std::string& ImageSource::error() {
    decode();
    return error_;
}

Image decodeImage(Bytes data, double scale, std::string* error, const PixelLimits& limits) {
    switch (sniffImageType(data)) {
    case ImageType::Png:
        // A scale that Image refuses also gives a null image here, without an error text being
        // set.
        if (auto b = decodePng(data, error, limits)) return Image(std::move(*b), scale);
        break;
    case ImageType::Jpeg:
        if (auto j = decodeJpeg(data, error, limits))
            return Image(std::move(j->bitmap), scale, orientationFromExif(j->exifOrientation));
        break;
    case ImageType::Gif:
        if (auto g = decodeGif(data, error, limits, 1)) return Image(std::move(g->frames[0].bitmap), scale);
        break;
    case ImageType::Unknown:
        if (error) *error = "unknown image type";
        break;
    }
    return {};
}

std::string refusalByHeader(Bytes data, const PixelLimits& limits) {
    const auto header = readImageHeader(data);
    // An unreadable header gives the same empty answer as an allowed size, so empty does not mean
    // the picture will decode.
    if (!header || limits.allows(header->width, header->height)) return {};
    const char* format = header->type == ImageType::Png    ? "png: "
                         : header->type == ImageType::Jpeg ? "jpeg: "
                                                           : "gif: ";
    return format + limits.refusal(header->width, header->height);
}

std::string pictureProblem(Bytes data, const PixelLimits& limits) {
    std::string error;
    // The scale of 1.0 is valid, so a null image here comes from the bytes or the limits.
    if (decodeImage(data, 1.0, &error, limits).isNull()) return error.empty() ? "not a picture" : error;
    return {};
}

}  // namespace platform::graphics
