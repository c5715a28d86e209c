/*
 * Registers factories rather than finished screens, so the navigation controller's factory can ask
 * the board for its root by identifier even though that root is registered after it. The
 * connecting screen's factory also hands each new screen to an optional watcher, which is shared
 * through one mutex-guarded slot. The same registration call hooks the network screen into the
 * application observer.
 */
#include "app/Controllers/Connection/ConnectScenes.h"

#include <mutex>

#include "app/Controllers/Connection/DeviceConnectingViewController.h"
#include "app/Controllers/Connection/QuendleRemoteControlRootViewController.h"
#include "app/Controllers/Connection/Screens/ConnectionScreenScenes.h"
#include "app/Controllers/More/InternetConnectionViewController.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

namespace {

std::mutex watcherMutex;
// Callers must hold watcherMutex while they use the returned reference. The function object is
// never deleted, so it stays usable even while other statics are being destroyed at exit.
std::function<void(const std::shared_ptr<DeviceConnectingViewController>&)>& watcher() {
    static auto* w = new std::function<void(const std::shared_ptr<DeviceConnectingViewController>&)>();
    return *w;
}

std::shared_ptr<ViewController> makeConnectingScreen() {
    auto screen = std::make_shared<DeviceConnectingViewController>();
    // The watcher is copied under the lock and called after it is released. A watcher that calls
    // setConnectingScreenWatcher() from inside its own call would otherwise deadlock, as
    // std::mutex is not recursive.
    std::function<void(const std::shared_ptr<DeviceConnectingViewController>&)> watch;
    {
        std::lock_guard lock(watcherMutex);
        watch = watcher();
    }
    if (watch) watch(screen);
    return screen;
}

}  // namespace

void setConnectingScreenWatcher(
    std::function<void(const std::shared_ptr<DeviceConnectingViewController>&)> newWatcher) {
    // A call already under way may still run the previous watcher from its copy.
    std::lock_guard lock(watcherMutex);
    watcher() = std::move(newWatcher);
}

void registerConnectScenes() {
    registerConnectionScreenScenes();
    Storyboard::registerScene(
        "Connect", "ConnectNavigationController",
        SceneDefinition{[] {
                            auto board = Storyboard::named("Connect");
                            auto root = board ? board->instantiateViewControllerWithIdentifier(
                                                    "QuendleRemoteControlRootViewController")
                                              : nullptr;
                            return std::static_pointer_cast<ViewController>(NavigationController::make(root));
                        },
                        nullptr,
                        {}},
        true);
    Storyboard::registerScene(
        "Connect", "QuendleRemoteControlRootViewController",
        SceneDefinition{[] { return std::make_shared<QuendleRemoteControlRootViewController>(); },
                        nullptr,
                        {{"", "DeviceConnectingViewController", ConnectingSegue}}});
    Storyboard::registerScene(
        "Connect", "DeviceConnectingViewController",
        SceneDefinition{makeConnectingScreen, nullptr, {}});

    // The source type and orientations are set on each request, before the screen is handed over;
    // null is passed on when there is no instance.
    ApplicationObserver::setHomeWiFiListScreen(
        HomeWiFiListScreen{[](unsigned orientations) -> std::shared_ptr<ViewController> {
                               auto screen = InternetConnectionViewController::getInstance();
                               if (!screen) return nullptr;
                               screen->setSourceType(1);
                               screen->setSavedInterfaceOrientation(orientations);
                               return screen;
                           },
                           [] { return InternetConnectionViewController::instanceCount(); }});
}

}  // namespace quendle
