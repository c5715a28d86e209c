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

// What every controller of the application answers unless its class declares its own: status
// bar shown, light content, rotation allowed, portrait only.
platform::ui::InterfaceAnswers quendleInterfaceAnswers();
// Makes them the answers of every controller of the process, the toolkit's containers included;
// called once before the first screen is made.
void installQuendleInterfaceAnswers();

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
