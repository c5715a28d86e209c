// RockerView: the joystick pad's analogue stick. A BasseQuarterView with both
// strategies on: one finger gives directional-pad keys (19-22) and location
// events in stick coordinates, 0..256 across the circular area with (128, 128)
// at the centre (y down). The finger's position is clamped into the circle
// (radius: half the width) before scaling; the ball follows the clamped finger,
// the arrow of the finger's sector lights up, and both return on the lift.
#pragma once

#include <memory>

#include "app/Views/Remote/JoystickPad/BasseQuarterView.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controls/ImageView.h"

namespace quendle {

class RockerView : public BasseQuarterView {
public:
    static std::shared_ptr<RockerView> make(const platform::ui::Rect& frame = {});

    // The point clamped into the circular area.
    platform::ui::Point convertPointInToBackgroundCircleWithPoint(platform::ui::Point p) const;
    platform::ui::Point convertPointToRockerCoordinatorWitghPoint(platform::ui::Point p) const override;
    void reLayoutSubviewWithDirection(int64_t direction, int64_t action) override;
    void reLayoutSubviewWithLocation(platform::ui::Point location, bool ended) override;
    // Stores a new value only when it differs.
    void setCurrentDirection(int64_t d) override;

    const std::shared_ptr<platform::ui::ImageView>& subContainerView() const { return subContainerView_; }
    const std::shared_ptr<platform::ui::ImageView>& upArrowImageView() const { return arrows_[0]; }
    const std::shared_ptr<platform::ui::ImageView>& downArrowImageView() const { return arrows_[1]; }
    const std::shared_ptr<platform::ui::ImageView>& leftArrowImageView() const { return arrows_[2]; }
    const std::shared_ptr<platform::ui::ImageView>& rightArrowImageView() const { return arrows_[3]; }
    const std::shared_ptr<platform::ui::ImageView>& rockerBallImageView() const {
        return rockerBallImageView_;
    }
    // The ball's centre as an offset from the rocker's centre.
    platform::ui::Point ballOffset() const { return ballOffset_; }
    // The arrow view of a direction (none for other values).
    std::shared_ptr<platform::ui::ImageView> arrowImageView(int64_t direction) const;
    bool isArrowPressed(int64_t direction) const;

    void layoutSubviews() override;

    explicit RockerView(const platform::ui::Rect& frame = {});  // use make()

private:
    void commonInit();

    platform::graphics::Image backgroundImage_, rockerBallImage_;
    // up, down, left, right: normal and pressed.
    platform::graphics::Image arrowImages_[4], arrowPressedImages_[4];
    std::shared_ptr<platform::ui::ImageView> subContainerView_;
    std::shared_ptr<platform::ui::ImageView> arrows_[4];
    bool pressed_[4] = {false, false, false, false};
    std::shared_ptr<platform::ui::ImageView> rockerBallImageView_;
    platform::ui::Point ballOffset_{0, 0};
};

}  // namespace quendle
