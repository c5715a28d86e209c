/*
 * Leads the user from the Wi-Fi check to a linked box by way of a single state number.
 * Notifications and timers change it through setState(), the screen observes its own "state" key,
 * and dealWithConnectingState() then redraws title, background, emblem and child on the main
 * thread. A Wi-Fi name starts a timed search; a link leads to the pads, to the direct-connecting
 * tips, or to asking the box for its network state and then its router list. Each of those two
 * requests has its own timer, and a reply counts only in the state that waits for it.
 */
#include "app/Controllers/Connection/DeviceConnectingViewController.h"

#include <algorithm>

#include <cmath>
#include <limits>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Controllers/Connection/QuendleRemoteControlRootViewController.h"
#include "app/Controllers/Connection/Screens/QuendleListViewController.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Connection/Screens/WiFiSettingsTipsViewController.h"
#include "app/Libraries/Discovery/QuendleDiscoverer.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "platform/text/Format.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/ChildSwap.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controls/Button.h"
#include "sdk/fenwix/AnalyticsInterface.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelDebug);

namespace quendle {

using platform::Notification;
using platform::NotificationCenter;
using platform::ui::View;
using platform::ui::ViewController;

namespace {

constexpr double kWiFiBarHeight = 30;

// Prefers the parent when it implements the operations and otherwise falls back to the shared one,
// so a screen that is not embedded in the root container can still ask for a transition. Callers
// check the result for null.
std::shared_ptr<RemoteControlRootOperations> rootOperations(const ViewController& screen) {
    if (auto r = std::dynamic_pointer_cast<RemoteControlRootOperations>(screen.parentViewController()))
        return r;
    return remoteControlRootOperations();
}

// The screen's view. Its background pictures radiate from a box drawn near their bottom edge: the
// picture fills the view and rests on its bottom, so that on a phone of any shape what is cut off
// is sky at the top, never the box the arcs come from.
class ConnectingView : public View {
public:
    using View::View;
    std::weak_ptr<platform::ui::ImageView> background;

