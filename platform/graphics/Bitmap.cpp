/*
 * Creates, fills, reads and converts bitmaps, with premultiplied 0xAARRGGBB words as the common
 * currency between formats. The factories funnel into allocate(), which checks the limits, pads
 * the stride and decides how the buffer becomes zero. Buffers from kLargeBufferBytes up reach
 * allocateLarge() and releaseLarge() through the vector's allocator, so the two must agree on the
 * mapped length. fill(), converted() and toStraightRgba() go through pixel() or setPixel(), so the
 * format rules live in those two.
 */
#include "platform/graphics/Bitmap.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace platform::graphics {

uint32_t premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto mul = [a](uint8_t c) -> uint32_t {
        // For c = 200 and a = 128, t is 25728, t >> 8 is 100, and (100 + 25728) >> 8 gives 100,
        // the rounded value of 100.39.
        uint32_t t = uint32_t(c) * a + 0x80;
        return ((t >> 8) + t) >> 8;  // exact rounding of c * a / 255
    };
    return uint32_t(a) << 24 | mul(r) << 16 | mul(g) << 8 | mul(b);
}

void unpremultiply(uint32_t argb, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) {
    a = uint8_t(argb >> 24);
    auto un = [&](uint32_t c) -> uint8_t {
        if (a == 0) return 0;
        // Adding a / 2 rounds to nearest. The round trip can lose a step: 200 at alpha 128 is
        // stored as 100 and comes back as 199.
        uint32_t v = (c * 255 + a / 2) / a;
        // A component larger than its alpha is not valid premultiplied data, yet would otherwise
        // wrap: 200 at alpha 100 gives 510, held at 255.
        return uint8_t(v > 255 ? 255 : v);
    };
    r = un((argb >> 16) & 0xFF);
    g = un((argb >> 8) & 0xFF);
    b = un(argb & 0xFF);
}

std::string PixelLimits::refusal(int64_t width, int64_t height) const {
    if (width <= 0 || height <= 0)
        return std::to_string(width) + "x" + std::to_string(height) + " pixels is not a picture size";
    return std::to_string(width) + "x" + std::to_string(height) + " pixels is beyond the limits (" +
           std::to_string(maxDimension) + " a side, " + std::to_string(maxPixels) + " pixels)";
}

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Rounds up to whole 2 MiB pages, so 33 MiB becomes 34 MiB; an exact multiple stays as it is.
size_t roundedToHugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* Bitmap::allocateLarge(size_t bytes) {
    // Map a huge page more than needed, then give back what lies before the first aligned
    // address and after the buffer's last huge page.
    const size_t length = roundedToHugePages(bytes);
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    // With a start at 5 MiB and a length of 32 MiB, aligned is 6 MiB; 1 MiB is unmapped in front
    // and 1 MiB behind.
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const size_t tail = start + length + kHugePage - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    // Only advice: without huge pages the buffer works the same with small ones.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// The length is derived again from the byte count, so this needs the same count that
// allocateLarge() was given.
void Bitmap::releaseLarge(void* p, size_t bytes) noexcept { ::munmap(p, roundedToHugePages(bytes)); }

std::optional<Bitmap> Bitmap::allocate(int width, int height, PixelFormat format, const PixelLimits& limits,
                                       bool clear) {
    if (!limits.allows(width, height)) return std::nullopt;
    Bitmap b;
    b.width_ = width;
    b.height_ = height;
    b.format_ = format;
    int bpp = format == PixelFormat::Rgba ? 4 : 1;
    // A Gray row 5 pixels wide gets a stride of 8; Rgba rows are multiples of four already.
    b.stride_ = (width * bpp + 3) & ~3;
    size_t size = static_cast<size_t>(b.stride_) * height;
    // A large buffer is a fresh mapping, which reads as zero already.
    if (clear && size < kLargeBufferBytes) {
        b.pixels_.assign(size, 0);
        return b;
    }
    // Without a fill value, resize() uses the allocator's one-argument construct(), which writes
    // nothing. A cleared large buffer therefore relies on its size reaching the same threshold at
    // which the allocator switches to mapping.
    b.pixels_.resize(size);
    // Padding is never a pixel, so no caller writes it; keep it zero as make() does.
    if (size_t rowBytes = size_t(width) * bpp; rowBytes < size_t(b.stride_))
        for (int y = 0; y < height; ++y) std::memset(b.row(y) + rowBytes, 0, size_t(b.stride_) - rowBytes);
    return b;
}

std::optional<Bitmap> Bitmap::make(int width, int height, PixelFormat format, const PixelLimits& limits) {
    return allocate(width, height, format, limits, true);
}

std::optional<Bitmap> Bitmap::makeForOverwrite(int width, int height, PixelFormat format, const PixelLimits& limits) {
    return allocate(width, height, format, limits, false);
}

std::optional<Bitmap> Bitmap::fromStraightRgba(const uint8_t* rgba, int width, int height,
                                               const PixelLimits& limits) {
    auto b = makeForOverwrite(width, height, PixelFormat::Rgba, limits);
    if (!b) return b;
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(b->row(y));
        // The input has no row padding, while the output advances by stride; the caller must
        // supply width * height * 4 bytes.
        const uint8_t* in = rgba + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, in += 4) out[x] = premultiply(in[0], in[1], in[2], in[3]);
    }
    return b;
}

