/*
 * Supplies the application-wide defaults for screen controllers, finds the controller on top, and
 * turns a screen's view with the device. Orientation following starts with
 * beginObserveDeviceOrientation, which attaches an observer to the controller. A notification then
 * passes through deviceOrientationChanged, which lets landscape through, to
 * transformToDeviceOrientation, which sets the view's transform. endObserveDeviceOrientation
 * undoes the setup, so the two calls belong in pairs. The back button ends in the safe dismissal
 * of the presenting controller.
 */
#include "app/Libraries/Extensions/UIViewController+Quendle.h"

#include <cmath>

#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controllers/TabBarController.h"
#include "platform/ui/controls/Button.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

namespace {

constexpr const char* kOrientationObserver = "deviceOrientationObserver";

// Receives the orientation notifications for one controller (held in the controller's slot).
class OrientationObserver : public platform::Object {
public:
    // The controller owns this observer through its slot, so the pointer back is weak to avoid a
    // cycle. A notification that arrives after the controller is gone does nothing.
    explicit OrientationObserver(std::weak_ptr<ViewController> c) : controller_(std::move(c)) {}
    void changed(const platform::Notification&) {
        if (auto c = controller_.lock()) deviceOrientationChanged(c);
    }

private:
    std::weak_ptr<ViewController> controller_;
};

}  // namespace

InterfaceAnswers quendleInterfaceAnswers() {
    InterfaceAnswers answers;
    answers.prefersStatusBarHidden = false;
    answers.preferredStatusBarStyle = StatusBarStyle::LightContent;
    answers.shouldAutorotate = true;
    answers.supportedInterfaceOrientations = InterfaceOrientationMaskPortrait;
    return answers;
}

void installQuendleInterfaceAnswers() { ViewControllerBase::setDefaultAnswers(quendleInterfaceAnswers()); }

// Follows the chain recursively: for a tab controller whose selected navigation controller shows
// A, and A presents B, the result is B. Containers are tested first, so presentedViewController is
// read only on a controller that is neither kind. A container with no selected or top child is
// itself the result, and null gives null.
std::shared_ptr<ViewController> theTopViewController(const std::shared_ptr<ViewController>& controller) {
    if (!controller) return nullptr;
    if (auto tab = std::dynamic_pointer_cast<TabBarController>(controller)) {
        auto selected = tab->selectedViewController();
        return selected ? theTopViewController(selected) : controller;
    }
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(controller)) {
        auto top = nav->topViewController();
        return top ? theTopViewController(top) : controller;
    }
    if (auto presented = controller->presentedViewController()) return theTopViewController(presented);
    return controller;
}

std::shared_ptr<NavigationController> mainNavigationController() {
    auto delegate = Application::shared()->delegate();
    auto window = delegate ? delegate->window() : nullptr;
    auto root = window ? std::dynamic_pointer_cast<ViewController>(window->rootViewController()) : nullptr;
    // The empty check must come before back(), which is undefined on an empty list. A missing
    // delegate, window or root also ends here with null.
    if (!root || root->childViewControllers().empty()) return nullptr;
    return std::dynamic_pointer_cast<NavigationController>(root->childViewControllers().back());
}

bool visible(const ViewController& controller) {
    // isViewLoaded is tested first, so view() is not called for a controller whose view has not
    // been loaded. A loaded view counts as visible once it is in a window; being covered or hidden
    // is not examined.
    return controller.isViewLoaded() && const_cast<ViewController&>(controller).view()->window() != nullptr;
}

void dismiss(const std::shared_ptr<ViewController>& controller) {
    // The presenter is the receiver of the dismissal, since the safe form waits on the controller
    // that its receiver presents. A controller nobody presented is left alone.
    if (auto presenter = controller->presentingViewController()) safeDismissViewControllerAnimated(presenter, true);
}

