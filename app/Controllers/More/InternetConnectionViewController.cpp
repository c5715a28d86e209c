/*
 * Shows the Wi-Fi networks the box has found, lets the user join one, and offers a second screen
 * to forget a configured one. The box's list is read from the current Quendle object, passed
 * through filterRouters and kept as the router array the table draws from; a notification from the
 * box runs the same path again. A tap records the selected router and sends a join request, whose
 * successful reply only starts another scan. The outcome is read from later lists, where a
 * rejected selection raises the wrong-password alert. Router array, selection and alert are
 * changed under lock(), while view work triggered by notifications is moved to the main thread.
 */
#include "app/Controllers/More/InternetConnectionViewController.h"

#include <mutex>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Controllers/Connection/Screens/NSDictionary+ConnectSetting.h"
#include "app/Controllers/Connection/Screens/RouterCell.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/NetworkRules.h"
#include "app/Controllers/More/SystemManagementViewController.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "platform/text/Format.h"
#include "platform/ui/Window.h"
#include "platform/ui/hud/ProgressHUD.h"
#include "platform/ui/Screen.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controls/Button.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::Value;

namespace {

// The request number connect() sends to ask the box to join a network.
constexpr int64_t kConnectNetworkRequest = 32;

// A null Value stands for "no box", so callers can hand the result to filterRoutersWithRouters
// without checking for a box first.
Value currentSettingsRouterList() {
    const auto box = Quendle::currentQuendle();
    return box ? box->settingsRouterList() : Value();
}

// Without a current box this is false, so the screen then behaves as for Wi-Fi: the wired notice
// stays hidden and the rows come from the router array.
bool currentBoxIsEthernet() {
    const auto box = Quendle::currentQuendle();
    return box && box->isEthernet();
}

std::mutex& countMutex() {
    static std::mutex m;
    return m;
}

// Hands out a reference to the counter itself, so callers hold countMutex() for as long as they
// read or change it.
int64_t& liveCount() {
    static int64_t count = 0;
    return count;
}

}  // namespace

// Despite its name this keeps no shared instance: each call asks the storyboard to instantiate the
// scene. The scene has to be registered before that, and a storyboard that is not there yet is
// registered and looked up once more. The result is null when there is still no storyboard or the
// scene has another type.
std::shared_ptr<InternetConnectionViewController> InternetConnectionViewController::getInstance() {
    if (!MoreStoryboard::hasScene(kSceneIdentifier)) registerInternetConnectionScenes();
    auto storyboard = moreStoryboard();
    if (!storyboard) {
        MoreStoryboard::registerStoryboard();
        storyboard = moreStoryboard();
    }
    if (!storyboard) return nullptr;
    return std::dynamic_pointer_cast<InternetConnectionViewController>(
        storyboard->instantiateViewControllerWithIdentifier(kSceneIdentifier));
}

int64_t InternetConnectionViewController::instanceCount() {
    std::lock_guard lock(countMutex());
    return liveCount();
}

InternetConnectionViewController::~InternetConnectionViewController() {
    QLogInfo("");
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (auto alert = alertController()) alert->dismissFromPresentingViewControllerAnimated(true);
    // Only an instance that went through viewDidLoad was added to the count. One destroyed before
    // its view loaded must not subtract, or the count would fall below the number of loaded
    // screens.
    if (counted_) {
        std::lock_guard lock(countMutex());
        --liveCount();
    }
}

void InternetConnectionViewController::loadView() {
    // Has to run first: the code below uses the root view, the table, the button strip and the
    // heading of the base list.
    buildRouterListView();
    auto root = view();
    const double width = root->bounds().size.width;
    // The notice keeps 15 points free on both sides: with a 375 point wide view it is 345 wide and
    // ends at 360. The flexible width keeps these margins when the view is resized.
    auto notice = Label::make({15, 90, width - 30, 60});
    notice->setNumberOfLines(2);
    notice->setTextAlignment(TextAlignment::Center);
    notice->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    notice->setAccessibilityIdentifier("noContentLabel");
    root->addSubview(notice);
    noContentLabel_ = notice;
    setOutlet("noContentLabel", notice);
    // The box scans and reports on its own (request 31 stays open, and a join asks again), so the
    // list needs no refresh strip here.
    if (auto strip = buttonStrip_.lock()) strip->setHidden(true);
    if (auto heading = headingLabel_.lock()) heading->setHidden(true);
    // With the strip and the heading hidden, the table can take the whole view.
    if (auto table = tableView()) {
        table->setFrame(root->bounds());
    }
}

