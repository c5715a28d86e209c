// ProgressHUDViewController: the spinning-circle panel: an 80-point extra-light blur panel with
// rounded corners in the middle of its view, holding a 40-point view that turns for ever under the
// layer animation key "rotationAnimation" and draws a 320-degree arc (a 40-degree gap) in dark grey.
// stopAnimation hides it and takes the rotation off; startAnimation shows it and spins it again.
#pragma once

#include "platform/ui/Layer.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/SmallControls.h"

namespace quendle {

class ProgressHUDViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kRotationAnimationKey = "rotationAnimation";

    static std::shared_ptr<ProgressHUDViewController> make();

    void viewDidLoad() override;
    void setUpDefaults();
    void startAnimation();
    void stopAnimation();

    const std::shared_ptr<platform::ui::VisualEffectView>& contentView() const { return contentView_; }
    const std::shared_ptr<platform::ui::View>& progressContainerView() const { return progressContainerView_; }
    const std::shared_ptr<platform::ui::ShapeLayer>& circleProgressLineLayer() const { return circle_; }
    // How often startAnimation ran (diagnostics and tests).
    size_t startCount() const { return starts_; }

private:
    std::shared_ptr<platform::ui::VisualEffectView> contentView_;
    std::shared_ptr<platform::ui::View> progressContainerView_;
    std::shared_ptr<platform::ui::ShapeLayer> circle_;
    size_t starts_ = 0;
};

// A circular arc as cubic curves (at most a quarter turn each): centre, radius, start and end angles
// in radians, clockwise on the screen (y down) when `clockwise`.
platform::ui::BezierPath arcPath(platform::graphics::Point center, double radius, double startAngle,
                                 double endAngle, bool clockwise);

}  // namespace quendle
