/*
 * Keeps an alert's text clear of the field's edges by using one inset for display, editing and
 * height, so that the three stay in step.
 */
#include "app/AlertKit/RVAlertTextField.h"

#include <cmath>

#include "app/AlertKit/RVAlertAction.h"
#include "platform/graphics/TextMeasurer.h"

namespace quendle {

using platform::graphics::Rect;

namespace {
constexpr double kTextInset = 5;
}

std::shared_ptr<RVAlertTextField> RVAlertTextField::make(const Rect& frame) {
    return platform::ui::View::create<RVAlertTextField>(frame);
}

RVAlertTextField::RVAlertTextField(const Rect& frame) : TextField(frame) {
    setBackgroundColor(platform::graphics::Color::clear());
}

RVAlertTextField::~RVAlertTextField() { logKitDealloc("RVAlertTextField"); }

Rect RVAlertTextField::textRectForBounds(const Rect& bounds) const {
    return platform::graphics::EdgeInsets{kTextInset, kTextInset, kTextInset, kTextInset}.inset(bounds);
}

// Shares the display rectangle, so the text does not jump when editing begins.
Rect RVAlertTextField::editingRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }

platform::graphics::Size RVAlertTextField::intrinsicContentSize() const {
    auto metrics = platform::graphics::TextMeasurer::current().metrics(font());
    // The width is left to the constraints. A line height of 17.9 rounds up to 18 and gives 18 + 2
    // * 5 = 28 points.
    return {platform::ui::kNoIntrinsicMetric, std::ceil(metrics.lineHeight) + 2 * kTextInset};
}

}  // namespace quendle
