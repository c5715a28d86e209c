// An image source over encoded bytes: its type, the number of frames, each frame's bitmap and
// properties. The bytes are decoded once, on first use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Codecs.h"

namespace platform::graphics {

struct ImageFrameProperties {
    int pixelWidth = 0, pixelHeight = 0;
    int orientation = 1;  // EXIF value, 1 (up) when the file gives none
    std::optional<double> gifDelayTime;  // seconds, for GIF frames with a graphic control extension
};

class ImageSource {
public:
    explicit ImageSource(std::vector<uint8_t> data, PixelLimits limits = {});

    ImageType type() const { return type_; }
    // The platform's type identifier ("public.png", "public.jpeg", "com.compuserve.gif"), empty when unknown.
    std::string typeIdentifier() const;
    // 0 when the bytes do not decode.
    size_t count();
    std::optional<Bitmap> frame(size_t index);
    std::optional<ImageFrameProperties> properties(size_t index);
    // The decoder's error text when count() is 0.
    const std::string& error();

private:
    void decode();

    std::vector<uint8_t> data_;
    PixelLimits limits_;
    ImageType type_;
    bool decoded_ = false;
    std::vector<Bitmap> frames_;
    std::vector<ImageFrameProperties> properties_;
    std::string error_;
};

// One image from encoded bytes: PNG or JPEG (orientation from EXIF), or the first GIF frame; null
// when the bytes do not decode or the picture is beyond the limits. A picture from outside is
// decoded with limits near its use, off the main thread (see performInBackground).
Image decodeImage(Bytes data, double scale = 1.0, std::string* error = nullptr, const PixelLimits& limits = {});

// The reason the header alone puts a picture beyond the limits ("png: 8192x8192 pixels is beyond
// the limits (...)"); empty when it is within them or has no readable header (decoding then tells
// what is wrong). Reads the header only.
std::string refusalByHeader(Bytes data, const PixelLimits& limits);
// Why the bytes are not a picture within the limits (the decoder's error or the refusal); empty
// when they decode. The whole picture is decoded, so a cut or corrupt file is found, and dropped.
std::string pictureProblem(Bytes data, const PixelLimits& limits);

}  // namespace platform::graphics
