/*
 * Turns the box's reports about its front application into what the phone shows: a mirror page, a
 * joystick or motion pad, a join prompt, or nothing. dealWithRemoteApplicationInfo() lets one
 * report in at a time and handle() compares the pad it calls for with the current one. Handling
 * often ends in a screen's completion, where finish() or endHandling() reopens the gate and
 * replays what was missed. Beside this run the link's alerts, the question about becoming the
 * master device, and the home Wi-Fi window, which also holds reports back while it is up.
 * Callbacks hold the observer weakly, so each must allow for its being gone.
 */
#include "app/Models/Application/ApplicationObserver.h"

#include <utility>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"
#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Controllers/Trackpad/TrackpadViewController.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Quendle.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/MirrorPagePresenter.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/core/Exception.h"
#include "platform/media/SystemSound.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/text/Format.h"
#include "platform/ui/controllers/NavigationController.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::Notification;
using platform::NotificationCenter;
using platform::ui::ViewController;

namespace {

// Contexts of the two key-value observations of the link.
int isMasterConnectedContext;
// Known by its address, like the one above: observeValueForKey() compares pointers and the ints'
// values are never read.
int controllerModeContext;

std::mutex screenMutex;
// The caller must hold screenMutex. The object is never destroyed, so it stays usable while other
// statics are torn down at exit.
HomeWiFiListScreen& homeWiFiListScreen() {
    static auto* screen = new HomeWiFiListScreen();
    return *screen;
}

// Returns a copy, so the screen's functions are called without screenMutex held.
HomeWiFiListScreen currentHomeWiFiListScreen() {
    std::lock_guard lock(screenMutex);
    return homeWiFiListScreen();
}

void vibrate() { platform::media::playSystemSound(platform::media::kSystemSoundID_Vibrate); }

// A pad the observer presents for a game (joystick or motion).
bool isGamePad(const std::shared_ptr<ViewController>& controller) {
    // A null controller fails both casts and gives false, so callers may pass
    // presentedViewController() unchecked.
    return std::dynamic_pointer_cast<JoystickPadViewController>(controller) ||
           std::dynamic_pointer_cast<SensorPadViewController>(controller);
}

// Posted by the network screen's back button in the home Wi-Fi window.
constexpr const char* kHomeWiFiBackNotification =
    "LeftBarButtonItemOfInternetViewControllerPressedNotification";

// An alert already hidden, or fading out, is left alone: its own button may have closed it, and
// while the fade's completion runs (the button's action releasing this observer, or bringing the
// link back) the alert is still alive; hidden a second time, it looks for the window it no longer
// has ("Window got released unexpectedly.").
void dismissShownAlert(const std::shared_ptr<RVAlertController>& alert) {
    if (alert && !alert->isDestinationHidden()) alert->dismissFromPresentingViewControllerAnimated(true);
}

// An alert that is already gone locks to null, which dismissShownAlert() ignores.
void dismissAlert(const std::weak_ptr<RVAlertController>& alert) { dismissShownAlert(alert.lock()); }

}  // namespace

// The mirror flag counts only when appMode is -1: (-1, true) gives the mirror and (-1, false)
// nothing, while (2, true) is still the joystick. Mode 0 and unknown modes give no pad.
PadType padTypeForApplicationMode(int64_t appMode, bool oldShowScreenMirror) {
    switch (appMode) {
        case -1: return oldShowScreenMirror ? PadTypeMirror : PadTypeNone;
        case 1: return PadTypeMirror;
        case 2: return PadTypeJoystick;
        case 3: return PadTypeSensor;
        default: return PadTypeNone;
    }
}

void ApplicationObserver::setHomeWiFiListScreen(HomeWiFiListScreen screen) {
    std::lock_guard lock(screenMutex);
    homeWiFiListScreen() = std::move(screen);
}

std::shared_ptr<ApplicationObserver> ApplicationObserver::make() {
    auto observer = std::shared_ptr<ApplicationObserver>(new ApplicationObserver());
    // Registration needs a shared pointer to the observer, so it cannot happen in the constructor.
    observer->start();
    return observer;
}