    // Runs on each layout pass, so the picture follows changes of the view's size. Without a
    // picture, the frame is left as it was.
    void layoutSubviews() override {
        View::layoutSubviews();
        auto picture = background.lock();
        if (!picture || picture->image().isNull()) return;
        const auto size = picture->image().size();
        const auto room = bounds().size;
        // Both sizes are divisors below; written this way the test turns away zero, negative and
        // NaN values alike.
        if (!(size.width > 0) || !(size.height > 0)) return;
        // The larger ratio makes the picture cover the view in both directions. A 400 x 800
        // picture in a 390 x 700 view gives max(0.975, 0.875) = 0.975, so it becomes 390 x 780 and
        // is placed at y = 700 - 780 = -80, which cuts 80 points off the top and none off the
        // bottom.
        const double scale = std::max(room.width / size.width, room.height / size.height);
        const double width = size.width * scale, height = size.height * scale;
        picture->setFrame({(room.width - width) / 2, room.height - height, width, height});
    }
};

}  // namespace

DeviceConnectingViewController::~DeviceConnectingViewController() {
    QLogInfo("");
    // The alert's retry holds the screen only weakly, so an alert left on display would have a
    // button that does nothing.
    if (auto alert = alertController_.lock()) alert->dismissFromPresentingViewControllerAnimated(true);
    NotificationCenter::defaultCenter().removeObserver(this);
    // These observers were added with a block and are known by their tokens, so removing `this`
    // above is not relied on for them. The list is already empty if the screen has disappeared
    // since it last appeared.
    for (auto& token : boxObservers_) NotificationCenter::defaultCenter().removeObserver(token);
    // A screen that never appeared never began to follow its own state: nothing to remove then.
    if (observingState_) removeObserver(this, "state");
    for (auto* timer : {&discoverTimeOutTimer_, &homeWiFiStateTimer_, &homeWiFiListTimer_})
        if (*timer) (*timer)->cancel();
}

// ------------------------------------------------------------------------------------ state

void DeviceConnectingViewController::setState(int64_t state) {
    // Setting the same state again reports no change, so the look is not rebuilt and a running
    // search animation is not restarted.
    if (state_.load() == state) return;
    // The new value must be stored between the two calls: observers are told through them, and
    // valueForKey() reads state_ for the value.
    willChangeValueForKey("state");
    state_ = state;
    didChangeValueForKey("state");
}

// Makes the atomic field readable under the key that setState() announces; other keys go to the
// base class.
platform::Value DeviceConnectingViewController::valueForKey(std::string_view key) const {
    if (key == "state") return platform::Value(state_.load());
    return ViewController::valueForKey(key);
}

void DeviceConnectingViewController::observeValueForKey(const std::string& key, platform::Object& object,
                                                        const platform::KeyValueChange& change,
                                                        void* context) {
    if (key != "state" || &object != this || !change.newValue) {
        ViewController::observeValueForKey(key, object, change, context);
        return;
    }
    // The value is taken from the change and carried into the block, so the handler is given the
    // state that was reported even if state_ has moved on before the block runs. A value that is
    // not an integer becomes -1, which matches no case in the handler's switch.
    const auto state = change.newValue->asInt64().value_or(-1);
    // A weak reference keeps a waiting block from prolonging the screen's life; if the screen is
    // gone, the block does nothing.
    std::weak_ptr<DeviceConnectingViewController> weak = me();
    performBlockOnMainThread([weak, state] {
        if (auto self = weak.lock()) self->dealWithConnectingState(state);
    });
}

// ------------------------------------------------------------------------------------ loading

void DeviceConnectingViewController::loadView() {
    const auto bounds = platform::ui::Screen::mainScreen()->bounds();
    auto root = View::create<ConnectingView>(bounds);
    root->setAutoresizingMask(platform::ui::AutoresizingMask::FlexibleWidth |
                              platform::ui::AutoresizingMask::FlexibleHeight);
    auto background = platform::ui::ImageView::make(bounds);
    background->setAccessibilityIdentifier("backgroundImageView");
    root->addSubview(background);
    // The view keeps its own weak reference, because its layoutSubviews() places the picture
    // without going through the controller.
    root->background = background;

    const double top = 0;  // the root container already starts below the navigation bar
    auto bar = View::make({0, top, bounds.size.width, kWiFiBarHeight});
    bar->setAutoresizingMask(platform::ui::AutoresizingMask::FlexibleWidth);
    bar->setAccessibilityIdentifier("currentWiFiBackgroundView");
    auto label = platform::ui::Label::make({15, 0, bounds.size.width - 30, kWiFiBarHeight});
    label->setTextColor(platform::ui::Color::white(1.0));
    label->setFont(platform::ui::Font::systemFont(13));
    label->setAutoresizingMask(platform::ui::AutoresizingMask::FlexibleWidth);
    label->setAccessibilityIdentifier("currentWiFiLabel");
    bar->addSubview(label);
    root->addSubview(bar);

    const double side = 60;
    auto scan = platform::ui::ImageView::make(
        platform::ui::Rect{(bounds.size.width - side) / 2, top + kWiFiBarHeight + 24, side, side});
    scan->setImage(platform::ui::imageNamed("ScanLoading"));
    scan->setAutoresizingMask(platform::ui::AutoresizingMask::FlexibleLeftMargin |
                              platform::ui::AutoresizingMask::FlexibleRightMargin);
    scan->setAccessibilityIdentifier("scanLoadingImageView");
    root->addSubview(scan);

    // The state's picture where the search image would be, the whole height between the Wi-Fi bar
    // and the child (centred on the search image).
    const double emblemHeight = 80;
    // Shares its centre with the search image: the top is 0 + 30 + 24 + 30 - 40 = 44 and the
    // height 80, so the middle is at 84, the same as 54 + 30. A change to `side` or the gap of 24
    // has to be made in both places.
    auto emblem = platform::ui::ImageView::make(platform::ui::Rect{
        0, top + kWiFiBarHeight + 24 + side / 2 - emblemHeight / 2, bounds.size.width, emblemHeight});
    // The picture is drawn at its own size in the middle of the full-width view, so widening the
    // view does not stretch it.
    emblem->setContentMode(platform::ui::ContentMode::Center);
    emblem->setAutoresizingMask(platform::ui::AutoresizingMask::FlexibleWidth);
    emblem->setAccessibilityIdentifier("emblemImageView");
    emblem->setHidden(true);
    root->addSubview(emblem);

    const double subTop = top + kWiFiBarHeight + 24 + side + 16;
    auto sub = View::make({0, subTop, bounds.size.width, bounds.size.height - subTop});
    sub->setAutoresizingMask(root->autoresizingMask());
    sub->setAccessibilityIdentifier("subContainerView");
    root->addSubview(sub);

    // The controller keeps only weak references here; the view tree owns the views. That is why
    // the other methods lock each one and carry on without it when it is gone.
    backgroundImageView_ = background;
    currentWiFiBackgroundView_ = bar;
    currentWiFiLabel_ = label;
    scanLoadingImageView_ = scan;
    emblemImageView_ = emblem;
    subContainerView_ = sub;
    setView(root);
}

void DeviceConnectingViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    navigationItem()->setTitle("");
    view()->setBackgroundColor(viewControllerBackgroundColor());
    if (auto background = backgroundImageView_.lock())
        background->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
    motionManager_ = QDMotionManager::create();
    motionManager_->setDelegate(me());
    // Written directly, with no change announced. The first real state then differs from -1, so
    // setState() does not drop it as a repeat.
    state_ = -1;
    auto& center = NotificationCenter::defaultCenter();
    // These three observers stay until the destructor, so link, discovery and Wi-Fi changes are
    // handled even while the screen is not showing. The two for the box's replies are added in
    // viewDidAppear() and last only until the screen disappears.
    center.addObserver(me(), &DeviceConnectingViewController::heartbeatStateDidChangeNotificaton,
                       HeartbeatStateDidChangeNotification);
    center.addObserver(me(), &DeviceConnectingViewController::didDiscoverQuendleNotfication,
                       DiscoveredQuendleNotification);
    center.addObserver(me(), &DeviceConnectingViewController::SSIDDidChangeNotification,
                       SSIDStateDidChangeNotification);
}

void DeviceConnectingViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, false);
    // Must come before the first setState() below, or the opening state would change without being
    // drawn. The flag keeps a second appearance from adding the observer again, and tells the
    // destructor whether there is one to remove.
    if (!observingState_) {
        observingState_ = true;
        // The new value has to be asked for, since observeValueForKey() passes on to the base
        // class a change that lacks it.
        addObserver(me(), "state", platform::ObservingOptions::New);
    }
    const auto ssid = SSID();
    updateCurrentWiFiLabelWithSSID(ssid);
    // An existing link that calls for direct connecting is kept. In the other cases the screen
    // starts afresh through dealWithCurrentSSID(), which clears the link, so returning to this
    // screen begins a new search.
    auto link = LinkManager::shared();
    if (link->heartbeatState() == HeartbeatStateLinked &&
        RemoteApplicationInfomation::shouldTipsDirectConnectingAPWithRemoteAppInfo(link->remoteAppInfo())) {
        setState(ConnectingState_WaitingForDirectConnecting);
    } else {
        dealWithCurrentSSID(ssid);
    }
}

void DeviceConnectingViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    fenwix::AnalyticsInterface::onDirectUserAction(std::string("enter_link"), true, 0, 0);
    std::weak_ptr<DeviceConnectingViewController> weak = me();
    auto& center = NotificationCenter::defaultCenter();
    // Both come on the control channel's callback queue; the work is done on the main thread.
    boxObservers_.push_back(center.addObserver(
        QuendleHomeNetworkStateDidUpdateNotification, nullptr, nullptr, [weak](const Notification& n) {
            // A notification without a number is read as -1, which homeNetworkStateDidUpdate()
            // treats like 0: it goes on to ask for the router list.
            const auto value = n.userInfoValue(HomeNetworkStateUpdateKey).asInt64().value_or(-1);
            performBlockOnMainThread([weak, value] {
                if (auto self = weak.lock()) self->homeNetworkStateDidUpdate(value);
            });
        }));
    boxObservers_.push_back(
        center.addObserver(QuendleWiFiListNotification, nullptr, nullptr, [weak](const Notification&) {
            performBlockOnMainThread([weak] {
                if (auto self = weak.lock()) self->wifiListDidUpdate();
            });
        }));
}

void DeviceConnectingViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // A request's timer also marks it as pending. Dropping both here prevents a time-out alert
    // from a screen that is no longer showing and lets the requests be sent again later.
    invalideStateTimer();
    invalideWiFiListTimer();
    // Pairs with viewDidAppear(), which adds two new tokens each time; without the removal, each
    // return to the screen would add another pair and handle a reply more than once.
    for (auto& token : boxObservers_) NotificationCenter::defaultCenter().removeObserver(token);
    boxObservers_.clear();
}

// ------------------------------------------------------------------------------------ Wi-Fi and search

void DeviceConnectingViewController::updateCurrentWiFiLabelWithSSID(const std::string& ssid) {
    auto label = currentWiFiLabel_.lock();
    if (!label) return;
    label->setText(ssid.empty() ? mainBundleText("手机未连接无线网络")
                                : platform::stringWithFormat("手机已连接: %@", nameInSentence(ssid)));
}

