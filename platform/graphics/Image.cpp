/*
 * Builds image values and works out their size and the frame due at a time. Both bitmap
 * constructors end in one check that either keeps the bitmap or leaves the image null. resizable
 * and named copy the whole value and change their own fields, while withScale starts again from
 * the bitmap alone.
 */
#include "platform/graphics/Image.h"

#include <cmath>

namespace platform::graphics {

static bool validScale(double s) { return std::isfinite(s) && s > 0; }

Image::Image(std::shared_ptr<const Bitmap> bitmap, double scale, ImageOrientation orientation)
    : scale_(scale), orientation_(orientation) {
    // A refused scale still sits in scale_, so test bitmap_ before dividing by it, as size() does.
    if (bitmap && !bitmap->empty() && validScale(scale)) bitmap_ = std::move(bitmap);
}

Image::Image(Bitmap bitmap, double scale, ImageOrientation orientation)
    : Image(std::make_shared<const Bitmap>(std::move(bitmap)), scale, orientation) {}

Image Image::animated(std::vector<Image> frames, double duration) {
    // Null frames go before the count matters: the duration is shared among the survivors only.
    std::erase_if(frames, [](const Image& f) { return f.isNull(); });
    if (frames.empty()) return {};
    Image image = frames.front();
    image.frames_.clear();
    image.frames_ = std::move(frames);
    image.duration_ = duration;
    return image;
}

Size Image::size() const {
    if (!bitmap_) return {};
    Size s{bitmap_->width() / scale_, bitmap_->height() / scale_};
    return swapsAxes(orientation_) ? Size{s.height, s.width} : s;
}

Image Image::resizable(EdgeInsets caps, ImageResizingMode mode) const {
    Image image = *this;
    image.capInsets_ = caps;
    image.resizingMode_ = mode;
    image.resizable_ = true;
    return image;
}

const Image& Image::frameAt(double seconds) const {
    // A zero or NaN duration would make fmod give NaN, which has no valid index.
    if (frames_.empty() || !(duration_ > 0) || !std::isfinite(seconds)) return frames_.empty() ? *this : frames_[0];
    // With 4 frames over 2 seconds, 2.6 wraps to 0.6 and gives index 1; -0.5 wraps to 1.5 and
    // gives index 3.
    double t = std::fmod(seconds, duration_);
    if (t < 0) t += duration_;
    auto index = static_cast<size_t>(t / duration_ * frames_.size());
    // A tiny negative time can round up to the full duration, one past the last frame.
    return frames_[std::min(index, frames_.size() - 1)];
}

Image Image::named(std::string name) const {
    Image image = *this;
    image.name_ = std::move(name);
    return image;
}

Image Image::withScale(double scale, ImageOrientation orientation) const {
    if (!bitmap_ || !validScale(scale)) return {};
    Image image(bitmap_, scale, orientation);
    image.name_ = name_;
    return image;
}

bool operator==(const Image& a, const Image& b) {
    return a.bitmap_ == b.bitmap_ && a.scale_ == b.scale_ && a.orientation_ == b.orientation_ &&
           a.capInsets_ == b.capInsets_ && a.resizingMode_ == b.resizingMode_ && a.resizable_ == b.resizable_ &&
           a.frames_ == b.frames_ && a.duration_ == b.duration_ && a.name_ == b.name_;
}

}  // namespace platform::graphics