void ApplicationObserver::start() {
    auto me = self();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(me, &ApplicationObserver::quendleHomeNetworkStateDidUpdate,
                       QuendleHomeNetworkStateDidUpdateNotification);
    center.addObserver(me, &ApplicationObserver::remoteTopApplicationDidChanged,
                       RemoteTopApplicationChangedNotofication);
    center.addObserver(me, &ApplicationObserver::heartbeatStateDidChangeNotification,
                       HeartbeatStateDidChangeNotification);
    center.addObserver(me, &ApplicationObserver::leftBarButtonItemOfInternetViewControllerPresedNotification,
                       kHomeWiFiBackNotification);
    center.addObserver(me, &ApplicationObserver::heartBeatExceptionNotification,
                       HeartbeatExceptionNotificaton);
    center.addObserver(me, &ApplicationObserver::mirrorPageDidHide, MirrorPageDidHideNotification);
    auto link = LinkManager::shared();
    link->addObserver(me, "isMasterConnected", platform::ObservingOptions::New, &isMasterConnectedContext);
    link->addObserver(me, "controllerMode", platform::ObservingOptions::New, &controllerModeContext);
    // Set last, so the destructor removes the link observations only if they were added.
    observingLink_ = true;
}

ApplicationObserver::~ApplicationObserver() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (observingLink_) {
        auto link = LinkManager::shared();
        link->removeObserver(this, "isMasterConnected", &isMasterConnectedContext);
        link->removeObserver(this, "controllerMode", &controllerModeContext);
    }
    // The alerts outlive this observer only as long as their own fade; nothing here is captured.
    for (const auto* alert : {&disconnectAlert_, &timeoutAlert_, &joinGameAlert_, &changeModeAlert_}) {
        auto a = alert->lock();
        if (!a) continue;
        // The copied pointer keeps the alert alive until the main thread gets to it; the observer
        // itself, being destroyed, must not be captured.
        performBlockOnMainThread([a] { dismissShownAlert(a); });
    }
}

// ------------------------------------------------------------------------------------ state

PadType ApplicationObserver::padType() const {
    std::lock_guard lock(mutex_);
    return static_cast<PadType>(padType_);
}

void ApplicationObserver::setPadType(int32_t type) {
    // The unsigned cast catches negative values too: -1 becomes 4294967295. The check only logs,
    // with the call stack to find the caller; the value is stored either way.
    if (static_cast<uint32_t>(type) >= 5) {
        std::string calltree;
        for (const auto& line : platform::Exception("", "").callStackSymbols()) calltree += line + "\n";
        QLogError("Incorrect padtype: %d, calltree: %@", type, calltree);
    }
    std::lock_guard lock(mutex_);
    padType_ = type;
}

bool ApplicationObserver::isProcessing() const {
    std::lock_guard lock(mutex_);
    return isProcessing_;
}

int32_t ApplicationObserver::cancelledLastRemoteAppID() const { return cancelledLastRemoteAppID_.load(); }

std::shared_ptr<platform::ui::Window> ApplicationObserver::homeWiFiWindow() const {
    std::lock_guard lock(mutex_);
    return homeWiFiWindow_;
}

// In controller mode 0 everything but the motion pad allows shaking; in other modes only the
// mirror and the joystick do. With no pad up, shaking is therefore allowed in mode 0 and not in
// mode 1. The home Wi-Fi window rules it out in both.
bool ApplicationObserver::supportShake() const {
    std::lock_guard lock(mutex_);
    if (homeWiFiWindow_) return false;
    if (LinkManager::shared()->controllerMode() == 0) return padType_ != PadTypeSensor;
    return padType_ == PadTypeMirror || padType_ == PadTypeJoystick;
}

// Null when there is no delegate or the delegate has no controller to offer, so callers must test
// the result before presenting on it.
std::shared_ptr<ViewController> ApplicationObserver::sourceViewController() {
    auto d = delegate();
    if (!d) {
        QLogError("Must has delegate");
        return nullptr;
    }
    return d->sourceViewControllerForApplicationObserver(*this);
}

// Asked at the start of the handlers, and again in deferred work, because the delegate's answer
// may change in between. Without a delegate the answer is no.
bool ApplicationObserver::mayObserve() {
    auto d = delegate();
    if (!d) {
        QLogError("ApplicationObserver Must has delegate");
        return false;
    }
    return d->shouldStartObservingForApplicationObserver(*this);
}

// A delegate that can itself switch the root screens is preferred to the registered one. The
// result may be null.
std::shared_ptr<RemoteControlRootOperations> ApplicationObserver::root() {
    if (auto r = std::dynamic_pointer_cast<RemoteControlRootOperations>(delegate())) return r;
    return remoteControlRootOperations();
}