// Restarts the connection for the given network name, and an empty name means no Wi-Fi. The link
// is cleared in both cases. With a name, the old discoverer is stopped, a new one is shown and
// started, and the time-out begins again, even if the state was already Searching and setState()
// therefore does nothing.
void DeviceConnectingViewController::dealWithCurrentSSID(const std::string& ssid) {
    auto link = LinkManager::shared();
    if (ssid.empty()) {
        setState(ConnectingState_NoWiFi);
        link->clearup();
        return;
    }
    link->clearup();
    if (discoverer_) discoverer_->stop();
    discoverer_ = std::make_shared<QuendleDiscoverer>();
    // A list already on screen is kept and only given the new discoverer, which avoids swapping
    // the child for another of its kind. In both branches the list has its discoverer before
    // start() is called, so it is in place for the first results.
    if (auto list = std::dynamic_pointer_cast<QuendleListViewController>(currentSubViewController())) {
        list->setDiscover(discoverer_);
        list->setDestinationQuendle(destinationQuendle_);
    } else {
        showQuendleList();
    }
    discoverer_->start();
    setState(ConnectingState_Searching);
    startDiscoverTimerWithTimeInterval(kDiscoverTimeout);
}

void DeviceConnectingViewController::showQuendleList() {
    auto child = makeChild("QuendleListViewController");
    // The child is filled in before it is swapped in. If the cast fails, it is still passed on,
    // and a null child is refused by changeSubViewControllerToViewController().
    if (auto list = std::dynamic_pointer_cast<QuendleListViewController>(child)) {
        list->setDiscover(discoverer_);
        list->setDestinationQuendle(destinationQuendle_);
    }
    changeSubViewControllerToViewController(child);
}

void DeviceConnectingViewController::startDiscoverTimerWithTimeInterval(double seconds) {
    // On the main queue: the time-out changes the state, which only the main thread does.
    discoverTimeOutTimer_ =
        platform::DispatchTimer::start(platform::DispatchQueue::main(), seconds, 0, me(),
                                       [](DeviceConnectingViewController& self) { self.searchTimeout(); });
}

void DeviceConnectingViewController::inValideDiscoverTimer() {
    // Safe to call with no timer running, as happens when a box is announced after the first one
    // or after the time-out.
    if (!discoverTimeOutTimer_) return;
    discoverTimeOutTimer_->cancel();
    discoverTimeOutTimer_.reset();
}

void DeviceConnectingViewController::searchTimeout() {
    discoverTimeOutTimer_.reset();
    // The search may have ended in another way by the time the timer fires, for instance through a
    // link; only a state that is still Searching becomes NotFound.
    if (state() == ConnectingState_Searching) setState(ConnectingState_NotFound);
}

void DeviceConnectingViewController::didDiscoverQuendleNotfication(const Notification& notification) {
    auto box = notification.userInfoValue(DiscoveredQuendleKey).objectAs<Quendle>();
    // Boxes that the list would not include are ignored here too, so they do not stop the
    // time-out.
    if (!box || !QuendleListViewController::ifIncludeQuendle(*box)) return;
    // One suitable box is enough to call off the time-out, even when the checks below leave the
    // child as it is.
    inValideDiscoverTimer();
    // The list is brought back only if something else, such as the tips shown after NotFound, has
    // taken its place. A live link or the direct-connecting tips take precedence over it.
    if (LinkManager::shared()->heartbeatState() == HeartbeatStateLinked ||
        state() == ConnectingState_WaitingForDirectConnecting ||
        std::dynamic_pointer_cast<QuendleListViewController>(currentSubViewController()))
        return;
    showQuendleList();
}

void DeviceConnectingViewController::SSIDDidChangeNotification(const Notification&) {
    // The name is read when the notification arrives and carried along, so the label and the new
    // search use the same one.
    const auto ssid = SSID();
    std::weak_ptr<DeviceConnectingViewController> weak = me();
    performBlockOnMainThread([weak, ssid] {
        auto self = weak.lock();
        if (!self) return;
        self->updateCurrentWiFiLabelWithSSID(ssid);
        self->dealWithCurrentSSID(ssid);
    });
}

// ------------------------------------------------------------------------------------ link

