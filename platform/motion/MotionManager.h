// MotionManager: the platform's motion-sensor manager, over the process's MotionSampleSource.
//
// Accelerometer updates: after `startAccelerometerUpdates(queue, handler)` the manager takes one
// reading from the source every `accelerometerUpdateInterval` seconds (on platform::Clock, so on
// the virtual clock in tests; the first one interval after the start) and adds one operation per
// reading to `queue` that calls the handler with the sample or with the sensor's error. Without an
// accelerometer, starting does nothing and the manager stays inactive.
//
// Several managers may be alive at once; each has its own interval, queue and handler and reads
// the same source.
//
// Stopping: after `stopAccelerometerUpdates` returns, no handler call starts (readings already
// queued are dropped); a call already running finishes. Destroying the manager stops it.
//
// Threads: every member may be called from any thread. The handler runs on the operation queue
// given; the manager holds no lock while it runs, so it may stop or restart the manager.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/core/Error.h"
#include "platform/motion/MotionSampleSource.h"

namespace platform {

class OperationQueue;

class MotionManager {
public:
    using AccelerometerHandler =
        std::function<void(const std::optional<AccelerometerData>& data, const std::optional<Error>& error)>;

    // The interval of a new manager, and the shortest one it accepts (shorter ones are raised).
    static constexpr double kDefaultUpdateInterval = 0.01;
    static constexpr double kMinimumUpdateInterval = 0.01;

    static std::shared_ptr<MotionManager> create();
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool isAccelerometerAvailable() const;
    bool isDeviceMotionAvailable() const;

    double accelerometerUpdateInterval() const;
    // Takes effect at once, also while updates run (the next reading is one new interval away).
    void setAccelerometerUpdateInterval(double seconds);

    // Starts (or, when running, restarts with this queue and handler) the accelerometer updates.
    // `queue` null means the main operation queue.
    void startAccelerometerUpdates(std::shared_ptr<OperationQueue> queue, AccelerometerHandler handler);
    bool isAccelerometerActive() const;
    void stopAccelerometerUpdates();
    // The latest reading taken (none before the first one, or after an error).
    std::optional<AccelerometerData> accelerometerData() const;

    struct Impl;

private:
    MotionManager();
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
