/*
 * Builds a notice from a plate, a picture view and a label, and runs its fade cycle. The factory
 * creates the view and fills it through build, which lays the parts out and leaves them invisible.
 * Presenting animates the opacity up, then hands over to fadeAfter, which waits on the run loop,
 * animates it back to zero and runs the completion. Setters store their value and pass it on to
 * the subviews if these exist, so they work both before and after the build.
 */
#include "sdk/lumo/KavrinOpenApi/UINotifyView.h"

#include <cfloat>

#include "platform/runtime/RunLoop.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace lumo {

using platform::graphics::Color;
using platform::graphics::Rect;

void performBlockAfterDelay(std::function<void()> block, double delay) {
    // Each block is its own request: none cancels another.
    static int tag;
    platform::RunLoop::current()->performAfterDelay(&tag, "fireBlockAfterDelay:", delay, std::move(block));
}

UINotifyView::UINotifyView(const Rect& frame) : View(frame) {}

std::shared_ptr<UINotifyView> UINotifyView::notifyViewWithImage(const std::optional<Image>& image,
                                                                const std::optional<std::string>& text) {
    auto view = std::make_shared<UINotifyView>(defaultFrame());
    view->build(image, text);
    return view;
}

// The setters run first, while the subviews are still null, so here they only record values. The
// plate, picture view and label are then made from those records.
void UINotifyView::build(const std::optional<Image>& image, const std::optional<std::string>& text) {
    setImage(image);
    setText(text);
    setRoundness(10.0);
    setBorderColor(Color::clear());
    setDestinationOpacity(0.75);
    backgroundView_ = View::make(bounds());
    backgroundView_->layer()->setCornerRadius(roundness_);
    backgroundView_->layer()->setBorderWidth(1.0);
    backgroundView_->layer()->setBorderColor(borderColor_);
    backgroundView_->setBackgroundColor(Color::black().withAlpha(0));

    // The picture is shown at half its size: 64 x 64 gives a 32 x 32 view. Without a picture the
    // view is 0 x 0, so the layout centres the text alone.
    const platform::graphics::Size picture = image_ ? image_->size() : platform::graphics::Size{};
    imageView_ = platform::ui::ImageView::make(Rect(0, 0, picture.width / 2, picture.height / 2));
    imageView_->setBackgroundColor(Color::clear());
    if (image_) {
        imageView_->setImage(*image_);
        imageView_->setAlpha(0);
    }
    textLabel_ = platform::ui::Label::make();
    textLabel_->setFont(platform::graphics::Font::boldSystemFont(14));
    textLabel_->setTextColor(Color::whiteColor());
    textLabel_->setAlpha(0);
    textLabel_->setBackgroundColor(Color::clear());
    textLabel_->setTextAlignment(platform::graphics::TextAlignment::Center);
    textLabel_->setNumberOfLines(0);
    if (text_) textLabel_->setText(*text_);
    setCurrentOpacity(0.0);
    addSubview(backgroundView_);
    addSubview(imageView_);
    addSubview(textLabel_);
    // The layout calls made by the setters above returned early for lack of subviews, so this call
    // is the one that places the picture and the text.
    ajustTextAndImagePosition();
}

// Measures with practically unlimited width, so the text is not wrapped to fit the plate.
double UINotifyView::textWidth() const {
    if (!textLabel_) return 0;
    const double height = backgroundView_ ? backgroundView_->bounds().size.height : defaultFrame().size.height;
    return textLabel_->sizeThatFits({FLT_MAX, height}).width;
}

// With the 280 x 45 plate, a 32 x 32 picture and text 100 wide, x is (280 - 32 - 100) / 2 = 74:
// the picture sits at (74, 6.5) and the label starts at 106. Content wider than the plate makes x
// negative and reaches past both edges equally.
void UINotifyView::ajustTextAndImagePosition() {
    if (!imageView_ || !textLabel_ || !backgroundView_) return;
    const auto picture = imageView_->frame().size;
    const auto plate = backgroundView_->bounds().size;
    const double text = textWidth();
    const double x = (plate.width - picture.width - text) / 2;
    imageView_->setFrame(Rect(x, (plate.height - picture.height) / 2, picture.width, picture.height));
    textLabel_->setFrame(Rect(x + picture.width, 0, text, plate.height));
}

// The picture view keeps the size it got in build; only its position is worked out again.
void UINotifyView::setImage(const std::optional<Image>& image) {
    image_ = image;
    if (imageView_) imageView_->setImage(image ? *image : Image());
    ajustTextAndImagePosition();
}

void UINotifyView::setText(const std::optional<std::string>& text) {
    text_ = text;
    if (textLabel_) textLabel_->setText(text.value_or(""));
    ajustTextAndImagePosition();
}

void UINotifyView::setRoundness(double value) {
    roundness_ = value;
    if (backgroundView_) backgroundView_->layer()->setCornerRadius(value);
}

void UINotifyView::setBorderColor(Color color) {
    borderColor_ = color;
    if (backgroundView_) backgroundView_->layer()->setBorderColor(color);
}

void UINotifyView::setCurrentOpacity(double opacity) {
    const double shown = opacity > 0 ? 1.0 : 0.0;
    if (imageView_) imageView_->setAlpha(shown);
    if (textLabel_) textLabel_->setAlpha(shown);
    if (backgroundView_) backgroundView_->setBackgroundColor(Color::black().withAlpha(opacity));
    currentOpacity_ = opacity;
}

// The lambdas hold the notice by shared pointer, so it lives until the cycle ends even if its
// owner drops it. With speed 0.3 and duration 2, the completion comes after about 2.6 seconds.
void UINotifyView::presentWithDuration(double duration, double speed, const std::shared_ptr<platform::ui::View>&,
                                       Completion completion) {
    isAnimating_ = true;
    auto self = std::static_pointer_cast<UINotifyView>(shared_from_this());
    View::animate(
        speed, [self] { self->setCurrentOpacity(self->destinationOpacity_); },
        [self, duration, speed, completion = std::move(completion)](bool finished) {
            if (finished) self->fadeAfter(duration, speed, completion);
        });
}

void UINotifyView::fadeAfter(double delay, double speed, Completion completion) {
    auto self = std::static_pointer_cast<UINotifyView>(shared_from_this());
    performBlockAfterDelay(
        [self, speed, completion = std::move(completion)] {
            View::animate(
                speed, [self] { self->setCurrentOpacity(0.0); },
                [self, completion](bool finished) {
                    if (!finished) return;
                    // The flag is cleared before the completion runs, so a completion that asks
                    // isAnimating already sees false.
                    self->isAnimating_ = false;
                    if (completion) completion();
                });
        },
        delay);
}

}  // namespace lumo
