#include "app/Controllers/More/System/SystemScenes.h"

#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Controllers/More/System/UpgradeQuendleSystemViewController.h"
#include "app/Controllers/More/System/VideoOutputSettingsViewController.h"
#include "app/Controllers/More/System/VolumeSettingsViewController.h"

namespace quendle {

namespace {

template <class T>
platform::ui::SceneDefinition scene() {
    return platform::ui::SceneDefinition{[] { return std::make_shared<T>(); }, nullptr, {}};
}

}  // namespace

void registerMoreSystemScenes() {
    // Made in code; listed too so that the hub and the system-management screen open them by name.
    MoreStoryboard::addScene("UpgradeQuendleSystemViewController", scene<UpgradeQuendleSystemViewController>());
    MoreStoryboard::addScene("VideoOutputSettingsViewController", scene<VideoOutputSettingsViewController>());
    MoreStoryboard::addScene("VideoOutputTuningViewController", scene<VideoOutputTuningViewController>());
    MoreStoryboard::addScene("VideoOutputManualTuningViewController", scene<VideoOutputManualTuningViewController>());
    MoreStoryboard::addScene("VolumeSettingsViewController", scene<VolumeSettingsViewController>());
}

}  // namespace quendle
