// UIViewController(Quendle): what every screen controller of the application answers, the top-most
// controller, a back button that dismisses, a visibility test and turning a screen's view to follow
// the phone's landscape orientation.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/graphics/Geometry.h"
#include "platform/ui/controllers/NavigationController.h"

namespace quendle {

using platform::ui::NavigationController;
using platform::ui::ViewController;

// The base of the application's screens: status bar shown, light content, rotation allowed,
// portrait only. Screens that need other answers override them.
class QuendleViewController : public ViewController {
public:
    bool prefersStatusBarHidden() const override { return false; }
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override {
        return platform::ui::InterfaceOrientationMaskPortrait;
    }
};

std::shared_ptr<ViewController> theTopViewController(const std::shared_ptr<ViewController>& controller);
// The last child of the root controller of the application delegate's window, when it is a
// navigation controller.
std::shared_ptr<NavigationController> mainNavigationController();
bool visible(const ViewController& controller);
// Asks the presenting controller to dismiss safely, animated.
void dismiss(const std::shared_ptr<ViewController>& controller);
// A back button (image "BackButton.png" at the left of an h x h button, h the navigation bar's
// height) that dismisses the controller.
void useLeftBarButtonItemToDismiss(const std::shared_ptr<ViewController>& controller);

platform::graphics::AffineTransform affineTransformFromDeviceOrientation(int64_t orientation);
int64_t deviceOrientationForScreenMirror();
void beginObserveDeviceOrientation(const std::shared_ptr<ViewController>& controller);
void endObserveDeviceOrientation(const std::shared_ptr<ViewController>& controller);
void deviceOrientationChanged(const std::shared_ptr<ViewController>& controller);
void transformToDeviceOrientation(ViewController& controller, int64_t orientation, bool animated);

}  // namespace quendle
