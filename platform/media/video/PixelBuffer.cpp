/*
 * Exposes the planes of a decoded 4:2:0 picture, with chroma either in two separate planes or
 * interleaved in one, and converts the picture to a bitmap. Plane sizes are derived from the
 * picture's size and format, and planeHash relies on them to cover visible bytes only. Impl owns
 * or holds the memory behind the planes, so an address from baseAddress is good only as long as
 * the PixelBuffer lives.
 */
#include "platform/media/video/PixelBuffer.h"

#include "platform/media/video/detail_Decoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::media {

PixelBuffer::PixelBuffer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PixelBuffer::~PixelBuffer() = default;

PixelFormat PixelBuffer::format() const { return impl_->format; }
int PixelBuffer::width() const { return impl_->width; }
int PixelBuffer::height() const { return impl_->height; }
int PixelBuffer::planeCount() const { return impl_->format == PixelFormat::YUV420Planar ? 3 : 2; }

// Counts bytes per row, not chroma samples: for a picture 5 wide, plane 1 is 3 in the planar
// format and 6 in the interleaved one, where each sample is a U and V pair.
int PixelBuffer::planeWidth(int plane) const {
    if (plane == 0) return impl_->width;
    const int chroma = (impl_->width + 1) / 2;
    return impl_->format == PixelFormat::YUV420Planar ? chroma : chroma * 2;
}
int PixelBuffer::planeHeight(int plane) const { return plane == 0 ? impl_->height : (impl_->height + 1) / 2; }
// A plane past the last has 0 bytes per row and a null address. Only the upper bound is tested, so
// the index must not be negative.
int PixelBuffer::bytesPerRow(int plane) const { return plane < planeCount() ? impl_->strides[plane] : 0; }
const uint8_t* PixelBuffer::baseAddress(int plane) const {
    return plane < planeCount() ? impl_->planes[plane] : nullptr;
}

// Mixes the bytes in row order, with the product wrapping at 64 bits. Bytes beyond width are
// skipped: at width 5 and stride 8, the 3 padding bytes do not count, so equal pictures with
// different strides hash the same.
uint64_t hashPlane(const uint8_t* base, int bytesPerRow, int width, int height) {
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = base + static_cast<ptrdiff_t>(y) * bytesPerRow;
        for (int x = 0; x < width; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    return hash;
}

uint64_t PixelBuffer::planeHash(int plane) const {
    if (plane >= planeCount()) return 0;
    return hashPlane(baseAddress(plane), bytesPerRow(plane), planeWidth(plane), planeHeight(plane));
}

std::optional<graphics::Bitmap> PixelBuffer::toBitmap(int width, int height) const {
    // One non-positive dimension replaces both: toBitmap(100, 0) gives the picture's own size, not
    // a width of 100.
    if (width <= 0 || height <= 0) {
        width = impl_->width;
        height = impl_->height;
    }
    auto bitmap = graphics::Bitmap::make(width, height, graphics::PixelFormat::Rgba);
    if (!bitmap) return std::nullopt;
    const bool planar = impl_->format == PixelFormat::YUV420Planar;
    // Scaling and colour conversion happen in a single swscale pass.
    SwsContext* sws = sws_getContext(impl_->width, impl_->height, planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12,
                                     width, height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return std::nullopt;
    // Bi-planar buffers are full range by their format, while planar ones carry the flag that
    // wrapFrame read from the frame. A wrong value would wash out or clip the tones.
    const int full = planar ? impl_->full : 1;
    // The same BT.601 coefficients as in convertToBiPlanarFullRange, which keeps colours
    // consistent between the two formats.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coefficients, full, coefficients, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {impl_->planes[0], impl_->planes[1], impl_->planes[2], nullptr};
    int srcStride[4] = {impl_->strides[0], impl_->strides[1], impl_->strides[2], 0};
    uint8_t* dst[4] = {bitmap->data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {bitmap->stride(), 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, impl_->height, dst, dstStride);
    sws_freeContext(sws);
    // Native 0xAARRGGBB words with alpha 255: the same premultiplied or not.
    return bitmap;
}

}  // namespace platform::media
