// A block of pixels in one of the three kinds the drawing code works with:
//  - Rgba: 32 bits per pixel, premultiplied alpha, stored as the native-endian word 0xAARRGGBB
//    (the layout cairo draws into, so a context wraps a bitmap without copying);
//  - Gray: 8-bit luminance without alpha;
//  - Alpha: 8-bit coverage only (masks).
// Straight (un-premultiplied) RGBA bytes exist only at the codec boundary: see toStraightRgba and
// fromStraightRgba. Rows are padded to a multiple of four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::graphics {

enum class PixelFormat { Rgba, Gray, Alpha };

// Checked before any pixel buffer is allocated, so that lying headers cannot ask for gigabytes.
struct PixelLimits {
    int maxDimension = 16384;
    int64_t maxPixels = int64_t(1) << 26;  // 64 Mi pixels, 256 MiB as Rgba
    bool allows(int64_t width, int64_t height) const {
        return width > 0 && height > 0 && width <= maxDimension && height <= maxDimension &&
               width * height <= maxPixels;
    }
    // Why a size is refused, for error texts: "8192x8192 pixels is beyond the limits (1024 a side,
    // 1048576 pixels)".
    std::string refusal(int64_t width, int64_t height) const;
};

class Bitmap {
public:
    // An empty bitmap (no pixels); make() is the checked way to get one with pixels.
    Bitmap() = default;
    // None when the size is not positive or beyond the limits.
    static std::optional<Bitmap> make(int width, int height, PixelFormat format, const PixelLimits& limits = {});
    // As make(), but the pixels are left unset (row padding is still zero): for callers that write
    // every pixel next, so that large decodes and copies do not pay for clearing memory first.
    static std::optional<Bitmap> makeForOverwrite(int width, int height, PixelFormat format,
                                                  const PixelLimits& limits = {});
    // Straight 8-bit RGBA bytes (R, G, B, A per pixel, rows of width*4 bytes) to a premultiplied bitmap.
    static std::optional<Bitmap> fromStraightRgba(const uint8_t* rgba, int width, int height,
                                                  const PixelLimits& limits = {});

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int bytesPerPixel() const { return format_ == PixelFormat::Rgba ? 4 : 1; }
    int stride() const { return stride_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    uint8_t* data() { return pixels_.data(); }
    const uint8_t* data() const { return pixels_.data(); }
    uint8_t* row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
    const uint8_t* row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }

    // Premultiplied 0xAARRGGBB of a pixel whatever the format (grey is opaque, alpha is black).
    uint32_t pixel(int x, int y) const;
    void setPixel(int x, int y, uint32_t premultipliedArgb);
    void fill(uint32_t premultipliedArgb);

    // Straight RGBA bytes, rows of width*4 bytes, for encoders and tests.
    std::vector<uint8_t> toStraightRgba() const;
    // The same pixels in another format: Rgba to Gray takes luminance (Rec. 601 weights) of the
    // un-premultiplied colour, to Alpha keeps coverage; Gray to Rgba is opaque.
    Bitmap converted(PixelFormat format) const;

    friend bool operator==(const Bitmap&, const Bitmap&);

private:
    // Buffers of a camera picture's size are mapped on their own, aligned to and advised for the
    // kernel's 2 MiB pages: a fresh buffer then costs a few dozen page faults instead of thousands
    // of 4 KiB ones. The C library maps buffers from 32 MiB afresh for every allocation anyway;
    // smaller ones stay with it, which reuses freed memory without faulting it in again.
    static constexpr size_t kLargeBufferBytes = size_t(32) << 20;
    static void* allocateLarge(size_t bytes);
    static void releaseLarge(void* p, size_t bytes) noexcept;

    // Value-initialises only when asked to (assign, resize with a value); resize(n) leaves bytes unset.
    template <class T>
    struct UnsetAllocator : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = UnsetAllocator<U>;
        };
        UnsetAllocator() = default;
        template <class U>
        UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
        T* allocate(size_t n) {
            if (n >= kLargeBufferBytes / sizeof(T)) return static_cast<T*>(allocateLarge(n * sizeof(T)));
            return std::allocator<T>::allocate(n);
        }
        void deallocate(T* p, size_t n) noexcept {
            if (n >= kLargeBufferBytes / sizeof(T)) return releaseLarge(p, n * sizeof(T));
            std::allocator<T>::deallocate(p, n);
        }
        template <class U>
        void construct(U* p) noexcept {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... A>
        void construct(U* p, A&&... a) {
            ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
        }
    };
    static std::optional<Bitmap> allocate(int width, int height, PixelFormat format, const PixelLimits& limits,
                                          bool clear);

    int width_ = 0, height_ = 0, stride_ = 0;
    PixelFormat format_ = PixelFormat::Rgba;
    std::vector<uint8_t, UnsetAllocator<uint8_t>> pixels_;
};

uint32_t premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// Straight components of a premultiplied word, rounded.
void unpremultiply(uint32_t argb, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a);

}  // namespace platform::graphics
