/*
 * Shows an alert and passes the pressed button to a callable. The callable and the delegate are
 * both attached to the alert before it is shown, and a press travels from the delegate to the
 * stored callable.
 */
#include "app/Libraries/Extensions/UIAlertView+Easy.h"

namespace quendle {

using platform::ui::AlertView;

namespace {

constexpr const char* kHandlerKey = "kHandlerAssociatedKey";
constexpr const char* kSelfDelegateKey = "selfDelegate";

// Held by the alert itself, so the alert answers its own button presses.
struct SelfDelegate : platform::ui::AlertViewDelegate {
    void clickedButtonAtIndex(AlertView& alert, int64_t index) override { alertViewClickedButtonAtIndex(alert, index); }
};

}  // namespace

void showWithCompletionHandler(const std::shared_ptr<AlertView>& alert, AlertCompletion handler) {
    alert->setAttached(kHandlerKey, std::move(handler));
    auto delegate = std::make_shared<SelfDelegate>();
    alert->setAttached(kSelfDelegateKey, std::shared_ptr<platform::ui::AlertViewDelegate>(delegate));
    alert->setDelegate(delegate);
    alert->show();
}

void alertViewClickedButtonAtIndex(AlertView& alert, int64_t index) {
    // The second test skips an empty std::function, which would throw when called.
    if (auto h = alert.attached<AlertCompletion>(kHandlerKey); h && *h) (*h)(alert, index);
}

}  // namespace quendle
