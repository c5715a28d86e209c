// ImageView: shows an image, a highlighted image while highlighted, or a frame animation.
//
// Frame animation: `animationImages` shown in order, the whole list once per `animationDuration`
// seconds (default: 1/30 s per image), `animationRepeatCount` times (0: for ever), timed on the
// media clock from startAnimating. Nothing is scheduled: the frame on show is worked out when
// asked (`currentFrameIndex`, `displayedImage`), and the animation counts as stopped once its
// repeats are over. An animated image value (graphics::Image::animated) plays the same way while
// the view is in a window.
//
// The layer's contents name follows the image set, so dumps show "image=<name>". An image view
// takes no touches by default.
#pragma once

#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/render/Renderer.h"

namespace platform::ui {

using graphics::Image;

class ImageView : public View, public DrawsContent {
public:
    static std::shared_ptr<ImageView> make(Image image = {});
    static std::shared_ptr<ImageView> make(const Rect& frame);

    const Image& image() const { return image_; }
    void setImage(Image image);
    const Image& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(Image image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on);

    const std::vector<Image>& animationImages() const { return animationImages_; }
    void setAnimationImages(std::vector<Image> images);
    // 0 means one thirtieth of a second per image.
    double animationDuration() const;
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    int64_t animationRepeatCount() const { return repeatCount_; }
    void setAnimationRepeatCount(int64_t count) { repeatCount_ = std::max<int64_t>(0, count); }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;
    // Index into animationImages now (-1 when not animating).
    int64_t currentFrameIndex() const;
    // What a renderer draws now: the animation frame, else the highlighted image while
    // highlighted, else the image (its current frame for an animated image).
    Image displayedImage() const;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    std::vector<std::string> dumpAttributes() const override;

    void drawContent(graphics::Context& context, const Rect& bounds) const override;
    bool replacesContents() const override { return true; }
    explicit ImageView(const Rect& frame = {});  // use make()

private:
    void updateContents();
    double elapsed() const;

    Image image_, highlightedImage_;
    bool highlighted_ = false;
    std::vector<Image> animationImages_;
    double animationDuration_ = 0;
    int64_t repeatCount_ = 0;
    bool animating_ = false;
    double startedAt_ = 0;
    double imageShownAt_ = 0;
};

}  // namespace platform::ui