uint32_t Bitmap::pixel(int x, int y) const {
    // Coordinates are not checked here or in setPixel(); callers stay within width and height.
    const uint8_t* r = row(y);
    switch (format_) {
    case PixelFormat::Rgba: {
        uint32_t v;
        std::memcpy(&v, r + x * 4, 4);
        return v;
    }
    // The multiplication copies the grey byte into all three colour channels: 0x80 becomes
    // 0x808080.
    case PixelFormat::Gray: return 0xFF000000u | uint32_t(r[x]) * 0x010101u;
    case PixelFormat::Alpha: return uint32_t(r[x]) << 24;
    }
    return 0;
}

void Bitmap::setPixel(int x, int y, uint32_t argb) {
    uint8_t* r = row(y);
    switch (format_) {
    case PixelFormat::Rgba: std::memcpy(r + x * 4, &argb, 4); break;
    case PixelFormat::Gray: {
        uint8_t sr, sg, sb, sa;
        unpremultiply(argb, sr, sg, sb, sa);
        // The weights add up to 1000 and 500 rounds, so white stays 255. Alpha is dropped:
        // half-transparent white is also stored as 255, and a fully transparent pixel as 0.
        r[x] = uint8_t((299 * sr + 587 * sg + 114 * sb + 500) / 1000);
        break;
    }
    case PixelFormat::Alpha: r[x] = uint8_t(argb >> 24); break;
    }
}

void Bitmap::fill(uint32_t argb) {
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) setPixel(x, y, argb);
}

std::vector<uint8_t> Bitmap::toStraightRgba() const {
    std::vector<uint8_t> out(static_cast<size_t>(width_) * height_ * 4);
    uint8_t* o = out.data();
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x, o += 4) unpremultiply(pixel(x, y), o[0], o[1], o[2], o[3]);
    return out;
}

Bitmap Bitmap::converted(PixelFormat format) const {
    if (format == format_) return *this;
    // The limits are widened because this bitmap may have been made under limits larger than the
    // defaults.
    Bitmap b = *make(width_, height_, format, PixelLimits{1 << 30, int64_t(1) << 62});
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) b.setPixel(x, y, pixel(x, y));
    return b;
}

bool operator==(const Bitmap& a, const Bitmap& b) {
    if (a.width_ != b.width_ || a.height_ != b.height_ || a.format_ != b.format_) return false;
    // Only pixel bytes are compared, so differing row padding does not make two bitmaps unequal.
    size_t rowBytes = static_cast<size_t>(a.width_) * a.bytesPerPixel();
    for (int y = 0; y < a.height_; ++y)
        if (std::memcmp(a.row(y), b.row(y), rowBytes) != 0) return false;
    return true;
}

}  // namespace platform::graphics