void DeviceConnectingViewController::heartbeatStateDidChangeNotificaton(const Notification& notification) {
    const auto linkState = notification.userInfoValue(HeartbeatStateKey).asInt64().value_or(-1);
    auto link = LinkManager::shared();
    if (linkState == HeartbeatStateUnlinked) {
        // Without Wi-Fi the state is left alone, so losing the link does not replace NoWiFi with a
        // search.
        if (!SSID().empty()) setState(ConnectingState_Searching);
        return;
    }
    if (linkState != HeartbeatStateLinked) return;
    // Three ways on from a new link, tested in this order: the direct-connecting tips; the box's
    // network setup, when the controller mode is 0 and the phone's Wi-Fi name passes
    // isValideQuendleAP(); and the pads for the rest.
    if (RemoteApplicationInfomation::shouldTipsDirectConnectingAPWithRemoteAppInfo(link->remoteAppInfo())) {
        setState(ConnectingState_WaitingForDirectConnecting);
    } else if (link->controllerMode() == 0 && Quendle::isValideQuendleAP(SSID())) {
        std::weak_ptr<DeviceConnectingViewController> weak = me();
        platform::DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            // Checked again on the main queue, since the state may have changed while the block
            // waited. The comparison depends on the numeric order of the states: one numbered
            // above NotFound is left undisturbed, so a repeated link notification does not restart
            // a setup in progress. Keep that order when adding states.
            if (!self || self->state() > ConnectingState_NotFound) return;
            // Has to precede the request, because a reply is dropped unless the state is
            // GettingNetworkState.
            self->setState(ConnectingState_GettingNetworkState);
            self->getNetworkState();
        });
    } else {
        showPads();
    }
}

void DeviceConnectingViewController::showPads() {
    if (auto root = rootOperations(*this)) root->transitToTrackPadOrDumbViewController();
}

// ------------------------------------------------------------------------------------ box network

void DeviceConnectingViewController::getNetworkState() {
    // The timer doubles as the mark of a pending request, so a second call sends nothing until a
    // reply, a time-out or the screen's disappearance has cleared it.
    if (homeWiFiStateTimer_) return;
    if (auto box = Quendle::currentQuendle()) fetchNetworkState(box);
    // Started even when there is no current box, so that case also ends in timeOutForWifiState()
    // rather than in an endless wait.
    homeWiFiStateTimer_ = platform::DispatchTimer::start(
        platform::DispatchQueue::main(), kBoxReplyTimeout, 0, me(),
        [](DeviceConnectingViewController& self) { self.timeOutForWifiState(); });
}

// Works like getNetworkState(), with its own timer, but sends two requests. The first list
// notification to arrive ends the wait, since it moves the state on.
void DeviceConnectingViewController::getWifiList() {
    if (homeWiFiListTimer_) return;
    if (auto box = Quendle::currentQuendle()) {
        scanWiFi(box);
        scanSettingsWifi(box);
    }
    homeWiFiListTimer_ = platform::DispatchTimer::start(
        platform::DispatchQueue::main(), kBoxReplyTimeout, 0, me(),
        [](DeviceConnectingViewController& self) { self.timeOutForWifiListResponse(); });
}

void DeviceConnectingViewController::invalideStateTimer() {
    if (!homeWiFiStateTimer_) return;
    homeWiFiStateTimer_->cancel();
    homeWiFiStateTimer_.reset();
}

void DeviceConnectingViewController::invalideWiFiListTimer() {
    if (!homeWiFiListTimer_) return;
    homeWiFiListTimer_->cancel();
    homeWiFiListTimer_.reset();
}

void DeviceConnectingViewController::quendleHomeNetworkStateUpdate(const Notification& notification) {
    homeNetworkStateDidUpdate(notification.userInfoValue(HomeNetworkStateUpdateKey).asInt64().value_or(-1));
}

void DeviceConnectingViewController::homeNetworkStateDidUpdate(int64_t value) {
    // Replies that come late, twice or unasked are dropped here. The first one accepted changes
    // the state, so a second finds another state and stops.
    if (state() != ConnectingState_GettingNetworkState) {
        QLogDebug(
            "state is %ld, not ConnectingState_GettingNetworkState, not responde "
            "QuendleHomeNetworkStateDidUpdateNotification",
            static_cast<long>(state()));
        return;
    }
    setState(ConnectingState_GotNetworkState);
    invalideStateTimer();
    // A value of 1 or more means no setup is needed and opens the pads; 0 and the -1 of a missing
    // value go on to the router list.
    if (value >= 1) return showPads();
    // The state is set at once while the request waits for the next turn of the main queue, so it
    // is already the expected one when the answer comes.
    setState(ConnectingState_GettingWiFiList);
    std::weak_ptr<DeviceConnectingViewController> weak = me();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->getWifiList();
    });
}

void DeviceConnectingViewController::quendleWiFiListUpdate(const Notification&) { wifiListDidUpdate(); }

