/*
 * Builds the three cells of the Bluetooth list. The build template makes the labels they have in
 * common, and each make() adds its own image or switch and keeps a weak pointer to it. After that
 * the cells are driven from outside: the header is told to start or stop spinning, the device cell
 * is filled from a Device, and the switch cell passes a flip on to the handler it was given.
 */
#include "app/Controllers/More/BluetoothDeviceCells.h"

#include <cmath>
#include <limits>

#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

namespace {

constexpr double kHeight = 50.0;

// Title (and subtitle below it) right of an optional 24-point image.
template <class Cell>
std::shared_ptr<Cell> build(std::string reuseIdentifier, bool withImage, bool withSubtitle, double titleSize,
                            std::weak_ptr<ImageView>* image) {
    // *image is written only when withImage is set; the header and switch cells pass false, and
    // their local pointer stays empty.
    auto cell = TableViewCell::create<Cell>(std::move(reuseIdentifier));
    const double width = Screen::mainScreen()->bounds().size.width;
    double x = defaultIndentation();
    if (withImage) {
        auto view = ImageView::make(Rect{x, 13, 24, 24});
        cell->contentView()->addSubview(view);
        *image = view;
        // The image's 24 points plus a gap of 12 before the title.
        x += 36;
    }
    // Without a subtitle the title fills the full 50 points; with one it runs from 6 to 28 and the
    // subtitle from 28 to 44. The right end stays free for a switch, a loading image or an
    // accessory.
    auto title = Label::make(Rect{x, withSubtitle ? 6.0 : 0.0, width - x - 80, withSubtitle ? 22.0 : kHeight});
    title->setFont(Font::systemFont(titleSize));
    title->setTextColor(Color::white(1.0));
    cell->contentView()->addSubview(title);
    cell->setTitleLabel(title);
    if (withSubtitle) {
        auto subtitle = Label::make(Rect{x, 28, width - x - 80, 16});
        // No text colour is set here, because updateWithEntity chooses it from the device's state.
        subtitle->setFont(Font::systemFont(12));
        cell->contentView()->addSubview(subtitle);
        cell->setSubtitleLabel(subtitle);
    }
    cell->setBackgroundColor(Color::clear());
    return cell;
}

}  // namespace

std::shared_ptr<BluetoothDeviceHeaderCell> BluetoothDeviceHeaderCell::make(std::string reuseIdentifier) {
    std::weak_ptr<ImageView> image;
    auto cell = build<BluetoothDeviceHeaderCell>(std::move(reuseIdentifier), false, false, 15, &image);
    const double width = Screen::mainScreen()->bounds().size.width;
    auto loading = ImageView::make(Rect{width - defaultIndentation() - 20, 10, 20, 20});
    loading->setImage(imageNamed("BluetoothDeviceLoading.png"));
    // Hidden until startsAnimation shows it, so a header that isn't searching has no still image.
    loading->setHidden(true);
    cell->contentView()->addSubview(loading);
    cell->indicatorImageView_ = loading;
    // The header's line is the list's one rule: the standard indentation at both ends.
    makesDefaultIndentedSeparator(*cell->contentView());
    return cell;
}

void BluetoothDeviceHeaderCell::startsAnimation() {
    // Clears an earlier rotation first, so repeated calls on one header don't pile up animations.
    stopsAnimation();
    auto image = indicatorImageView();
    if (!image) return;
    image->setHidden(false);
    auto rotation = BasicAnimation::make("transform.rotation.z");
    rotation->fromValue = 0.0;
    // A full turn ends at the angle where it began, so the endless repeat runs without a jump.
    rotation->toValue = 2 * M_PI;
    rotation->setDuration(1.8);
    rotation->setRepeatCount(std::numeric_limits<double>::infinity());
    image->layer()->addAnimation(rotation, kAnimationKey);
}

void BluetoothDeviceHeaderCell::stopsAnimation() {
    if (auto image = indicatorImageView()) {
        image->setHidden(true);
        // Removes every animation on the layer, not just the one added under kAnimationKey.
        image->layer()->removeAllAnimations();
    }
}

std::shared_ptr<BluetoothDeviceCell> BluetoothDeviceCell::make(std::string reuseIdentifier) {
    std::weak_ptr<ImageView> image;
    auto cell = build<BluetoothDeviceCell>(std::move(reuseIdentifier), true, true, 16, &image);
    cell->indicatorImageView_ = image;
    // A pad's name too long for the row is cut in its middle: two pads whose names differ only at
    // the end still read apart.
    cell->titleLabel()->setLineBreakMode(platform::graphics::LineBreakMode::TruncateMiddle);
    return cell;
}

// Sets the image, both texts and both colours on each call, because a reused cell still shows the
// device it had before.
void BluetoothDeviceCell::updateWithEntity(const Device& device) {
    const auto imageName = device.indicatorImageName();
    // An empty name clears the image instead of looking one up.
    if (auto image = indicatorImageView())
        image->setImage(imageName.empty() ? Image{} : imageNamed(imageName));
    // A device that is still bonding is highlighted like a connected one.
    const bool active =
        device.state() == BluetoothDeviceStateConnected || device.state() == BluetoothDeviceStateBonding;
    if (auto title = titleLabel()) {
        title->setText(device.name());
        title->setTextColor(active ? Color::rgba(0, 215 / 255.0, 1.0) : Color::white(1.0));
    }
    if (auto subtitle = subtitleLabel()) {
        subtitle->setText(device.connectionDescription());
        subtitle->setTextColor(active ? Color::rgba(0, 215 / 255.0, 1.0) : detailTextColor());
    }
}

std::shared_ptr<BluetoothDeviceSwitchCell> BluetoothDeviceSwitchCell::make(std::string reuseIdentifier) {
    std::weak_ptr<ImageView> image;
    auto cell = build<BluetoothDeviceSwitchCell>(std::move(reuseIdentifier), false, false, 15, &image);
    const double width = Screen::mainScreen()->bounds().size.width;
    auto toggle = Switch::make(Rect{width - defaultIndentation() - 51, 9.5, 51, 31});
    toggle->setAccessibilityIdentifier("bluetoothSwitch");
    // The cell's content view holds the switch and the switch holds this action, so a strong
    // pointer to the cell would keep all of them alive for good.
    std::weak_ptr<BluetoothDeviceSwitchCell> weak = cell;
    toggle->addAction(
        [weak](Control& sender, const Event*) {
            if (auto c = weak.lock()) c->changeBluetoothState(static_cast<Switch&>(sender));
        },
        ControlEvents::ValueChanged);
    cell->contentView()->addSubview(toggle);
    cell->someSwitch_ = toggle;
    makesDefaultIndentedSeparator(*cell->contentView());
    return cell;
}

// The switch has already flipped when this runs, so the handler reads the wanted state from
// isOn(). Without a handler nothing happens.
void BluetoothDeviceSwitchCell::changeBluetoothState(Switch& someSwitch) {
    if (changeStateHandler_) changeStateHandler_(someSwitch);
}

}  // namespace quendle
