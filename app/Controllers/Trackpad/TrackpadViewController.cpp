/*
 * Turns touches, menu choices, shakes and volume changes into key messages and requests for the
 * current box. Three full-size views are stacked, and the idle reports of the upper two start or
 * stop the guide animation in the lowest. The helpers are made on first access and receive the
 * page through shared_from_this, so a shared_ptr must own the page before an accessor is called.
 * The remote manager follows the connection: it is dropped on a disconnect and made anew on the
 * next connect. Connection reports do their work in main-thread blocks, because they share that
 * state with the view callbacks.
 */
#include "app/Controllers/Trackpad/TrackpadViewController.h"

#include "app/AlertKit/UIView+Layout.h"
#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/DefaultTCP/DefaultTCPManager+Settings.h"
#include "app/Models/DefaultTCP/DefaultTCPManager.h"
#include "app/Models/More/UpgradeManager.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteManager.h"
#include "app/Models/Remote/RemoteNotifications.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/Bundle.h"
#include "platform/text/Format.h"
#include "platform/ui/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "sdk/fenwix/AnalyticsInterface.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

namespace {
// Private contexts of the two `idle` observations.
int interactionIdleTag, controlsIdleTag;
// Only the addresses count; the values of the two ints are never read. Distinct addresses let each
// observation be removed by itself and let observeValueForKey tell its own reports from those
// meant for the base class.
void* const kInteractionIdleContext = &interactionIdleTag;
void* const kControlsIdleContext = &controlsIdleTag;

// sendKey passes these values to the box unchanged, so they must match the key codes the box
// understands.
constexpr int64_t kKeyBack = 4, kKeyMenu = 82, kKeyHome = 3;
// Points between the guide's bottom edge and the open menu's top entry.
constexpr double kGuideClearance = 10;

// The forced upgrade is checked once per connection of the control channel. The channel mostly
// connects while the link is made, before any trackpad is there to hear it, so a trackpad also
// checks as it appears on a channel already connected. This records the channel whose connection
// was checked, so that neither a late connect report nor the next trackpad on the same connection
// checks again; an announced disconnection clears it. Main thread only, so the reports and the
// appearances take turns in the order they happened.
std::weak_ptr<DefaultTCPManager>& checkedChannel() {
    // Held weakly, so the record does not keep a closed channel alive. The reference lets callers
    // assign or reset it.
    static std::weak_ptr<DefaultTCPManager> channel;
    return channel;
}

void checkForcedUpgradeOncePerConnection(const std::shared_ptr<DefaultTCPManager>& channel) {
    // Take a trackpad appearing on connected channel A: A is recorded and checked. A late connect
    // report for A returns here. After a disconnection clears the record, the next connect on A is
    // checked again. If the recorded channel has been destroyed, lock() gives null, which differs
    // from any live channel.
    if (!channel || checkedChannel().lock() == channel) return;
    // Recorded before the check starts, so a call made during the check would return early.
    checkedChannel() = channel;
    UpgradeManager::sharedManager()->schedueForceUpgrade();
}
}  // namespace

std::shared_ptr<TrackpadViewController> TrackpadViewController::newInstance() {
    // The page has to be created as a shared object, because its accessors and viewDidLoad call
    // shared_from_this.
    return std::make_shared<TrackpadViewController>();
}