void useLeftBarButtonItemToDismiss(const std::shared_ptr<ViewController>& controller) {
    auto nav = controller->navigationController();
    // The button's side comes from the navigation bar, so call this once the controller is inside
    // a navigation controller.
    double h = nav ? nav->navigationBar()->bounds().size.height : 0;
    auto button = Button::make(ButtonType::Custom, {0, 0, h, h});
    button->setBackgroundColor(platform::graphics::Color::clear());
    auto image = imageNamed("BackButton.png");
    button->setImage(image, ControlState::Normal);
    // The right inset takes up the spare width and pushes the image left: with h = 44 and an image
    // 12 wide, the inset is 32.
    button->setImageEdgeInsets({0, 0, 0, h - image.size().width});
    std::weak_ptr<ViewController> weak = controller;
    button->addAction([weak](Control&, const Event*) {
        if (auto c = weak.lock()) dismiss(c);
    }, ControlEvents::TouchUpInside);
    controller->navigationItem()->setLeftBarButtonItem(BarButtonItem::makeWithCustomView(button));
}

// Angles are in radians. Portrait, and values not listed, fall to the default of no rotation.
platform::graphics::AffineTransform affineTransformFromDeviceOrientation(int64_t orientation) {
    using platform::graphics::AffineTransform;
    switch (orientation) {
        case DeviceOrientationPortraitUpsideDown: return AffineTransform::rotation(M_PI);
        case DeviceOrientationLandscapeLeft: return AffineTransform::rotation(M_PI / 2);
        case DeviceOrientationLandscapeRight: return AffineTransform::rotation(-M_PI / 2);
        default: return AffineTransform::rotation(0);
    }
}

// Always answers a landscape value: the current one if the device is in landscape, otherwise
// landscape left.
int64_t deviceOrientationForScreenMirror() {
    int64_t o = DeviceOrientationSensor::orientation();
    return o == DeviceOrientationLandscapeLeft || o == DeviceOrientationLandscapeRight ? o
                                                                                       : DeviceOrientationLandscapeLeft;
}

void beginObserveDeviceOrientation(const std::shared_ptr<ViewController>& controller) {
    auto observer = std::make_shared<OrientationObserver>(controller);
    // The slot keeps the observer alive and lets endObserveDeviceOrientation find it. It must be
    // read back as the same shared_ptr type.
    controller->setAttached(kOrientationObserver, observer);
    platform::NotificationCenter::defaultCenter().addObserver(observer, &OrientationObserver::changed,
                                                              kDeviceOrientationDidChangeNotification);
    DeviceOrientationSensor::beginGeneratingNotifications();
}

void endObserveDeviceOrientation(const std::shared_ptr<ViewController>& controller) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Removes the controller itself as an observer too, not just the attached object.
    center.removeObserver(controller.get());
    if (auto observer = controller->attached<std::shared_ptr<OrientationObserver>>(kOrientationObserver)) {
        center.removeObserver(observer->get());
        controller->removeAttached(kOrientationObserver);
    }
    DeviceOrientationSensor::endGeneratingNotifications();
}

void deviceOrientationChanged(const std::shared_ptr<ViewController>& controller) {
    int64_t o = DeviceOrientationSensor::orientation();
    // Other orientations are ignored, so a view turned for landscape keeps that transform when the
    // device goes back to portrait or lies flat.
    if (o == DeviceOrientationLandscapeLeft || o == DeviceOrientationLandscapeRight)
        transformToDeviceOrientation(*controller, o, true);
}

void transformToDeviceOrientation(ViewController& controller, int64_t orientation, bool animated) {
    QLogInfo("");
    auto target = affineTransformFromDeviceOrientation(orientation);
    auto view = controller.view();
    // Skips the work when the view already has this transform, so a repeated notification starts
    // no new animation.
    if (view->transform() == target) return;
    if (animated) {
        // The block captures `target` and `view` by reference, so it relies on being run before
        // animate returns. Starting from the current state lets a new turn take over from one
        // still in progress.
        View::animate(Application::shared()->statusBarOrientationAnimationDuration(), 0,
                      AnimationOptions::BeginFromCurrentState, [&] { view->setTransform(target); });
    } else {
        view->setTransform(target);
    }
}

}  // namespace quendle
