// PixelBuffer: one decoded picture in planes of 8-bit samples.
//
// Two layouts: planar 4:2:0 (Y, U, V), as the decoder produced it, and bi-planar 4:2:0 (Y, then
// interleaved U/V) in full range, as a decompression session hands pictures out. The planes may be
// shared with the decoder's own frame pool (no copy); a pixel buffer never changes after it was made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Bitmap.h"

namespace platform::media {

enum class PixelFormat {
    YUV420Planar,             // three planes, the stream's own range
    YUV420BiPlanarFullRange,  // '420f': Y, then U/V interleaved, samples 0 to 255
};

class PixelBuffer {
public:
    struct Impl;
    explicit PixelBuffer(std::unique_ptr<Impl> impl);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    PixelFormat format() const;
    int width() const;
    int height() const;
    int planeCount() const;
    int planeWidth(int plane) const;   // in samples (the interleaved plane counts pairs as two)
    int planeHeight(int plane) const;
    int bytesPerRow(int plane) const;
    const uint8_t* baseAddress(int plane) const;

    // A 64-bit FNV-1a hash over the visible samples of one plane, row by row (padding left out).
    uint64_t planeHash(int plane) const;
    // The picture as an opaque bitmap, scaled to width x height (0: the picture's own size).
    std::optional<graphics::Bitmap> toBitmap(int width = 0, int height = 0) const;

    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// FNV-1a over rows of samples: the same hash the pixel buffer gives, for pictures decoded elsewhere.
uint64_t hashPlane(const uint8_t* base, int bytesPerRow, int width, int height);

}  // namespace platform::media
