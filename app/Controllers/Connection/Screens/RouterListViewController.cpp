/*
 * Shows the networks from the box's last scan reply and carries a tapped one through to a join.
 * Loading the view draws the reply already held; while the screen is visible, list notifications
 * redraw it from the current box. A tap stores the selected router, starts its row's rotation and
 * sends the join, after a password prompt if the network is secured. Replies then end in one of
 * two ways: a non-zero network state hands over to the root container, and a failure goes through
 * presentFailureAlert, whose button clears the selection. The selected router and the sent flag
 * tie these steps together.
 */
#include "app/Controllers/Connection/Screens/RouterListViewController.h"
#include "app/Controllers/Connection/Screens/ScreenText.h"

#include <algorithm>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Controllers/Connection/Screens/NSDictionary+ConnectSetting.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Connection/Screens/RouterCell.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/controllers/NavigationController.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::Value;

namespace {

// The box's last scan reply, null when there is none.
Value currentScanReply() {
    const auto box = Quendle::currentQuendle();
    return box ? box->routerList() : Value();
}

}  // namespace

// Input that is not an array gives an empty list. With "Home" selected, the entries Zed, Home (a),
// quendle1, Attic, Home (b) lose quendle1, become Home (a), Home (b), Zed, Attic after the
// partition, and end as Home (a), Home (b), Attic, Zed.
Value::Array orderedRouters(const Value& routers, const std::optional<std::string>& selected) {
    Value::Array kept;
    if (const auto* list = routers.arrayIf()) {
        kept.reserve(list->size());
        for (const auto& entry : *list)
            if (!Quendle::isValideQuendleAP(ssid(entry))) kept.push_back(entry);
    }
    // Selected first, then by name: a stable partition and an ascending sort give that order even
    // when several entries carry the selected name (a "selected wins" comparison would not be a
    // strict weak ordering there).
    auto rest = kept.begin();
    if (selected)
        rest = std::stable_partition(kept.begin(), kept.end(),
                                     [&](const Value& entry) { return ssid(entry) == selected; });
    // Sorts from the end of the selected group, or the whole list when nothing is selected. An
    // empty optional compares below any string, which puts entries without a name first.
    std::stable_sort(rest, kept.end(), [](const Value& a, const Value& b) { return ssid(a) < ssid(b); });
    return kept;
}

RouterListViewController::~RouterListViewController() {
    QLogInfo("%@ dealloc", std::string("RouterListViewController"));
    // The alert is presented separately from this view, so it has to be dismissed here or it would
    // outlast the screen it reports on.
    if (auto alert = alertController()) alert->dismissFromPresentingViewControllerAnimated(true);
    auto& center = platform::NotificationCenter::defaultCenter();
    // Covers a controller that goes away without viewWillDisappear having removed its observers.
    if (listObserver_) center.removeObserver(listObserver_);
    if (resultObserver_) center.removeObserver(resultObserver_);
}

void RouterListViewController::viewDidLoad() {
    BaseRouterListViewController::viewDidLoad();
    view()->setBackgroundColor(viewControllerBackgroundColor());
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false);
    hasSentConnectRouterCommand_ = false;
    navigationItem()->setTitle(screenText("连接Wi-Fi"));
    auto self = std::static_pointer_cast<RouterListViewController>(shared_from_this());
    if (auto table = tableView()) {
        table->setBackgroundColor(viewControllerBackgroundColor());
        table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    }
    if (auto label = noWiFiLabel()) label->setText(screenText("没有Wi-Fi，请刷新"));
    // Draws the reply the box already holds, so known networks show without waiting for the next
    // list notification.
    showScanReply(currentScanReply());
    if (auto heading = tipsForConnectingHomeWiFiLabel()) {
        heading->setText(screenText("局域网"));
        if (screenType() == ScreenType35Inch || screenType() == ScreenType40Inch)
            heading->setFont(Font::systemFont(15));
    }
    if (auto strip = buttonBackgroundView()) addBorderWithBorderPosition(*strip, BorderTop, separatorColor());
    if (auto refresh = refreshButton())
        refresh->addTarget(self, &RouterListViewController::refresh, ControlEvents::TouchUpInside);
    pressRefresh_ = false;
}

void RouterListViewController::viewWillAppear(bool animated) {
    BaseRouterListViewController::viewWillAppear(animated);
    navigationItem()->setHidesBackButton(true);
}

void RouterListViewController::viewDidAppear(bool animated) {
    BaseRouterListViewController::viewDidAppear(animated);
    // The blocks hold the controller weakly: the notification center keeps them, and a strong
    // reference would keep the controller alive as long as it is registered.
    std::weak_ptr<RouterListViewController> weak =
        std::static_pointer_cast<RouterListViewController>(shared_from_this());
    auto& center = platform::NotificationCenter::defaultCenter();
    // The null checks keep a repeated appearance from registering twice, which would handle each
    // reply two times.
    if (!resultObserver_)
        resultObserver_ = center.addObserver(QuendleNetworkStateWifiConnectResponseNotification, nullptr,
                                             nullptr, [weak](const platform::Notification& n) {
                                                 if (auto self = weak.lock())
                                                     self->connectRouterOperationResult(n);
                                             });
    if (!listObserver_)
        listObserver_ = center.addObserver(QuendleWiFiListNotification, nullptr, nullptr,
                                           [weak](const platform::Notification& n) {
                                               if (auto self = weak.lock()) self->routerListUpdate(n);
                                           });
}

