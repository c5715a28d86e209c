// The Wi-Fi guides: they tell the user how to bring the phone onto the right Wi-Fi network; none
// joins a network itself.
//
// WiFiSettingsTipsViewController: a three-step guide with a button that opens the platform's Wi-Fi
// settings. `sourceType` (set before the view loads) picks the texts: 0 the phone is on no Wi-Fi,
// 1 no box was found on the phone's Wi-Fi, 2 the phone must join the linked box's own access point
// (its name and password shown; the password label is sensitive: no dump or log shows it).
//
// DirectConnectAPViewController: the guide of type 2 under a label with the phone's Wi-Fi name,
// which follows every change of it; guides are swapped with a 0.25 s cross-fade.
//
// LinkQuendlesAPViewController: a two-step guide to join a box's access point. While shown it runs
// its own discovery; a box that answers while the phone is on that box's access point stops it and
// restarts the connection flow through the root container. Every reachability change, every return
// to the foreground and every box found elsewhere restarts the discovery 1.0 s later (one pending
// restart at most).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace quendle {

// "当前Wi-Fi: %@" with the name, or "无" for none.
std::string currentWiFiText(const std::string& ssid);

class WiFiSettingsTipsViewController : public platform::ui::ViewController {
public:
    int64_t sourceType() const { return sourceType_; }
    void setSourceType(int64_t type) { sourceType_ = type; }

    std::shared_ptr<platform::ui::Label> tipsTitleLabelLine1() const { return tipsTitleLabelLine1_.lock(); }
    std::shared_ptr<platform::ui::Label> step1() const { return step1_.lock(); }
    std::shared_ptr<platform::ui::Label> step2() const { return step2_.lock(); }
    std::shared_ptr<platform::ui::Label> step3() const { return step3_.lock(); }
    std::shared_ptr<platform::ui::Label> passwordLabel() const { return passwordLabel_.lock(); }
    std::shared_ptr<platform::ui::Button> wifiButton() const { return wifiButton_.lock(); }
    std::shared_ptr<platform::ui::View> wifiButtonBackgroundView() const {
        return wifiButtonBackgroundView_.lock();
    }
    const std::shared_ptr<platform::ui::LayoutConstraint>& titleTipsToupConstraint() const {
        return titleTop_;
    }
    const std::shared_ptr<platform::ui::LayoutConstraint>& stepOneTopConstraint() const {
        return stepOneTop_;
    }

    // Opens "prefs:root=WIFI" on the main thread.
    void settingWiFi(platform::ui::Control& sender);

    void loadView() override;
    void viewDidLoad() override;

private:
    int64_t sourceType_ = 0;
    std::weak_ptr<platform::ui::Label> tipsTitleLabelLine1_, step1_, step2_, step3_, passwordLabel_;
    std::weak_ptr<platform::ui::ImageView> iconStep1_, iconStep2_, iconStep3_;
    std::weak_ptr<platform::ui::Button> wifiButton_;
    std::weak_ptr<platform::ui::View> wifiButtonBackgroundView_;
    std::shared_ptr<platform::ui::LayoutConstraint> titleTop_, stepOneTop_;
};

class DirectConnectAPViewController : public platform::ui::ViewController {
public:
    ~DirectConnectAPViewController() override;

    std::shared_ptr<platform::ui::ViewController> currentSubViewController() const {
        return currentSubViewController_.lock();
    }
    std::shared_ptr<platform::ui::Label> currentWiFiLabel() const { return currentWiFiLabel_.lock(); }

    // Shows a guide of the type unless the embedded guide already has it.
    void changeToWiFiTipsWithSourceType(int64_t type);
    // Swaps the embedded controller with a cross-fade; none removes the old guide and adds nothing.
    void changeSubViewControllerToViewController(const std::shared_ptr<platform::ui::ViewController>& next);
    void SSIDDidChangeNotification(const platform::Notification& notification);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    std::recursive_mutex lock_;
    std::weak_ptr<platform::ui::ViewController> currentSubViewController_;
    std::weak_ptr<platform::ui::Label> currentWiFiLabel_;
    std::weak_ptr<platform::ui::View> subContainerView_;
};

class LinkQuendlesAPViewController : public platform::ui::ViewController, public QuendleDiscovererDelegate {
public:
    ~LinkQuendlesAPViewController() override;

    // Starts the screen's discovery afresh (a new search that reports every box again).
    static void startDiscover(const std::shared_ptr<LinkQuendlesAPViewController>& screen);

    const std::shared_ptr<QuendleDiscoverer>& discoverer() const { return discoverer_; }
    std::shared_ptr<platform::ui::View> settingButtonSuperView() const {
        return settingButtonSuperView_.lock();
    }
    std::shared_ptr<platform::ui::Label> step1TitleLabel() const { return step1TitleLabel_.lock(); }
    // A restart of the discovery is pending.
    bool hasPendingRestart() const { return pendingRestart_; }
    // How many times the discovery was started (tests follow the restarts by it).
    int discoveryStarts() const { return discoveryStarts_; }

    void quendleDiscoverer(QuendleDiscoverer& discoverer, const std::shared_ptr<Quendle>& found) override;
    void didBecomeActive(const platform::Notification& notification);
    void willResignActive(const platform::Notification& notification);
    void pressedTheQRCodeButton(platform::ui::Control& sender);
    void openWiFiSettings(platform::ui::Control& sender);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The spacing constants by screen type (outlets of the scene).
    struct Spacing {
        double pictureWidth, step1TitleToDetail, step1PictureTop, separatorTop, separatorBottom,
            step2DetailTop, step2PictureTop;
    };
    static Spacing spacingForScreenType(int64_t type);
    Spacing appliedSpacing() const;

private:
    void scheduleRestart();
    void cancelRestart();

    std::shared_ptr<QuendleDiscoverer> discoverer_;
    std::shared_ptr<platform::NotificationObserver> networkObserver_;
    bool pendingRestart_ = false;
    int discoveryStarts_ = 0;
    std::weak_ptr<platform::ui::Button> qrcodeButton_, settingButton_;
    std::weak_ptr<platform::ui::View> settingButtonSuperView_, seperatorView_;
    std::weak_ptr<platform::ui::Label> step1TitleLabel_, step1DetailLabel_, step2TitleLabel_,
        step2DetailLabel_;
    std::shared_ptr<platform::ui::LayoutConstraint> step1TitleAndDetailSpace_, step1PictureTopSpace_,
        seperatorTopSapce_, seperatorBottomSpace_, step2DetailTopSpace_, step2PicttureTopSpace_,
        step1PictureWidth_, step2PictureWidth_;
};

}  // namespace quendle