void DeviceConnectingViewController::wifiListDidUpdate() {
    if (state() != ConnectingState_GettingWiFiList) {
        QLogDebug(
            "state is %ld, not ConnectingState_GettingWiFiList, not responde the QuendleWiFiListNotification",
            static_cast<long>(state()));
        return;
    }
    setState(ConnectingState_GotWiFiList);
    invalideWiFiListTimer();
    auto box = Quendle::currentQuendle();
    const auto list = box ? box->routerList() : platform::Value();
    // The list itself may report a state of 1 or more, in which case the pads open and choosing a
    // router is skipped, as with the network state above.
    if (WifiConfigure::state(list) >= 1) return showPads();
    std::weak_ptr<DeviceConnectingViewController> weak = me();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock())
            self->changeSubViewControllerToViewController(self->makeChild("RouterListViewController"));
    });
}

void DeviceConnectingViewController::timeOutForWifiState() {
    // The timer must be dropped before timeOut(), because getNetworkState() returns at once while
    // one is set and the retry button would then do nothing. The router list's time-out follows
    // the same order.
    homeWiFiStateTimer_.reset();
    timeOut(ConnectingState_GettingNetworkState, mainBundleText("网络状态超时"),
            &DeviceConnectingViewController::getNetworkState);
}

void DeviceConnectingViewController::timeOutForWifiListResponse() {
    homeWiFiListTimer_.reset();
    timeOut(ConnectingState_GettingWiFiList, mainBundleText("Wi-Fi列表超时"),
            &DeviceConnectingViewController::getWifiList);
}

// Shared end of both box requests. `retry` is the member function that sends the request again,
// and the state is left unchanged, so a late reply is still accepted while the alert is showing.
void DeviceConnectingViewController::timeOut(int64_t expectedState, const std::string& what,
                                             void (DeviceConnectingViewController::*retry)()) {
    if (state() != expectedState) return;
    // When the preference says setup was done and the box's app does not report isOOBE(), a
    // missing answer does not hold the user up: the pads open with no alert.
    if (platform::UserDefaults::standardUserDefaults()->boolForKey(PreferencesIsOOBEDone) &&
        !LinkManager::shared()->remoteAppInfo().isOOBE())
        return showPads();
    // The message is joined from three parts, for example 获取, the brand name and 网络状态超时, so `what`
    // has to read on naturally after the name.
    const auto text =
        platform::stringWithFormat("%@%@%@", mainBundleText("获取"), Quendle::brandName(), what);
    std::weak_ptr<DeviceConnectingViewController> weak = me();
    timeOutForWifiTips(text, [weak, retry] {
        if (auto self = weak.lock()) ((*self).*retry)();
    });
}

void DeviceConnectingViewController::timeOutForWifiTips(const std::string& text,
                                                        std::function<void()> confirm) {
    // Posted before the check for an existing alert, so observers hear of each time-out that gets
    // this far, including those that show no new alert.
    NotificationCenter::defaultCenter().post(ConnectionTimeoutNotification, me());
    if (alertController_.lock()) {
        QLogWarn("errorAlertView is not nil, ignore this alert");
        return;
    }
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(RVAlertIndicatorTypeFailure, text, "");
    // Stored before it is presented, so another time-out during the presentation already finds it.
    // The reference is weak and empties by itself once the alert is released, which allows the
    // next one.
    alertController_ = alert;
    addStandardAlertStyledActionWithTitle(
        *alert, mainBundleText("重试"), RVAlertActionStyleSecondary,
        [confirm](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
            if (confirm) confirm();
        });
    std::weak_ptr<DeviceConnectingViewController> weak = me();
    std::weak_ptr<RVAlertController> weakAlert = alert;
    alert->presentOnViewController(me(), true, [weak, weakAlert] {
        if (auto self = weak.lock()) self->alertController_ = weakAlert;
    });
}

// ------------------------------------------------------------------------------------ look

void DeviceConnectingViewController::setParentTitle(const std::string& title) {
    if (auto parent = parentViewController()) parent->setTitle(title);
}

