/*
 * A text field that hides its input and filters the edit actions it allows.
 */
#include "app/Views/Shared/PasswordTextField.h"

namespace quendle {

using platform::ui::EditAction;

std::shared_ptr<PasswordTextField> PasswordTextField::make(const platform::graphics::Rect& frame) {
    return platform::ui::View::create<PasswordTextField>(frame);
}

PasswordTextField::PasswordTextField(const platform::graphics::Rect& frame) : TextField(frame) {
    setSecureTextEntry(true);
}

bool PasswordTextField::canPerformAction(EditAction action) const {
    // Refused before the base class is asked, so its state cannot re-enable them; other actions
    // keep its normal answer.
    if (action == EditAction::Copy || action == EditAction::Cut || action == EditAction::Paste) return false;
    return TextField::canPerformAction(action);
}

}  // namespace quendle