// Ends handling and leaves padType_ as it is; endHandling() with a type also records the pad now
// showing.
void ApplicationObserver::finish() { endHandling(std::nullopt); }

void ApplicationObserver::endHandling(std::optional<int32_t> type) {
    bool missed = false;
    {
        // The gate opens and the missed mark is taken under one lock. A report that comes earlier
        // sets the mark, one that comes later is let in, and none falls between. If the home Wi-Fi
        // window is still up, the replay is turned away and sets the mark again for
        // dismissHomeWiFiList().
        std::lock_guard lock(mutex_);
        if (type) padType_ = *type;
        isProcessing_ = false;
        missed = std::exchange(missedReport_, false);
    }
    // A report dropped meanwhile may have been the box's only word on a change.
    if (missed) dealWithCurrentRemoteApplicationInfo();
}

// Replays the link's current report, not the ones turned away, so several missed reports become
// one. It is queued to let the completion that called it unwind first, hence the fresh checks of
// link and delegate when it runs.
void ApplicationObserver::dealWithCurrentRemoteApplicationInfo() {
    std::weak_ptr<ApplicationObserver> weak = self();
    platform::DispatchQueue::main()->async([weak] {
        auto me = weak.lock();
        auto link = LinkManager::shared();
        if (!me || link->heartbeatState() != HeartbeatStateLinked || !me->mayObserve()) return;
        me->dealWithRemoteApplicationInfo(link->remoteAppInfo());
    });
}

// ------------------------------------------------------------------------------------ reports

void ApplicationObserver::remoteTopApplicationDidChanged(const Notification& notification) {
    if (!mayObserve()) return;
    auto info =
        RemoteApplicationInfomationHolder::unwrap(notification.userInfoValue(RemoteTopApplicationKey));
    if (info) dealWithRemoteApplicationInfo(*info);
}

void ApplicationObserver::dealWithRemoteApplicationInfo(const RemoteApplicationInfomation& info) {
    {
        std::lock_guard lock(mutex_);
        // The gate: while a report is handled or the home Wi-Fi window is up, a new one leaves
        // only a mark. Whoever lets a report in must see that finish() or endHandling() is
        // reached, or later reports stay shut out.
        if (homeWiFiWindow_ || isProcessing_) {
            missedReport_ = true;
            return;
        }
        isProcessing_ = true;
    }
    handle(info);
}

