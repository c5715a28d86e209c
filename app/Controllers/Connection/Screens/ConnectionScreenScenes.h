// Registers the connection screens as scenes under their class names: the box list, the router
// list, the Wi-Fi guides and the log-out screen in the "Connect" storyboard, the switch-box screen
// in "More", and the view factory "DisconnectToast". The Connect storyboard's owner calls it when
// it registers its own scenes; calling it again replaces the scenes with the same makers.
#pragma once

namespace quendle {

void registerConnectionScreenScenes();

}  // namespace quendle
