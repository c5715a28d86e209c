// RouterCell: one Wi-Fi network of the box's list: its name, a check mark and the name in the
// product's blue while the box is on it, a rotating image while the phone waits for the box to
// join it, and info buttons for networks the box has saved (they run `moreInfoBlock`).
#pragma once

#include <functional>
#include <memory>

#include "app/Views/Shared/TitleSubtitleTableViewCell.h"
#include "platform/core/Value.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"

namespace quendle {

inline constexpr const char* RouterCellIdentifier = "RouterCell";
// The key of the connecting image's rotation.
inline constexpr const char* RouterCellLoadingAnimationKey = "LoadingViewAnimation";

class RouterCell : public TitleSubtitleTableViewCell {
public:
    // Builds the cell's views, connects its outlets and runs awakeFromNib.
    static std::shared_ptr<RouterCell> make(std::string reuseIdentifier = RouterCellIdentifier);

    bool connected() const { return connected_; }
    void setConnected(bool connected);
    std::function<void()> moreInfoBlock;

    std::shared_ptr<platform::ui::Label> ssidNameLabel() const { return ssidNameLabel_.lock(); }
    std::shared_ptr<platform::ui::ImageView> connectingImageView() const {
        return connectingImageView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> connectedCheckMarkImageView() const {
        return connectedCheckMarkImageView_.lock();
    }
    std::shared_ptr<platform::ui::Button> moreInfoButton() const { return moreInfoButton_.lock(); }
    std::shared_ptr<platform::ui::Button> moreInfoLargeButton() const { return moreInfoLargeButton_.lock(); }

    void updateWithRouterDictionary(const platform::Value& router);
    // Starts the rotation unless it already shows (a running rotation is not restarted).
    void startConnecting();
    void stopConnecting();
    bool isConnecting() const;
    void pressedInfoButton(platform::ui::Control& sender);

    void awakeFromNib() override;
    void prepareForReuse() override;
    std::string className() const override { return "RouterCell"; }

    explicit RouterCell(std::string reuseIdentifier);  // use make()

private:
    void buildViews();
    bool connected_ = false;
    std::weak_ptr<platform::ui::Label> ssidNameLabel_;
    std::weak_ptr<platform::ui::ImageView> connectingImageView_, connectedCheckMarkImageView_;
    std::weak_ptr<platform::ui::Button> moreInfoButton_, moreInfoLargeButton_;
};

}  // namespace quendle