void ApplicationObserver::handle(const RemoteApplicationInfomation& info) {
    {
        std::lock_guard lock(mutex_);
        // Stored before any early return, because mirrorPageDidHide() replays it when the mirror
        // page goes.
        lastReport_ = info;
    }
    // The player declined this application, so repeated reports of it are ignored. A report of any
    // other one clears the memory: after declining 7, a 7 is skipped, but 7, 9, 7 can ask again at
    // the last 7.
    if (info.appIdentifier() == cancelledLastRemoteAppID_.load()) return finish();
    cancelledLastRemoteAppID_ = kNoCancelledApplication;

    // Access-point rule: a game that needs the phone on the box's own access point.
    const bool hint = RemoteApplicationInfomation::shouldTipsDirectConnectingAPWithRemoteAppInfo(info);
    const PadType current = padType();
    if (hint) {
        // The switch was made for an earlier report; without this return each repeat would vibrate
        // and switch again.
        if (current == PadTypeInitialization) return finish();
        setPadType(PadTypeInitialization);
        vibrate();
        if (auto r = root()) r->switchToDirectConnectingAP();
        return finish();
    }
    // Once in initialization, only a report with appMode 0 leads back out, to the plain pad.
    // Reports of other modes leave the screen alone.
    if (current == PadTypeInitialization) {
        if (info.appMode() != 0) return finish();
        if (auto r = root()) r->transitToTrackPadOrDumbViewController();
        return endHandling(PadTypeNone);
    }

    auto source = sourceViewController();
    std::weak_ptr<ApplicationObserver> weak = self();
    const auto& presenter = MirrorPagePresenter::shared();

    // A secondary phone whose multiplayer game ended: whatever shows goes, then the plain pad.
    if (info.appType() < 1 && LinkManager::shared()->controllerMode() == 1) {
        // Run as each dismissal completes. The count drops before the test, so the last one to
        // finish finds zero and ends the handling.
        const auto left = [weak] {
            if (auto me = weak.lock()) {
                --me->asyncTaskNumber_;
                me->resetAfterLeavingGame();
            }
        };
        if (current == PadTypeMirror) {
            // Counted before the dismissal starts, since its completion counts down. A joystick
            // pad and a join prompt both showing make 2; the completions bring it to 1 and then 0,
            // and the second one resets the pad.
            ++asyncTaskNumber_;
            presenter->hide(MirrorPagePresenter::ReasonApplication, left);
        } else if (current != PadTypeNone && source && source->presentedViewController()) {
            ++asyncTaskNumber_;
            safeDismissViewControllerAnimated(source, true, left);
        }
        if (auto prompt = joinGameAlert_.lock()) {
            ++asyncTaskNumber_;
            joinGameAlert_.reset();
            prompt->dismissFromPresentingViewControllerAnimated(true, left);
        }
        // Ends the handling at once when there was nothing to take down; otherwise the count is
        // above zero and the completions do it.
        resetAfterLeavingGame();
        return;
    }

    const PadType wanted = padTypeForApplicationMode(info.appMode(), info.oldShowScreenMirror());
    // The right pad is already recorded, so as a rule nothing changes on screen.
    if (wanted == current) {
        asyncTaskNumber_ = 0;
        // One of the observer's own pads left under the page that the box's mirror word kept goes
        // once that page has gone (what else the screen presents, the settings say, is not its own).
        if (current == PadTypeNone && source && !presenter->page() && isGamePad(source->presentedViewController())) {
            safeDismissViewControllerAnimated(source, true, [weak] {
                if (auto me = weak.lock()) me->endHandling(PadTypeNone);
            });
            return;
        }
        return finish();
    }
    // The page shows for the box's mirror word alone: the observer's pads wait under it (changing
    // them would take the page down with them) and catch up once it has gone.
    if (wanted != PadTypeMirror && current != PadTypeMirror && presenter->page() &&
        !presenter->holds(MirrorPagePresenter::ReasonApplication)) {
        // finish() leaves padType_ unchanged. The mark makes mirrorPageDidHide() handle this same
        // report again when the page has gone.
        waitForThePage();
        return finish();
    }
    if (wanted == PadTypeNone) {
        // Shared by the three ways out below. With nothing on screen it is called directly, since
        // no completion would come to reopen the gate.
        auto done = [weak] {
            auto me = weak.lock();
            if (!me) return;
            me->asyncTaskNumber_ = 0;
            // The page stays while the mirror word wants it: anything under it waits for it to go.
            if (MirrorPagePresenter::shared()->page()) me->waitForThePage();
            me->endHandling(PadTypeNone);
        };
        if (current == PadTypeMirror)
            presenter->hide(MirrorPagePresenter::ReasonApplication, done);
        else if (source && source->presentedViewController())
            safeDismissViewControllerAnimated(source, true, done);
        else
            done();
        return;
    }

    auto box = Quendle::currentQuendle();
    const auto apName = box ? box->quendleAPName() : std::nullopt;
    // The game's pad needs the phone on the box's own network. If the box names "A" and the phone
    // is on "B", the initialization screen is shown in place of the pad. A box that gives no name
    // skips the test.
    if (apName && *apName != SSID()) {
        bool initialize = false;
        {
            std::lock_guard lock(mutex_);
            // Tested again under the lock, because setPadType() may have changed the type since it
            // was read above; the transition is then not started twice.
            if (padType_ != PadTypeInitialization) {
                initialize = true;
                padType_ = PadTypeInitialization;
            }
        }
        if (initialize)
            if (auto r = root()) r->transitToInitialization();
        return finish();
    }

    auto d = delegate();
    if (!d || !d->shouldJoinGameForApplicationObserver(*this)) return finish();
    // In controller mode 0 the pad opens without asking. Otherwise the player is asked first, and
    // a prompt still alive is not doubled.
    if (LinkManager::shared()->controllerMode() == 0) return showPad(wanted);
    if (joinGameAlert_.lock()) return finish();
    showJoinPrompt(info, wanted);
}

void ApplicationObserver::resetAfterLeavingGame() {
    int32_t zero = 0;
    // Swaps 0 for 0, so the count never changes; this only tests that no dismissal is outstanding.
    if (!asyncTaskNumber_.compare_exchange_strong(zero, 0)) return;
    endHandling(PadTypeNone);
}

