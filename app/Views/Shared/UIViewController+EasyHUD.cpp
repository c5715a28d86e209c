/*
 * Shows and hides a spinner that is kept on a controller under a fixed key. The public calls
 * choose between the given controller and the root controller, and then share two helpers that
 * look the spinner up before acting. Presentations are not counted, so one dismissal stops the
 * spinner however often it was presented.
 */
#include "app/Views/Shared/UIViewController+EasyHUD.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ScrollView.h"

namespace quendle {

using platform::ui::AutoresizingMask;
using platform::ui::ViewController;

namespace {
constexpr const char* kSlot = "progressHUDViewController";

bool isListScreen(ViewController& controller) {
    return std::dynamic_pointer_cast<platform::ui::ScrollView>(controller.view()) != nullptr;
}

// Null when the delegate, its window or a root controller is absent; the application forms then do
// nothing.
std::shared_ptr<ViewController> applicationRoot() {
    auto delegate = platform::ui::Application::shared()->delegate();
    auto window = delegate ? delegate->window() : nullptr;
    return window ? std::dynamic_pointer_cast<ViewController>(window->rootViewController()) : nullptr;
}

void presentOnScreen(ViewController& controller) {
    auto hud = progressHUDViewController(controller);
    if (!hud) {
        hud = ProgressHUDViewController::make();
        controller.setAttached(kSlot, hud);
        // The child link comes before the first use of the spinner's view, and
        // didMoveToParentViewController comes last, once that view is in place.
        controller.addChildViewController(hud);
        auto parentView = controller.view();
        auto v = hud->view();
        // Bounds rather than frame, because the spinner's view is placed in the parent's own
        // coordinates.
        v->setFrame(parentView->bounds());
        v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        v->setTranslatesAutoresizingMaskIntoConstraints(true);
        parentView->addSubview(v);
        hud->didMoveToParentViewController(std::static_pointer_cast<ViewController>(controller.shared_from_this()));
    }
    // Needed for a reused spinner too, since stopAnimation left it hidden.
    hud->startAnimation();
}

void dismissOnScreen(ViewController& controller) {
    if (auto hud = progressHUDViewController(controller)) hud->stopAnimation();
}
}  // namespace

std::shared_ptr<ProgressHUDViewController> progressHUDViewController(const ViewController& controller) {
    return controller.attached<std::shared_ptr<ProgressHUDViewController>>(kSlot).value_or(nullptr);
}

void presentHUD(ViewController& controller) {
    if (isListScreen(controller)) applicationPresentHUD();
    else presentOnScreen(controller);
}

void dismissHUD(ViewController& controller) {
    if (isListScreen(controller)) applicationDismissHUD();
    else dismissOnScreen(controller);
}

void applicationPresentHUD() {
    if (auto root = applicationRoot()) presentOnScreen(*root);
}

void applicationDismissHUD() {
    if (auto root = applicationRoot()) dismissOnScreen(*root);
}

}  // namespace quendle
