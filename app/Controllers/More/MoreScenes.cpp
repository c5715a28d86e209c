/*
 * Fills the "More" storyboard in one pass: the hub and its navigation controller are added here,
 * and the other groups of screens add theirs through their own register functions.
 */
#include "app/Controllers/More/MoreScenes.h"

#include <string>

#include "app/Controllers/More/AccessibilityViewController.h"
#include "app/Controllers/More/BluetoothDeviceViewController.h"
#include "app/Controllers/More/HelpViewController.h"
#include "app/Controllers/More/InternetConnectionViewController.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/MoreViewController.h"
#include "app/Controllers/More/MyQuendleViewController.h"
#include "app/Controllers/More/System/SystemScenes.h"
#include "app/Controllers/More/SystemManagementViewController.h"

namespace quendle {

using namespace platform::ui;

void registerMoreScenes() {
    MoreStoryboard::addScene("MoreViewController", sceneOf<MoreViewController>());
    // The hub comes from the storyboard itself, so that it opens the other scenes
    // from it.
    auto makeNavigation = [] {
        // The storyboard is looked up when the navigation scene is made, not when it is
        // registered, so the hub comes from a storyboard that already holds the scenes added after
        // this one.
        auto board = Storyboard::named(kMoreStoryboardName);
        auto hub = board ? board->instantiateViewControllerWithIdentifier("MoreViewController") : nullptr;
        return std::static_pointer_cast<ViewController>(NavigationController::make(hub));
    };
    MoreStoryboard::addScene(kMoreNavigationScene, SceneDefinition{makeNavigation, nullptr, {}});
    registerInternetConnectionScenes();
    registerBluetoothScenes();
    registerSystemManagementScenes();
    registerMyQuendleScenes();
    registerAccessibilityScenes();
    registerHelpScenes();
    registerMoreSystemScenes();
    // Registers once more, now with the full set of scenes and the one to start from.
    MoreStoryboard::setInitialScene(kMoreNavigationScene);
}

}  // namespace quendle
