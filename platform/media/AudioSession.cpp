/*
 * Holds the state of one shared audio session behind a mutex and announces volume changes and
 * interruptions to observers. The player's setter and the volume keys both end in
 * setSystemOutputVolume(), which clamps, skips equal values and brackets the write with the
 * will/did calls. Observers read back through valueForKey(), which takes the same lock, so
 * notifications go out with it released.
 */
#include "platform/media/AudioSession.h"

#include <algorithm>

#include "platform/runtime/NotificationCenter.h"

namespace platform::media {

std::shared_ptr<AudioSession> AudioSession::sharedInstance() {
    static const std::shared_ptr<AudioSession> session = std::make_shared<AudioSession>();
    return session;
}

bool AudioSession::setCategory(const std::string& category, uint64_t, Error* error) {
    std::lock_guard lock(mutex_);
    // A fault is used up by the first attempt: that one fails with the category unchanged, and the
    // next succeeds. The options are ignored.
    if (categoryFault_) {
        if (error) *error = *categoryFault_;
        categoryFault_.reset();
        return false;
    }
    category_ = category;
    return true;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

bool AudioSession::setActive(bool active, Error* error) {
    std::lock_guard lock(mutex_);
    if (activationFault_) {
        if (error) *error = *activationFault_;
        activationFault_.reset();
        return false;
    }
    active_ = active;
    // Activating an already active session counts again; deactivating does not.
    if (active) ++activations_;
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

size_t AudioSession::activationCount() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

float AudioSession::outputVolume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

Value AudioSession::valueForKey(std::string_view key) const {
    // Goes through outputVolume() for the lock; other keys fall to Object.
    if (key == kOutputVolumeKey) return Value(static_cast<double>(outputVolume()));
    return Object::valueForKey(key);
}

void AudioSession::postInterruption(AudioSessionInterruptionType type) {
    NotificationCenter::defaultCenter().post(
        kAudioSessionInterruptionNotification, shared_from_this(),
        {{kAudioSessionInterruptionTypeKey, Value(static_cast<int64_t>(type))}});
}

void AudioSession::setSystemOutputVolume(float volume) {
    volume = std::clamp(volume, 0.0f, 1.0f);
    {
        std::lock_guard lock(mutex_);
        // Compared after clamping: 1.2 at volume 1.0 becomes 1.0 and returns without an
        // announcement.
        if (volume_ == volume) return;
    }
    // Observers read old and new through valueForKey, outside the lock.
    willChangeValueForKey(kOutputVolumeKey);
    {
        std::lock_guard lock(mutex_);
        volume_ = volume;
    }
    didChangeValueForKey(kOutputVolumeKey);
}

void AudioSession::pressVolumeKey(VolumeKey key) {
    // From 0.5 a press up gives 0.5625; from 1.0 it gives 1.0625, which the setter clamps back to
    // 1.0.
    const float now = outputVolume();
    setSystemOutputVolume(key == VolumeKey::Up ? now + kVolumeKeyStep : now - kVolumeKeyStep);
}

void AudioSession::announceOutputVolume() {
    // No write comes in between, so the volume read before and after is the same.
    willChangeValueForKey(kOutputVolumeKey);
    didChangeValueForKey(kOutputVolumeKey);
}

void AudioSession::failNextCategoryChange(Error error) {
    std::lock_guard lock(mutex_);
    categoryFault_ = std::move(error);
}

void AudioSession::failNextActivation(Error error) {
    std::lock_guard lock(mutex_);
    activationFault_ = std::move(error);
}

void AudioSession::resetForTesting() {
    std::lock_guard lock(mutex_);
    category_.clear();
    active_ = false;
    activations_ = 0;
    // Written directly, so observers hear nothing of the return to 0.5.
    volume_ = 0.5f;
    categoryFault_.reset();
    activationFault_.reset();
}

MusicPlayerController& MusicPlayerController::applicationMusicPlayer() {
    static MusicPlayerController player;
    return player;
}

float MusicPlayerController::volume() const { return AudioSession::sharedInstance()->outputVolume(); }

void MusicPlayerController::setVolume(float volume) {
    AudioSession::sharedInstance()->setSystemOutputVolume(volume);
}

void pressVolumeKey(VolumeKey key) { AudioSession::sharedInstance()->pressVolumeKey(key); }

}  // namespace platform::media
