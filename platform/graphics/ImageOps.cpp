#include "platform/graphics/ImageOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::graphics {

Bitmap uprightBitmap(const Bitmap& in, ImageOrientation o) {
    int W = in.width(), H = in.height();
    if (in.empty()) return in;
    if (o == ImageOrientation::Up) return in;
    bool swap = swapsAxes(o);
    Bitmap out = *Bitmap::makeForOverwrite(swap ? H : W, swap ? W : H, in.format(), PixelLimits{1 << 30, int64_t(1) << 62});
    int bpp = in.bytesPerPixel();
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            int x = c, y = r;
            switch (o) {
            case ImageOrientation::Up: break;
            case ImageOrientation::Down: x = W - 1 - c, y = H - 1 - r; break;
            case ImageOrientation::Left: x = r, y = W - 1 - c; break;
            case ImageOrientation::Right: x = H - 1 - r, y = c; break;
            case ImageOrientation::UpMirrored: x = W - 1 - c; break;
            case ImageOrientation::DownMirrored: y = H - 1 - r; break;
            case ImageOrientation::LeftMirrored: x = r, y = c; break;
            case ImageOrientation::RightMirrored: x = H - 1 - r, y = W - 1 - c; break;
            }
            std::memcpy(out.row(y) + x * bpp, in.row(r) + c * bpp, size_t(bpp));
        }
    return out;
}

std::shared_ptr<const Bitmap> uprightPixels(const Image& image) {
    if (image.isNull()) return {};
    if (image.orientation() == ImageOrientation::Up) return image.bitmap();
    return std::make_shared<const Bitmap>(uprightBitmap(*image.bitmap(), image.orientation()));
}

Image uprightImage(const Image& image) {
    if (image.isNull()) return {};
    return Image(uprightPixels(image), image.scale());
}

namespace {

// One output pixel's share of the input along an axis: the input pixels its span covers, with
// weights in 1/4096 that add up to 4096.
struct Taps {
    int first = 0;
    std::vector<uint16_t> weights;
};

// The span [origin, origin + length) of an axis of `from` pixels spread over `to` output pixels.
std::vector<Taps> areaTaps(double origin, double length, int from, int to) {
    std::vector<Taps> out(static_cast<size_t>(to));
    const double step = length / to;
    for (int j = 0; j < to; ++j) {
        const double a = origin + j * step, b = std::min<double>(from, origin + (j + 1) * step);
        Taps& t = out[static_cast<size_t>(j)];
        t.first = static_cast<int>(std::floor(a));
        const int last = std::min(from - 1, static_cast<int>(std::ceil(b)) - 1);
        int total = 0;
        size_t largest = 0;
        for (int i = t.first; i <= last; ++i) {
            const double cover = std::min<double>(i + 1, b) - std::max<double>(i, a);
            t.weights.push_back(static_cast<uint16_t>(std::lround(cover / step * 4096)));
            total += t.weights.back();
            if (t.weights.back() > t.weights[largest]) largest = t.weights.size() - 1;
        }
        if (t.weights.empty()) t.weights.push_back(0), total = 0;
        t.weights[largest] = static_cast<uint16_t>(t.weights[largest] + 4096 - total);
    }
    return out;
}

// One row averaged along: output pixel x is the weighted sum of the `span` input pixels from
// starts[x], as value x 256 in 16-bit channels. Span 0 in the template: the span is a run-time value.
template <int Fixed>
void averageAlong(const uint8_t* src, uint16_t* dst, int width, const int* starts, const uint16_t* weights,
                  int runtimeSpan = 0) {
    const int span = Fixed > 0 ? Fixed : runtimeSpan;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = src + static_cast<size_t>(starts[x]) * 4;
        const uint16_t* w = weights + static_cast<size_t>(x) * span;
        uint32_t acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
        for (int k = 0; k < span; ++k, p += 4) {
            const uint32_t wk = w[k];
            acc0 += p[0] * wk, acc1 += p[1] * wk, acc2 += p[2] * wk, acc3 += p[3] * wk;
        }
        uint16_t* q = dst + static_cast<size_t>(x) * 4;
        q[0] = static_cast<uint16_t>(acc0 >> 4), q[1] = static_cast<uint16_t>(acc1 >> 4);
        q[2] = static_cast<uint16_t>(acc2 >> 4), q[3] = static_cast<uint16_t>(acc3 >> 4);
    }
}

}  // namespace

