/*
 * Makes QR codes with one pixel per module and enlarges images without smoothing, both returning
 * an empty Image on failure.
 */
#include "app/Libraries/Extensions/CIImage+Easy.h"

#include "platform/console/Console.h"
#include "platform/graphics/Effects.h"
#include "platform/graphics/ImageOps.h"

namespace quendle {

using namespace platform::graphics;

Image QRCodeImageFromString(const std::string& text) {
    std::string error;
    auto code = qrCodeBitmap(text, &error);
    if (!code) {
        platform::Console::logFormat("No QR code for a text of %@ bytes: %@", int64_t(text.size()), error);
        return {};
    }
    return Image(std::move(*code), 1.0);
}

Image nonInterpolatedUIImageWitiScale(const Image& image, double scale) {
    // Lets the empty result of a failed QRCodeImageFromString be passed straight in.
    if (image.isNull()) return {};
    // A code 29 pixels wide at scale 4 becomes 116 pixels wide.
    auto big = enlargedWithoutInterpolation(*image.bitmap(), scale);
    if (!big) return {};
    // Stored upside down; the down-mirrored orientation shows it upright.
    return Image(uprightBitmap(*big, ImageOrientation::DownMirrored), 1.0, ImageOrientation::DownMirrored);
}

}  // namespace quendle
