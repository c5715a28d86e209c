// ShakeManager: the older shake detector (no screen uses it; QDMotionManager is the one in use).
// It samples the accelerometer ten times a second on the operation queue current when it is made
// and counts a sample as a shake when its whole acceleration is above 2.5 g, or when the phone is
// not lying face down (z below 0.6 g) and the acceleration in the plane of the screen is above
// 1.6 g. A delivery error is logged and the sample skipped.
#pragma once

#include <memory>
#include <mutex>

#include "platform/core/Object.h"
#include "platform/motion/MotionSampleSource.h"

namespace platform {
class MotionManager;
}

namespace quendle {

class ShakeManager;

class ShakeManagerDelegate {
public:
    virtual ~ShakeManagerDelegate() = default;
    virtual void shakeManagerDidFinishShaking(ShakeManager& /*manager*/) {}
};

// The accelerometer sample's sums, in g.
double accelerationSumAbsoluteValue(const platform::Acceleration& a);             // sqrt(x² + y² + z²)
double accelerationSumAbsoluteValueExceptZAxis(const platform::Acceleration& a);  // sqrt(x² + y²)

class ShakeManager : public platform::Object {
public:
    static constexpr double kUpdateInterval = 0.1;

    static std::shared_ptr<ShakeManager> create();
    ~ShakeManager() override;

    std::shared_ptr<ShakeManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ShakeManagerDelegate> delegate);
    const std::shared_ptr<platform::MotionManager>& motionManager() const { return motionManager_; }

    static bool isShake(const platform::Acceleration& a);

private:
    ShakeManager();

    std::shared_ptr<platform::MotionManager> motionManager_;
    mutable std::mutex mutex_;
    std::weak_ptr<ShakeManagerDelegate> delegate_;
};

}  // namespace quendle
