// The Bluetooth screens' cells: a section header with a spinning loading image, one device, and
// the adapter switch. All three are list cells with a title and a subtitle.
#pragma once

#include <functional>
#include <memory>

#include "app/Models/More/Device/Device.h"
#include "app/Views/Shared/TitleSubtitleTableViewCell.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/SmallControls.h"

namespace quendle {

// Create it through make(): the constructor alone adds no loading image, and startsAnimation then
// returns without doing anything.
class BluetoothDeviceHeaderCell : public TitleSubtitleTableViewCell {
public:
    // The three cells share one table, so their reuse identifiers have to differ.
    static constexpr const char* kReuseIdentifier = "Header";
    static constexpr const char* kAnimationKey = "DotViewAnimation";
    static std::shared_ptr<BluetoothDeviceHeaderCell> make(std::string reuseIdentifier = kReuseIdentifier);
    std::shared_ptr<platform::ui::ImageView> indicatorImageView() const { return indicatorImageView_.lock(); }
    void startsAnimation();
    void stopsAnimation();
    std::string className() const override { return "BluetoothDeviceHeaderCell"; }
    // A section header is no row of the table: it draws no row separator, only its own line.
    void drawOverlay(platform::graphics::Context&, const platform::ui::Rect&) const override {}
    explicit BluetoothDeviceHeaderCell(std::string reuseIdentifier)
        : TitleSubtitleTableViewCell(std::move(reuseIdentifier)) {}

private:
    // Weak because the content view owns the image; the getter gives null once it is gone.
    std::weak_ptr<platform::ui::ImageView> indicatorImageView_;
};

// Keeps no reference to the Device. It shows the values read by the last updateWithEntity, and a
// later change to the device needs another call.
class BluetoothDeviceCell : public TitleSubtitleTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "Cell";
    static std::shared_ptr<BluetoothDeviceCell> make(std::string reuseIdentifier = kReuseIdentifier);
    std::shared_ptr<platform::ui::ImageView> indicatorImageView() const { return indicatorImageView_.lock(); }
    void updateWithEntity(const Device& device);
    std::string className() const override { return "BluetoothDeviceCell"; }
    explicit BluetoothDeviceCell(std::string reuseIdentifier)
        : TitleSubtitleTableViewCell(std::move(reuseIdentifier)) {}

private:
    std::weak_ptr<platform::ui::ImageView> indicatorImageView_;
};

// Decides nothing about Bluetooth itself; the handler does the work and also has to put the switch
// right if the change fails.
class BluetoothDeviceSwitchCell : public TitleSubtitleTableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "Switch";
    using Handler = std::function<void(platform::ui::Switch& someSwitch)>;
    static std::shared_ptr<BluetoothDeviceSwitchCell> make(std::string reuseIdentifier = kReuseIdentifier);
    std::shared_ptr<platform::ui::Switch> someSwitch() const { return someSwitch_.lock(); }
    // Replaces the earlier handler, so a reused cell answers to the latest owner only.
    void setChangeStateHandler(Handler handler) { changeStateHandler_ = std::move(handler); }
    void changeBluetoothState(platform::ui::Switch& someSwitch);
    std::string className() const override { return "BluetoothDeviceSwitchCell"; }
    explicit BluetoothDeviceSwitchCell(std::string reuseIdentifier)
        : TitleSubtitleTableViewCell(std::move(reuseIdentifier)) {}

private:
    std::weak_ptr<platform::ui::Switch> someSwitch_;
    // Lives as long as the cell, together with whatever it captures. An owner that also holds the
    // table should capture itself weakly.
    Handler changeStateHandler_;
};

}  // namespace quendle
