// BaseRouterListViewController: what the connection road's router list shares with the box
// settings' router list: the table and its outlets, the selected network, the password alert with
// its local length check, the look of the view and the observation of the box's home-network state.
//
// Subclasses rely on: viewDidLoad and viewWillDisappear of the base running first when they call
// them; tableView, selectedRouter, routerArray, noWiFiLabel, passwordTextField and refreshButton;
// currentSelectIndexPath and currentSelectedCell; showPasswordInputAlertViewWithConformBlock with
// its length check and its handling of the selection; quendleNetworkUpdate, which the base
// registers (on the posting thread: the control channel's callback queue) and leaves empty.
//
// The screen's recursive lock guards routerArray (every table read and every replacement) and the
// check-and-create of a failure alert.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/AlertKit/RVAlertController.h"
#include "platform/core/Value.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TableView.h"
#include "platform/ui/controls/TextField.h"

namespace quendle {

class RouterCell;

// The shortest password the box accepts for a network of the given "security": none for an open
// network, 5 for 1, 8 for any other value.
int64_t minimumPasswordLength(int64_t security);

class BaseRouterListViewController : public platform::ui::ViewController {
public:
    ~BaseRouterListViewController() override;

    std::shared_ptr<platform::ui::TableView> tableView() const { return tableView_.lock(); }
    // The network the user picked; null when none.
    const platform::Value& selectedRouter() const { return selectedRouter_; }
    void setSelectedRouter(platform::Value router) { selectedRouter_ = std::move(router); }
    std::shared_ptr<platform::ui::TextField> passwordTextField() const { return passwordTextField_.lock(); }
    std::shared_ptr<platform::ui::Button> refreshButton() const { return refreshButton_.lock(); }
    std::shared_ptr<platform::ui::Label> noWiFiLabel() const { return noWiFiLabel_.lock(); }
    std::shared_ptr<RVAlertController> passwordAlertController() const {
        return passwordAlertController_.lock();
    }
    // The entries shown, in display order (a copy, taken under the screen's lock).
    platform::Value::Array routerArray() const;
    void setRouterArray(platform::Value::Array routers);
    // The number of entries, and the entry at an index (none beyond the list), without copying the list.
    size_t routerCount() const;
    std::optional<platform::Value> routerAtIndex(int64_t index) const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    // Home-network state of the box (posted on the control channel's callback queue); empty here.
    virtual void quendleNetworkUpdate(const platform::Notification& notification);

    // The row of the selected network in routerArray (first entry with its "ssid"), or none.
    std::optional<platform::ui::IndexPath> currentSelectIndexPath() const;
    // The table's cell at that row, none when there is no row or it is not on screen.
    std::shared_ptr<RouterCell> currentSelectedCell() const;

    // Asks for the selected network's password. "连接" runs `confirm` when the trimmed text reaches
    // the network's minimum length (the caller reads passwordTextField), else shows
    // "Wi-Fi密码不正确！" and sends nothing; "取消" clears the selection, then runs `cancel`.
    void showPasswordInputAlertViewWithConformBlock(std::function<void()> confirm,
                                                    std::function<void()> cancel);

protected:
    // The rows' height for the table's networks: 50 points where all show, else as
    // rowHeightShowingTheFold (UIKit+Small.h) says for names in the cells' 16-point font.
    double routerRowHeight(platform::ui::TableView& table);

    std::recursive_mutex& lock() const { return lock_; }
    // Builds the view (table, empty-list label, refresh strip); subclasses add to it.
    void buildRouterListView();
    // The area above the table (a heading) and the strip that holds the refresh button.
    std::weak_ptr<platform::ui::Label> headingLabel_;
    std::weak_ptr<platform::ui::View> buttonStrip_;
    std::weak_ptr<platform::ui::TableView> tableView_;
    std::weak_ptr<platform::ui::Label> noWiFiLabel_;
    std::weak_ptr<platform::ui::Button> refreshButton_;

private:
    void showLocalPasswordFailure(std::function<void()> cancel);

    mutable std::recursive_mutex lock_;
    platform::Value selectedRouter_;
    platform::Value::Array routerArray_;
    std::weak_ptr<platform::ui::TextField> passwordTextField_;
    std::weak_ptr<RVAlertController> passwordAlertController_;
};

}  // namespace quendle
