/*
 * Gives a button its fixed colours on loading from a nib; one created through make keeps the plain
 * look until setAppearance is called.
 */
#include "app/Views/Shared/CommonButton.h"

#include "app/Libraries/Extensions/UIImage+Easy.h"

namespace quendle {

using platform::graphics::Color;

std::shared_ptr<CommonButton> CommonButton::make(const platform::graphics::Rect& frame) {
    return platform::ui::View::create<CommonButton>(frame);
}

CommonButton::CommonButton(const platform::graphics::Rect& frame) : Button(platform::ui::ButtonType::Custom, frame) {}

void CommonButton::awakeFromNib() { setAppearance(); }

void CommonButton::setAppearance() {
    setTitleColor(Color::whiteColor());
    // Dividing by 255.0 matters: the integer division 216 / 255 would give 0.
    setBackgroundImage(imageFromColor(Color::rgba(0, 216 / 255.0, 1, 0.8)));
}

}  // namespace quendle