TrackpadViewController::~TrackpadViewController() {
    // False if the view never loaded, in which case there is nothing to remove. Key and context
    // must match those given to addObserver. The members are used instead of the accessors, which
    // could create a view and call shared_from_this during destruction.
    if (observingIdle_) {
        if (interactionView_) interactionView_->removeObserver(this, "idle", kInteractionIdleContext);
        if (controlsView_) controlsView_->removeObserver(this, "idle", kControlsIdleContext);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// ---------------------------------------------------------------- parts made on first access

const std::shared_ptr<TrackpadBackgroundView>& TrackpadViewController::backgroundView() {
    // Like the accessors below, this makes the part on the first call and returns a reference to
    // the member on every call.
    if (!backgroundView_) {
        backgroundView_ = TrackpadBackgroundView::make();
        backgroundView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        backgroundView_->setBackgroundImage(imageNamed("TrackpadLogo.png"));
        backgroundView_->setBackgroundTitle(mainBundleText("触控板"));
    }
    return backgroundView_;
}

const std::shared_ptr<TrackpadInteractionView>& TrackpadViewController::interactionView() {
    if (!interactionView_) {
        interactionView_ = TrackpadInteractionView::make();
        interactionView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        interactionView_->setDelegate(std::static_pointer_cast<TrackpadViewController>(shared_from_this()));
    }
    return interactionView_;
}

const std::shared_ptr<TrackpadControlsView>& TrackpadViewController::controlsView() {
    if (!controlsView_) {
        controlsView_ = TrackpadControlsView::make();
        controlsView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        controlsView_->setDelegate(std::static_pointer_cast<TrackpadViewController>(shared_from_this()));
    }
    return controlsView_;
}

const std::shared_ptr<RemoteManager>& TrackpadViewController::remoteManager() {
    // Unlike the other parts, this one can be made more than once: dropRemoteManager empties the
    // member, and the next call creates a fresh manager.
    if (!remoteManager_) {
        remoteManager_ = RemoteManager::create();
        remoteManager_->setSourceViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    }
    return remoteManager_;
}

const std::shared_ptr<QDMotionManager>& TrackpadViewController::motionManager() {
    if (!motionManager_) {
        // The page is the delegate, so a finished shake arrives in motionManagerDidFinishShake.
        motionManager_ = QDMotionManager::create();
        motionManager_->setDelegate(std::static_pointer_cast<TrackpadViewController>(shared_from_this()));
    }
    return motionManager_;
}

const std::shared_ptr<VolumeObserver>& TrackpadViewController::volumeObserver() {
    if (!volumeObserver_)
        volumeObserver_ =
            VolumeObserver::create(std::static_pointer_cast<TrackpadViewController>(shared_from_this()));
    return volumeObserver_;
}

// ---------------------------------------------------------------- life cycle

void TrackpadViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto root = view();
    root->setBackgroundColor(viewControllerBackgroundColor());
    // The list order is the stacking order, with the controls on top of the touch surface. Calling
    // the accessors here also creates the views, which is why the code below can use the members
    // directly.
    for (const std::shared_ptr<View>& part :
         std::initializer_list<std::shared_ptr<View>>{backgroundView(), interactionView(), controlsView()}) {
        root->addSubview(part);
        // The constraints refer to the superview, so the part must already have been added.
        constrainEquallyToSuperview(*part);
    }
    // On the shortest phones the guide would reach under the open menu: it rises above it.
    backgroundView_->keepGuideAbove(controlsView_->settingsButton(), kGuideClearance);
    auto self = std::static_pointer_cast<TrackpadViewController>(shared_from_this());
    // Initial makes each addObserver call report the current value at once, so the guide gets its
    // state without waiting for a change. The controls are registered second, so their value is
    // the one that stands after loading.
    const auto options = platform::ObservingOptions::New | platform::ObservingOptions::Initial;
    interactionView_->addObserver(self, "idle", options, kInteractionIdleContext);
    controlsView_->addObserver(self, "idle", options, kControlsIdleContext);
    observingIdle_ = true;

    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(self, &TrackpadViewController::defaultTCPManagerDidConnect,
                       DefaultTCPManager::kDidConnectNotification);
    center.addObserver(self, &TrackpadViewController::defaultTCPManagerDidDisconnect,
                       DefaultTCPManager::kDidDisconnectNotification);
    center.addObserver(self, &TrackpadViewController::applicationDidDisconnect,
                       ApplicationDidDisconnectNotification);

    // Called only to create the manager; the same goes for volumeObserver() below.
    motionManager();
    // Needs the loaded view, since a version message is shown as a toast inside it.
    checkVersions();
    // In other controller modes no manager is made here; the first connect report makes one.
    if (RemoteChannels::controllerMode() == 0) remoteManager()->connectToLoginAndPaymentModule();
    volumeObserver();
}

void TrackpadViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    // Annotations are cleared both here and in viewWillDisappear, so no old trace shows when the
    // page returns.
    interactionView()->clearAnnotations();
}

void TrackpadViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    fenwix::AnalyticsInterface::onDirectUserAction("enter_trackpad", true, 0, 0);
    // A channel that is not connected yet is left to defaultTCPManagerDidConnect, which runs the
    // same check.
    if (auto channel = RemoteChannels::defaultTCPManager(); channel && channel->isConnected())
        checkForcedUpgradeOncePerConnection(channel);
}

void TrackpadViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    interactionView()->clearAnnotations();
}

void TrackpadViewController::observeValueForKey(const std::string& key, platform::Object& object,
                                                const platform::KeyValueChange& change, void* context) {
    // Reports with a foreign context belong to the base class and are passed on untouched.
    if (context != kInteractionIdleContext && context != kControlsIdleContext) {
        ViewController::observeValueForKey(key, object, change, context);
        return;
    }
    // The last report wins: the two sources are not combined.
    const bool idle = change.newValue && change.newValue->asInt64().value_or(0) != 0;
    // If the touch surface reports 1 and the controls then report 0, the guide stops, although the
    // surface is still idle. A change without a new value counts as not idle.
    const auto& guide = backgroundView()->guideImageView();
    if (idle)
        guide->startAnimating();
    else
        guide->stopAnimating();
}

// ---------------------------------------------------------------- keys

void TrackpadViewController::sendKey(int64_t keyCode, int64_t action) {
    // Without a remote control channel the key is dropped, not queued. The message takes the
    // action first and the key code second, the reverse of sendKey; both are int64_t, so the
    // compiler would not notice a swap.
    if (auto channel = RemoteChannels::remoteControlManager())
        channel->sendMessage(RemoteKeycodeMessage::keyCodeMessageWithKeyAction(action, keyCode));
}

void TrackpadViewController::trackpadInteractionView(TrackpadInteractionView&, int64_t keyCode,
                                                     int64_t action) {
    // The touch surface chooses its own action, while the keys sent by the page itself use action
    // 0.
    sendKey(keyCode, action);
}

void TrackpadViewController::trackpadControlsViewDidTapLeftButton(TrackpadControlsView&) {
    sendKey(kKeyBack, 0);
}

void TrackpadViewController::trackpadControlsViewDidSelectMenuAtIndex(TrackpadControlsView&, int64_t index) {
    LoggingClient::sharedClient()->print(
        platform::stringWithFormat("%ld", static_cast<long>(index)),
        "-[TrackpadViewController trackpadControlsView:didSelectMenuAtIndex:]", 168);
    // Entry 0 opens the settings and entry 1 requests the process management data before sending
    // the menu key. Any other index is only logged.
    if (index == 0) {
        // A "More" storyboard without an initial scene leaves the settings entry doing nothing.
        auto storyboard = moreStoryboard();
        auto settings = storyboard ? storyboard->instantiateInitialViewController() : nullptr;
        if (settings)
            safePresentViewController(std::static_pointer_cast<ViewController>(shared_from_this()), settings,
                                      true);
    } else if (index == 1) {
        fetchProcessManagment(Quendle::currentQuendle());
        sendKey(kKeyMenu, 0);
    }
}

void TrackpadViewController::motionManagerDidFinishShake(QDMotionManager&) { doShaking(); }

void TrackpadViewController::doShaking() {
    // The foreground game decides for every box: a motion game takes the shake as its own input,
    // and a home key would throw the player out of it. Without an observer to ask, a box that
    // supports several players gets nothing; a single-player box gets the home key.
    auto* owner = dynamic_cast<RemoteApplicationObserverOwner*>(remoteControlRootViewController().get());
    // The observer is null in two cases: the root controller is not an owner, or the owner has
    // none to give.
    auto observer = owner ? owner->remoteApplicationObserver() : nullptr;
    if (observer) {
        // When the observer allows the shake, the box is not asked: the home key then goes out
        // even to a box that supports several players.
        if (!observer->supportShake()) return;
    } else if (auto box = Quendle::currentQuendle(); box && box->supportMultiplayer()) {
        return;
    }
    // A shake can finish while the app is inactive or in the background; it must not send the box
    // to its home screen then.
    const auto state = Application::shared()->applicationState();
    if (state != ApplicationState::Active) {
        QLogInfoIn("-[TrackpadViewController doShaking]",
                   "As the ApplicationState is %ld, not send this shake to quendle",
                   static_cast<long>(state));
        return;
    }
    // Listeners inside the app hear of the shake before the key is sent, and only for shakes that
    // passed all the tests above.
    platform::NotificationCenter::defaultCenter().post(ShakeNotification);
    sendKey(kKeyHome, 0);
}

