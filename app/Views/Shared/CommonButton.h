// CommonButton: the storyboard button with the product's look: a white title on translucent cyan
// (RGB 0, 216, 255 at alpha 0.8), set when it is loaded from a storyboard or nib.
#pragma once

#include "platform/ui/controls/Button.h"

namespace quendle {

class CommonButton : public platform::ui::Button {
public:
    static std::shared_ptr<CommonButton> make(const platform::graphics::Rect& frame = {});
    // Loaded from a storyboard or nib: the look is set here.
    virtual void awakeFromNib();
    void setAppearance();
    std::string className() const override { return "CommonButton"; }
    explicit CommonButton(const platform::graphics::Rect& frame);  // use make()
};

}  // namespace quendle