void ApplicationObserver::waitForThePage() {
    std::lock_guard lock(mutex_);
    waitingForPage_ = true;
}

void ApplicationObserver::mirrorPageDidHide(const Notification&) {
    std::optional<RemoteApplicationInfomation> report;
    {
        std::lock_guard lock(mutex_);
        // Taking the mark while reading the report gives one replay for each wait, and a page that
        // hides with nobody waiting replays nothing.
        if (std::exchange(waitingForPage_, false)) report = lastReport_;
    }
    if (!report) return;
    // The latest report the observer handled: a box that tells its application only when it
    // changes sends nothing more for it.
    std::weak_ptr<ApplicationObserver> weak = self();
    // Goes through the ordinary gate, so if another report is being handled by then, this one just
    // leaves the missed mark.
    platform::DispatchQueue::main()->async([weak, info = *report] {
        auto me = weak.lock();
        if (me && me->mayObserve()) me->dealWithRemoteApplicationInfo(info);
    });
}

// Expects the gate to be closed already, by the report being handled or by the join button, and
// reopens it on each way out.
void ApplicationObserver::showPad(PadType type) {
    auto source = sourceViewController();
    if (!source) return finish();
    std::weak_ptr<ApplicationObserver> weak = self();
    const auto& presenter = MirrorPagePresenter::shared();
    // The type is recorded once the screen is actually up, so padType() does not name a pad that
    // is still on its way.
    const auto shown = [weak, type] {
        auto me = weak.lock();
        if (!me) return;
        me->asyncTaskNumber_ = 0;
        me->endHandling(type);
    };
    if (type == PadTypeMirror) {
        // The presenter shows the page, or keeps the one the box's mirror word showed (the same
        // page and stream); a pad of the observer's own goes first.
        auto showPage = [weak, source, shown] {
            MirrorPagePresenter::shared()->show(MirrorPagePresenter::ReasonApplication, source,
                                                [weak, shown](bool up) {
                                                    if (up) return shown();
                                                    // The page did not come up: the old pad type stays,
                                                    // and the gate still has to open.
                                                    if (auto me = weak.lock()) me->finish();
                                                });
        };
        // When the mirror page is already up, what the source presents must not be dismissed, or
        // the page being kept would go with it.
        if (source->presentedViewController() && !presenter->page())
            safeDismissViewControllerAnimated(source, true, showPage);
        else
            showPage();
        return;
    }
    std::shared_ptr<ViewController> pad;
    if (type == PadTypeJoystick) {
        pad = JoystickPadViewController::newInstance();
    } else if (type == PadTypeSensor) {
        pad = SensorPadViewController::newInstance();
    }
    // Types other than the joystick and the motion pad have no controller here.
    if (!pad) return finish();
    // May run much later, after a hide has completed, so the observer and the page are checked
    // when it runs and not when it is built.
    auto present = [weak, source, pad, shown] {
        auto me = weak.lock();
        if (!me) return;
        // The box's mirror word keeps the page: the pad waits for it to go.
        if (MirrorPagePresenter::shared()->page()) {
            me->waitForThePage();
            // No pad is up while the page stays, so none is recorded; the replayed report then
            // finds a difference and shows the pad.
            return me->endHandling(PadTypeNone);
        }
        auto presentPad = [source, pad, shown] { safePresentViewController(source, pad, true, shown); };
        // The new pad is presented from the old one's completion, so the two transitions do not
        // overlap.
        if (source->presentedViewController())
            safeDismissViewControllerAnimated(source, true, presentPad);
        else
            presentPad();
    };
    // Withdraws only the application's reason for the page. If the box's mirror word also holds
    // it, the page remains and present() turns to waiting.
    if (presenter->holds(MirrorPagePresenter::ReasonApplication))
        presenter->hide(MirrorPagePresenter::ReasonApplication, present);
    else
        present();
}