void RouterListViewController::viewWillDisappear(bool animated) {
    BaseRouterListViewController::viewWillDisappear(animated);
    auto& center = platform::NotificationCenter::defaultCenter();
    if (resultObserver_) center.removeObserver(resultObserver_);
    if (listObserver_) center.removeObserver(listObserver_);
    // The reset is as necessary as the removal: viewDidAppear registers only when these are null,
    // so stale pointers would leave the screen deaf after it comes back.
    resultObserver_.reset();
    listObserver_.reset();
}

void RouterListViewController::refresh(Control& /*sender*/) {
    // Set before the scan is requested, so that the reply finds it whenever it arrives;
    // routerListUpdate clears it.
    pressRefresh_ = true;
    scanWiFi(Quendle::currentQuendle());
}

void RouterListViewController::filterRoutersWithRouters(const Value& routers) {
    std::lock_guard guard(lock());
    const Value& selected = selectedRouter();
    // With no selected router the list is ordered by name alone.
    auto ordered = orderedRouters(routers, selected.isNull() ? std::nullopt : ssid(selected));
    // Read before the move on the next line, after which the local list no longer holds the
    // entries.
    const bool empty = ordered.empty();
    setRouterArray(std::move(ordered));
    if (auto label = noWiFiLabel()) label->setHidden(!empty);
}

void RouterListViewController::showScanReply(const Value& reply) {
    // The network the box is on, read once per list (the table asks for it on every row).
    currentDeviceSsid_ = ssid(reply["currentDevice"]);
    // The rows and the current network come from the same reply, so the tick drawn in
    // cellForRowAtIndexPath matches the list.
    filterRoutersWithRouters(WifiConfigure::routerArray(reply));
}

// The notification serves as a signal and its content is not read. The main-queue block fetches
// the box's reply when it runs, so after several quick notifications each redraw uses the newest
// one.
void RouterListViewController::routerListUpdate(const platform::Notification& /*notification*/) {
    std::weak_ptr<RouterListViewController> weak =
        std::static_pointer_cast<RouterListViewController>(shared_from_this());
    platform::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The first list after a press of refresh empties the table before filling it, dropping
        // the old rows; other updates replace the rows directly. Clearing the flag limits this to
        // one list per press.
        if (self->pressRefresh_) {
            self->pressRefresh_ = false;
            self->setRouterArray({});
            if (auto table = self->tableView()) table->reloadData();
        }
        self->showScanReply(currentScanReply());
        if (auto table = self->tableView()) table->reloadData();
    });
}

void RouterListViewController::presentFailureAlert(const std::string& title, bool clearsSentFlag) {
    // Declared outside the locked block because alertController_ is weak: this reference keeps the
    // new alert alive until it is presented, which happens after the lock is released.
    std::shared_ptr<RVAlertController> alert;
    {
        std::lock_guard guard(lock());
        // While an alert is up a further failure adds no second one. At most its title changes,
        // and only towards the wrong-password text: a generic failure followed by message 1 is
        // retitled, while the reverse order leaves the title alone. The button keeps the behaviour
        // chosen by the first call.
        if (auto shown = alertController()) {
            // A box may name the wrong password only in the state report that follows its failed
            // result: the failure on screen then says what the user can put right.
            if (title == screenText("Wi-Fi密码不正确！") && shown->title() != title) {
                shown->setTitle(title);
                if (auto label = shown->titleLabel()) label->setText(title);
            }
            return;
        }
        std::weak_ptr<RouterListViewController> weak =
            std::static_pointer_cast<RouterListViewController>(shared_from_this());
        alert = standardAlertStyledAlertControllerWithIndicatorType(RVAlertIndicatorTypeFailure, title, "");
        addStandardAlertStyledActionWithTitle(*alert, screenText("确定"), RVAlertActionStyleSecondary,
                                              [weak, clearsSentFlag](const auto&, const auto&) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  // The rotating row is looked up while the selection
                                                  // still stands; clearing the selection first would
                                                  // lose track of which cell to stop.
                                                  if (auto cell = self->currentSelectedCell())
                                                      cell->stopConnecting();
                                                  self->setSelectedRouter(Value());
                                                  if (clearsSentFlag)
                                                      self->hasSentConnectRouterCommand_ = false;
                                              });
        // Stored while the lock is held, so that another failure finds this alert even before it
        // is on screen.
        alertController_ = alert;
    }
    alert->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true);
}

