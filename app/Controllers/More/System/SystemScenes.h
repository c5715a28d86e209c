// The "More" storyboard's scenes of the system screens: VideoOutputTuningViewController,
// VideoOutputManualTuningViewController and VolumeSettingsViewController (identifier = class name).
// The upgrade screen and the video output menu are made in code, and are also listed under their
// class names so that the hub and the system-management screen open them by name; the resolution
// list is made in code only.
#pragma once

namespace quendle {

// Adds the scenes to the "More" collection. Idempotent.
void registerMoreSystemScenes();

}  // namespace quendle
