// PNG through libpng's simplified interface: it sets up its own error recovery (no longjmp reaches
// our frames) and expands palette, grey, 16-bit and interlaced files to 8-bit RGBA.
#include <png.h>

#include <cstring>

#include "platform/graphics/Codecs.h"

namespace platform::graphics {

ImageType sniffImageType(Bytes d) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (d.size() >= 8 && std::memcmp(d.data(), png, 8) == 0) return ImageType::Png;
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageType::Jpeg;
    if (d.size() >= 6 && (std::memcmp(d.data(), "GIF87a", 6) == 0 || std::memcmp(d.data(), "GIF89a", 6) == 0))
        return ImageType::Gif;
    return ImageType::Unknown;
}

static void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::optional<Bitmap> decodePng(Bytes data, std::string* error, const PixelLimits& limits) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        setError(error, std::string("png: ") + image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    if (!limits.allows(image.width, image.height)) {
        setError(error, "png: dimensions beyond the limits");
        png_image_free(&image);
        return std::nullopt;
    }
    // 16-bit samples are sRGB-encoded like 8-bit ones (without this they are taken as linear).
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        setError(error, std::string("png: ") + image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    return Bitmap::fromStraightRgba(rgba.data(), int(image.width), int(image.height), limits);
}

std::vector<uint8_t> encodePng(const Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = bitmap.width();
    image.height = bitmap.height();
    std::vector<uint8_t> pixels;
    switch (bitmap.format()) {
    case PixelFormat::Rgba:
        image.format = PNG_FORMAT_RGBA;
        pixels = bitmap.toStraightRgba();
        break;
    case PixelFormat::Gray:
        image.format = PNG_FORMAT_GRAY;
        for (int y = 0; y < bitmap.height(); ++y) pixels.insert(pixels.end(), bitmap.row(y), bitmap.row(y) + bitmap.width());
        break;
    case PixelFormat::Alpha:
        image.format = PNG_FORMAT_GA;
        for (int y = 0; y < bitmap.height(); ++y)
            for (int x = 0; x < bitmap.width(); ++x) {
                pixels.push_back(0);
                pixels.push_back(bitmap.row(y)[x]);
            }
        break;
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    out.resize(size);
    return out;
}

}  // namespace platform::graphics