void DeviceConnectingViewController::dealWithConnectingState(int64_t newState) {
    if (auto bar = currentWiFiBackgroundView_.lock())
        bar->setBackgroundColor(
            colorWithHex(state() == ConnectingState_NoWiFi ? kNoWiFiBarColor : kWiFiBarColor));
    auto parent = parentViewController();
    auto item = parent ? parent->navigationItem() : nullptr;
    if (item) {
        // The back button belongs to this one state and sits on the parent's navigation item, not
        // this screen's own. It is added only if no left item is there, and entering another state
        // takes it away.
        if (newState == ConnectingState_WaitingForDirectConnecting) {
            if (!item->leftBarButtonItem()) addBackBarItem();
        } else if (item->leftBarButtonItem()) {
            item->setLeftBarButtonItem(nullptr);
        }
    }
    auto scan = scanLoadingImageView_.lock();
    auto background = backgroundImageView_.lock();
    auto emblem = emblemImageView_.lock();
    // The ground of the state, and its picture (none while searching: the search image shows).
    auto setBackground = [&](const std::string& name, const std::string& picture) {
        backgroundImageName_ = name;
        if (background) {
            background->setImage(platform::ui::imageNamed(name));
            // The new picture may have other proportions, and its frame is worked out only in
            // layoutSubviews(), so a layout pass must be requested.
            if (auto root = view()) root->setNeedsLayout();
        }
        if (!emblem) return;
        emblem->setImage(picture.empty() ? platform::graphics::Image() : platform::ui::imageNamed(picture));
        // An empty name both clears and hides the emblem, which leaves its place to the search
        // image.
        emblem->setHidden(picture.empty());
    };
    auto hideScan = [&] {
        if (scan) scan->setHidden(true);
        stopSearchAnimation();
    };
    switch (newState) {
        case ConnectingState_NoWiFi:
            hideScan();
            setParentTitle(mainBundleText("设备未连接"));
            setBackground("ScanStaticBackground_NoWiFi", "ScanEmblem_NoWiFi.png");
            changeToWiFiTipsWithSourceType(0);
            break;
        // No child is swapped in here: dealWithCurrentSSID() has put up the list before it sets
        // this state.
        case ConnectingState_Searching:
            if (scan) scan->setHidden(false);
            startSearchAnimation();
            setParentTitle(mainBundleText("正在扫描游戏机"));
            setBackground("ScanStaticBackground", "");
            break;
        case ConnectingState_NotFound:
            hideScan();
            setParentTitle(mainBundleText("设备未连接"));
            setBackground("ScanStaticBackground_SwitchWiFi", "ScanEmblem_SwitchWiFi.png");
            changeToWiFiTipsWithSourceType(1);
            break;
        // Both answers share one look. The label is rewritten with the box's own network name when
        // it has one; otherwise it keeps the text it had.
        case ConnectingState_GotNetworkState:
        case ConnectingState_GotWiFiList: {
            hideScan();
            setParentTitle(mainBundleText("为Quendle连接无线局域网"));
            setBackground("ScanStaticBackground_LinkHomeWiFi", "ScanEmblem_LinkHomeWiFi.png");
            auto box = Quendle::currentQuendle();
            auto apName = box ? box->quendleAPName() : std::nullopt;
            if (apName)
                if (auto label = currentWiFiLabel_.lock())
                    label->setText(platform::stringWithFormat("手机已连接:%@", nameInSentence(*apName)));
            break;
        }
        case ConnectingState_WaitingForDirectConnecting:
            hideScan();
            setParentTitle("");
            setBackground("ScanStaticBackground_SwitchWiFi", "ScanEmblem_SwitchWiFi.png");
            changeToWiFiTipsWithSourceType(2);
            break;
        // The two states that wait for the box, GettingNetworkState and GettingWiFiList, end here
        // and keep the picture, title and child of the state before, so a request does not make
        // the screen flicker.
        default: break;
    }
}

void DeviceConnectingViewController::startSearchAnimation() {
    QLogDebug("");
    auto scan = scanLoadingImageView_.lock();
    if (!scan) return;
    auto layer = scan->layer();
    // Removing the old animation first makes a repeated start begin one fresh turn under the same
    // key, the one stopSearchAnimation() uses.
    layer->removeAnimationForKey(kLoadingViewAnimationKey);
    auto spin = platform::ui::BasicAnimation::make("transform.rotation.z");
    spin->fromValue = 0.0;
    // One full turn from 0 to 2π takes 1.8 seconds, or 200 degrees a second. The huge repeat count
    // keeps it going until stopSearchAnimation() removes it.
    spin->toValue = 2 * M_PI;
    spin->setDuration(1.8);
    spin->cumulative = true;
    spin->setRepeatCount(std::numeric_limits<float>::max());
    spin->setRemovedOnCompletion(false);
    layer->addAnimation(spin, kLoadingViewAnimationKey);
}

void DeviceConnectingViewController::stopSearchAnimation() {
    QLogDebug("");
    if (auto scan = scanLoadingImageView_.lock())
        scan->layer()->removeAnimationForKey(kLoadingViewAnimationKey);
}

