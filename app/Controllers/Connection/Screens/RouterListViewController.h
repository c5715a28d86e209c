// RouterListViewController: the connection road's router list. When the linked box has no home
// network, the connecting screen embeds it: it lists the Wi-Fi networks the box scanned (boxes' own
// access points left out; the selected network first, the rest by name), asks for the password of a
// secured network, sends the box the join message and waits, for as long as it stays on screen,
// for the box's replies: a home-network state other than 0 hands over to the pads through the root
// container; a failed join shows one failure alert at a time.
//
// Threads: the box model posts its notifications on the control channel's callback queue; the list
// reply moves to the main queue, the join result and the home-network state to the main thread.
#pragma once

#include <memory>

#include "app/Controllers/Connection/Screens/BaseRouterListViewController.h"

namespace quendle {

// The entries of a Wi-Fi list as the screen shows them: entries whose "ssid" begins with
// "quendle" (case-sensitive) left out, then the entries named `selected` first (in their order),
// then the rest in ascending "ssid" order (byte order, entries without one first). A stable
// partition and sort: two entries with the selected name keep their order.
platform::Value::Array orderedRouters(const platform::Value& routers,
                                      const std::optional<std::string>& selected);

class RouterListViewController : public BaseRouterListViewController,
                                 public platform::ui::TableViewDataSource,
                                 public platform::ui::TableViewDelegate {
public:
    ~RouterListViewController() override;

    std::shared_ptr<RVAlertController> alertController() const { return alertController_.lock(); }
    bool hasSentConnectRouterCommand() const { return hasSentConnectRouterCommand_; }
    bool pressRefresh() const { return pressRefresh_; }
    std::shared_ptr<platform::ui::Label> tipsForConnectingHomeWiFiLabel() const {
        return headingLabel_.lock();
    }
    std::shared_ptr<platform::ui::View> buttonBackgroundView() const { return buttonStrip_.lock(); }

    void refresh(platform::ui::Control& sender);
    // Filters, orders and stores the list; the empty-list label shows when nothing is left.
    void filterRoutersWithRouters(const platform::Value& routers);
    void routerListUpdate(const platform::Notification& notification);
    void connectRouterOperationResult(const platform::Notification& notification);
    void quendleNetworkUpdate(const platform::Notification& notification) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    int64_t numberOfRowsInSection(platform::ui::TableView& table, int64_t section) override;
    // 50 points, a little lower on a phone where that shows the list's end better (every network is
    // found: all show, or the last row that shows is cut below its name).
    std::optional<double> heightForRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath) override {
        return routerRowHeight(table);
    }
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
        platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

private:
    // Shows a failure alert with `title` unless one is on screen; `clearsSentFlag` for the join
    // result's alert (its "确定" also clears hasSentConnectRouterCommand).
    void presentFailureAlert(const std::string& title, bool clearsSentFlag);
    // The scan reply's networks and the network the box is on ("currentDevice").
    void showScanReply(const platform::Value& reply);

    std::weak_ptr<RVAlertController> alertController_;
    bool hasSentConnectRouterCommand_ = false;
    bool pressRefresh_ = false;
    std::optional<std::string> currentDeviceSsid_;
    std::shared_ptr<platform::NotificationObserver> listObserver_, resultObserver_;
};

}  // namespace quendle
