/*
 * Builds a toast in one call: the text is measured first, the box is sized round it, centred and
 * added to the parent, and a delayed block on the main queue takes it out again.
 */
#include "app/Views/Trackpad/TrackpadToast.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/DispatchQueue.h"

namespace quendle {

using namespace platform::ui;

std::shared_ptr<TrackpadToast> TrackpadToast::show(const std::shared_ptr<View>& parent, std::string text,
                                                   double duration) {
    if (!parent) return nullptr;
    constexpr double kPadding = 12;
    const Size area = parent->bounds().size;
    auto label = Label::make();
    label->setText(std::move(text));
    label->setFont(platform::graphics::Font::systemFont(15));
    label->setTextColor(platform::graphics::Color::whiteColor());
    label->setTextAlignment(platform::graphics::TextAlignment::Center);
    label->setNumberOfLines(0);
    // The 80 % limit includes the padding: a parent 375 points wide gives 300 for the box and 276
    // for the text. Under 30 points the difference turns negative, hence the clamp to 0.
    const double maxWidth = std::max(0.0, area.width * 0.8 - 2 * kPadding);
    const Size fits = label->sizeThatFits({maxWidth, 1e6});
    const Size textSize{std::min(std::ceil(fits.width), maxWidth), std::ceil(fits.height)};

    auto toast = View::create<TrackpadToast>(
        Rect{{0, 0}, {textSize.width + 2 * kPadding, textSize.height + 2 * kPadding}});
    toast->setBackgroundColor(platform::graphics::Color::rgba(0, 0, 0, 0.75));
    toast->layer()->setCornerRadius(8);
    toast->setUserInteractionEnabled(false);
    toast->setCenter({area.width / 2, area.height / 2});
    toast->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleRightMargin |
                               AutoresizingMask::FlexibleTopMargin | AutoresizingMask::FlexibleBottomMargin);
    label->setFrame({{kPadding, kPadding}, textSize});
    toast->addSubview(label);
    toast->label_ = label;
    parent->addSubview(toast);
    // The block holds the toast weakly, so it does not prolong the life of one that went away
    // earlier; it then does nothing.
    std::weak_ptr<TrackpadToast> weak = toast;
    platform::DispatchQueue::main()->after(duration, [weak] {
        if (auto t = weak.lock()) t->removeFromSuperview();
    });
    return toast;
}

}  // namespace quendle