// The source type picks the variant of the tips: 0 for no Wi-Fi, 1 for nothing found, 2 for direct
// connecting. Tips of the same type stay as they are, while another type gets a new screen whose
// type is set before it is shown.
void DeviceConnectingViewController::changeToWiFiTipsWithSourceType(int64_t sourceType) {
    auto tips = std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(currentSubViewController());
    if (tips && tips->sourceType() == sourceType) return;
    auto child = makeChild("WiFiSettingsTipsViewController");
    if (auto made = std::dynamic_pointer_cast<WiFiSettingsTipsViewController>(child))
        made->setSourceType(sourceType);
    changeSubViewControllerToViewController(child);
}

std::shared_ptr<ViewController> DeviceConnectingViewController::makeChild(const std::string& className) {
    // A screen that was not made from a storyboard falls back to the shared connect board. Without
    // a board the result is null, which the swap below logs and ignores.
    auto board = storyboard() ? storyboard() : connectStoryboard();
    return board ? board->instantiateViewControllerWithIdentifier(className) : nullptr;
}

void DeviceConnectingViewController::changeSubViewControllerToViewController(
    const std::shared_ptr<ViewController>& next) {
    std::lock_guard lock(swapMutex_);
    // A child that could not be made leaves the present one in place, so the container is not
    // emptied.
    if (!next) {
        QLogError("toViewController = nil");
        return;
    }
    // The old child has to be read before the field is overwritten, as the swap needs both.
    auto old = currentSubViewController();
    currentSubViewController_ = next;
    platform::ui::swapChildViewController(*this, old, next, subContainerView_.lock());
}

// ------------------------------------------------------------------------------------ back button and shake

void DeviceConnectingViewController::addBackBarItem() {
    auto parent = parentViewController();
    if (!parent) return;
    // The button is a square as high as the navigation bar, with 44 as the fallback when there is
    // no bar to measure.
    double h = 44;
    if (auto navigation = navigationController())
        if (auto bar = navigation->navigationBar()) h = bar->bounds().size.height;
    auto image = platform::ui::imageNamed("BackButton.png");
    auto button = platform::ui::Button::make(platform::ui::ButtonType::Custom, {0, 0, h, h});
    button->setBackgroundColor(platform::ui::Color::clear());
    button->setImage(image, platform::ui::ControlState::Normal);
    // Reserving the spare width on the right moves the picture to the left edge while the whole
    // square stays tappable: with a 44-point bar and a picture 24 wide, the inset is 20.
    button->setImageEdgeInsets({0, 0, 0, h - image.size().width});
    button->setAccessibilityIdentifier("quitGameButton");
    button->addTarget(
        std::static_pointer_cast<platform::Object>(me()),
        [weak = std::weak_ptr<DeviceConnectingViewController>(me())](platform::ui::Control&,
                                                                     const platform::ui::Event*) {
            if (auto self = weak.lock()) self->quitGame();
        },
        platform::ui::ControlEvents::TouchUpInside);
    parent->navigationItem()->setLeftBarButtonItem(platform::ui::BarButtonItem::makeWithCustomView(button));
}

void DeviceConnectingViewController::sendHomeKey() {
    // Without a remote control channel the key press is dropped silently. Both the back button and
    // a shake end up here.
    if (auto channel = RemoteChannels::remoteControlManager())
        channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(0, kHomeKeyCode));
}

void DeviceConnectingViewController::quitGame() { sendHomeKey(); }

void DeviceConnectingViewController::motionManagerDidFinishShake(QDMotionManager&) {
    QLogDebug("You'vs got a shaking motion");
    auto link = LinkManager::shared();
    // A shake counts only while the direct-connecting tips are up, the master connection stands
    // and the controller mode is 0; elsewhere it is ignored.
    if (state() != ConnectingState_WaitingForDirectConnecting || !link->isMasterConnected() ||
        link->controllerMode() != 0)
        return;
    const auto appState = platform::ui::Application::shared()->applicationState();
    // The state is read at the moment of the shake, so one made while the app is inactive or in
    // the background sends neither the notification nor the key.
    if (appState != platform::ui::ApplicationState::Active) {
        QLogInfo("As the ApplicationState is %ld, not send this shake to quendle",
                 static_cast<long>(appState));
        return;
    }
    QLogDebug("Application state is active.");
    NotificationCenter::defaultCenter().post(ShakeNotification);
    sendHomeKey();
}

}  // namespace quendle
