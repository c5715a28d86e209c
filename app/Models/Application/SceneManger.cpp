/*
 * Turns each scene request into a closure that builds the next root controller, with an optional
 * second closure for what follows the swap, and passes them to install, which replaces the
 * window's root on the main thread. The state that outlives a switch is connected_, set once a pad
 * is in place and cleared on the way to the log-out screen, and observer_, replaced on Wi-Fi
 * changes. The delegate answers at the end combine connected_ with whatever controller is the root
 * at that moment. Instances come from make, since start needs a shared pointer that already owns
 * the object.
 */
#include "app/Models/Application/SceneManger.h"

#include "app/Controllers/Connection/DeviceConnectingViewController.h"
#include "app/Controllers/Onboarding/SplashViewController.h"
#include "app/Controllers/Onboarding/TutorialViewController.h"
#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Trackpad/TrackpadViewController.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Models/Application/MirrorPagePresenter.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"

namespace quendle {

using platform::ui::ViewController;

namespace {

// Null stands both for no window and for a root that is not a ViewController; callers treat the
// two alike.
std::shared_ptr<ViewController> windowRoot() {
    auto window = sharedWindow();
    return window ? std::dynamic_pointer_cast<ViewController>(window->rootViewController()) : nullptr;
}

// The destination is set before the screen is returned, hence before install can make it the root.
// A missing storyboard or a controller of another class gives null, and install then keeps the
// current root.
std::shared_ptr<DeviceConnectingViewController> connectingScreen(
    const std::shared_ptr<Quendle>& destination) {
    auto board = connectStoryboard();
    auto screen = board
                      ? std::dynamic_pointer_cast<DeviceConnectingViewController>(
                            board->instantiateViewControllerWithIdentifier("DeviceConnectingViewController"))
                      : nullptr;
    if (screen) screen->setDestinationQuendle(destination);
    return screen;
}

}  // namespace

// Two steps, because start calls shared_from_this, which throws inside a constructor. Plain new is
// used as the private constructor is out of reach of std::make_shared.
std::shared_ptr<SceneManger> SceneManger::make() {
    auto manager = std::shared_ptr<SceneManger>(new SceneManger());
    manager->start();
    return manager;
}

std::shared_ptr<SceneManger> SceneManger::sharedManger() {
    static std::shared_ptr<SceneManger> shared = make();
    return shared;
}

void SceneManger::start() {
    useNewObserver();
    platform::NotificationCenter::defaultCenter().addObserver(
        std::static_pointer_cast<SceneManger>(shared_from_this()), &SceneManger::SSIDDidChangeNotification,
        SSIDStateDidChangeNotification);
}

// Removal goes by raw pointer: in a destructor shared_from_this no longer works.
SceneManger::~SceneManger() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

// The manager lets go of the old observer before the new one is made. applicationObserver()
// returns a reference to this member, so a caller must copy the pointer to keep one particular
// observer across a Wi-Fi change.
void SceneManger::useNewObserver() {
    observer_.reset();
    observer_ = ApplicationObserver::make();
    observer_->setDelegate(std::static_pointer_cast<SceneManger>(shared_from_this()));
}

void SceneManger::SSIDDidChangeNotification(const platform::Notification&) {
    // Posted on the poll's thread; the old observer takes its alerts down on the main thread.
    std::weak_ptr<SceneManger> weak = std::static_pointer_cast<SceneManger>(shared_from_this());
    // The weak capture keeps a waiting block from prolonging the manager's life; if the manager
    // has gone, nothing is replaced.
    performBlockOnMainThread([weak] {
        if (auto self = weak.lock()) self->useNewObserver();
    });
}

void SceneManger::install(std::function<std::shared_ptr<ViewController>()> make,
                          std::function<void()> after) {
    performBlockOnMainThread([make = std::move(make), after = std::move(after)] {
        // Captures copies, as the dismissal may call it after the enclosing block has returned.
        auto run = [make, after] {
            auto window = sharedWindow();
            auto next = make();
            // With no window or no new controller the old root stays and `after` is skipped, so a
            // failed pad switch never sets connected_. The mirrored page has been forgotten by
            // then.
            if (!window || !next) return;
            window->setRootViewController(next);
            if (after) after();
        };
        // Whatever the old scene shows goes with it, the mirrored page included.
        MirrorPagePresenter::shared()->forget();
        auto root = windowRoot();
        if (root && root->presentedViewController())
            safeDismissViewControllerAnimated(root, true, run);
        else
            run();
    });
}

void SceneManger::transitToTutorial() {
    // An initial controller of another class is still installed, just without a source type.
    install([] {
        auto board = tutorialStoryboard();
        auto next = board ? board->instantiateInitialViewController() : nullptr;
        if (auto tutorial = std::dynamic_pointer_cast<TutorialViewController>(next))
            tutorial->setSourceType(0);
        return next;
    });
}

void SceneManger::transitToSplash() {
    std::weak_ptr<SceneManger> weak = std::static_pointer_cast<SceneManger>(shared_from_this());
    install([weak] {
        auto board = splashStoryboard();
        auto next = board ? board->instantiateInitialViewController() : nullptr;
        // The splash screen ends by asking for the connection scene. It holds the manager weakly,
        // so a splash left in the window does not keep the manager alive.
        if (auto splash = std::dynamic_pointer_cast<SplashViewController>(next))
            splash->setCompletion([weak] {
                if (auto self = weak.lock()) self->transitToConnection();
            });
        return next;
    });
}

// Has no check for a connecting screen already at the root, unlike the three transitions below
// that have one; a repeated call builds a fresh screen with no destination.
void SceneManger::transitToConnection() {
    install([] { return std::static_pointer_cast<ViewController>(connectingScreen(nullptr)); });
}

void SceneManger::transitToDisconnection() {
    performBlockOnMainThread([self = std::static_pointer_cast<SceneManger>(shared_from_this())] {
        // Tested inside the main-thread block because it reads the window. A connecting screen at
        // the root is left alone, and connected_ with it.
        if (std::dynamic_pointer_cast<DeviceConnectingViewController>(windowRoot())) return;
        // Cleared before the swap, so the observer is refused joining while the pad is still being
        // dismissed.
        self->connected_ = false;
        self->install([] {
            auto board = connectStoryboard();
            return board ? board->instantiateViewControllerWithIdentifier("LogoutViewController") : nullptr;
        });
    });
}

void SceneManger::transitToConnectionAfterDisconnection() {
    LinkManager::shared()->clearup();
    transitToConnection();
}

void SceneManger::transitToConnectionAndBeMaster() {
    performBlockOnMainThread([self = std::static_pointer_cast<SceneManger>(shared_from_this())] {
        if (std::dynamic_pointer_cast<DeviceConnectingViewController>(windowRoot())) return;
        // Taken before clearup, so the destination does not depend on what clearup leaves as the
        // current box.
        auto box = Quendle::currentQuendle();
        LinkManager::shared()->clearup();
        self->install([box] { return std::static_pointer_cast<ViewController>(connectingScreen(box)); });
    });
}

void SceneManger::transitToConnectionWithQuendle(const std::shared_ptr<Quendle>& quendle) {
    performBlockOnMainThread([self = std::static_pointer_cast<SceneManger>(shared_from_this()), quendle] {
        if (std::dynamic_pointer_cast<DeviceConnectingViewController>(windowRoot())) return;
        self->install(
            [quendle] { return std::static_pointer_cast<ViewController>(connectingScreen(quendle)); });
    });
}

void SceneManger::transitToTrackpad() {
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // Stored before the switch, so the preference is kept even if no pad can be built.
    defaults->setBool(true, "PreferencesIsOOBEDone");
    defaults->synchronize();
    // Read once and captured by both closures, so the pad built and the follow-up agree even if
    // the mode changes meanwhile: mode 0 gives the trackpad and the notice to the box, any other
    // mode the DumbPad and no notice.
    const bool secondary = LinkManager::shared()->controllerMode() != 0;
    std::weak_ptr<SceneManger> weak = std::static_pointer_cast<SceneManger>(shared_from_this());
    install(
        [secondary]() -> std::shared_ptr<ViewController> {
            if (secondary) return DumbPadViewController::newInstance();
            return TrackpadViewController::newInstance();
        },
        [weak, secondary] {
            auto self = weak.lock();
            if (!self) return;
            // Set after the root is in place; from here on the observer may both start and join.
            self->connected_ = true;
            if (!secondary)
                if (auto box = Quendle::currentQuendle()) didTransitionToNormalViewController(box);
        });
}

std::shared_ptr<ViewController> SceneManger::sourceViewControllerForApplicationObserver(
    ApplicationObserver&) {
    return windowRoot();
}

bool SceneManger::shouldStartObservingForApplicationObserver(ApplicationObserver&) {
    if (connected_) return true;
    // Before a pad is up, observing may start only while the connecting screen waits for a direct
    // connection. Joining a game, answered below, needs connected_ in every case.
    auto screen = std::dynamic_pointer_cast<DeviceConnectingViewController>(windowRoot());
    return screen && screen->isWaitingForDirrectConnecting();
}

bool SceneManger::shouldJoinGameForApplicationObserver(ApplicationObserver&) { return connected_; }

}  // namespace quendle