void TrackpadViewController::volumeObserverDidTurnUp(VolumeObserver&) {
    turnUpVolumeWithCompletion(Quendle::currentQuendle());
}

void TrackpadViewController::volumeObserverDidTurnDown(VolumeObserver&) {
    turnDownVolumeWithCompletion(Quendle::currentQuendle());
}

// ---------------------------------------------------------------- versions

std::optional<std::string> TrackpadViewController::versionMessage(const std::string& application,
                                                                  const std::string& box) {
    // An unknown version on either side gives no message, since there is nothing to compare.
    if (application.empty() || box.empty()) return std::nullopt;
    // A positive order means the application's version is the higher one, so the box is named as
    // outdated. With application 3 and box 2 the user is told to upgrade the box; with 2 and 3,
    // the phone client. Equal versions give no message.
    const int order = compareNumeric(application, box);
    if (order > 0)
        return platform::stringWithFormat(mainBundleText("您的%@系统版本较低，请升级"), Quendle::brandName());
    if (order < 0) return mainBundleText("您的手机客户端版本较低，请升级");
    return std::nullopt;
}

void TrackpadViewController::checkVersions() {
    auto bundle = platform::Bundle::mainBundle();
    // A missing bundle, key or box ends up as an empty string, which versionMessage answers with
    // nullopt, so no toast appears.
    const std::string application =
        bundle ? bundle->objectForInfoDictionaryKey(kQuendleComunicationProtocolKey).stringOr("") : "";
    auto box = Quendle::currentQuendle();
    const std::string announced = box ? box->quendleComunicationProtocol().value_or("") : "";
    if (auto message = versionMessage(application, announced)) toast_ = TrackpadToast::show(view(), *message);
}

// ---------------------------------------------------------------- the control channel

void TrackpadViewController::defaultTCPManagerDidConnect(const platform::Notification&) {
    LoggingClient::sharedClient()->print("", "-[TrackpadViewController defaultTCPManagerDidConnect:]", 225);
    // The block may run after the page has closed; the weak pointer lets it notice that and leave.
    std::weak_ptr<TrackpadViewController> weak =
        std::static_pointer_cast<TrackpadViewController>(shared_from_this());
    performBlockOnMainThread([weak] {
        auto self = weak.lock();
        if (!self) return;
        // The channel is read when the block runs, not when the notification arrives, so the work
        // applies to the channel in use at that moment. It may be null, which both the check and
        // the clearing below allow for.
        auto channel = RemoteChannels::defaultTCPManager();
        checkForcedUpgradeOncePerConnection(channel);
        auto manager = self->remoteManager();
        // Clearing comes before connectToLoginAndPaymentModule, so it cannot remove anything that
        // call sets up.
        if (channel)
            if (auto box = Quendle::currentQuendle()) clearCompletionsForTarget(channel, *box);
        // Runs in every controller mode, whereas viewDidLoad connects only in mode 0.
        manager->connectToLoginAndPaymentModule();
    });
}

void TrackpadViewController::dropRemoteManager() {
    std::weak_ptr<TrackpadViewController> weak =
        std::static_pointer_cast<TrackpadViewController>(shared_from_this());
    // The reset runs on the main thread because remoteManager() fills the same member there. A
    // second call, as when both disconnect notifications arrive, finds the member empty and
    // changes nothing.
    performBlockOnMainThread([weak] {
        auto self = weak.lock();
        if (self) self->remoteManager_.reset();
    });
}

void TrackpadViewController::defaultTCPManagerDidDisconnect(const platform::Notification&) {
    LoggingClient::sharedClient()->print("", "-[TrackpadViewController defaultTCPManagerDidDisconnect:]",
                                         237);
    // Without this, a reconnect on the same channel object would look already checked. The block
    // captures no page, so the record is cleared even if this trackpad is gone by then.
    performBlockOnMainThread([] { checkedChannel().reset(); });
    dropRemoteManager();
}

void TrackpadViewController::applicationDidDisconnect(const platform::Notification&) {
    LoggingClient::sharedClient()->print("", "-[TrackpadViewController applicationDidDisconnect:]", 245);
    // The record of the checked channel stays as it is here; only the control channel's own
    // disconnect clears it.
    dropRemoteManager();
}

}  // namespace quendle