// Runs once the views exist: it fills in texts and colours, makes this object the table's data
// source and delegate, counts the instance, asks for a scan and subscribes to the two box
// notifications. A list that was already there is not read here but in viewWillAppear.
void InternetConnectionViewController::viewDidLoad() {
    BaseRouterListViewController::viewDidLoad();
    setTitle(mainBundleText("网络连接"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    auto me = std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
    if (auto table = tableView()) {
        table->setBackgroundColor(Color::clear());
        table->setDataSource(std::static_pointer_cast<TableViewDataSource>(me));
        table->setDelegate(std::static_pointer_cast<TableViewDelegate>(me));
    }
    if (auto empty = noWiFiLabel()) empty->setText(mainBundleText("没有Wi-Fi"));
    if (auto notice = noContentLabel()) {
        notice->setTextColor(colorWithHex(0xA4A4A4));
        // Starts hidden; numberOfRowsInSection and the notification handlers show it once the box
        // is known to be wired.
        notice->setHidden(true);
        notice->setText(platform::stringWithFormat(
            mainBundleText("%@目前使用的是有线网络\n不能进行Wi-Fi连接管理"), Quendle::productName()));
    }
    {
        std::lock_guard lock(countMutex());
        ++liveCount();
        counted_ = true;
    }
    scanSettingsWifi(Quendle::currentQuendle());
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(me, &InternetConnectionViewController::quendleSettingsRouterListDidUpdate,
                       QuendleSettingsRouterListDidUpdateNotification, nullptr);
    center.addObserver(me, &InternetConnectionViewController::quendleSettingsIsEthernetDidUpdate,
                       QuendleIsEthernetDidUpdateNotification, nullptr);
}

void InternetConnectionViewController::viewDidAppear(bool animated) {
    BaseRouterListViewController::viewDidAppear(animated);
    // A second reload after the one in viewWillAppear. A list update that arrives before the view
    // is in a window is stored but not drawn, because the handler stops at isVisible(); this draws
    // it.
    if (auto table = tableView()) table->reloadData();
}

void InternetConnectionViewController::viewWillAppear(bool animated) {
    BaseRouterListViewController::viewWillAppear(animated);
    // The stored list is read again on every appearance, so the screen has rows before the next
    // notification and is brought up to date after returning from the forget screen.
    filterRoutersWithRouters(currentSettingsRouterList());
    if (auto table = tableView()) table->reloadData();
    if (sourceType_ == 1) {
        // The button is a square as high as the navigation bar; the constant serves only when
        // there is no navigation controller to measure.
        double side = kNavigationBarHeight;
        if (auto nav = navigationController()) side = nav->navigationBar()->frame().size.height;
        auto back = Button::make(ButtonType::Custom, Rect{0, 0, side, side});
        back->setBackgroundColor(Color::clear());
        auto image = imageNamed("BackButton.png");
        back->setImage(image);
        // The arrow stays at the left edge of the square.
        back->setContentEdgeInsets(EdgeInsets{0, 0, 0, side - image.size().width});
        std::weak_ptr<InternetConnectionViewController> weak =
            std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
        back->addTarget(
            weak.lock(),
            [weak](Control&, const Event*) {
                if (auto self = weak.lock()) self->dismissWiFiConfirueViewController();
            },
            ControlEvents::TouchUpInside);
        navigationItem()->setLeftBarButtonItem(BarButtonItem::makeWithCustomView(back));
    }
}

// With source type 1 the screen keeps the orientation mask saved in savedInterfaceOrientation_;
// otherwise it is portrait only.
unsigned InternetConnectionViewController::supportedInterfaceOrientations() const {
    return sourceType_ == 1 ? savedInterfaceOrientation_ : InterfaceOrientationMaskPortrait;
}

// Does not close anything itself: it posts a notification and leaves the dismissal to whoever
// observes it.
void InternetConnectionViewController::dismissWiFiConfirueViewController() {
    platform::NotificationCenter::defaultCenter().post(
        LeftBarButtonItemOfInternetViewControllerPressedNotification);
}

// The loaded check comes first, so view() is not touched while the view does not exist yet.
bool InternetConnectionViewController::isVisible() { return isViewLoaded() && view()->window() != nullptr; }

// Replaces the router array with the filtered list and shows the "no Wi-Fi" label exactly when
// that list is empty. The box's own access point name, if there is a box, goes into the filter.
void InternetConnectionViewController::filterRoutersWithRouters(const Value& routers) {
    const auto box = Quendle::currentQuendle();
    auto shown = filterRouters(routers, box ? box->quendleAPName() : std::nullopt);
    std::lock_guard guard(lock());
    // Must be read before the move below, after which the contents of `shown` are unspecified.
    const bool empty = shown.empty();
    setRouterArray(std::move(shown));
    if (auto label = noWiFiLabel()) label->setHidden(!empty);
}

// Besides counting, this sets the wired notice, so every reload brings rows and notice into step:
// a wired box gives no rows and a visible notice, even if the router array still holds entries.
int64_t InternetConnectionViewController::numberOfRowsInSection(TableView&, int64_t) {
    const bool wired = currentBoxIsEthernet();
    if (auto notice = noContentLabel()) notice->setHidden(!wired);
    return wired ? 0 : static_cast<int64_t>(routerCount());
}

std::shared_ptr<TableViewCell> InternetConnectionViewController::cellForRowAtIndexPath(TableView& table,
                                                                                       IndexPath indexPath) {
    auto cell = std::dynamic_pointer_cast<RouterCell>(
        table.dequeueReusableCellWithIdentifier(RouterCellIdentifier, indexPath));
    if (!cell) cell = RouterCell::make();
    const auto found = routerAtIndex(indexPath.row);
    // The array may have become shorter since the table asked for its row count; a blank cell is
    // returned rather than reading past the end.
    if (!found) return cell;
    const Value& router = *found;
    cell->updateWithRouterDictionary(router);
    // Only a network the box has configured gets the action that opens the forget screen. The
    // block holds its own copy of the router, so a later list cannot change which network is
    // forgotten, and only a weak reference to the screen, which owns the table and its cells.
    if (theIntegerValueWithDefaultValue(router["IsConfig"], 0) == 1) {
        std::weak_ptr<InternetConnectionViewController> weak =
            std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
        cell->moreInfoBlock = [weak, router] {
            auto self = weak.lock();
            auto board = self ? self->storyboard() : nullptr;
            if (!board) board = moreStoryboard();
            auto forget = std::dynamic_pointer_cast<ForgetNetworkViewController>(
                board ? board->instantiateViewControllerWithIdentifier(ForgetNetworkViewController::kSceneIdentifier)
                      : nullptr);
            auto nav = self ? self->navigationController() : nullptr;
            if (!forget || !nav) return;
            // Set before the push, because the forget screen takes its title from the router when
            // its view loads.
            forget->setRouter(router);
            nav->pushViewController(forget, true);
        };
    }
    // A running join wins over the reported state: the mark is taken away and the progress shown
    // even if the box still lists this router with connectState 1.
    if (isJoining(router)) {
        cell->setConnected(false);
        cell->startConnecting();
    } else if (theIntegerValueWithDefaultValue(router["connectState"], 0) == 1) {
        cell->setConnected(true);
    }
    return cell;
}

void InternetConnectionViewController::didSelectRowAtIndexPath(TableView& table, IndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    Value chosen;
    {
        std::lock_guard guard(lock());
        const auto found = routerAtIndex(indexPath.row);
        if (!found) return;
        chosen = *found;
        setSelectedRouter(chosen);
    }
    switch (connectChoice(chosen)) {
        case ConnectChoice::Nothing:
            return;
        case ConnectChoice::ConnectAtOnce:
            connect(chosen, std::nullopt);
            return;
        case ConnectChoice::AskForPassword:
            break;
    }
    std::weak_ptr<InternetConnectionViewController> weak =
        std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
    showPasswordInputAlertViewWithConformBlock(
        [weak, chosen] {
            auto self = weak.lock();
            if (!self) return;
            auto field = self->passwordTextField();
            // As typed, not trimmed; the settings layer never logs it.
            self->connect(chosen, field ? std::optional<std::string>(field->text()) : std::nullopt);
        },
        nullptr);
}

// Sends the join request for the router's "position". The "password" key is present only when a
// password was given, so a network joined at once sends the position alone. Nothing happens
// without a channel to the box, and a reply that did not succeed changes nothing on the screen.
void InternetConnectionViewController::connect(const Value& router, const std::optional<std::string>& password) {
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    if (!channel) return;
    Value parameters(Value::Dictionary{{"position", router["position"]}});
    if (password) parameters.set("password", *password);
    std::weak_ptr<InternetConnectionViewController> weak =
        std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
    writeMessageForTarget(channel, shared_from_this(), kConnectNetworkRequest, parameters,
                          [weak](const std::optional<Value>& reply) {
                              auto self = weak.lock();
                              if (!self || !settingsReplySucceeded(reply)) return;
                              // Scrolls to the very top, which lies above zero by the inset: with
                              // a top inset of 64 the offset becomes -64. An offset of 0 would
                              // leave the first rows under the bar.
                              if (auto table = self->tableView())
                                  table->setContentOffset(Point{0, -table->contentInset().top});
                              // The join's outcome comes only in the box's scan results, and a box
                              // may have stopped reporting since the screen opened: ask again.
                              scanSettingsWifi(Quendle::currentQuendle());
                          });
}

void InternetConnectionViewController::quendleSettingsRouterListDidUpdate(const platform::Notification&) {
    std::weak_ptr<InternetConnectionViewController> weak =
        std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
    // The notification may arrive on another thread, while the label and table belong to the main
    // one. The weak reference lets the screen go away before the block runs.
    performBlockOnMainThread([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The list is stored even while the screen is hidden; only the alert and the redraw below
        // wait for visibility, and the reloads on appearing make up for them.
        self->filterRoutersWithRouters(currentSettingsRouterList());
        const auto routers = self->routerArray();
        if (!self->isVisible()) return;
        self->maybeShowAlert(routers);
        if (auto notice = self->noContentLabel()) notice->setHidden(!currentBoxIsEthernet());
        if (auto table = self->tableView()) table->reloadData();
    });
}

void InternetConnectionViewController::quendleSettingsIsEthernetDidUpdate(const platform::Notification&) {
    std::weak_ptr<InternetConnectionViewController> weak =
        std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
    performBlockOnMainThread([weak] {
        auto self = weak.lock();
        // Acts only on a change to wired. The way back to Wi-Fi is drawn by the next list update
        // or reload, which hides the notice again.
        if (!self || !self->isVisible() || !currentBoxIsEthernet()) return;
        if (auto notice = self->noContentLabel()) notice->setHidden(false);
        if (auto table = self->tableView()) table->reloadData();
    });
}

// Looks in the new list for a rejection of the router the user picked. Without a selection there
// is nothing to report, so rejections of networks not chosen here stay silent. The selection is
// copied out so that the lock is free again before showVerificationErrorWithRouter takes it.
void InternetConnectionViewController::maybeShowAlert(const Value::Array& routers) {
    Value selected;
    {
        std::lock_guard guard(lock());
        selected = selectedRouter();
    }
    if (selected.isNull()) return;
    if (const auto rejected = rejectedRouter(routers, selected)) showVerificationErrorWithRouter(*rejected);
}

void InternetConnectionViewController::showVerificationErrorWithRouter(const Value& router) {
    std::shared_ptr<RVAlertController> alert;
    {
        std::lock_guard guard(lock());
        // Scan results can report the same rejection several times; an alert that still exists
        // keeps a second one from being stacked on it. Check and assignment share one lock, so two
        // calls cannot both pass.
        if (alertController()) return;
        alert = standardAlertStyledAlertControllerWithIndicatorType(
            RVAlertIndicatorTypeFailure,
            platform::stringWithFormat(mainBundleText("%@密码错误"), nameInSentence(ssid(router).value_or(""))), "");
        std::weak_ptr<InternetConnectionViewController> weak =
            std::static_pointer_cast<InternetConnectionViewController>(shared_from_this());
        addStandardAlertStyledActionWithTitle(*alert, mainBundleText("确定"), RVAlertActionStyleSecondary,
                                              [weak](const auto&, const auto&) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  if (auto cell = self->currentSelectedCell()) cell->stopConnecting();
                                                  std::lock_guard guard(self->lock());
                                                  // Clearing the selection ends this attempt: later
                                                  // lists with the same rejection find no selection in
                                                  // maybeShowAlert and raise no new alert.
                                                  self->setSelectedRouter(Value());
                                              });
        alertController_ = alert;
    }
    // Presented after the lock is released, so no view code runs while it is held.
    alert->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true);
}

