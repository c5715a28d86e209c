// FourLeafCloverView: the joystick pad's four face buttons as a diamond (Y top,
// A bottom, X left, B right). One touch area divided into the base's quarter
// sectors: a finger anywhere in a sector outside the dead zone holds that
// button, sliding into another sector releases one and presses the next. Key
// actions only (strategy 1); it reports the sector's direction (19 up = Y, 20
// down = A, 21 left = X, 22 right = B) and the screen maps it to the button's
// key code.
#pragma once

#include <memory>

#include "app/Views/Remote/JoystickPad/BasseQuarterView.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/ImageView.h"

namespace quendle {

class FourLeafCloverView : public BasseQuarterView {
public:
    static std::shared_ptr<FourLeafCloverView> make(const platform::ui::Rect& frame = {});

    void reLayoutSubviewWithDirection(int64_t direction, int64_t action) override;
    void layoutSubviews() override;

    const std::shared_ptr<platform::ui::View>& subContainerView() const { return subContainerView_; }
    // By direction: 19 Y, 20 A, 21 X, 22 B; none for others.
    std::shared_ptr<platform::ui::ImageView> buttonImageView(int64_t direction) const;
    bool isButtonPressed(int64_t direction) const;

    explicit FourLeafCloverView(const platform::ui::Rect& frame = {});  // use make()

private:
    void commonInit();

    // Indexed up (Y), down (A), left (X), right (B).
    platform::graphics::Image images_[4], pressedImages_[4];
    std::shared_ptr<platform::ui::View> subContainerView_;
    std::shared_ptr<platform::ui::ImageView> imageViews_[4];
    bool pressed_[4] = {false, false, false, false};
};

}  // namespace quendle
