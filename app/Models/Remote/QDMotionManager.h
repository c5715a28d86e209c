// QDMotionManager: the shake detector that each pad screen makes for itself.
//
// It samples the accelerometer ten times a second on the main queue. A sample counts as a shake
// when the phone is held on one of its edges (the sample is nearest, among seven reference
// directions, to upright, upside down or on either side) and its acceleration in the plane of the
// screen is above 1.5 g. One shake of the phone passes several samples in a row (the hand goes
// to and fro): the delegate is called at the first of them, once per shake; a shaking sample
// belongs to the same shake while it comes less than `kShakeGap` after the previous one.
//
// Sampling starts only when the phone reports its device-motion sensors ("Device motion is not
// available" on standard output otherwise); without an accelerometer nothing is sampled either.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "platform/core/Object.h"
#include "platform/motion/MotionSampleSource.h"

namespace platform {
class MotionManager;
}

namespace quendle {

class QDMotionManager;

class MotionManagerDelegate {
public:
    virtual ~MotionManagerDelegate() = default;
    virtual void motionManagerDidFinishShake(QDMotionManager& /*manager*/) {}
};

class QDMotionManager : public platform::Object {
public:
    static constexpr double kAccelerometerUpdateInterval = 0.1;
    // A shake needs more than this in the plane of the screen, in g.
    static constexpr double kShakeThreshold = 1.5;
    // Shaking samples closer together than this (seconds, on the platform clock) are one shake.
    static constexpr double kShakeGap = 0.5;

    // One reference direction of the phone, in g.
    struct ReferenceDirection {
        int index;
        platform::Acceleration vector;
    };
    // No gravity, upright, upside down, on its left side, on its right side, face up, face down.
    static const std::array<ReferenceDirection, 7>& accelerationMatrix();

    // A detector sampling from now on (when the phone reports device motion).
    static std::shared_ptr<QDMotionManager> create();
    ~QDMotionManager() override;

    std::shared_ptr<MotionManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MotionManagerDelegate> delegate);

    const std::shared_ptr<platform::MotionManager>& motionManager() const { return motionManager_; }

    // The index of the reference direction nearest to the sample (the earlier one on a tie; 0 when
    // none is nearer than 100 g), and whether the sample counts as a shake.
    static int nearestDirection(const platform::Acceleration& sample);
    static bool isShake(const platform::Acceleration& sample);

private:
    QDMotionManager();
    void handleSample(const platform::Acceleration& sample);

    std::shared_ptr<platform::MotionManager> motionManager_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<MotionManagerDelegate> delegate_;
    double lastShakeSample_ = -1;  // up-time of the last shaking sample; main queue only
};

}  // namespace quendle