// ---------------------------------------------------------------- forget

ForgetNetworkViewController::~ForgetNetworkViewController() { QLogInfo(""); }

// Builds the whole screen in code: one full-width button, 50 points high and 30 below the top. The
// separators are added after the button has its place in the root view.
void ForgetNetworkViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    const double width = root->bounds().size.width;
    auto button = Button::make(ButtonType::Custom, {0, 30, width, 50});
    button->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    button->setAccessibilityIdentifier("forgetButton");
    button->setTitleColor(Color::white(1.0));
    button->setBackgroundImage(imageFromColor(selectionColor()), ControlState::Highlighted);
    root->addSubview(button);
    makesDefaultIndentedSeparator(*button);
    forgetButton_ = button;
    setOutlet("forgetButton", button);
    setView(root);
}

// Reads router_ for the title, so setRouter has to be called before the view loads; a router
// without an SSID gives an empty title.
void ForgetNetworkViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setTitle(ssid(router_).value_or(""));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    if (auto button = forgetButton()) {
        button->setTitle(mainBundleText("忽略此网络"), ControlState::Normal);
        button->addTarget(std::static_pointer_cast<ForgetNetworkViewController>(shared_from_this()),
                          &ForgetNetworkViewController::forgetTheRouter, ControlEvents::TouchUpInside);
    }
}

