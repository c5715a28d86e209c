// The "Connect" storyboard's own scenes: the navigation controller at the root of the window
// (initial scene), whose first controller is the root container, which embeds its first connecting
// screen through "ConnectingSegue"; and the connecting screen. The screens the connecting screen
// embeds register their scenes themselves and are registered from here too. Also installs the
// box settings' network screen as the observer's home Wi-Fi list.
//
// A watcher, when set, sees every connecting screen the storyboard makes before the screen loads or
// appears, so it can follow the screen's "state" from its first value (the program prints it).
#pragma once

#include <functional>
#include <memory>

namespace quendle {

class DeviceConnectingViewController;

// Idempotent in effect (each call registers the same scenes again).
void registerConnectScenes();

// Sees each connecting screen as it is made (main thread); none to stop.
void setConnectingScreenWatcher(std::function<void(const std::shared_ptr<DeviceConnectingViewController>&)> watcher);

}  // namespace quendle