// Shrinks premultiplied RGBA by area averaging, each output pixel the mean of the input it covers:
// each input row is averaged along once (into 16-bit channels, kept while output rows still need
// it), then the output row sums the rows it covers. Only a few rows are held at a time.
std::optional<Bitmap> shrinkBitmap(const Bitmap& in, int width, int height) {
    return shrinkBitmap(in, Rect{0, 0, double(in.width()), double(in.height())}, width, height);
}

std::optional<Bitmap> shrinkBitmap(const Bitmap& in, const Rect& from, int width, int height) {
    const double x = from.origin.x, y = from.origin.y, w = from.size.width, h = from.size.height;
    // Written so that NaN fails every test.
    if (in.format() != PixelFormat::Rgba || width < 1 || height < 1 || !(x >= 0) || !(y >= 0) || !(w >= width) ||
        !(h >= height) || !(x + w <= in.width()) || !(y + h <= in.height()))
        return std::nullopt;
    const auto across = areaTaps(x, w, in.width(), width), down = areaTaps(y, h, in.height(), height);
    const size_t rowLength = static_cast<size_t>(width) * 4;
    // Along the rows every output pixel takes the same number of input pixels (zero weights pad the
    // shorter spans, their start moved left where the row would end), so the inner loop has a
    // fixed length the compiler can unroll.
    int span = 1;
    for (const Taps& t : across) span = std::max(span, static_cast<int>(t.weights.size()));
    std::vector<int> starts(static_cast<size_t>(width));
    std::vector<uint16_t> flat(static_cast<size_t>(width) * span, 0);
    for (int x = 0; x < width; ++x) {
        const Taps& t = across[static_cast<size_t>(x)];
        const int start = std::max(0, std::min(t.first, in.width() - span));
        starts[static_cast<size_t>(x)] = start;
        for (size_t k = 0; k < t.weights.size(); ++k)
            flat[static_cast<size_t>(x) * span + static_cast<size_t>(t.first - start) + k] = t.weights[k];
    }
    size_t window = 1;
    for (const Taps& t : down) window = std::max(window, t.weights.size());
    std::vector<uint16_t> cache(rowLength * window);
    std::vector<int> cachedRow(window, -1);
    auto averagedRow = [&](int y) -> const uint16_t* {
        const size_t slot = static_cast<size_t>(y) % window;
        uint16_t* dst = &cache[slot * rowLength];
        if (cachedRow[slot] == y) return dst;
        cachedRow[slot] = y;
        const uint8_t* src = in.row(y);
        switch (span) {
            case 2: averageAlong<2>(src, dst, width, starts.data(), flat.data()); break;
            case 3: averageAlong<3>(src, dst, width, starts.data(), flat.data()); break;
            case 4: averageAlong<4>(src, dst, width, starts.data(), flat.data()); break;
            default: averageAlong<0>(src, dst, width, starts.data(), flat.data(), span); break;
        }
        return dst;
    };
    auto out = Bitmap::makeForOverwrite(width, height, PixelFormat::Rgba);
    if (!out) return std::nullopt;
    std::vector<uint32_t> acc(rowLength);
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[static_cast<size_t>(y)];
        std::fill(acc.begin(), acc.end(), 1u << 19);  // rounding
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const uint16_t* src = averagedRow(t.first + static_cast<int>(k));
            const uint32_t w = t.weights[k];
            for (size_t i = 0; i < rowLength; ++i) acc[i] += src[i] * w;
        }
        uint8_t* dst = out->row(y);
        for (size_t i = 0; i < rowLength; ++i) dst[i] = static_cast<uint8_t>(acc[i] >> 20);
    }
    return out;
}

}  // namespace platform::graphics
