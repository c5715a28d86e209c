// TrackpadToast: a short message centred over a view for a while (2.0 s by default), then gone. A
// rounded dark box with white text, at most 80 % of the view's width; it takes no touches.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/View.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

class TrackpadToast : public platform::ui::View {
public:
    static constexpr double kDefaultDuration = 2.0;

    // Adds the toast to `parent` now and removes it `duration` seconds later (platform::Clock).
    static std::shared_ptr<TrackpadToast> show(const std::shared_ptr<platform::ui::View>& parent,
                                               std::string text, double duration = kDefaultDuration);

    std::string text() const { return label_ ? label_->text() : std::string(); }
    std::string accessibilityLabel() const override { return text(); }
    std::string className() const override { return "TrackpadToast"; }
    explicit TrackpadToast(const platform::ui::Rect& frame) : View(frame) {}

private:
    std::shared_ptr<platform::ui::Label> label_;
};

}  // namespace quendle
