/*
 * Samples the accelerometer on a repeating timer and passes each reading, or the error, to the
 * caller's handler on the caller's operation queue. Every start, stop or interval change during a
 * run advances a run number, and the timer callback carries the number it was armed with. That
 * number is checked before the sensor is read and again just before the handler is called, so work
 * left over from an earlier run falls away by itself. One mutex guards the shared state; sensor
 * reads, handler calls and timer cancellation happen outside it.
 */
#include "platform/motion/MotionManager.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchTimer.h"
#include "platform/runtime/OperationQueue.h"

namespace platform {

struct MotionManager::Impl : std::enable_shared_from_this<MotionManager::Impl> {
    mutable std::mutex mutex;
    double interval = kDefaultUpdateInterval;
    bool active = false;
    // Counts starts and stops: a reading belongs to the run it was taken in, and is dropped once
    // that run has ended.
    uint64_t run = 0;
    std::shared_ptr<DispatchTimer> timer;
    std::shared_ptr<OperationQueue> queue;
    AccelerometerHandler handler;
    std::optional<AccelerometerData> latest;

    bool isCurrent(uint64_t reading) const {
        std::lock_guard lock(mutex);
        return active && run == reading;
    }

    // Starts a new run on a new sampling grid. Caller holds the mutex; the old timer is handed
    // back to be cancelled outside it.
    std::shared_ptr<DispatchTimer> armTimer() {
        std::shared_ptr<DispatchTimer> old = std::move(timer);
        const uint64_t current = ++run;
        // shared_from_this needs an Impl already owned by a shared_ptr, so this cannot be called
        // from Impl's constructor. The first reading comes one interval after arming.
        timer = DispatchTimer::start(DispatchQueue::global(), interval, interval, shared_from_this(),
                                     [current](Impl& impl) { impl.sample(current); });
        return old;
    }

    void sample(uint64_t reading) {
        std::shared_ptr<OperationQueue> target;
        AccelerometerHandler call;
        {
            std::lock_guard lock(mutex);
            if (!active || run != reading) return;
            // Copies are taken because a stop or a new start may replace both members while the
            // sensor is being read without the lock.
            target = queue;
            call = handler;
        }
        std::optional<AccelerometerData> data;
        std::optional<Error> error;
        auto outcome = MotionSensors::source()->readAccelerometer();
        if (auto* acceleration = std::get_if<Acceleration>(&outcome)) {
            data = AccelerometerData{*acceleration, Clock::uptime()};
        } else {
            error = std::get<Error>(std::move(outcome));
        }
        {
            std::lock_guard lock(mutex);
            // A failed reading clears the latest data, so accelerometerData returns none until a
            // reading succeeds.
            latest = data;
        }
        // A weak reference keeps a waiting operation from prolonging the life of the Impl; if it
        // is gone by then, the reading is discarded.
        std::weak_ptr<Impl> weak = shared_from_this();
        target->addOperation([weak, reading, call = std::move(call), data = std::move(data), error = std::move(error)] {
            auto impl = weak.lock();
            if (!impl || !impl->isCurrent(reading)) return;
            call(data, error);
        });
    }

    // Does nothing when no run is active, so repeated stops are harmless, including the one from
    // the destructor. The latest reading is kept and can still be fetched afterwards.
    void stop() {
        std::shared_ptr<DispatchTimer> old;
        AccelerometerHandler dropped;  // released outside the lock: it may own anything
        {
            std::lock_guard lock(mutex);
            if (!active) return;
            active = false;
            ++run;
            old = std::move(timer);
            dropped = std::move(handler);
            queue.reset();
        }
        if (old) old->cancel();
    }
};

std::shared_ptr<MotionManager> MotionManager::create() { return std::shared_ptr<MotionManager>(new MotionManager()); }

MotionManager::MotionManager() : impl_(std::make_shared<Impl>()) {}

MotionManager::~MotionManager() { impl_->stop(); }

bool MotionManager::isAccelerometerAvailable() const { return MotionSensors::source()->isAccelerometerAvailable(); }

bool MotionManager::isDeviceMotionAvailable() const { return MotionSensors::source()->isDeviceMotionAvailable(); }

double MotionManager::accelerometerUpdateInterval() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->interval;
}

void MotionManager::setAccelerometerUpdateInterval(double seconds) {
    // NaN has to be caught here, since std::max would return it unchanged. Zero and negative
    // values are finite and are raised to the minimum below.
    if (!std::isfinite(seconds)) seconds = kDefaultUpdateInterval;
    std::shared_ptr<DispatchTimer> old;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->interval = std::max(seconds, kMinimumUpdateInterval);
        // A running timer keeps its old interval, so a new one is armed. This also starts a new
        // run: readings waiting on the operation queue from the old one are not delivered.
        if (impl_->active) old = impl_->armTimer();
    }
    if (old) old->cancel();
}

void MotionManager::startAccelerometerUpdates(std::shared_ptr<OperationQueue> queue, AccelerometerHandler handler) {
    // Returning here leaves a run already in progress as it was.
    if (!handler || !isAccelerometerAvailable()) return;
    if (!queue) queue = OperationQueue::mainQueue();
    std::shared_ptr<DispatchTimer> old;
    AccelerometerHandler replaced;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->active = true;
        impl_->queue = std::move(queue);
        // Starting while active swaps the queue and handler and begins a new run. The previous
        // handler is moved out so that it is destroyed after the lock is released, as its captures
        // may run code of their own.
        replaced = std::exchange(impl_->handler, std::move(handler));
        old = impl_->armTimer();
    }
    if (old) old->cancel();
}

bool MotionManager::isAccelerometerActive() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->active;
}

void MotionManager::stopAccelerometerUpdates() { impl_->stop(); }

std::optional<AccelerometerData> MotionManager::accelerometerData() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->latest;
}

}  // namespace platform