// Asks for confirmation in an action sheet before anything is sent. The blocks hold the screen
// weakly, since the sheet and the box's answer may both outlast it.
void ForgetNetworkViewController::forgetTheRouter(Control&) {
    std::weak_ptr<ForgetNetworkViewController> weak =
        std::static_pointer_cast<ForgetNetworkViewController>(shared_from_this());
    auto sheet = standardActionSheetStyledAlertController();
    addStandardActionSheetStyledActionWithTitle(*sheet, mainBundleText("确定"), [weak](const auto&, const auto&) {
        auto self = weak.lock();
        if (!self) return;
        // A router the box has not configured has nothing to remove, so this counts as success at
        // once and no request is sent.
        if (theIntegerValueWithDefaultValue(self->router_["IsConfig"], 0) != 1) {
            self->forgetSuccess();
            return;
        }
        forgetRouter(Quendle::currentQuendle(), self->router_, [weak](bool succeeded) {
            auto screen = weak.lock();
            if (!screen) return;
            if (succeeded)
                screen->forgetSuccess();
            else
                screen->forgetFailed();
        });
    });
    // Cancelling also leaves the screen and returns to the list, not just to the forget button.
    addStandardActionSheetStyledActionWithTitle(*sheet, "取消", [weak](const auto&, const auto&) {
        auto self = weak.lock();
        auto nav = self ? self->navigationController() : nullptr;
        if (nav) nav->popViewController(true);
    });
    sheet->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true);
}

void ForgetNetworkViewController::forgetSuccess() {
    if (auto nav = navigationController()) nav->popViewController(true);
}

// Unlike success, a failure keeps the screen open, so the user can press the button again after
// reading the message.
void ForgetNetworkViewController::forgetFailed() {
    ProgressHUD::showErrorWithStatus(
        platform::stringWithFormat(mainBundleText("忽略无线局域网%@失败"), nameInSentence(ssid(router_).value_or(""))));
}

// Registers both screens together, because the list's cells instantiate the forget screen by its
// identifier. getInstance() calls this when the list's scene is not registered yet.
void registerInternetConnectionScenes() {
    MoreStoryboard::addScene(InternetConnectionViewController::kSceneIdentifier,
                             sceneOf<InternetConnectionViewController>());
    MoreStoryboard::addScene(ForgetNetworkViewController::kSceneIdentifier, sceneOf<ForgetNetworkViewController>());
}

}  // namespace quendle
