#include "app/Controllers/More/System/SystemScenes.h"

#include "app/Controllers/More/MoreStoryboard.h"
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
    MoreStoryboard::addScene("VideoOutputTuningViewController", scene<VideoOutputTuningViewController>());
    MoreStoryboard::addScene("VideoOutputManualTuningViewController", scene<VideoOutputManualTuningViewController>());
    MoreStoryboard::addScene("VolumeSettingsViewController", scene<VolumeSettingsViewController>());
}

}  // namespace quendle
