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

namespace {

// The settings screens' pictures by name and size: without picture files in the bundle they show as
// placeholders of their size, so that a rendered screen shows where each one goes. "QRCode" stays
// out: without its file the overlay draws the code itself.
void registerMoreImages() {
    for (const char* name : {"SettingsIndicatorLogo", "SettingsIndicatorVideoOutput", "SettingsIndicatorVolumeControl",
                             "SettingsIndicatorNetworkConnection", "SettingsIndicatorSystemManagement",
                             "SettingsIndicatorAccessibility", "SettingsIndicatorHelp", "SettingsIndicatorDisconnect",
                             "TrackpadDirectEntrance"})
        registerImage(name, {24, 24});
    registerImage("BackButton", {12, 21});
    registerImage("BluetoothDeviceLoading", {20, 20});
    registerImage("AccessoryCheckmark", {14, 11});
    registerImage("AccessoryDisclosureIndicator", {8, 13});
    registerImage("CloseButton", {24, 24});
    registerImage("WhiteLogo", {120, 40});
    registerImage("TrackpadPortrait", {135, 240});
    registerImage("TrackpadLandscape", {300, 162});
    for (const char* kind : {"Reduce", "Increase"})
        for (const char* look : {"Normal", "Highlighted"})
            registerImage(std::string("VideoOutputTuning") + kind + look, {44, 44});
    registerImage("VolumeLow", {20, 20});
    registerImage("VolumeHigh", {20, 20});
    registerImage("VolumeSliderThumb", {28, 28});
    registerImage("VolumeSliderMinimum", {8, 4});
    registerImage("VolumeSliderMaximum", {8, 4});
}

}  // namespace

void registerMoreScenes() {
    registerMoreImages();
    MoreStoryboard::addScene("MoreViewController", sceneOf<MoreViewController>());
    // The hub comes from the storyboard itself, so that it opens the other scenes
    // from it.
    auto makeNavigation = [] {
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
    MoreStoryboard::setInitialScene(kMoreNavigationScene);
}

}  // namespace quendle
