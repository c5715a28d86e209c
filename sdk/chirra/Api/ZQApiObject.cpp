/*
 * Turns a picture into a message's JPEG thumbnail, first setting it upright; an image without
 * pixels before or after that step changes nothing.
 */
#include "sdk/chirra/Api/ZQApiObject.h"

#include "platform/graphics/Codecs.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageOps.h"

namespace chirra {

void ZQMediaMessage::setThumbImage(const platform::graphics::Image& image) {
    if (image.isNull()) return;
    const auto upright = platform::graphics::uprightImage(image);
    if (upright.isNull() || !upright.bitmap()) return;
    thumbData = platform::graphics::encodeJpeg(*upright.bitmap(), 0.6);
}

}  // namespace chirra
