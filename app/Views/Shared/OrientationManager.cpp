/*
 * Turns the platform's orientation notifications into handler calls that carry the new value and a
 * matching rotation. Starting stores the handler and registers the observer; each notification is
 * then compared with the last value seen, and only a difference is passed on. One shared instance
 * also holds the preferred orientation, used while the device is not in landscape.
 */
#include "app/Views/Shared/OrientationManager.h"

#include <mutex>

#include "platform/ui/Screen.h"

namespace quendle {

using platform::graphics::AffineTransform;
using platform::ui::DeviceOrientationSensor;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::shared_ptr<OrientationManager> OrientationManager::sharedManager() {
    static std::once_flag once;
    static std::shared_ptr<OrientationManager> manager;
    std::call_once(once, [] { manager = std::make_shared<OrientationManager>(); });
    return manager;
}

AffineTransform OrientationManager::affineTransformFromDeviceOrientation(int64_t orientation) {
    switch (orientation) {
        case platform::ui::DeviceOrientationPortraitUpsideDown: return AffineTransform::rotation(kPi);
        case platform::ui::DeviceOrientationLandscapeRight: return AffineTransform::rotation(-kPi / 2);
        case platform::ui::DeviceOrientationLandscapeLeft: return AffineTransform::rotation(kPi / 2);
        default: return AffineTransform::identity();
    }
}

int64_t OrientationManager::preferredDeviceOrientation() {
    int64_t current = DeviceOrientationSensor::orientation();
    if (current == platform::ui::DeviceOrientationLandscapeLeft ||
        current == platform::ui::DeviceOrientationLandscapeRight)
        return current;
    // Reached for portrait, flat or unknown positions; the preference is 3 until someone sets
    // another.
    return sharedManager()->preferredDeviceOrientation_;
}

OrientationManager::~OrientationManager() { stopObserveDeviceOrientationUpdates(); }

void OrientationManager::startObserveDeviceOrientationUpdatesWithHandler(UpdatesHandler handler) {
    orientationUpdatesHandler_ = std::move(handler);
    DeviceOrientationSensor::beginGeneratingNotifications();
    observing_ = true;
    // The manager must be owned by a shared_ptr here, or shared_from_this fails.
    auto self = std::static_pointer_cast<OrientationManager>(shared_from_this());
    platform::NotificationCenter::defaultCenter().addObserver(self, &OrientationManager::deviceOrientationChanged,
                                                              platform::ui::kDeviceOrientationDidChangeNotification);
}

void OrientationManager::stopObserveDeviceOrientationUpdates() {
    // The check keeps a stop without a start, as the destructor may cause, from ending
    // notifications that this object never began.
    if (observing_) DeviceOrientationSensor::endGeneratingNotifications();
    observing_ = false;
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void OrientationManager::deviceOrientationChanged(const platform::Notification& /*notification*/) {
    int64_t current = DeviceOrientationSensor::orientation();
    // The last value survives a stop, so after a restart an unchanged orientation is not reported
    // again. It begins as 0, so a first reading of 0 is not reported either.
    if (current == deviceOrientation_) return;
    deviceOrientation_ = current;
    if (orientationUpdatesHandler_) orientationUpdatesHandler_(current, affineTransformFromDeviceOrientation(current));
}

}  // namespace quendle
