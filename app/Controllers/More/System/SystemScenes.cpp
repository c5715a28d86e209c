/*
 * Adds five system screens to the "More" storyboard, each under a string key with a factory from
 * sceneOf. The keys are plain text, so the compiler does not catch one that differs from what a
 * caller asks for: renaming a class means changing its string here and wherever the scene is
 * opened by name.
 */
#include "app/Controllers/More/System/SystemScenes.h"

#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/System/UpgradeQuendleSystemViewController.h"
#include "app/Controllers/More/System/VideoOutputSettingsViewController.h"
#include "app/Controllers/More/System/VolumeSettingsViewController.h"

namespace quendle {

using platform::ui::sceneOf;

void registerMoreSystemScenes() {
    // Made in code; listed too so that the hub and the system-management screen open them by name.
    MoreStoryboard::addScene("UpgradeQuendleSystemViewController",
                             sceneOf<UpgradeQuendleSystemViewController>());
    MoreStoryboard::addScene("VideoOutputSettingsViewController",
                             sceneOf<VideoOutputSettingsViewController>());
    MoreStoryboard::addScene("VideoOutputTuningViewController", sceneOf<VideoOutputTuningViewController>());
    MoreStoryboard::addScene("VideoOutputManualTuningViewController",
                             sceneOf<VideoOutputManualTuningViewController>());
    MoreStoryboard::addScene("VolumeSettingsViewController", sceneOf<VolumeSettingsViewController>());
}

}  // namespace quendle
