/*
 * Reports shakes of the phone to a delegate from accelerometer samples. A sample is matched to the
 * nearest of seven reference directions, and a strong enough one along x or y counts as a shake.
 * Samples close together in time are merged into one report. Sampling starts in create() and stops
 * in the destructor.
 */
#include "app/Models/Remote/QDMotionManager.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/OperationQueue.h"

namespace quendle {

const std::array<QDMotionManager::ReferenceDirection, 7>& QDMotionManager::accelerationMatrix() {
    static const std::array<ReferenceDirection, 7> matrix{{
        {0, {0, 0, 0}},
        {1, {0, -1, 0}},
        {2, {0, 1, 0}},
        {3, {-1, 0, 0}},
        {4, {1, 0, 0}},
        {5, {0, 0, -1}},
        {6, {0, 0, 1}},
    }};
    return matrix;
}

int QDMotionManager::nearestDirection(const platform::Acceleration& a) {
    double bestDistance = 100.0;
    int bestIndex = 0;
    for (const auto& entry : accelerationMatrix()) {
        const double dx = entry.vector.x - a.x, dy = entry.vector.y - a.y, dz = entry.vector.z - a.z;
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The strict comparison keeps the earlier entry on a tie. For (0, -1.8, 0) entry 0 lies
        // 1.8 away and entry 1 only 0.8, so 1 wins.
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = entry.index;
        }
    }
    return bestIndex;
}

bool QDMotionManager::isShake(const platform::Acceleration& a) {
    const int index = nearestDirection(a);
    const double inPlane = std::sqrt(a.x * a.x + a.y * a.y);
    // Entries 5 and 6 point along z and 0 is the zero vector, so a strong movement mainly along z
    // is not a shake.
    return index >= 1 && index <= 4 && inPlane > kShakeThreshold;
}

std::shared_ptr<QDMotionManager> QDMotionManager::create() {
    // The object must have a shared owner before the weak reference below can be taken, which a
    // constructor could not offer.
    std::shared_ptr<QDMotionManager> detector(new QDMotionManager());
    auto& motion = *detector->motionManager_;
    motion.setAccelerometerUpdateInterval(kAccelerometerUpdateInterval);
    // Sampling starts when the phone reports its device-motion sensors; the accelerometer alone
    // does not start it.
    if (motion.isDeviceMotionAvailable()) {
        std::weak_ptr<platform::Object> weak = detector;
        motion.startAccelerometerUpdates(
            platform::OperationQueue::mainQueue(),
            [weak](const std::optional<platform::AccelerometerData>& data, const std::optional<platform::Error>&) {
                if (!data) return;
                if (auto self = std::static_pointer_cast<QDMotionManager>(weak.lock())) {
                    self->handleSample(data->acceleration);
                }
            });
    } else {
        std::puts("Device motion is not available");
    }
    return detector;
}

QDMotionManager::QDMotionManager() : motionManager_(platform::MotionManager::create()) {}

QDMotionManager::~QDMotionManager() {
    if (motionManager_->isAccelerometerAvailable()) {
        motionManager_->stopAccelerometerUpdates();
    } else {
        std::puts("Accelerometer is not available");
    }
}

std::shared_ptr<MotionManagerDelegate> QDMotionManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void QDMotionManager::setDelegate(std::weak_ptr<MotionManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void QDMotionManager::handleSample(const platform::Acceleration& sample) {
    if (!isShake(sample)) return;
    const double now = platform::Clock::uptime();
    const bool sameShake = lastShakeSample_ >= 0 && now - lastShakeSample_ < kShakeGap;
    // Moved on by merged samples too: three strong samples, each 0.6 of kShakeGap apart, give one
    // report, although the third comes 1.2 gaps after the first.
    lastShakeSample_ = now;
    if (sameShake) return;
    // delegate() releases the mutex before the call, so the delegate may call setDelegate() from
    // it without a deadlock.
    if (auto target = delegate()) target->motionManagerDidFinishShake(*this);
}

}  // namespace quendle
