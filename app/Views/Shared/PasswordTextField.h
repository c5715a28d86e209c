// PasswordTextField: a text field for passwords: secure entry from the start, and an edit menu that
// never offers copying, cutting or pasting (a paste is refused even with text on the pasteboard).
#pragma once

#include "platform/ui/controls/TextField.h"

namespace quendle {

class PasswordTextField : public platform::ui::TextField {
public:
    static std::shared_ptr<PasswordTextField> make(const platform::graphics::Rect& frame = {});
    bool canPerformAction(platform::ui::EditAction action) const override;
    std::string className() const override { return "PasswordTextField"; }
    explicit PasswordTextField(const platform::graphics::Rect& frame);  // use make()
};

}  // namespace quendle
