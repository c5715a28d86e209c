/*
 * Swaps the one screen that fills the container and renews the observer that reacts to the box's
 * running application. Each operation hops through onMain and passes its new screen to
 * changeContentViewControllerToViewController, which clears what is presented before swapContent
 * replaces the child. current_ names the content, and the observer's questions as delegate are
 * answered from its class. Relinking and switching boxes clear the link first, then take a new
 * observer, then show the connecting screen.
 */
#include "app/Controllers/Connection/QuendleRemoteControlRootViewController.h"

#include "app/Controllers/Connection/DeviceConnectingViewController.h"
#include "app/Controllers/Trackpad/TrackpadViewController.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/MirrorPagePresenter.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/controllers/ChildSwap.h"
#include "platform/ui/controllers/Storyboard.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::ui::ViewController;

QuendleRemoteControlRootViewController::~QuendleRemoteControlRootViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void QuendleRemoteControlRootViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(viewControllerBackgroundColor());
    // A link made before this screen loaded sends no change that the registration below could
    // catch, so the first observer is made at once.
    useNewApplicationObserver();
    platform::NotificationCenter::defaultCenter().addObserver(
        me(), &QuendleRemoteControlRootViewController::heartbeatStteDidChangeNotification,
        HeartbeatStateDidChangeNotification);
}

void QuendleRemoteControlRootViewController::prepareForSegue(platform::ui::StoryboardSegue& segue) {
    if (segue.identifier() == ConnectingSegue) {
        // The storyboard embeds the first content without swapContent. Recording it here gives the
        // first swap an old child to replace. The reference is weak: the parent's child list keeps
        // the screen alive.
        current_ = segue.destinationViewController();
        return;
    }
    ViewController::prepareForSegue(segue);
}

void QuendleRemoteControlRootViewController::heartbeatStteDidChangeNotification(
    const platform::Notification& notification) {
    if (notification.userInfoValue(HeartbeatStateKey).asInt64() == HeartbeatStateLinked)
        useNewApplicationObserver();
}

void QuendleRemoteControlRootViewController::useNewApplicationObserver() {
    // Emptied first because a plain assignment would build the new observer while the old one
    // still lived. The delegate is set before the record is handled, so the observer can already
    // ask this container for permission and a source screen.
    observer_.reset();  // the old observer takes its alerts down as it goes
    observer_ = ApplicationObserver::make();
    observer_->setDelegate(me());
    // The link's record may have come before this observer (with the connect reply) and may not
    // come again while the box's application stays.
    observer_->dealWithCurrentRemoteApplicationInfo();
}

// ------------------------------------------------------------------------------------ content

