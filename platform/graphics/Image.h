// An image value: a shared, immutable bitmap with a size in points, a scale (pixels per point), an
// orientation, optional cap insets for stretching, optional animation frames and a name. Copies are
// cheap (the bitmap is shared); every derived image is a new value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"

namespace platform::graphics {

// The platform's orientation values, in its order.
enum class ImageOrientation {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

// True for the four orientations whose upright form swaps width and height.
inline bool swapsAxes(ImageOrientation o) {
    return o == ImageOrientation::Left || o == ImageOrientation::Right || o == ImageOrientation::LeftMirrored ||
           o == ImageOrientation::RightMirrored;
}

enum class ImageResizingMode { Tile, Stretch };

class Image {
public:
    // The null image (no bitmap): what "none" is for operations that return an image.
    Image() = default;
    // An image of the bitmap; null when the bitmap is absent or empty, or the scale is not positive
    // and finite.
    Image(std::shared_ptr<const Bitmap> bitmap, double scale = 1.0, ImageOrientation orientation = ImageOrientation::Up);
    Image(Bitmap bitmap, double scale = 1.0, ImageOrientation orientation = ImageOrientation::Up);
    // An animated image: shows the frames in order, each for duration / count seconds. Its own
    // bitmap, size and scale are those of the first frame. Null without frames.
    static Image animated(std::vector<Image> frames, double duration);

    bool isNull() const { return !bitmap_; }
    explicit operator bool() const { return !isNull(); }

    const std::shared_ptr<const Bitmap>& bitmap() const { return bitmap_; }
    // Size in points as shown upright: pixel size / scale, width and height swapped for the
    // left/right orientations.
    Size size() const;
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    int pixelWidth() const { return bitmap_ ? bitmap_->width() : 0; }
    int pixelHeight() const { return bitmap_ ? bitmap_->height() : 0; }

    // Stretching: the cap insets (points) stay fixed, the middle tiles or stretches.
    EdgeInsets capInsets() const { return capInsets_; }
    ImageResizingMode resizingMode() const { return resizingMode_; }
    bool isResizable() const { return resizable_; }
    Image resizable(EdgeInsets caps, ImageResizingMode mode = ImageResizingMode::Stretch) const;

    const std::vector<Image>& frames() const { return frames_; }
    double duration() const { return duration_; }
    bool isAnimated() const { return !frames_.empty(); }
    // The frame shown at a time after the animation started (the image itself when not animated).
    const Image& frameAt(double seconds) const;

    const std::string& name() const { return name_; }
    Image named(std::string name) const;
    // The same bitmap with another scale and orientation (caps and frames dropped); null when the
    // scale is not positive and finite.
    Image withScale(double scale, ImageOrientation orientation = ImageOrientation::Up) const;

    // Same bitmap object and the same presentation values.
    friend bool operator==(const Image&, const Image&);

private:
    std::shared_ptr<const Bitmap> bitmap_;
    double scale_ = 1.0;
    ImageOrientation orientation_ = ImageOrientation::Up;
    EdgeInsets capInsets_;
    ImageResizingMode resizingMode_ = ImageResizingMode::Stretch;
    bool resizable_ = false;
    std::vector<Image> frames_;
    double duration_ = 0;
    std::string name_;
};

}  // namespace platform::graphics
