/*
 * Sends accelerometer samples to the box as sensor messages and decides when sampling runs.
 * Notification handlers call startSensor() or stopSensor(), which record the wish and have
 * applyRequestedState() compare it with the actual state on the main thread. Samples then arrive
 * on the manager's own queue, where notifyAccelerometerData turns them to the screen's
 * orientation, drops those too close to a touch and sends the rest through the channel. The spin
 * lock guards the wish and the state, while the motion manager and the delegate have a mutex each.
 */
#include "app/Models/Remote/SensorManager.h"

#include <cmath>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/RemoteApplicationInfomation.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "app/Models/RemoteControl/RemoteControlMessages.h"
#include "platform/core/Clock.h"
#include "platform/device/InterfaceOrientation.h"
#include "platform/motion/MotionManager.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/text/Format.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

namespace {

// Starting and stopping the accelerometer happens on the main thread only, which puts every start
// and stop of every feed in one order.
void onMainThreadAndWait(const std::function<void()>& work) {
    // A sync onto the main queue from the main thread would deadlock, so the work runs directly
    // there. Other threads block until it is done and must not hold a lock that the main thread
    // may need.
    if (platform::DispatchQueue::isMainThread()) {
        work();
    } else {
        platform::DispatchQueue::main()->sync(work);
    }
}

}  // namespace

std::shared_ptr<SensorManager> SensorManager::shared() {
    // The pointer is allocated once and never freed, so the shared manager is not destroyed during
    // program exit while other code may still use it.
    static auto* instance = new std::shared_ptr<SensorManager>(create());
    return *instance;
}

std::shared_ptr<SensorManager> SensorManager::create(ChannelProvider channel) {
    std::shared_ptr<SensorManager> manager(new SensorManager(std::move(channel)));
    // Subscribing needs shared_from_this(), which works only once a shared_ptr owns the object, so
    // this can't move into the constructor.
    manager->subscribe();
    return manager;
}

SensorManager::SensorManager(ChannelProvider channel)
    : channel_(std::move(channel)), queue_(platform::OperationQueue::create("SensorManager.accelerometerUpdatesQueue")) {
    // One operation at a time keeps samples from being converted and sent in parallel or
    // overtaking each other.
    queue_->setMaxConcurrentOperationCount(1);
}

SensorManager::~SensorManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

// The handlers don't combine their conditions: whichever notification comes last decides whether
// the sensor runs.
void SensorManager::subscribe() {
    auto self = std::static_pointer_cast<SensorManager>(shared_from_this());
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(self, &SensorManager::heartbeatStateChange, HeartbeatStateDidChangeNotification);
    center.addObserver(self, &SensorManager::SSIDChanged, SSIDStateDidChangeNotification);
    center.addObserver(self, &SensorManager::applicationWillResignActive, kApplicationWillResignActiveNotification);
    center.addObserver(self, &SensorManager::applicationDidBecomeActive, kApplicationDidBecomeActiveNotification);
}

// A provider given to create() takes precedence over the application's channel. The result may be
// null, and callers check it.
std::shared_ptr<RemoteControlManager> SensorManager::channel() const {
    if (channel_) return channel_();
    return ApplicationManager::sharedManager()->remoteControlManager();
}

