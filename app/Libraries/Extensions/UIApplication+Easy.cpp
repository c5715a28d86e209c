/*
 * Gives access to the application's window, root screen, storyboards, settings link and local
 * notifications, and sorts the screen into size classes. Most functions go straight to the shared
 * Application or to a named Storyboard and keep nothing themselves.
 */
#include "app/Libraries/Extensions/UIApplication+Easy.h"

#include <algorithm>

#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"

namespace quendle {

using namespace platform::ui;

std::shared_ptr<Window> sharedWindow() {
    auto delegate = Application::shared()->delegate();
    return delegate ? delegate->window() : nullptr;
}

bool canOpenWiFiSettings() { return Application::shared()->canOpenURL(kWiFiSettingsURL); }
bool openWiFiSettings() { return Application::shared()->openURL(kWiFiSettingsURL); }

void openURLInBackground(const std::string& url) {
    // The block holds its own copy of the url, because it may run after the caller's string is
    // gone.
    platform::DispatchQueue::global()->async([url] { Application::shared()->openURL(url); });
}

// Gives the bottom controller of the window's navigation stack, not the one on top. The result is
// null when there is no window, its root is no navigation controller, or the stack is empty.
std::shared_ptr<ViewController> remoteControlRootViewController() {
    auto window = sharedWindow();
    auto nav = window ? std::dynamic_pointer_cast<NavigationController>(window->rootViewController()) : nullptr;
    if (!nav || nav->viewControllers().empty()) return nullptr;
    return nav->viewControllers().front();
}

// The limits are tested from the largest down, so the first one reached decides: 700 misses 736
// but reaches 667 and gives ScreenType47Inch. Anything under 568 falls to the last type.
ScreenType screenTypeForLongerSide(double l) {
    if (l >= 736) return ScreenType55Inch;
    if (l >= 667) return ScreenType47Inch;
    if (l >= 568) return ScreenType40Inch;
    return ScreenType35Inch;
}

ScreenType screenType() {
    auto size = Screen::mainScreen()->bounds().size;
    // Taking the larger side makes the answer independent of rotation: 375 x 667 and 667 x 375
    // both pass 667.
    return screenTypeForLongerSide(std::max(size.width, size.height));
}

std::shared_ptr<Storyboard> tutorialStoryboard() { return Storyboard::named("Tutorial"); }
std::shared_ptr<Storyboard> splashStoryboard() { return Storyboard::named("Splash"); }
std::shared_ptr<Storyboard> connectStoryboard() { return Storyboard::named("Connect"); }
std::shared_ptr<Storyboard> moreStoryboard() { return Storyboard::named("More"); }
std::shared_ptr<Storyboard> remoteDisplayStoryboard() { return Storyboard::named("RemoteDisplay"); }
std::shared_ptr<Storyboard> remoteInputStoryboard() { return Storyboard::named("RemoteInput"); }
std::shared_ptr<Storyboard> dumbPadStoryboard() { return Storyboard::named("DumbPad"); }
std::shared_ptr<Storyboard> sensorPadStoryboard() { return Storyboard::named("SensorPad"); }
std::shared_ptr<Storyboard> joystickPadStoryboard() { return Storyboard::named("JoystickPad"); }

void presentLocalNotificationWithAlertBody(const std::string& body) {
    LocalNotification n;
    n.alertBody = body;
    n.soundName = kLocalNotificationDefaultSoundName;
    Application::shared()->presentLocalNotificationNow(n);
}

}  // namespace quendle
