/*
 * Plays frame loops in image views that are made on demand and pinned to the edges by constraints.
 * startAnimationWithImages stores the timing and size taken from its list, then asks
 * imageViewAtPosition for the side, which copies those values into a newly made player. A player
 * that already exists just gets the new frames. The sides share the stored duration, size and
 * insets, so the latest list also decides what the next new side receives.
 */
#include "app/Views/Trackpad/AnimatedImageView.h"

#include "app/AlertKit/UIView+Layout.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using platform::ui::ImageView;
using platform::ui::LayoutAttribute;

std::shared_ptr<AnimatedImageView> AnimatedImageView::make(const platform::ui::Rect& frame) {
    auto view = View::create<AnimatedImageView>(frame);
    view->setBackgroundColor(platform::graphics::Color::clear());
    return view;
}

std::shared_ptr<AnimatedImageView> AnimatedImageView::make(const platform::ui::Rect& frame,
                                                           platform::graphics::EdgeInsets insets) {
    auto view = View::create<AnimatedImageView>(frame);
    view->insets_ = insets;
    return view;
}

std::shared_ptr<ImageView> AnimatedImageView::existingImageViewAtPosition(int64_t position) const {
    // Checked before the cast to an unsigned index, where -1 would turn into a huge number.
    if (position < 0 || position > 3) return nullptr;
    return sides_[static_cast<size_t>(position)];
}

std::shared_ptr<ImageView> AnimatedImageView::imageViewAtPosition(int64_t position) {
    if (position < 0 || position > 3) return nullptr;
    // A reference into the array, so the assignment below also stores the new player for later
    // calls.
    auto& side = sides_[static_cast<size_t>(position)];
    if (side) return side;
    platform::ui::installViewLayout();
    side = ImageView::make(platform::ui::Rect{});
    side->setTranslatesAutoresizingMaskIntoConstraints(false);
    side->setAnimationDuration(animationDuration_);
    side->setAnimationRepeatCount(0);
    addSubview(side);
    auto self = std::static_pointer_cast<View>(shared_from_this());
    // Top and bottom (0 and 1) are centred across the width, left and right (2 and 3) down the
    // height.
    const auto along = position < 2 ? LayoutAttribute::CenterX : LayoutAttribute::CenterY;
    std::shared_ptr<platform::ui::LayoutConstraint> edge;
    switch (position) {
        case AnimatedImageViewPositionTop:
            edge = equal(side, LayoutAttribute::Top, self, LayoutAttribute::Top, insets_.top);
            break;
        case AnimatedImageViewPositionBottom:
            // Negative because the offset is added to this view's own edge: a bottom inset of 10
            // puts the player's bottom 10 points above it.
            edge = equal(side, LayoutAttribute::Bottom, self, LayoutAttribute::Bottom, -insets_.bottom);
            break;
        case AnimatedImageViewPositionLeft:
            edge = equal(side, LayoutAttribute::Left, self, LayoutAttribute::Left, insets_.left);
            break;
        default:
            edge = equal(side, LayoutAttribute::Right, self, LayoutAttribute::Right, -insets_.right);
            break;
    }
    platform::ui::addConstraints(*this, {equal(side, along, self, along), edge,
                                         equalToConstant(side, LayoutAttribute::Width, imageSize_.width),
                                         equalToConstant(side, LayoutAttribute::Height, imageSize_.height)});
    return side;
}

void AnimatedImageView::startAnimationWithImages(const std::vector<platform::graphics::Image>& images,
                                                 int64_t position) {
    if (position == AnimatedImageViewPositionNone) return;
    // Must come before the player is made, since a new one reads these fields. With an empty list
    // it takes whatever they hold already.
    if (!images.empty()) {
        animationDuration_ = 2.5 / static_cast<double>(images.size());
        imageSize_ = images.front().size();
    }
    auto side = imageViewAtPosition(position);
    if (!side) return;
    // Noted before the start, so that the second start below is tried just for a side that was not
    // running when the call came in.
    const bool askedToStart = !side->isAnimating();
    if (askedToStart) side->startAnimating();
    if (!images.empty()) {
        side->setAnimationImages(images);
        // Our frame player ignores a start while it has no frames: a start asked for just before
        // the frames arrived takes effect with them, so the side runs on its first use.
        if (askedToStart && !side->isAnimating()) side->startAnimating();
    }
}

// Stopping one position therefore stops the players at the other edges as well.
void AnimatedImageView::stopAnimationAtPosition(int64_t) {
    for (const auto& side : sides_)
        if (side) side->stopAnimating();
}

void AnimatedImageView::stopAnimations() {
    for (int64_t p = 0; p < 4; ++p) stopAnimationAtPosition(p);
}

}  // namespace quendle
