// RVAlertTextField: the text field of an alert card: clear when made, its text inset by 5 points on
// every side while shown and while edited.
#pragma once

#include "platform/ui/controls/TextField.h"

namespace quendle {

class RVAlertTextField : public platform::ui::TextField {
public:
    static std::shared_ptr<RVAlertTextField> make(const platform::graphics::Rect& frame = {});
    ~RVAlertTextField() override;

    platform::graphics::Rect textRectForBounds(const platform::graphics::Rect& bounds) const override;
    platform::graphics::Rect editingRectForBounds(const platform::graphics::Rect& bounds) const override;
    // One line of the field's font plus the insets (the field's height in a card's column).
    platform::graphics::Size intrinsicContentSize() const override;
    std::string className() const override { return "RVAlertTextField"; }

    explicit RVAlertTextField(const platform::graphics::Rect& frame);  // use make()
};

}  // namespace quendle
