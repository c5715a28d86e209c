// The "Connect" storyboard's own scenes: the navigation controller at the root of the window
// (initial scene), whose first controller is the root container, which embeds its first connecting
// screen through "ConnectingSegue"; and the connecting screen. The screens the connecting screen
// embeds register their scenes themselves and are registered from here too. Also installs the
// box settings' network screen as the observer's home Wi-Fi list.
#pragma once

namespace quendle {

// Idempotent in effect (each call registers the same scenes again).
void registerConnectScenes();

}  // namespace quendle
