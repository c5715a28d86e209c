// InternetConnectionViewController: the box's own Wi-Fi networks ("网络连接").
// It lists what the box's scan found, joins the box to a chosen network and
// leads to the forget screen of a saved one; on a wired box it shows a notice
// instead.
//
// Two ways in, told apart by `sourceType`: 0 pushed from the settings hub, 1
// the root of the application's home Wi-Fi window, whose back button posts
// LeftBarButtonItemOfInternetViewControllerPressedNotification and which keeps
// the orientations of the screen it covers (`savedInterfaceOrientation`).
//
// The class counts its live screens: a screen counts itself when its view loads
// and stops counting when it ends. Only a screen that counted itself counts
// down, so a screen made but never shown leaves the count alone. The home Wi-Fi
// window opens only while the count is 0.
#pragma once

#include <cstdint>
#include <memory>

#include "app/Controllers/Connection/Screens/BaseRouterListViewController.h"
#include "platform/ui/controls/Button.h"

namespace quendle {

inline constexpr const char* LeftBarButtonItemOfInternetViewControllerPressedNotification =
    "LeftBarButtonItemOfInternetViewControllerPressedNotification";

class InternetConnectionViewController : public BaseRouterListViewController,
                                         public platform::ui::TableViewDataSource,
                                         public platform::ui::TableViewDelegate {
public:
    static constexpr const char* kSceneIdentifier = "InternetConnectionViewController";

    // A new screen from the "More" storyboard (none when the scene cannot be
    // made).
    static std::shared_ptr<InternetConnectionViewController> getInstance();
    // Screens whose view loaded and that have not ended yet.
    static int64_t instanceCount();

    InternetConnectionViewController() = default;
    ~InternetConnectionViewController() override;

    int64_t sourceType() const { return sourceType_; }
    void setSourceType(int64_t type) { sourceType_ = type; }
    unsigned savedInterfaceOrientation() const { return savedInterfaceOrientation_; }
    void setSavedInterfaceOrientation(unsigned mask) { savedInterfaceOrientation_ = mask; }

    // The wired-network notice, and the password-rejected alert while it is up.
    std::shared_ptr<platform::ui::Label> noContentLabel() const { return noContentLabel_.lock(); }
    std::shared_ptr<RVAlertController> alertController() const { return alertController_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() const override;

    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    // 50 points, a little lower on a phone where that shows the list's end better (every network is
    // found: all show, or the last row that shows is cut below its name).
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath) override {
        return routerRowHeight(table);
    }
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    // The connect choice: nothing for a joined network, request 32 at once for a saved or open one,
    // the password prompt first for any other.
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

    // Stores the listed part of the box's scan list; noWiFiLabel shows when nothing is left.
    void filterRoutersWithRouters(const platform::Value& routers);
    void quendleSettingsRouterListDidUpdate(const platform::Notification& notification);
    void quendleSettingsIsEthernetDidUpdate(const platform::Notification& notification);
    void maybeShowAlert(const platform::Value::Array& routers);
    void showVerificationErrorWithRouter(const platform::Value& router);

    // The home Wi-Fi window's back button.
    void dismissWiFiConfirueViewController();

private:
    bool isVisible();
    void connect(const platform::Value& router, const std::optional<std::string>& password);
    int64_t sourceType_ = 0;
    unsigned savedInterfaceOrientation_ = 0;
    bool counted_ = false;
    std::weak_ptr<platform::ui::Label> noContentLabel_;
    std::weak_ptr<RVAlertController> alertController_;
};

// ForgetNetworkViewController: forgets one network the box has saved, after a confirmation sheet.
class ForgetNetworkViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kSceneIdentifier = "ForgetNetworkViewController";
    ~ForgetNetworkViewController() override;

    const platform::Value& router() const { return router_; }
    void setRouter(platform::Value router) { router_ = std::move(router); }
    std::shared_ptr<platform::ui::Button> forgetButton() const { return forgetButton_.lock(); }

    void loadView() override;
    void viewDidLoad() override;
    void forgetTheRouter(platform::ui::Control& sender);
    void forgetSuccess();
    void forgetFailed();

private:
    platform::Value router_;
    std::weak_ptr<platform::ui::Button> forgetButton_;
};

// Registers the network and forget scenes in the "More" storyboard.
void registerInternetConnectionScenes();

}  // namespace quendle
