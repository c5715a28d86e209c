// PNG through libpng's simplified interface: it sets up its own error recovery (no longjmp reaches
// our frames) and expands palette, grey, 16-bit and interlaced files to 8-bit RGBA. Only the
// size-bounded writer uses the full interface, to stop at the limit; its frame holds nothing that
// needs unwinding past the setjmp.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "platform/graphics/Codecs.h"
#include "platform/graphics/HeaderReaders.h"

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

namespace {

// Deflate cannot do better than about 1032 to 1 (a 258-byte match in two bits); the margin covers
// the stream's own bytes.
constexpr uint64_t kMaxInflateRatio = 1100;

// The file without the chunks the decoder has no use for.
std::vector<uint8_t> keptChunks(Bytes d) {
    std::vector<uint8_t> out(d.begin(), d.begin() + 8);
    for (size_t at = 8; d.size() - at >= 12;) {
        const size_t length = size_t(d[at]) << 24 | size_t(d[at + 1]) << 16 | size_t(d[at + 2]) << 8 | d[at + 3];
        const size_t whole = length > d.size() - at - 12 ? d.size() - at : 12 + length;
        if (detail::pngChunkIsKept(&d[at + 4])) out.insert(out.end(), d.begin() + at, d.begin() + at + whole);
        at += whole;
    }
    return out;
}

}  // namespace

std::optional<Bitmap> decodePng(Bytes data, std::string* error, const PixelLimits& limits) {
    const auto layout = detail::readPngLayout(data);
    if (!layout) {
        setError(error, "png: no IHDR chunk");
        return std::nullopt;
    }
    if (!limits.allows(layout->width, layout->height)) {
        setError(error, "png: " + limits.refusal(layout->width, layout->height));
        return std::nullopt;
    }
    // A header that claims more pixels than its data could hold is refused before the buffer is
    // made (the library would only find out at the end of the data).
    if (layout->inflatedBytes() > (layout->imageDataBytes + 16) * kMaxInflateRatio) {
        setError(error, "png: " + std::to_string(layout->imageDataBytes) + " bytes of image data cannot hold " +
                            std::to_string(layout->width) + "x" + std::to_string(layout->height) + " pixels");
        return std::nullopt;
    }
    // Text and profile chunks are compressed blocks that libpng would inflate into memory of its
    // own (a few hundred KB of them to hundreds of MB); the simplified interface has no switch for
    // that, so they never reach it.
    std::vector<uint8_t> filtered;
    if (layout->hasOtherChunks) {
        filtered = keptChunks(data);
        data = filtered;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        setError(error, std::string("png: ") + image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    // The pixels go straight into the bitmap, in its byte order (the word 0xAARRGGBB), and are
    // premultiplied in place: no second buffer of the picture's size.
    auto bitmap = Bitmap::makeForOverwrite(int(image.width), int(image.height), PixelFormat::Rgba, limits);
    if (!bitmap) {
        setError(error, "png: " + limits.refusal(image.width, image.height));
        png_image_free(&image);
        return std::nullopt;
    }
    // 16-bit samples are sRGB-encoded like 8-bit ones (without this they are taken as linear).
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    if (!png_image_finish_read(&image, nullptr, bitmap->data(), bitmap->stride(), nullptr)) {
        setError(error, std::string("png: ") + image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    for (int y = 0; y < bitmap->height(); ++y) {
        auto* words = reinterpret_cast<uint32_t*>(bitmap->row(y));
        for (int x = 0; x < bitmap->width(); ++x) {
            const uint32_t v = words[x];
            const uint8_t a = uint8_t(v >> 24);
            if (a != 0xFF) words[x] = premultiply(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), a);
        }
    }
    return bitmap;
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
