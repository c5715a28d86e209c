// PNG through libpng's simplified interface: it sets up its own error recovery (no longjmp reaches
// our frames) and expands palette, grey, 16-bit and interlaced files to 8-bit RGBA. Only the
// size-bounded writer uses the full interface, to stop at the limit; its frame holds nothing that
// needs unwinding past the setjmp.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>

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
    // Compress once, into a buffer the stream can never outgrow (left uninitialised: only the
    // pages written are touched), rather than compressing once to learn the size and again to write.
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    if (!png_image_write_to_memory(&image, buffer.get(), &size, 0, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return std::vector<uint8_t>(buffer.get(), buffer.get() + size);
}

namespace {

struct PngSink {
    std::vector<uint8_t> bytes;
    size_t limit = 0;
    bool over = false;
};

}  // namespace

std::optional<std::vector<uint8_t>> encodePngWithin(const Bitmap& bitmap, size_t limit, bool* over) {
    *over = false;
    if (bitmap.empty() || bitmap.format() != PixelFormat::Rgba) return std::nullopt;
    // Errors end the encoding quietly (the default handler prints each one): the caller sends JPEG.
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    PngSink sink;
    sink.limit = limit;
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width()) * 4);
    volatile bool complete = false;  // set after the setjmp, read after a longjmp
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(
            png, &sink,
            [](png_structp p, png_bytep data, png_size_t length) {
                auto* out = static_cast<PngSink*>(png_get_io_ptr(p));
                if (out->bytes.size() + length > out->limit) {
                    out->over = true;
                    png_error(p, "over the limit");
                }
                out->bytes.insert(out->bytes.end(), data, data + length);
            },
            [](png_structp) {});
        png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()), static_cast<png_uint_32>(bitmap.height()), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_write_info(png, info);
        for (int y = 0; y < bitmap.height(); ++y) {
            // Premultiplied 0xAARRGGBB words to straight R, G, B, A bytes (opaque ones as they are).
            const auto* words = reinterpret_cast<const uint32_t*>(bitmap.row(y));
            for (int x = 0; x < bitmap.width(); ++x) {
                const uint32_t v = words[x];
                uint8_t* p = &row[static_cast<size_t>(x) * 4];
                if ((v >> 24) == 0xFF) {
                    p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v), p[3] = 0xFF;
                } else {
                    unpremultiply(v, p[0], p[1], p[2], p[3]);
                }
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        complete = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    *over = sink.over;
    if (!complete) return std::nullopt;
    return std::move(sink.bytes);
}

}  // namespace platform::graphics
