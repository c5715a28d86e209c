// UpgradeQuendleSystemViewController: the box system upgrade screen. It drives its own upgrade
// manager (never the process-wide one) and shows one of three panels under the product logo:
// checking, no updates, or the new version with its download button. A 10 s time-out on the main
// run loop shows the failure prompt when the check brings no answer; end-of-download prompts go
// through the do-not-disturb queue. Made in code and pushed by the system-management screen.
//
// NewVersionDetailsViewController: the release notes of the new version in a web view; only web
// addresses (http, https) the box gives are loaded.
//
// Everything runs on the main thread; every block given away holds the screen weakly.
#pragma once

#include <cstdint>
#include <memory>

#include "app/AlertKit/RVAlertController.h"
#include "app/Models/More/UpgradeManager.h"
#include "app/Views/More/UpgradeQuendleSystemCheckingForUpdatesView.h"
#include "app/Views/More/UpgradeQuendleSystemNewVersionView.h"
#include "app/Views/More/UpgradeQuendleSystemNoUpdatesView.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/web/WebView.h"

namespace quendle {

class UpgradeQuendleSystemViewController : public platform::ui::ViewController,
                                           public UpgradeQuendleSystemNewVersionViewDelegate {
public:
    static constexpr double kUpgradeTimeout = 10.0;

    ~UpgradeQuendleSystemViewController() override;
    void viewDidLoad() override;

    // The new-version panel's two touches.
    void upgradeQuendleSystemNewVersionViewDidSelectNewVersion(UpgradeQuendleSystemNewVersionView& view) override;
    void upgradeQuendleSystemNewVersionViewDidDownload(UpgradeQuendleSystemNewVersionView& view) override;

    void download();
    void downloadingSucceed();
    void downloadingFailed();
    void upgradeTimeout();
    // The display rule: which panel shows, its state, and the prompt to show once.
    void updateWithState(UpgradeState state);

    bool shouldCheckingForUpdates() const { return shouldCheckingForUpdates_; }
    void setShouldCheckingForUpdates(bool v) { shouldCheckingForUpdates_ = v; }
    UpgradeState currentState() const { return currentState_; }
    void setCurrentState(UpgradeState s) { currentState_ = s; }
    std::shared_ptr<RVAlertController> alertController() const { return alertController_.lock(); }

    const std::shared_ptr<platform::ui::ImageView>& logoImageView();
    const std::shared_ptr<UpgradeQuendleSystemCheckingForUpdatesView>& checkingForUpdatesView();
    const std::shared_ptr<UpgradeQuendleSystemNoUpdatesView>& noUpdatesView();
    const std::shared_ptr<UpgradeQuendleSystemNewVersionView>& someNewVersionView();
    const std::shared_ptr<UpgradeManager>& upgradeManager();

private:
    std::weak_ptr<UpgradeQuendleSystemViewController> weakSelf();
    // Shows a prompt with this title through the do-not-disturb queue and keeps it.
    void showPrompt(const std::string& title);
    void refresh();

    bool shouldCheckingForUpdates_ = false;
    UpgradeState currentState_ = UpgradeStateIdle;
    std::weak_ptr<RVAlertController> alertController_;
    std::shared_ptr<platform::ui::ImageView> logoImageView_;
    std::shared_ptr<UpgradeQuendleSystemCheckingForUpdatesView> checkingForUpdatesView_;
    std::shared_ptr<UpgradeQuendleSystemNoUpdatesView> noUpdatesView_;
    std::shared_ptr<UpgradeQuendleSystemNewVersionView> someNewVersionView_;
    std::shared_ptr<UpgradeManager> upgradeManager_;
};

class NewVersionDetailsViewController : public platform::ui::ViewController,
                                       public platform::ui::WebViewDelegate {
public:
    ~NewVersionDetailsViewController() override;
    void viewDidLoad() override;

    void didStartLoad(platform::ui::WebView& view) override;
    void didFinishLoad(platform::ui::WebView& view) override;
    void didFailLoad(platform::ui::WebView& view, const std::string& error) override;

    const std::shared_ptr<platform::ui::WebView>& webView();

private:
    std::shared_ptr<platform::ui::WebView> webView_;
};

}  // namespace quendle