std::shared_ptr<SensorManagerDelegate> SensorManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void SensorManager::setDelegate(std::weak_ptr<SensorManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Gives the state last applied on the main thread, which can lag behind the request while a start
// or stop still waits for that thread.
SensorManager::State SensorManager::state() const {
    std::lock_guard lock(spinLock_);
    return static_cast<State>(state_);
}

// Created on first use and kept even when the device has no accelerometer, so callers get a
// manager either way and the error is logged once.
std::shared_ptr<platform::MotionManager> SensorManager::motionManager() {
    std::lock_guard lock(motionMutex_);
    if (!motionManager_) {
        motionManager_ = platform::MotionManager::create();
        if (motionManager_->isAccelerometerAvailable()) {
            motionManager_->setAccelerometerUpdateInterval(kAccelerometerUpdateInterval);
        } else {
            QLogError("Accelerometer is not available on the device.");
        }
    }
    return motionManager_;
}

// ---------------------------------------------------------------- starting and stopping

// Start and stop record the request under the spin lock, then decide on the main thread from the
// latest request: a stop that arrives while a start from another thread waits for the main thread
// is not lost (the waiting start finds the stop and does nothing), and the last request wins.
void SensorManager::startSensor() {
    {
        std::lock_guard lock(spinLock_);
        wantsRunning_ = true;
    }
    onMainThreadAndWait([this] { applyRequestedState(); });
}

void SensorManager::stopSensor() {
    {
        std::lock_guard lock(spinLock_);
        wantsRunning_ = false;
    }
    onMainThreadAndWait([this] { applyRequestedState(); });
}

// Acts only when wish and state differ, so repeated starts or stops change nothing. state_ is
// written only here, on the main thread, so the copy stays valid after the lock is released.
void SensorManager::applyRequestedState() {
    bool wanted;
    int64_t state;
    {
        std::lock_guard lock(spinLock_);
        wanted = wantsRunning_;
        state = state_;
    }
    if (wanted && state == StateStopped) {
        auto motion = motionManager();
        if (!motion->isAccelerometerActive()) {
            // The handler holds a weak reference so that running updates don't keep the manager
            // alive; a sample arriving after its destruction is dropped.
            std::weak_ptr<platform::Object> weak = weak_from_this();
            motion->startAccelerometerUpdates(
                queue_, [weak](const std::optional<platform::AccelerometerData>& data,
                               const std::optional<platform::Error>& error) {
                    if (error) {
                        QLogError("Get the CMAccelerometerData with error %@", *error);
                        return;
                    }
                    if (!data) return;
                    if (auto self = std::static_pointer_cast<SensorManager>(weak.lock())) {
                        self->notifyAccelerometerData(*data);
                    }
                });
        }
        std::lock_guard lock(spinLock_);
        state_ = StateRunning;
    } else if (!wanted && state == StateRunning) {
        motionManager()->stopAccelerometerUpdates();
        std::lock_guard lock(spinLock_);
        state_ = StateStopped;
    }
}

// ---------------------------------------------------------------- notifications

void SensorManager::heartbeatStateChange(const platform::Notification& notification) {
    if (theIntegerValue(notification.userInfoValue(HeartbeatStateKey)) == HeartbeatStateLinked) {
        startSensor();
    } else {
        stopSensor();
    }
}

void SensorManager::SSIDChanged(const platform::Notification& notification) {
    switch (theIntegerValue(notification.userInfoValue(SSIDStateKey))) {
    case 1:
        startSensor();
        break;
    case 0:
        stopSensor();
        break;
    // Values other than 0 and 1 leave the sensor as it is.
    default:
        break;
    }
}

void SensorManager::applicationWillResignActive(const platform::Notification&) { stopSensor(); }

void SensorManager::applicationDidBecomeActive(const platform::Notification&) { startSensor(); }

void SensorManager::showScreenMirrorStateChangeNotification(const platform::Notification& notification) {
    const auto box = Quendle::currentQuendle();
    // For a multiplayer box the notification is ignored altogether, which neither starts nor stops
    // the sensor. Without a current box the flag below still decides.
    if (box && box->supportMultiplayer()) return;
    if (theBoolValue(notification.userInfoValue(ScreenMirrorStateKey))) {
        startSensor();
    } else {
        stopSensor();
    }
}

void SensorManager::remoteTopApplicationDidChanged(const platform::Notification& notification) {
    // No record reads as mode 0.
    const auto record = RemoteApplicationInfomationHolder::unwrap(notification.userInfoValue(RemoteTopApplicationKey))
                            .value_or(RemoteApplicationInfomation());
    switch (record.appMode()) {
    case 1:
    case 3:
        startSensor();
        break;
    // Mode -1 leaves the choice to the record's older mirror flag. Modes outside 1, 3 and -1 stop
    // the sensor, and so does a missing record through its mode 0.
    case -1:
        if (record.oldShowScreenMirror()) {
            startSensor();
        } else {
            stopSensor();
        }
        break;
    default:
        stopSensor();
        break;
    }
}

// ---------------------------------------------------------------- samples

platform::Acceleration SensorManager::convert(const platform::Acceleration& a, int64_t orientation) {
    // Scales by kGravity and, in landscape, turns x and y by a quarter so they follow the screen's
    // axes; z keeps its direction. For a = (0.5, -1, 0), LandscapeRight gives (kGravity, 0.5 *
    // kGravity, 0) and LandscapeLeft gives the same with both signs reversed. An unknown
    // orientation yields zeros.
    switch (orientation) {
    case platform::InterfaceOrientationPortrait:
    case platform::InterfaceOrientationPortraitUpsideDown:
        return {kGravity * a.x, kGravity * a.y, kGravity * a.z};
    case platform::InterfaceOrientationLandscapeRight:
        return {-kGravity * a.y, kGravity * a.x, kGravity * a.z};
    case platform::InterfaceOrientationLandscapeLeft:
        return {kGravity * a.y, -kGravity * a.x, kGravity * a.z};
    default:
        return {0, 0, 0};
    }
}

bool SensorManager::isSuppressedByTouch(double now, double previousTouchSendTime) {
    const double elapsed = now - previousTouchSendTime;
    if (elapsed >= 1.0) return false;
    // Compared in whole nanoseconds: up-times are doubles, and a sample taken exactly 0.02 s after
    // a touch must not be dropped because 1000.02 - 1000.0 comes out as 0.0199999....
    return std::llround(elapsed * 1e9) < std::llround(kTouchSuppressionWindow * 1e9);
}

void SensorManager::notifyAccelerometerData(const platform::AccelerometerData& data) {
    const int64_t orientation = platform::statusBarOrientation();
    const platform::Acceleration value = convert(data.acceleration, orientation);
    // Only logs; the zero vector from convert() still goes on to be sent. The range test relies on
    // the orientation constants being consecutive, from Portrait as the lowest to LandscapeLeft as
    // the highest.
    if (orientation < platform::InterfaceOrientationPortrait || orientation > platform::InterfaceOrientationLandscapeLeft) {
        const std::string text = platform::stringWithFormat("Sensor is enabled in incorrect orientation:%ld", orientation);
        QLogError("%@", text);
    }

    const auto timing = channel();
    const double previousTouch = timing ? timing->previousTouchSendTime() : 0;
    // A suppressed sample is discarded, not delayed; the next one is judged afresh against the
    // latest touch time.
    if (isSuppressedByTouch(platform::Clock::uptime(), previousTouch)) return;

    PVRCMsgSensor message;
    message.setSensorX(value.x);
    message.setSensorY(value.y);
    message.setSensorZ(value.z);
    // The channel is asked for again because it may have changed since the touch check; without
    // one the sample is dropped.
    if (auto sender = channel()) sender->sendMessage(message);
}

}  // namespace quendle
