/*
 * Makes new bitmaps from existing pixels or bytes: blurs, saturation changes, tints, QR codes and
 * hard-edged enlargements. The blur approximates a Gaussian with three box averages along rows and
 * then columns, one channel at a time. blurredImage() chains the steps in a fixed order, blur,
 * saturation, then tint, and uses a Context for the tint. Unusable input yields a null image or an
 * empty optional, or leaves the pixels unchanged.
 */
#include "platform/graphics/Effects.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/graphics/ImageOps.h"

namespace platform::graphics {

// Gives the box width in pixels whose three passes together approximate the Gaussian. A sigma of 2
// gives 3.76 + 0.5, so 4; a sigma of 0.5 gives 1, which boxBlur() treats as no blur.
int boxBlurWidth(double sigma) {
    if (!(sigma > 0) || !std::isfinite(sigma)) return 0;
    return int(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
}

namespace {

// One box pass over `count` samples `step` apart. The window covers [i - left, i + right]; edges
// repeat the end samples. Sums run in double, so that rounding happens once, at the end.
void boxLine(const float* in, float* out, int count, int left, int right) {
    double width = left + right + 1, sum = 0;
    auto at = [&](int i) { return double(in[std::clamp(i, 0, count - 1)]); };
    // The first window is summed in full; afterwards each step adds the sample entering and
    // subtracts the one leaving, so cost does not grow with width. Samples 0, 3, 6 with one
    // neighbour each side give sums 3, 9, 15 and averages 1, 3, 5.
    for (int i = -left; i <= right; ++i) sum += at(i);
    for (int i = 0; i < count; ++i) {
        out[i] = float(sum / width);
        sum += at(i + right + 1) - at(i - left);
    }
}

}  // namespace

Bitmap boxBlur(const Bitmap& in, double sigma) {
    int d = boxBlurWidth(sigma);
    if (d <= 1 || in.empty()) return in;
    // (left, right) extents of the three boxes.
    std::pair<int, int> boxes[3];
    if (d % 2) {
        boxes[0] = boxes[1] = boxes[2] = {d / 2, d / 2};
    } else {
        // An even box cannot be centred. For d = 4 the first two lean to opposite sides, (2, 1)
        // and (1, 2), which cancels the shift, and the third is a centred box of 5.
        boxes[0] = {d / 2, d / 2 - 1};
        boxes[1] = {d / 2 - 1, d / 2};
        boxes[2] = {d / 2, d / 2};
    }
    int bpp = in.bytesPerPixel(), W = in.width(), H = in.height();
    Bitmap out = in;
    std::vector<float> plane(size_t(W) * H), line(size_t(std::max(W, H))), tmp(line.size());
    auto run = [&](float* first, int count, int step) {
        // A column is gathered into a contiguous line through `step`, filtered three times by
        // swapping the two buffers, and written back.
        for (int i = 0; i < count; ++i) line[size_t(i)] = first[size_t(i) * step];
        for (auto [l, r] : boxes) {
            boxLine(line.data(), tmp.data(), count, l, r);
            line.swap(tmp);
        }
        for (int i = 0; i < count; ++i) first[size_t(i) * step] = line[size_t(i)];
    };
    for (int ch = 0; ch < bpp; ++ch) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) plane[size_t(y) * W + x] = in.row(y)[x * bpp + ch];
        // The column pass reads the unrounded floats of the row pass, so bytes are rounded once,
        // at the end.
        for (int y = 0; y < H; ++y) run(&plane[size_t(y) * W], W, 1);
        for (int x = 0; x < W; ++x) run(&plane[size_t(x)], H, W);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                out.row(y)[x * bpp + ch] = uint8_t(std::clamp(std::lround(plane[size_t(y) * W + x]), 0L, 255L));
    }
    return out;
}

