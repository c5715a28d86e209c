/*
 * Turns raw accelerometer samples into shake callbacks. The factory starts the updates on an
 * operation queue, and the handler there drops errors and weak samples before it calls the
 * delegate, so callbacks arrive on that queue and not necessarily on the main thread. The mutex
 * guards only the delegate pointer, which may be replaced while samples are coming in.
 */
#include "app/Models/Remote/ShakeManager.h"

#include <cmath>

#include "app/Libraries/Logging/Log.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/OperationQueue.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

double accelerationSumAbsoluteValue(const platform::Acceleration& a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

double accelerationSumAbsoluteValueExceptZAxis(const platform::Acceleration& a) {
    return std::sqrt(a.x * a.x + a.y * a.y);
}

bool ShakeManager::isShake(const platform::Acceleration& a) {
    // With x = 1.2, y = 1.2 and z = 0 the total is about 1.70, below 2.5, but the in-plane sum is
    // also 1.70, so the second test accepts it; the same x and y with z = 0.8 are rejected.
    return accelerationSumAbsoluteValue(a) > 2.5 ||
           (a.z < 0.6 && accelerationSumAbsoluteValueExceptZAxis(a) > 1.6);
}

ShakeManager::ShakeManager() : motionManager_(platform::MotionManager::create()) {}

std::shared_ptr<ShakeManager> ShakeManager::create() {
    std::shared_ptr<ShakeManager> m(new ShakeManager());
    auto& motion = *m->motionManager_;
    if (!motion.isAccelerometerAvailable()) {
        QLogError("Accelerometer is not available on the device.");
        // The caller still gets a valid object, but no updates were started, so its delegate is
        // never called.
        return m;
    }
    motion.setAccelerometerUpdateInterval(kUpdateInterval);
    auto queue = platform::OperationQueue::currentQueue();
    if (!queue) queue = platform::OperationQueue::mainQueue();
    // A strong capture would let the handler keep its own manager alive, and the destructor that
    // stops the updates could not run.
    std::weak_ptr<platform::Object> weak = m;
    motion.startAccelerometerUpdates(queue, [weak](const std::optional<platform::AccelerometerData>& data,
                                                   const std::optional<platform::Error>& error) {
        if (error) {
            QLogError("Get the CMAccelerometerData with error %@", *error);
            return;
        }
        auto self = std::static_pointer_cast<ShakeManager>(weak.lock());
        if (!self || !data || !isShake(data->acceleration)) return;
        if (auto d = self->delegate()) d->shakeManagerDidFinishShaking(*self);
    });
    return m;
}

ShakeManager::~ShakeManager() {
    QLogInfo("");
    if (motionManager_->isAccelerometerAvailable()) motionManager_->stopAccelerometerUpdates();
}

std::shared_ptr<ShakeManagerDelegate> ShakeManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void ShakeManager::setDelegate(std::weak_ptr<ShakeManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

}  // namespace quendle
