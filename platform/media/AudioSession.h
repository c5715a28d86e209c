// The phone's audio system as the application sees it: the shared audio session (category,
// activation, the observable output volume, interruptions), the application player's volume setter
// and the hardware volume keys.
//
// The output volume is a single-precision value in 0..1, published under the key "outputVolume":
// observers registered with ObservingOptions::New | Old hear each real change with both values, on
// the thread that made it (a key press, the player's setter). A change to the value it already has
// is not announced, as on a phone.
//
// A volume key moves the volume one sixteenth, clamped to 0..1, as a phone's key does: a press at
// the end of the range changes nothing and is not announced.
//
// Tests and tools reset the stand-in with `resetForTesting` and inject activation failures.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Object.h"

namespace platform::media {

inline constexpr const char* kAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* kAudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline constexpr const char* kAudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline constexpr const char* kOutputVolumeKey = "outputVolume";
enum class AudioSessionInterruptionType : int64_t { Ended = 0, Began = 1 };

// One step of a volume key.
inline constexpr float kVolumeKeyStep = 1.0f / 16.0f;
enum class VolumeKey { Up, Down };

class AudioSession : public Object {
public:
    static std::shared_ptr<AudioSession> sharedInstance();

    bool setCategory(const std::string& category, uint64_t options, Error* error = nullptr);
    std::string category() const;
    bool setActive(bool active, Error* error = nullptr);
    bool isActive() const;
    // How many successful activations there were (tests read the re-activation after an
    // interruption).
    size_t activationCount() const;

    float outputVolume() const;
    Value valueForKey(std::string_view key) const override;

    // Posts the interruption notification with its type key (on the calling thread).
    void postInterruption(AudioSessionInterruptionType type);

    // ---------------------------------------------------------------- the system's side
    // Sets the volume as the system does (clamped to 0..1); observers hear a real change.
    void setSystemOutputVolume(float volume);
    // A press of a hardware volume key.
    void pressVolumeKey(VolumeKey key);
    // Announces a change whose new value equals the old one (the volume stays): what observers see
    // when the system repeats the value.
    void announceOutputVolume();

    // Faults for tests: the next category change or activation fails with this error.
    void failNextCategoryChange(Error error);
    void failNextActivation(Error error);
    // Volume 0.5, no category, inactive, no faults.
    void resetForTesting();

private:
    mutable std::mutex mutex_;
    std::string category_;
    bool active_ = false;
    size_t activations_ = 0;
    float volume_ = 0.5f;
    std::optional<Error> categoryFault_, activationFault_;
};

// The application's music player: only its volume setter, which moves the output volume.
class MusicPlayerController {
public:
    static MusicPlayerController& applicationMusicPlayer();
    float volume() const;
    void setVolume(float volume);
};

// Sugar for tools and tests: a press of a volume key on the shared session.
void pressVolumeKey(VolumeKey key);

}  // namespace platform::media
