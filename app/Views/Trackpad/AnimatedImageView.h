// AnimatedImageView: a transparent view that plays a looping frame animation at the middle of each
// of its four edges. Each side's player is an image view made on the side's first use, `insets`
// in from its edge and centred along it, sized and timed by the values `imageSize` and
// `animationDuration` hold at that moment (later changes leave it alone).
//
// Positions: 0 top, 1 bottom, 2 left, 3 right; -1 is none.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/ImageView.h"

namespace quendle {

enum AnimatedImageViewPosition : int64_t {
    AnimatedImageViewPositionNone = -1,
    AnimatedImageViewPositionTop = 0,
    AnimatedImageViewPositionBottom = 1,
    AnimatedImageViewPositionLeft = 2,
    AnimatedImageViewPositionRight = 3,
};

class AnimatedImageView : public platform::ui::View {
public:
    // A clear background.
    static std::shared_ptr<AnimatedImageView> make(const platform::ui::Rect& frame = {});
    // The background is left at the default; the caller decides.
    static std::shared_ptr<AnimatedImageView> make(const platform::ui::Rect& frame,
                                                   platform::graphics::EdgeInsets insets);

    // The side's player (made now when needed); none outside 0..3.
    std::shared_ptr<platform::ui::ImageView> imageViewAtPosition(int64_t position);
    // The side's player when it has been made (never makes one).
    std::shared_ptr<platform::ui::ImageView> existingImageViewAtPosition(int64_t position) const;

    // With a non-empty list, one cycle takes 2.5 s over the frames and the side is as large as the
    // first frame (for a side made now). Starts the side; a list given replaces its frames.
    void startAnimationWithImages(const std::vector<platform::graphics::Image>& images, int64_t position);
    // Stops every side made so far (the position is not consulted); makes none.
    void stopAnimationAtPosition(int64_t position);
    void stopAnimations();

    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double d) { animationDuration_ = d; }
    platform::ui::Size imageSize() const { return imageSize_; }
    void setImageSize(platform::ui::Size s) { imageSize_ = s; }
    platform::graphics::EdgeInsets insets() const { return insets_; }
    void setInsets(platform::graphics::EdgeInsets i) { insets_ = i; }

    std::string className() const override { return "AnimatedImageView"; }
    explicit AnimatedImageView(const platform::ui::Rect& frame) : View(frame) {}

private:
    std::array<std::shared_ptr<platform::ui::ImageView>, 4> sides_;
    double animationDuration_ = 0;
    platform::ui::Size imageSize_;
    platform::graphics::EdgeInsets insets_;
};

}  // namespace quendle