void ApplicationObserver::showJoinPrompt(const RemoteApplicationInfomation& info, PadType type) {
    auto source = sourceViewController();
    if (!source) return finish();
    vibrate();
    auto prompt = standardAlertStyledAlertControllerWithIndicatorType(
        RVAlertIndicatorTypeMultiplayer,
        platform::stringWithFormat(mainBundleText("是否加入: %@"), nameInSentence(info.appName().value_or(""))), "");
    std::weak_ptr<ApplicationObserver> weak = self();
    // Copied, because the button may be pressed long after the report passed in by reference has
    // gone.
    const int32_t identifier = info.appIdentifier();
    addStandardAlertStyledActionWithTitle(
        *prompt, mainBundleText("取消"), RVAlertActionStyleSecondary,
        [weak, identifier](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
            auto me = weak.lock();
            if (!me) return;
            // Remembered before handling ends, so a replay started by endHandling() already finds
            // this application declined.
            me->cancelledLastRemoteAppID_ = identifier;
            me->endHandling(PadTypeNone);
        });
    addStandardAlertStyledActionWithTitle(
        *prompt, mainBundleText("加入游戏"), RVAlertActionStylePrimary,
        [weak, type](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
            auto me = weak.lock();
            if (!me) return;
            {
                std::lock_guard lock(me->mutex_);
                // The gate was reopened when the prompt had appeared, so it has to be closed again
                // before showPad() starts changing screens.
                me->isProcessing_ = true;
            }
            me->showPad(type);
        });
    joinGameAlert_ = prompt;
    // Opening the gate here lets reports through while the question stands; a report that the game
    // has ended can then take the prompt down.
    prompt->presentOnViewController(source, true, [weak] {
        if (auto me = weak.lock()) me->finish();
    });
}

// ------------------------------------------------------------------------------------ link

void ApplicationObserver::heartbeatStateDidChangeNotification(const Notification& notification) {
    if (!mayObserve()) return;
    // A notification without a state reads as -1 and is treated as not linked.
    const auto state = notification.userInfoValue(HeartbeatStateKey).asInt64().value_or(-1);
    if (state == HeartbeatStateLinked) {
        // With the link back, the alerts about losing it or failing to reach it have nothing left
        // to say.
        dismissAlert(disconnectAlert_);
        dismissAlert(timeoutAlert_);
        disconnectAlert_.reset();
        timeoutAlert_.reset();
    } else {
        // Without a link, neither joining a game nor becoming the master device can be offered.
        dismissAlert(joinGameAlert_);
        dismissAlert(changeModeAlert_);
        joinGameAlert_.reset();
        changeModeAlert_.reset();
    }
}

void ApplicationObserver::heartBeatExceptionNotification(const Notification& notification) {
    auto error = ErrorHolder::unwrap(notification.userInfoValue(ErrorInfoKey));
    if (!error) return;
    std::weak_ptr<ApplicationObserver> weak = self();
    // The error is copied into the block, which may run after the notification has been released.
    performBlockOnMainThread([weak, error = *error] {
        if (auto me = weak.lock()) me->showFailureAlert(error);
    });
}

void ApplicationObserver::showFailureAlert(const platform::Error& error) {
    std::weak_ptr<ApplicationObserver> weak = self();
    std::shared_ptr<RVAlertController> alert;
    const auto code = error.code();
    if (code == HeartbeatErrorPlayerLimit) {
        auto it = error.userInfo().find(MaxPlayerSequenceNumberKey);
        // Without a limit in the error the alert shows 0. The value is a long to match the %ld in
        // the text.
        const long count =
            it == error.userInfo().end() ? 0 : static_cast<long>(it->second.asInt64().value_or(0));
        alert = standardAlertStyledAlertControllerWithIndicatorType(
            RVAlertIndicatorTypeConfirmation,
            platform::stringWithFormat(mainBundleText("接入设备已达上限(%ld个)，你暂时无法接入"), count), "");
        addStandardAlertStyledActionWithTitle(
            *alert, mainBundleText("我知道了"), RVAlertActionStylePrimary,
            [weak](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
                if (auto me = weak.lock())
                    if (auto r = me->root()) r->transitToLogoutViewController();
            });
    } else if (code == HeartbeatErrorLinkedTimeout || code == HeartbeatErrorSocketClosed) {
        alert = standardAlertStyledAlertControllerWithIndicatorType(RVAlertIndicatorTypeConfirmation,
                                                                    mainBundleText("已与游戏机断开连接"), "");
        addStandardAlertStyledActionWithTitle(
            *alert, mainBundleText("重新连接"), RVAlertActionStylePrimary,
            [weak](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
                if (auto me = weak.lock())
                    if (auto r = me->root()) r->reLinkQuendle();
            });
        // Held before it is presented, so a link that returns meanwhile can already dismiss it.
        disconnectAlert_ = alert;
    } else if (code == HeartbeatErrorLinkingTimeout) {
        auto it = error.userInfo().find(QuendleKey);
        // Retry goes to the box named in the error, which the button keeps alive, and not to
        // whichever box is current when it is pressed. Without a box the button only closes the
        // alert.
        auto box = it == error.userInfo().end() ? nullptr : it->second.objectAs<Quendle>();
        alert = standardAlertStyledAlertControllerWithIndicatorType(RVAlertIndicatorTypeFailure,
                                                                    mainBundleText("连接游戏机超时"), "");
        addStandardAlertStyledActionWithTitle(
            *alert, mainBundleText("重试"), RVAlertActionStyleSecondary,
            [box](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
                if (box) LinkManager::shared()->linkToQuendle(box);
            });
    } else {
        // Other errors show no alert.
        return;
    }
    auto source = sourceViewController();
    std::weak_ptr<RVAlertController> weakAlert = alert;
    alert->presentOnViewController(source, true, [weak, weakAlert, code] {
        // Only the linking timeout is recorded here, once its alert is up; the lost-link alert was
        // recorded above.
        if (code != HeartbeatErrorLinkingTimeout) return;
        if (auto me = weak.lock()) me->timeoutAlert_ = weakAlert;
    });
}

