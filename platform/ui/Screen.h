// Screen: the phone's display, and the device's physical orientation.
//
// The main screen measures 320x480 to 414x736 points (portrait) at scale 2 or 3; tests and the
// settings loader choose one with `configure`. Bounds follow the interface orientation: in
// landscape the width is the longer side.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/Object.h"
#include "platform/ui/Types.h"

namespace platform::ui {

class Screen : public Object {
public:
    static std::shared_ptr<Screen> mainScreen();

    // Size in points and scale. A landscape size (wider than tall) is taken as the same phone
    // turned: the portrait size is the two sides swapped. Refused (false, logged) outside
    // 320x480..414x736 (portrait) or for a scale other than 2 or 3.
    bool configure(Size size, double scale);
    // Back to the default phone: 375x667 at scale 2.
    void reset();

    Rect bounds() const;
    Size portraitSize() const { return portrait_; }
    double scale() const { return scale_; }
    double nativeScale() const { return scale_; }
    // Interface orientation the bounds follow (platform values 1-4; 3 and 4 are landscape).
    int64_t interfaceOrientation() const { return orientation_; }
    void setInterfaceOrientation(int64_t orientation);

private:
    Size portrait_{375, 667};
    double scale_ = 2;
    int64_t orientation_ = 1;
};

// The device's physical orientation (platform values): 0 unknown, 1 portrait, 2 portrait upside
// down, 3 landscape left, 4 landscape right, 5 face up, 6 face down.
enum DeviceOrientation : int64_t {
    DeviceOrientationUnknown = 0,
    DeviceOrientationPortrait = 1,
    DeviceOrientationPortraitUpsideDown = 2,
    DeviceOrientationLandscapeLeft = 3,
    DeviceOrientationLandscapeRight = 4,
    DeviceOrientationFaceUp = 5,
    DeviceOrientationFaceDown = 6,
};

inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

// The device's orientation sensor. Notifications are posted only between begin/end (counted).
class DeviceOrientationSensor {
public:
    static int64_t orientation();
    // Sets the orientation (the scripted user turns the phone); posts the change notification when
    // generating and the value changed, then lets the application follow it.
    static void setOrientation(int64_t orientation);
    static void beginGeneratingNotifications();
    static void endGeneratingNotifications();
    static bool isGeneratingNotifications();
    static void reset();
};

// The interface orientation that a device orientation turns the screen to (0 for face up/down
// and unknown: no rotation). Device landscape left is interface landscape right and vice versa.
int64_t interfaceOrientationForDevice(int64_t deviceOrientation);

}  // namespace platform::ui
