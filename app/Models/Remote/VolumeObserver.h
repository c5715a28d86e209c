// VolumeObserver: turns the phone's hardware volume keys into volume-up and volume-down reports
// while its owner (the trackpad screen) lives, and keeps the phone's own output volume where it
// was: every key press moves the audio session's output volume; the observer reports the
// direction and sets the volume straight back to a reference taken one second after set-up
// (clamped into 0.00001..0.99999, so that a key still moves it at either end of the range).
//
// Set-up runs in two hops: the audio session part on a background queue, then the volume view
// (zero size, below the first window's visible area, which keeps the system's volume overlay away)
// and the notifications on the main thread; the reference is taken 1.0 s later.
//
// Changes may arrive on any thread; they are read and reported on the main thread only. A press
// that comes before the reference exists is reported, but nothing is reset (there is nothing to
// reset to yet). While the application is not active, changes are neither reported nor undone.
#pragma once

#include <atomic>
#include <memory>

#include "platform/core/Object.h"

namespace platform {
class Notification;
namespace media {
class AudioSession;
class VolumeView;
}  // namespace media
}  // namespace platform

namespace quendle {

class VolumeObserver;

class VolumeObserverDelegate {
public:
    virtual ~VolumeObserverDelegate() = default;
    virtual void volumeObserverDidTurnUp(VolumeObserver& observer) = 0;
    virtual void volumeObserverDidTurnDown(VolumeObserver& observer) = 0;
};

class VolumeObserver : public platform::Object {
public:
    // The limits of the reference: the single-precision values nearest to 0.99999 and 0.00001.
    static constexpr double kHighestReference = static_cast<double>(0.99999f);
    static constexpr double kLowestReference = static_cast<double>(0.00001f);

    // Starts the set-up at once (asynchronously); the delegate is held weakly.
    static std::shared_ptr<VolumeObserver> create(
        const std::shared_ptr<VolumeObserverDelegate>& delegate = nullptr);
    ~VolumeObserver() override;

    std::shared_ptr<VolumeObserverDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VolumeObserverDelegate>& d) { delegate_ = d; }
    bool appIsActive() const { return appIsActive_.load(); }
    const std::shared_ptr<platform::media::AudioSession>& session() const { return session_; }
    const std::shared_ptr<platform::media::VolumeView>& volumeView() const { return volumeView_; }
    double initialVolume() const { return initialVolume_; }
    // Whether the reference has been taken.
    bool hasReference() const { return hasReference_; }
    // Whether both set-up hops have run (tests wait for it).
    bool isSetUp() const { return setUp_.load(); }

    // Takes the reference volume (run once, 1.0 s after the main-thread set-up).
    void initializeVolume();
    // Sets the output volume through the application player (as single precision).
    void setSystemVolume(double volume);

    void observeValueForKey(const std::string& key, platform::Object& object,
                            const platform::KeyValueChange& change, void* context) override;
    void audioSessionInterrupted(const platform::Notification& notification);
    void applicationDidChangeActive(const platform::Notification& notification);

private:
    VolumeObserver() = default;
    void setUpInBackground();
    void setUpOnMainThread();
    void handleChange(float newValue, float oldValue);

    std::atomic<bool> appIsActive_{false};
    std::weak_ptr<VolumeObserverDelegate> delegate_;
    std::shared_ptr<platform::media::AudioSession> session_;
    std::shared_ptr<platform::media::VolumeView> volumeView_;
    double initialVolume_ = 0.0;
    bool hasReference_ = false;
    std::atomic<bool> observing_{false};
    std::atomic<bool> setUp_{false};
};

}  // namespace quendle
