// UIApplication(Easy), UIApplication(Quendle), UIScreen(Quendle), UIStoryboard(Quendle),
// UILocalNotification(Easy): accessors on the platform's singletons.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Window.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

inline constexpr const char* kWiFiSettingsURL = "prefs:root=WIFI";

// The application delegate's window.
std::shared_ptr<platform::ui::Window> sharedWindow();
bool canOpenWiFiSettings();
bool openWiFiSettings();
// Queues the opening on a worker queue of default priority and returns at once.
void openURLInBackground(const std::string& url);
// The first controller of the navigation controller at the root of the delegate's window.
std::shared_ptr<platform::ui::ViewController> remoteControlRootViewController();

// The screen's size class by its longer side L: 3 for L >= 736, 2 from 667, 1 from 568, else 0.
enum ScreenType : int64_t { ScreenType35Inch = 0, ScreenType40Inch = 1, ScreenType47Inch = 2, ScreenType55Inch = 3 };
ScreenType screenTypeForLongerSide(double longerSide);
ScreenType screenType();

// The application's storyboards, loaded anew on each call (none when not registered).
std::shared_ptr<platform::ui::Storyboard> tutorialStoryboard();
std::shared_ptr<platform::ui::Storyboard> splashStoryboard();
std::shared_ptr<platform::ui::Storyboard> connectStoryboard();
std::shared_ptr<platform::ui::Storyboard> moreStoryboard();
std::shared_ptr<platform::ui::Storyboard> remoteDisplayStoryboard();
std::shared_ptr<platform::ui::Storyboard> remoteInputStoryboard();
std::shared_ptr<platform::ui::Storyboard> dumbPadStoryboard();
std::shared_ptr<platform::ui::Storyboard> sensorPadStoryboard();
std::shared_ptr<platform::ui::Storyboard> joystickPadStoryboard();

// A local notification with the text and the default sound, presented at once.
void presentLocalNotificationWithAlertBody(const std::string& body);

}  // namespace quendle
