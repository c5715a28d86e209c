// The "More" storyboard's scenes of the system screens: VideoOutputTuningViewController,
// VideoOutputManualTuningViewController and VolumeSettingsViewController (identifier = class name).
// The upgrade, video output and resolution screens are made in code.
#pragma once

namespace quendle {

// Adds the scenes to the "More" collection. Idempotent.
void registerMoreSystemScenes();

}  // namespace quendle
