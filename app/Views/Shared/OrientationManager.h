// OrientationManager: watches the device's physical orientation and reports each change once, with
// the rotation that turns a view upright for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/Object.h"
#include "platform/graphics/Geometry.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {

class OrientationManager : public platform::Object {
public:
    using UpdatesHandler = std::function<void(int64_t orientation, const platform::graphics::AffineTransform&)>;

    static std::shared_ptr<OrientationManager> sharedManager();
    // Rotation by pi for 2, -pi/2 for 4, +pi/2 for 3; the identity for every other value.
    static platform::graphics::AffineTransform affineTransformFromDeviceOrientation(int64_t orientation);
    // The device's orientation when it is a landscape one (3 or 4), else the shared preference.
    static int64_t preferredDeviceOrientation();

    ~OrientationManager() override;

    void startObserveDeviceOrientationUpdatesWithHandler(UpdatesHandler handler);
    void stopObserveDeviceOrientationUpdates();
    void deviceOrientationChanged(const platform::Notification& notification);

    int64_t deviceOrientation() const { return deviceOrientation_; }
    int64_t preferredOrientation() const { return preferredDeviceOrientation_; }
    void setPreferredDeviceOrientation(int64_t orientation) { preferredDeviceOrientation_ = orientation; }
    bool isObserving() const { return observing_; }

    OrientationManager() = default;

private:
    int64_t deviceOrientation_ = 0;
    UpdatesHandler orientationUpdatesHandler_;
    int64_t preferredDeviceOrientation_ = 3;
    bool observing_ = false;
};

}  // namespace quendle