void ApplicationObserver::observeValueForKey(const std::string&, platform::Object&,
                                             const platform::KeyValueChange& change, void* context) {
    // A change without a value says nothing about the link and must not be read as 0, which would
    // mean a lost master or mode 0.
    if (!change.newValue || change.newValue->isNull()) return;
    const auto value = change.newValue->asInt64().value_or(0);
    std::weak_ptr<ApplicationObserver> weak = self();
    // Both arrive on the link's queue; the screens are touched on the main thread only.
    if (context == &isMasterConnectedContext) {
        platform::DispatchQueue::main()->async([weak, value] {
            if (auto me = weak.lock()) me->masterConnectedDidChange(value != 0);
        });
    } else if (context == &controllerModeContext) {
        performBlockOnMainThread([weak, value] {
            if (auto me = weak.lock()) me->controllerModeDidChange(value);
        });
    }
}

void ApplicationObserver::masterConnectedDidChange(bool connected) {
    if (!mayObserve()) return;
    if (connected) {
        // The master device is back, so the question of replacing it is withdrawn.
        dismissAlert(changeModeAlert_);
        changeModeAlert_.reset();
        return;
    }
    // During initialization no game screen is up, so the question is not asked.
    if (padType() == PadTypeInitialization) return;
    vibrate();
    std::weak_ptr<ApplicationObserver> weak = self();
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(
        RVAlertIndicatorTypeMultiplayer, mainBundleText("检测到主设备已断开，您是否要成为主设备？"), "");
    addStandardAlertStyledActionWithTitle(*alert, mainBundleText("取消"), RVAlertActionStyleSecondary);
    addStandardAlertStyledActionWithTitle(
        *alert, mainBundleText("是"), RVAlertActionStylePrimary,
        [weak](const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&) {
            auto me = weak.lock();
            if (!me) return;
            // Relinking replaces screens, so with a join prompt showing it waits for that prompt
            // to finish closing.
            auto relink = [weak] {
                if (auto m = weak.lock())
                    if (auto r = m->root()) r->reLinkQuendle();
            };
            if (auto prompt = me->joinGameAlert_.lock())
                prompt->dismissFromPresentingViewControllerAnimated(true, relink);
            else
                relink();
        });
    std::weak_ptr<RVAlertController> weakAlert = alert;
    alert->presentOnViewController(sourceViewController(), true, [weak, weakAlert] {
        if (auto me = weak.lock()) me->changeModeAlert_ = weakAlert;
    });
}

void ApplicationObserver::controllerModeDidChange(int64_t mode) {
    if (!mayObserve()) return;
    auto source = sourceViewController();
    // Mode 1 goes with the dumb pad and mode 0 with the trackpad. A mode that no longer fits the
    // screen, such as 1 over the trackpad, is resolved by linking again. A null source matches
    // neither cast and changes nothing.
    const bool mismatch = (mode == 1 && std::dynamic_pointer_cast<TrackpadViewController>(source)) ||
                          (mode == 0 && std::dynamic_pointer_cast<DumbPadViewController>(source));
    if (mismatch)
        if (auto r = root()) r->reLinkQuendle();
}

// ------------------------------------------------------------------------------------ home Wi-Fi

