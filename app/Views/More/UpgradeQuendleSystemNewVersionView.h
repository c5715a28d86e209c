// The upgrade screen's new-version panel: a row with the new version's name (it opens the release
// notes), a download button whose title follows the download, and a progress bar. It keeps no
// upgrade state: the host hands it the manager's record and state, and hears its two touches.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/SmallControls.h"

namespace quendle {

class UpgradeVersion;
class UpgradeQuendleSystemNewVersionView;

class UpgradeQuendleSystemNewVersionViewDelegate {
public:
    virtual ~UpgradeQuendleSystemNewVersionViewDelegate() = default;
    virtual void upgradeQuendleSystemNewVersionViewDidSelectNewVersion(UpgradeQuendleSystemNewVersionView&) {}
    virtual void upgradeQuendleSystemNewVersionViewDidDownload(UpgradeQuendleSystemNewVersionView&) {}
};

class UpgradeQuendleSystemNewVersionView : public platform::ui::View {
public:
    // Built with View::create<UpgradeQuendleSystemNewVersionView>(frame).
    explicit UpgradeQuendleSystemNewVersionView(const platform::ui::Rect& frame = {});
    ~UpgradeQuendleSystemNewVersionView() override;

    // Applies the presentation rule (UpgradeNewVersionPresentation.h); `version` may be none.
    void updateWithVersion(const std::shared_ptr<UpgradeVersion>& version, int64_t state);

    std::shared_ptr<UpgradeQuendleSystemNewVersionViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UpgradeQuendleSystemNewVersionViewDelegate>& d) { delegate_ = d; }

    const std::shared_ptr<platform::ui::Button>& someNewVersionButton();
    const std::shared_ptr<platform::ui::Label>& someNewVersionLabel();
    const std::shared_ptr<platform::ui::ImageView>& someNewVersionDisclosureIndicatorImageView();
    const std::shared_ptr<platform::ui::Button>& downloadButton();
    const std::shared_ptr<platform::ui::ProgressView>& progressView();

    // The two actions (touch-up-inside of the row and of the download button).
    void showNewVersionDetails(platform::ui::Control& sender);
    void download(platform::ui::Control& sender);

protected:
    void didFinishCreation() override;

private:
    std::weak_ptr<UpgradeQuendleSystemNewVersionViewDelegate> delegate_;
    std::shared_ptr<platform::ui::Button> someNewVersionButton_;
    std::shared_ptr<platform::ui::Label> someNewVersionLabel_;
    std::shared_ptr<platform::ui::ImageView> someNewVersionDisclosureIndicatorImageView_;
    std::shared_ptr<platform::ui::Button> downloadButton_;
    std::shared_ptr<platform::ui::ProgressView> progressView_;
};

}  // namespace quendle
