// The interface orientation as the application's status bar reports it. Screens that turn motion
// into input read it from any thread; the UI layer (and tests) set it. Values are the platform's:
// 0 unknown, 1 portrait, 2 portrait upside down, 3 landscape right, 4 landscape left. Other values
// are stored as given, so readers meet them as they would meet a platform that adds one.
#pragma once

#include <cstdint>

namespace platform {

enum InterfaceOrientation : int64_t {
    InterfaceOrientationUnknown = 0,
    InterfaceOrientationPortrait = 1,
    InterfaceOrientationPortraitUpsideDown = 2,
    InterfaceOrientationLandscapeRight = 3,
    InterfaceOrientationLandscapeLeft = 4,
};

// The status bar's orientation; portrait until set. Lock-free, safe from any thread.
int64_t statusBarOrientation();
void setStatusBarOrientation(int64_t orientation);

}  // namespace platform
