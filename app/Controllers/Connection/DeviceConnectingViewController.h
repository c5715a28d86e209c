// DeviceConnectingViewController: the screen on which the user finds a box, links to it and, when
// the box has no home network yet, starts giving it one. It runs one state machine (`state`, a
// ConnectingState) and shows one child at a time in its sub-container, made by class name from the
// "Connect" storyboard: the box list, the Wi-Fi tips or the router list. It ends by handing the
// phone to the pads through the root container.
//
// Every appearance (outside the wait for the box's access point) and every change of the phone's
// Wi-Fi clears the link and searches again; no listable box within 8.0 s of a search shows the
// Wi-Fi tips. Linked through the box's own access point, the main phone asks the box for its home
// network (9 s) and, without one, for its Wi-Fi list (9 s) and shows the router list.
//
// `state` is observable under "state" and announced only when it changes; the screen follows its
// own state from its first appearance and draws each state's look on the main thread. Every change
// of `state` and of the timers happens on the main thread: the box's replies and the phone's Wi-Fi
// changes arrive elsewhere and move there first, and the discovery time-out moves only a screen
// that still searches (state 1) to state 2, so a phone that lost its Wi-Fi keeps the no-Wi-Fi tips.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Models/Remote/QDMotionManager.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace platform {
class DispatchTimer;
class Notification;
class NotificationObserver;
}  // namespace platform

namespace quendle {

class Quendle;
class QuendleDiscoverer;
class RVAlertController;

enum ConnectingState : int64_t {
    ConnectingState_NoWiFi = 0,
    ConnectingState_Searching = 1,
    ConnectingState_NotFound = 2,
    ConnectingState_GettingNetworkState = 3,
    ConnectingState_GotNetworkState = 4,
    ConnectingState_GettingWiFiList = 5,
    ConnectingState_GotWiFiList = 6,
    ConnectingState_WaitingForDirectConnecting = 7,
};

// The search image's rotation, under this key of its layer.
inline constexpr const char* kLoadingViewAnimationKey = "LoadingViewAnimation";

class DeviceConnectingViewController : public platform::ui::ViewController, public MotionManagerDelegate {
public:
    static constexpr double kDiscoverTimeout = 8.0;
    static constexpr double kBoxReplyTimeout = 9.0;
    static constexpr int64_t kHomeKeyCode = 3;
    static constexpr int64_t kWiFiBarColor = 0x1BB901;
    static constexpr int64_t kNoWiFiBarColor = 0xD23106;

    ~DeviceConnectingViewController() override;

    int64_t state() const { return state_.load(); }
    // Announces (will/did change "state") only when the value differs.
    void setState(int64_t state);
    bool isWaitingForDirrectConnecting() const {
        return state() == ConnectingState_WaitingForDirectConnecting;
    }
    std::shared_ptr<Quendle> destinationQuendle() const { return destinationQuendle_; }
    void setDestinationQuendle(std::shared_ptr<Quendle> quendle) { destinationQuendle_ = std::move(quendle); }

    // Views and parts, for the storyboard scene and tests.
    std::shared_ptr<platform::ui::View> subContainerView() const { return subContainerView_.lock(); }
    std::shared_ptr<platform::ui::Label> currentWiFiLabel() const { return currentWiFiLabel_.lock(); }
    std::shared_ptr<platform::ui::View> currentWiFiBackgroundView() const {
        return currentWiFiBackgroundView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> backgroundImageView() const {
        return backgroundImageView_.lock();
    }
    std::shared_ptr<platform::ui::ImageView> scanLoadingImageView() const {
        return scanLoadingImageView_.lock();
    }
    // The picture of a state without a search (no Wi-Fi, another network, the home network): in
    // the search image's place, clear of the child's buttons at the bottom.
    std::shared_ptr<platform::ui::ImageView> emblemImageView() const { return emblemImageView_.lock(); }
    std::shared_ptr<platform::ui::ViewController> currentSubViewController() const {
        return currentSubViewController_.lock();
    }
    const std::shared_ptr<QuendleDiscoverer>& discoverer() const { return discoverer_; }
    std::shared_ptr<RVAlertController> alertController() const { return alertController_.lock(); }
    bool hasDiscoverTimer() const { return discoverTimeOutTimer_ != nullptr; }
    // The name of the background image of the current look.
    const std::string& backgroundImageName() const { return backgroundImageName_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void observeValueForKey(const std::string& key, platform::Object& object,
                            const platform::KeyValueChange& change, void* context) override;
    platform::Value valueForKey(std::string_view key) const override;
    void motionManagerDidFinishShake(QDMotionManager& manager) override;

    // Notification handlers.
    void heartbeatStateDidChangeNotificaton(const platform::Notification& notification);
    void didDiscoverQuendleNotfication(const platform::Notification& notification);
    void SSIDDidChangeNotification(const platform::Notification& notification);
    void quendleHomeNetworkStateUpdate(const platform::Notification& notification);
    void quendleWiFiListUpdate(const platform::Notification& notification);

    void dealWithCurrentSSID(const std::string& ssid);
    void dealWithConnectingState(int64_t state);
    void updateCurrentWiFiLabelWithSSID(const std::string& ssid);
    void changeSubViewControllerToViewController(const std::shared_ptr<platform::ui::ViewController>& next);
    void quitGame();

private:
    std::shared_ptr<DeviceConnectingViewController> me() {
        return std::static_pointer_cast<DeviceConnectingViewController>(shared_from_this());
    }
    std::shared_ptr<platform::ui::ViewController> makeChild(const std::string& className);
    void showQuendleList();
    void changeToWiFiTipsWithSourceType(int64_t sourceType);
    void startDiscoverTimerWithTimeInterval(double seconds);
    void inValideDiscoverTimer();
    void searchTimeout();
    void getNetworkState();
    void getWifiList();
    void invalideStateTimer();
    void invalideWiFiListTimer();
    void homeNetworkStateDidUpdate(int64_t state);
    void wifiListDidUpdate();
    void timeOutForWifiState();
    void timeOutForWifiListResponse();
    void timeOut(int64_t expectedState, const std::string& what,
                 void (DeviceConnectingViewController::*retry)());
    void timeOutForWifiTips(const std::string& text, std::function<void()> confirm);
    void showPads();
    void startSearchAnimation();
    void stopSearchAnimation();
    void addBackBarItem();
    void setParentTitle(const std::string& title);
    void sendHomeKey();

    std::atomic<int64_t> state_{-1};
    std::shared_ptr<Quendle> destinationQuendle_;
    std::shared_ptr<QuendleDiscoverer> discoverer_;
    std::weak_ptr<platform::ui::ViewController> currentSubViewController_;
    std::shared_ptr<platform::DispatchTimer> discoverTimeOutTimer_, homeWiFiStateTimer_, homeWiFiListTimer_;
    std::shared_ptr<QDMotionManager> motionManager_;
    std::weak_ptr<RVAlertController> alertController_;
    std::weak_ptr<platform::ui::View> subContainerView_, currentWiFiBackgroundView_;
    std::weak_ptr<platform::ui::Label> currentWiFiLabel_;
    std::weak_ptr<platform::ui::ImageView> backgroundImageView_, scanLoadingImageView_, emblemImageView_;
    std::string backgroundImageName_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> boxObservers_;
    std::recursive_mutex swapMutex_;
    bool observingState_ = false;
};

}  // namespace quendle