void RouterListViewController::connectRouterOperationResult(const platform::Notification& notification) {
    // A notification without user info is passed on as a null value.
    const Value reply = notification.userInfo().empty() ? Value() : Value(notification.userInfo());
    std::weak_ptr<RouterListViewController> weak =
        std::static_pointer_cast<RouterListViewController>(shared_from_this());
    performBlockOnMainThread([weak, reply] {
        auto self = weak.lock();
        if (!self || WifiConfigure::state(reply) != 0) return;  // success comes with the home-network state
        // The box names a wrong password with "message" 1, on the reply or on its current entry;
        // the generic title would hide the one thing the user can put right.
        const bool wrongPassword = integerValueFromValue(reply["message"]) == 1 ||
                                   integerValueFromValue(reply["device"]["message"]) == 1;
        // Passing true lets the button clear the sent flag, so later state reports of 0 are no
        // longer taken for the failure of this join.
        self->presentFailureAlert(screenText(wrongPassword ? "Wi-Fi密码不正确！" : "Wi-Fi配置失败！"), true);
    });
}

// Decides from the box's current state, not from the notification: non-zero leaves for the pads, 0
// may mean a failed join.
void RouterListViewController::quendleNetworkUpdate(const platform::Notification& notification) {
    std::weak_ptr<RouterListViewController> weak =
        std::static_pointer_cast<RouterListViewController>(shared_from_this());
    performBlockOnMainThread([weak, notification] {
        auto self = weak.lock();
        if (!self) return;
        self->BaseRouterListViewController::quendleNetworkUpdate(notification);
        const auto box = Quendle::currentQuendle();
        // No current box counts as state 0, the same as a box without a home network.
        const int64_t state = box ? box->networkState() : 0;
        if (state != 0) {
            // Swaps the row's rotation for the tick before the root container replaces this
            // screen.
            if (auto cell = self->currentSelectedCell()) cell->setConnected(true);
            if (auto root = remoteControlRootOperations()) root->transitToTrackPadOrDumbViewController();
            return;
        }
        const int64_t code = box ? integerValueFromValue(box->currentRouter()["message"]) : 0;
        // A box without a home network reports 0 before any join too, so 0 alone is no failure.
        // With code 0 and the flag unset nothing happens; with code 0 and the flag set the generic
        // alert shows; code 1 shows the wrong-password alert in both cases.
        if (code != 1 && !self->hasSentConnectRouterCommand_) return;
        self->presentFailureAlert(screenText(code == 1 ? "Wi-Fi密码不正确！" : "Wi-Fi配置失败！"), false);
    });
}

int64_t RouterListViewController::numberOfRowsInSection(TableView& /*table*/, int64_t /*section*/) {
    return static_cast<int64_t>(routerCount());
}

std::shared_ptr<TableViewCell> RouterListViewController::cellForRowAtIndexPath(TableView& table,
                                                                               IndexPath indexPath) {
    // The cast gives null both for no cell and for a cell of another type; either way a new one is
    // made.
    auto cell = std::dynamic_pointer_cast<RouterCell>(
        table.dequeueReusableCellWithIdentifier(RouterCellIdentifier, indexPath));
    if (!cell) cell = RouterCell::make();
    const auto found = routerAtIndex(indexPath.row);
    // A row beyond the stored list gets a blank cell instead of reading past the end.
    if (!found) return cell;
    const Value& entry = *found;
    cell->updateWithRouterDictionary(entry);
    if (!selectedRouter().isNull()) {
        if (const auto path = currentSelectIndexPath(); path && path->row == indexPath.row)
            cell->startConnecting();
    }
    // Comes after startConnecting on purpose: setConnected hides the rotation, so the tick wins on
    // a row that is both selected and current. The first check matters when the current network is
    // unknown, since two empty names would compare equal and tick a nameless row.
    if (currentDeviceSsid_ && ssid(entry) == currentDeviceSsid_) cell->setConnected(true);
    return cell;
}

void RouterListViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    // Stops the old row before the selection moves, because currentSelectedCell follows the
    // selected router; the same call after setSelectedRouter returns the new row.
    if (auto previous = currentSelectedCell()) previous->stopConnecting();
    const auto found = routerAtIndex(indexPath.row);
    if (!found) return;
    const Value chosen = *found;
    setSelectedRouter(chosen);
    if (auto cell = currentSelectedCell()) cell->startConnecting();
    // Any non-zero security value asks for a password first. The join is then sent from the
    // confirm block, and the row already rotates while the prompt is open.
    if (securityTyoe(chosen) != 0) {
        std::weak_ptr<RouterListViewController> weak =
            std::static_pointer_cast<RouterListViewController>(shared_from_this());
        showPasswordInputAlertViewWithConformBlock(
            [weak] {
                auto self = weak.lock();
                if (!self) return;
                // A missing field sends no password at all, which differs from a field left empty,
                // whose empty text is sent.
                auto field = self->passwordTextField();
                // The password goes as typed (not trimmed); it is never logged.
                connectRouter(Quendle::currentQuendle(), self->selectedRouter(),
                              field ? std::optional<std::string>(field->text()) : std::nullopt);
                // From here on a state report of 0 counts as a failed join in
                // quendleNetworkUpdate.
                self->hasSentConnectRouterCommand_ = true;
            },
            nullptr);
        return;
    }
    // An unsecured network is joined at once, with no prompt and no password.
    connectRouter(Quendle::currentQuendle(), chosen, std::nullopt);
}

}  // namespace quendle
