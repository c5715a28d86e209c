// UIAlertView(Easy): an alert that reports the pressed button to a callable stored on it (slot
// "kHandlerAssociatedKey"); the alert is its own delegate.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/controls/AlertView.h"

namespace quendle {

using AlertCompletion = std::function<void(platform::ui::AlertView& alert, int64_t buttonIndex)>;

void showWithCompletionHandler(const std::shared_ptr<platform::ui::AlertView>& alert, AlertCompletion handler);
// The delegate answer: calls the stored callable, when one is stored.
void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int64_t index);

}  // namespace quendle