void ApplicationObserver::quendleHomeNetworkStateDidUpdate(const Notification& notification) {
    const auto state = notification.userInfoValue(HomeNetworkStateUpdateKey).asInt64().value_or(-1);
    std::weak_ptr<ApplicationObserver> weak = self();
    // Queued to the main thread because what follows creates or removes a window.
    platform::DispatchQueue::main()->async([weak, state] {
        if (auto me = weak.lock()) me->homeNetworkStateDidUpdate(state);
    });
}

void ApplicationObserver::homeNetworkStateDidUpdate(int64_t state) {
    if (!mayObserve()) return;
    // 1 and above mean the box has a home network, so the list goes. Negative values, including
    // the -1 read from a missing state, are ignored, and 0 carries on to offer the list.
    if (state >= 1) return dismissHomeWiFiList();
    if (state < 0) return;
    const auto screen = currentHomeWiFiListScreen();
    if (!screen.make || !screen.instanceCount) {
        QLogInfo("the box has no home network, but no network screen is installed");
        return;
    }
    // A network screen is already open somewhere, so a second one is not added.
    if (screen.instanceCount() != 0) return;
    if (auto box = Quendle::currentQuendle()) {
        box->clearNetWorkState();
        scanWiFi(box);
    }
    // While a report is being handled a pad may be in mid-transition, so the window waits for
    // kHomeWiFiDelay. showHomeWiFiList() repeats its checks, as things may have changed by then.
    if (!isProcessing()) return showHomeWiFiList();
    std::weak_ptr<ApplicationObserver> weak = self();
    platform::DispatchQueue::main()->after(kHomeWiFiDelay, [weak] {
        if (auto me = weak.lock()) me->showHomeWiFiList();
    });
}

void ApplicationObserver::showHomeWiFiList() {
    // Shown later, the window checks again that no other one opened meanwhile.
    const auto screen = currentHomeWiFiListScreen();
    if (!screen.make || !screen.instanceCount || screen.instanceCount() != 0 || homeWiFiWindow()) return;
    // The new window has its own root, so it takes over the orientations of the screen beneath it;
    // portrait is the fallback when no such screen is found.
    unsigned orientations = platform::ui::InterfaceOrientationMaskPortrait;
    if (auto window = sharedWindow()) {
        if (auto rootController = std::dynamic_pointer_cast<ViewController>(window->rootViewController()))
            if (auto top = theTopViewController(rootController))
                orientations = top->supportedInterfaceOrientations();
    }
    auto list = screen.make(orientations);
    if (!list) return;
    auto navigation = platform::ui::NavigationController::make(list);
    auto window = platform::ui::Window::make();
    window->setBackgroundColor(platform::ui::Color::clear());
    // Above the normal level, so it covers the application's main window.
    window->setWindowLevel(platform::ui::kWindowLevelNormal + 2);
    window->setRootViewController(navigation);
    {
        std::lock_guard lock(mutex_);
        // The earlier test released the lock, so another window may have been stored since. This
        // one was never made visible and is simply let go.
        if (homeWiFiWindow_) return;
        // From here on reports are held back, before the window can be seen.
        homeWiFiWindow_ = window;
    }
    window->setHidden(false);
    NotificationCenter::defaultCenter().post(ApplicationObserverDidPresentHomeWiFiNotification);
}

void ApplicationObserver::leftBarButtonItemOfInternetViewControllerPresedNotification(const Notification&) {
    if (!mayObserve()) return;
    dismissHomeWiFiList();
}

void ApplicationObserver::dismissHomeWiFiList() {
    std::shared_ptr<platform::ui::Window> window;
    bool missed = false;
    {
        std::lock_guard lock(mutex_);
        // Taking the window out under the lock means a second call finds none. It then just posts
        // the notification, which goes out whether or not a window was up.
        window.swap(homeWiFiWindow_);
        // Reports dropped while the window showed; one still being handled catches up itself.
        if (window && !isProcessing_) missed = std::exchange(missedReport_, false);
    }
    if (window) {
        // homeWiFiWindow() may have handed the window to others; without its root it no longer
        // keeps the network screen alive.
        window->setRootViewController(nullptr);
        window->setHidden(true);
    }
    NotificationCenter::defaultCenter().post(ApplicationObserverDidDismissHomeWiFiNotification);
    if (missed) dealWithCurrentRemoteApplicationInfo();
}

}  // namespace quendle
