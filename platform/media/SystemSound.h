// System sounds: the platform call that plays a short system sound or, for the vibration sound id,
// makes the phone vibrate. Nothing can sound or vibrate here, so every call is recorded, in order, for
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::media {

using SystemSoundID = uint32_t;
// The sound id that vibrates the phone.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

// Any thread.
void playSystemSound(SystemSoundID sound);

// What was played so far, oldest first; and the clear-down for tests.
std::vector<SystemSoundID> playedSystemSounds();
size_t vibrationCount();
void resetPlayedSystemSounds();

}  // namespace platform::media