void QuendleRemoteControlRootViewController::onMain(
    std::function<void(QuendleRemoteControlRootViewController&)> work) {
    std::weak_ptr<QuendleRemoteControlRootViewController> weak = me();
    performBlockOnMainThread([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void QuendleRemoteControlRootViewController::changeContentViewControllerToViewController(
    const std::shared_ptr<ViewController>& next) {
    // A storyboard or class lookup that failed ends here, before anything is forgotten or
    // dismissed, and the old screen stays.
    if (!next) {
        QLogError("toViewController = nil");
        return;
    }
    // What the old content shows goes with it, the mirrored page included.
    MirrorPagePresenter::shared()->forget();
    if (presentedViewController()) {
        // The swap waits for the end of the dismissal. The block owns next, which has no parent
        // yet to keep it alive, but holds the container weakly.
        std::weak_ptr<QuendleRemoteControlRootViewController> weak = me();
        safeDismissViewControllerAnimated(me(), true, [weak, next] {
            if (auto self = weak.lock()) self->swapContent(next);
        });
        return;
    }
    swapContent(next);
}

void QuendleRemoteControlRootViewController::swapContent(const std::shared_ptr<ViewController>& next) {
    auto old = current_.lock();
    // Set before the swap so that delegate questions asked during it, and the pad test at the end,
    // already see the arriving screen.
    current_ = next;
    // The arriving screen's will-appear may show or hide the navigation bar, which resizes this
    // view after the swap has taken its size for the child: the child takes it again at the end,
    // and its autoresizing follows later changes.
    std::weak_ptr<QuendleRemoteControlRootViewController> weak = me();
    std::weak_ptr<ViewController> arriving = next;
    platform::ui::swapChildViewController(*this, old, next, nullptr, 0, [weak, arriving] {
        auto self = weak.lock();
        auto child = arriving.lock();
        // The parent test skips a child that a later swap has already removed.
        if (self && child && child->parentViewController() == self) child->view()->setFrame(self->view()->bounds());
    });
    // A pad lets the observer act: what the box reported while the connecting screen showed is
    // handled now.
    if (observer_ && shouldJoinGameForApplicationObserver(*observer_)) observer_->dealWithCurrentRemoteApplicationInfo();
}

void QuendleRemoteControlRootViewController::showConnectingScreen(
    const std::shared_ptr<Quendle>& destination) {
    auto storyboard = connectStoryboard();
    auto screen =
        storyboard
            ? std::dynamic_pointer_cast<DeviceConnectingViewController>(
                  storyboard->instantiateViewControllerWithIdentifier("DeviceConnectingViewController"))
            : nullptr;
    if (screen && destination) screen->setDestinationQuendle(destination);
    changeContentViewControllerToViewController(screen);
}

// ------------------------------------------------------------------------------------ operations

void QuendleRemoteControlRootViewController::transitToInitialization() {
    // Leaves the link and the observer alone; the connecting screen clears the link itself when it
    // appears outside the wait for the box's access point.
    onMain([](QuendleRemoteControlRootViewController& self) { self.showConnectingScreen(nullptr); });
}

void QuendleRemoteControlRootViewController::transitToLogoutViewController() {
    LinkManager::shared()->clearup();
    onMain([](QuendleRemoteControlRootViewController& self) {
        auto storyboard = connectStoryboard();
        self.changeContentViewControllerToViewController(
            storyboard ? storyboard->instantiateViewControllerWithIdentifier("LogoutViewController")
                       : nullptr);
    });
}

void QuendleRemoteControlRootViewController::reLinkQuendle() {
    // Reading the box, clearing and showing the screen run as one main-thread block. With no
    // current box the destination is null, as in transitToInitialization.
    onMain([](QuendleRemoteControlRootViewController& self) {
        auto box = Quendle::currentQuendle();  // before the clearing forgets it
        LinkManager::shared()->clearup();
        self.useNewApplicationObserver();
        self.showConnectingScreen(box);
    });
}

void QuendleRemoteControlRootViewController::switchToQuendle(const std::shared_ptr<Quendle>& quendle) {
    LinkManager::shared()->clearup();
    onMain([quendle](QuendleRemoteControlRootViewController& self) {
        self.useNewApplicationObserver();
        self.showConnectingScreen(quendle);
    });
}

void QuendleRemoteControlRootViewController::switchToDirectConnectingAP() {
    onMain([](QuendleRemoteControlRootViewController& self) {
        // Checked on the main thread, where current_ is changed. A connecting screen already shown
        // keeps its state instead of starting over.
        if (std::dynamic_pointer_cast<DeviceConnectingViewController>(self.currentViewController())) return;
        self.transitToInitialization();
    });
}

void QuendleRemoteControlRootViewController::transitToTrackPadOrDumbViewController() {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    defaults->setBool(true, PreferencesIsOOBEDone);
    defaults->synchronize();
    onMain([](QuendleRemoteControlRootViewController& self) {
        // The role is read when the block runs, not when the operation is called: mode 0 gets the
        // trackpad, any other value the secondary pad.
        if (LinkManager::shared()->controllerMode() != 0) {
            self.changeContentViewControllerToViewController(DumbPadViewController::newInstance());
            return;
        }
        self.changeContentViewControllerToViewController(TrackpadViewController::newInstance());
        // Called for the trackpad only, and only with a current box. It does not wait for a
        // dismissal that may still be holding back the swap.
        if (auto box = Quendle::currentQuendle()) didTransitionToNormalViewController(box);
    });
}

// ------------------------------------------------------------------------------------ observer delegate

std::shared_ptr<ViewController>
QuendleRemoteControlRootViewController::sourceViewControllerForApplicationObserver(ApplicationObserver&) {
    return currentViewController();
}

bool QuendleRemoteControlRootViewController::shouldStartObservingForApplicationObserver(
    ApplicationObserver& o) {
    // Two cases allow observing: a pad is the content, or a connecting screen is waiting for the
    // box's access point. An ordinary search or the log-out screen gives false.
    if (shouldJoinGameForApplicationObserver(o)) return true;
    if (auto screen = std::dynamic_pointer_cast<DeviceConnectingViewController>(currentViewController()))
        return screen->isWaitingForDirrectConnecting();
    return false;
}

bool QuendleRemoteControlRootViewController::shouldJoinGameForApplicationObserver(ApplicationObserver&) {
    // Judged by the content's class alone, so a game's pad presented over it changes nothing. With
    // no content both casts give null and the answer is false.
    auto content = currentViewController();
    return std::dynamic_pointer_cast<TrackpadViewController>(content) ||
           std::dynamic_pointer_cast<DumbPadViewController>(content);
}

}  // namespace quendle
