// SensorManager: streams the accelerometer to the box while a motion-controlled game is played.
//
// 50 samples a second, each turned into metres per second squared in the frame of the current
// interface orientation (the status bar's) and sent as one sensor packet over the remote-control
// channel. A sample is dropped when a multi-touch packet left less than 0.02 s earlier, so that
// sensor traffic does not crowd out touches.
//
// Each screen that needs motion input owns its own feed and starts and stops it as it appears and
// disappears. Every feed also follows four notifications all its life: the heartbeat link (linked
// starts it, anything else stops it), the Wi-Fi state (1 starts, 0 stops), and the application
// resigning (stop) and becoming active (start).
//
// Threads: `startSensor` and `stopSensor` may be called from any thread; the motion manager is
// started and stopped on the main thread only (a caller on another thread waits for it), and the
// decision is taken there from the latest request, so a stop racing a queued start wins. A spin
// lock guards the state alone and is never held while waiting. Samples are handled on the feed's
// own operation queue, one at a time, in arrival order; the handler holds the feed weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/Object.h"
#include "platform/motion/MotionSampleSource.h"
#include "platform/runtime/Locks.h"

namespace platform {
class MotionManager;
class Notification;
class OperationQueue;
}  // namespace platform

namespace quendle {

class RemoteControlManager;
class SensorManager;

// The platform's application-activity notifications.
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

class SensorManagerDelegate {
public:
    virtual ~SensorManagerDelegate() = default;
    // Declared for the owning screens; the feed takes the orientation from the status bar and
    // never asks.
    virtual int64_t currentOrientationSensorManager(SensorManager& /*manager*/) { return 0; }
};

class SensorManager : public platform::Object {
public:
    enum State : int64_t { StateStopped = 0, StateRunning = 2 };

    static constexpr double kAccelerometerUpdateInterval = 0.02;
    static constexpr double kGravity = 9.81;
    // A sample this soon after a multi-touch packet is dropped.
    static constexpr double kTouchSuppressionWindow = 0.02;

    // Where the feed finds the remote-control channel at each sample. The default asks the hub
    // (`ApplicationManager::remoteControlManager`), which gives none while the box is not linked.
    using ChannelProvider = std::function<std::shared_ptr<RemoteControlManager>()>;

    // The process-wide feed (made on the first call); no screen uses it.
    static std::shared_ptr<SensorManager> shared();
    // A stopped feed, subscribed to its four notifications.
    static std::shared_ptr<SensorManager> create(ChannelProvider channel = {});
    ~SensorManager() override;

    void startSensor();
    void stopSensor();
    State state() const;

    std::shared_ptr<SensorManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<SensorManagerDelegate> delegate);

    // The accelerometer, made on first use.
    std::shared_ptr<platform::MotionManager> motionManager();
    const std::shared_ptr<platform::OperationQueue>& accelerometerUpdatesQueue() const { return queue_; }

    // Notification handlers. The last two are not subscribed by the feed itself.
    void heartbeatStateChange(const platform::Notification& notification);
    void SSIDChanged(const platform::Notification& notification);
    void applicationWillResignActive(const platform::Notification& notification);
    void applicationDidBecomeActive(const platform::Notification& notification);
    void showScreenMirrorStateChangeNotification(const platform::Notification& notification);
    void remoteTopApplicationDidChanged(const platform::Notification& notification);

    // Converts one sample (in g, along the device's axes) and sends it, unless a touch packet went
    // out less than 0.02 s ago.
    void notifyAccelerometerData(const platform::AccelerometerData& data);

    // The sample in m/s² for an interface orientation; zeros for an orientation without a frame.
    static platform::Acceleration convert(const platform::Acceleration& sample, int64_t orientation);
    // Whether a sample taken at `now` is dropped after a touch packet sent at `previousTouchSendTime`.
    static bool isSuppressedByTouch(double now, double previousTouchSendTime);

private:
    explicit SensorManager(ChannelProvider channel);
    void subscribe();
    std::shared_ptr<RemoteControlManager> channel() const;

    ChannelProvider channel_;
    std::shared_ptr<platform::OperationQueue> queue_;

    // Runs on the main thread: brings the accelerometer to the latest requested state.
    void applyRequestedState();

    mutable platform::SpinLock spinLock_;
    int64_t state_ = StateStopped;
    bool wantsRunning_ = false;  // the latest start (true) or stop (false) asked for

    std::mutex motionMutex_;
    std::shared_ptr<platform::MotionManager> motionManager_;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<SensorManagerDelegate> delegate_;
};

}  // namespace quendle
