// JPEG through libjpeg. Its default error handler ends the process, so every use installs one
// that jumps back to the caller; the frames between the jump point and libjpeg hold no C++ object
// whose destructor the jump would skip.
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <jpeglib.h>

#include "platform/graphics/Codecs.h"

namespace platform::graphics {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

void silentMessage(j_common_ptr, int) {}  // warnings stay quiet; corrupt data shows in pixels or errors

// Progressive files may have any number of scans; bound the work.
void progress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 500) {
        std::snprintf(reinterpret_cast<ErrorManager*>(cinfo->err)->message, JMSG_LENGTH_MAX, "too many scans");
        longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
    }
}

void installErrors(ErrorManager& e) {
    jpeg_std_error(&e.pub);
    e.pub.error_exit = errorExit;
    e.pub.emit_message = silentMessage;
    e.message[0] = 0;
}

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;
    jpeg_progress_mgr progress;
    std::vector<uint8_t> row;
    std::optional<Bitmap> bitmap;
    std::string limitError;
};

// 0 on success; the jump lands here on any libjpeg error.
bool runDecoder(Decoder& d, Bytes data, const PixelLimits& limits) {
    d.cinfo.err = &d.errors.pub;
    if (setjmp(d.errors.jump)) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.progress.progress_monitor = progress;
    d.cinfo.progress = &d.progress;
    // The library's own buffers (a progressive file keeps every coefficient of the picture: two
    // bytes a sample, up to four colour samples a pixel) within what the limits' pixels need; a
    // file that asks for more ends with an error instead of a larger allocation.
    d.cinfo.mem->max_memory_to_use =
        long(std::min<int64_t>(int64_t(512) << 20, limits.maxPixels * 8 + (int64_t(4) << 20)));
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    if (!limits.allows(d.cinfo.image_width, d.cinfo.image_height)) {
        d.limitError = "jpeg: " + limits.refusal(d.cinfo.image_width, d.cinfo.image_height);
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    // Colour and grey files are decoded by the library straight into the bitmap's pixel layout
    // (opaque 0xAARRGGBB words): the same values as its RGB output, without a row buffer and a
    // pass per pixel. Grey files expand to colour too.
    constexpr J_COLOR_SPACE kNativeRgba = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : kNativeRgba;
    jpeg_start_decompress(&d.cinfo);
    d.bitmap = Bitmap::makeForOverwrite(int(d.cinfo.output_width), int(d.cinfo.output_height), PixelFormat::Rgba, limits);
    if (!d.bitmap) {
        d.limitError = "jpeg: " + limits.refusal(d.cinfo.output_width, d.cinfo.output_height);
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    if (!cmyk) {
        constexpr int kRowsAtOnce = 16;
        while (d.cinfo.output_scanline < d.cinfo.output_height) {
            JSAMPROW rows[kRowsAtOnce];
            const int first = int(d.cinfo.output_scanline);
            const int count = std::min<int>(kRowsAtOnce, int(d.cinfo.output_height) - first);
            for (int i = 0; i < count; ++i) rows[i] = d.bitmap->row(first + i);
            jpeg_read_scanlines(&d.cinfo, rows, JDIMENSION(count));
        }
        jpeg_finish_decompress(&d.cinfo);
        jpeg_destroy_decompress(&d.cinfo);
        return true;
    }
    // CMYK rows are converted here. Adobe writers store CMYK inverted (0 is full ink).
    d.row.resize(size_t(d.cinfo.output_width) * 4);
    bool inverted = d.cinfo.saw_Adobe_marker;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        int y = int(d.cinfo.output_scanline);
        JSAMPROW rows[] = {d.row.data()};
        jpeg_read_scanlines(&d.cinfo, rows, 1);
        auto* out = reinterpret_cast<uint32_t*>(d.bitmap->row(y));
        const uint8_t* in = d.row.data();
        for (JDIMENSION x = 0; x < d.cinfo.output_width; ++x, in += 4) {
            uint32_t c = in[0], m = in[1], ye = in[2], k = in[3];
            if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
            const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (ye * k + 127) / 255;
            out[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    return true;
}

// Compressed bytes go straight into the result vector (no second copy out of a library buffer at
// the end). Its capacity is reserved once from the guess below, and its size grows a step at a
// time just ahead of the encoder: resizing clears bytes, and clearing the whole guess would touch
// pages the encoder never writes. A picture busier than the guess grows the vector as usual.
constexpr size_t kOutputStep = 64 * 1024;

struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
};

void vectorInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->resize(kOutputStep);
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

boolean vectorGrow(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    size_t used = d->out->size();  // the whole buffer is full when libjpeg asks
    d->out->resize(used + kOutputStep);
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void vectorTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// Bytes per pixel of uniform noise, the busiest content there is, by quality (measured with this
// library's default settings; the larger of colour and grey), so that one reservation almost always
// holds the output.
size_t jpegSizeGuess(size_t pixels, int quality) {
    static constexpr std::pair<int, double> kNoise[] = {{0, 0.13},  {10, 0.19}, {30, 0.34}, {50, 0.43}, {70, 0.56},
                                                        {80, 0.68}, {90, 0.91}, {95, 1.19}, {100, 2.0}};
    double perPixel = kNoise[std::size(kNoise) - 1].second;
    for (size_t i = 1; i < std::size(kNoise); ++i) {
        const auto [q0, b0] = kNoise[i - 1];
        const auto [q1, b1] = kNoise[i];
        if (quality <= q1) {
            perPixel = b0 + (b1 - b0) * (quality - q0) / double(q1 - q0);
            break;
        }
    }
    return size_t(double(pixels) * perPixel * 1.1) + 16 * 1024;  // and room for headers and tables
}

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    VectorDestination destination;
    std::vector<uint8_t> out;
    std::vector<uint8_t> row;
};

bool runEncoder(Encoder& e, const Bitmap& bitmap, int quality) {
    e.cinfo.err = &e.errors.pub;
    if (setjmp(e.errors.jump)) {
        jpeg_destroy_compress(&e.cinfo);
        return false;
    }
    jpeg_create_compress(&e.cinfo);
    e.out.reserve(std::max(kOutputStep, jpegSizeGuess(size_t(bitmap.width()) * bitmap.height(), quality)));
    e.destination.out = &e.out;
    e.destination.pub.init_destination = vectorInit;
    e.destination.pub.empty_output_buffer = vectorGrow;
    e.destination.pub.term_destination = vectorTerm;
    e.cinfo.dest = &e.destination.pub;
    e.cinfo.image_width = JDIMENSION(bitmap.width());
    e.cinfo.image_height = JDIMENSION(bitmap.height());
    bool gray = bitmap.format() != PixelFormat::Rgba;
    // Colour bitmaps go to the library as they are stored (0xAARRGGBB words, alpha skipped): the
    // same bytes as handing it RGB rows, without converting each row first.
    constexpr J_COLOR_SPACE kNativeRgbx = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    e.cinfo.input_components = gray ? 1 : 4;
    e.cinfo.in_color_space = gray ? JCS_GRAYSCALE : kNativeRgbx;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    if (!gray) {
        constexpr int kRowsAtOnce = 16;
        while (e.cinfo.next_scanline < e.cinfo.image_height) {
            JSAMPROW rows[kRowsAtOnce];
            const int first = int(e.cinfo.next_scanline);
            const int count = std::min<int>(kRowsAtOnce, int(e.cinfo.image_height) - first);
            for (int i = 0; i < count; ++i) rows[i] = const_cast<JSAMPLE*>(bitmap.row(first + i));
            jpeg_write_scanlines(&e.cinfo, rows, JDIMENSION(count));
        }
        jpeg_finish_compress(&e.cinfo);
        jpeg_destroy_compress(&e.cinfo);
        return true;
    }
    e.row.resize(size_t(bitmap.width()));
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        int y = int(e.cinfo.next_scanline);
        for (int x = 0; x < bitmap.width(); ++x) {
            uint32_t p = bitmap.pixel(x, y);
            e.row[x] = bitmap.format() == PixelFormat::Gray ? uint8_t(p) : uint8_t(p >> 24);
        }
        JSAMPROW rows[] = {e.row.data()};
        jpeg_write_scanlines(&e.cinfo, rows, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    jpeg_destroy_compress(&e.cinfo);
    return true;
}

}  // namespace

std::optional<JpegImage> decodeJpeg(Bytes data, std::string* error, const PixelLimits& limits) {
    Decoder d;
    installErrors(d.errors);
    if (!runDecoder(d, data, limits)) {
        if (error) *error = d.limitError.empty() ? std::string("jpeg: ") + d.errors.message : d.limitError;
        return std::nullopt;
    }
    return JpegImage{std::move(*d.bitmap), exifOrientationOfJpeg(data)};
}

std::vector<uint8_t> encodeJpeg(const Bitmap& bitmap, double quality) {
    if (bitmap.empty()) return {};
    if (!(quality >= 0)) quality = 0;  // NaN too
    int q = int(std::min(quality, 1.0) * 100 + 0.5);
    Encoder e;
    installErrors(e.errors);
    if (!runEncoder(e, bitmap, q < 1 ? 1 : q)) return {};
    return std::move(e.out);
}

}  // namespace platform::graphics