void applySaturation(Bitmap& b, double s) {
    if (b.format() != PixelFormat::Rgba || s == 1) return;
    for (int y = 0; y < b.height(); ++y) {
        auto* p = reinterpret_cast<uint32_t*>(b.row(y));
        for (int x = 0; x < b.width(); ++x) {
            double a = p[x] >> 24, r = (p[x] >> 16) & 0xFF, g = (p[x] >> 8) & 0xFF, bl = p[x] & 0xFF;
            double lum = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
            // Each component moves away from the luminance or towards it. For opaque (200, 100, 0)
            // the luminance is 114.04: s = 0 gives 114 throughout, s = 2 gives (255, 86, 0). The
            // upper bound is alpha, because a premultiplied component may not exceed it.
            auto c = [&](double v) { return uint32_t(std::clamp(std::lround(lum + s * (v - lum)), 0L, long(a))); };
            p[x] = uint32_t(a) << 24 | c(r) << 16 | c(g) << 8 | c(bl);
        }
    }
}

Image blurredImage(const Image& image, double radius, Color tint, double factor, const Image& mask) {
    if (image.isNull() || !std::isfinite(radius) || !std::isfinite(factor)) return {};
    Image upright = uprightImage(image);
    Bitmap effect = upright.bitmap()->format() == PixelFormat::Rgba ? *upright.bitmap()
                                                                     : upright.bitmap()->converted(PixelFormat::Rgba);
    // The radius is in points and the blur works in pixels, so a radius of 10 at scale 2 is a
    // sigma of 20.
    if (radius > 0) effect = boxBlur(effect, radius * image.scale());
    applySaturation(effect, factor);
    auto context = Context::make(Bitmap(effect), image.scale());
    if (!context) return {};
    Rect all{{0, 0}, upright.size()};
    if (!tint.isClear()) {
        context->setFillColor(tint);
        context->fillRect(all);
    }
    if (mask.isNull()) return context->makeImage();
    // The effect shows through the mask, the plain image elsewhere.
    auto out = Context::make(*upright.bitmap(), image.scale());
    out->save();
    out->clipToMask(all, mask);
    out->clearRect(all);
    out->drawImage(context->makeImage(), all);
    out->restore();
    return out->makeImage();
}

std::optional<Bitmap> qrCodeBitmap(const std::string& bytes, std::string* error) {
    if (bytes.empty()) {
        if (error) *error = "empty text";
        return std::nullopt;
    }
    // Cleared first, so that ERANGE afterwards can only come from this encoding.
    errno = 0;
    QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_H);
    if (!code) {
        if (error) *error = errno == ERANGE ? "text beyond the capacity of a QR code at level H" : "QR encoding failed";
        return std::nullopt;
    }
    // One pixel per module plus a one-pixel white border: a code of 21 modules gives a bitmap of
    // 23 by 23.
    int n = code->width, side = n + 2;
    Bitmap b = *Bitmap::make(side, side, PixelFormat::Rgba);
    b.fill(0xFFFFFFFFu);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->data[y * n + x] & 1) b.setPixel(x + 1, y + 1, 0xFF000000u);
    QRcode_free(code);
    return b;
}

std::optional<Bitmap> enlargedWithoutInterpolation(const Bitmap& in, double s) {
    if (!std::isfinite(s) || !(s > 0) || in.empty()) return std::nullopt;
    double w = std::floor(in.width() * s), h = std::floor(in.height() * s);
    if (w < 1 || h < 1 || w > 1e9 || h > 1e9) return std::nullopt;
    auto out = Bitmap::make(int(w), int(h), in.format());
    if (!out) return std::nullopt;
    int bpp = in.bytesPerPixel();
    for (int y = 0; y < out->height(); ++y) {
        // Each target pixel takes the source pixel it falls in. At s = 2.5, 23 rows become 57, and
        // row 56 reads 22.4, so 22. The minimum keeps rounding from reaching past the last row.
        int sy = std::min(in.height() - 1, int(y / s));
        for (int x = 0; x < out->width(); ++x) {
            int sx = std::min(in.width() - 1, int(x / s));
            std::copy(in.row(sy) + sx * bpp, in.row(sy) + (sx + 1) * bpp, out->row(y) + x * bpp);
        }
    }
    return out;
}

}  // namespace platform::graphics
