#include "platform/graphics/ImageOps.h"

#include <cstring>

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

}  // namespace platform::graphics
