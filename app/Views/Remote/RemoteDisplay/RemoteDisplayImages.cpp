/*
 * Hands the platform's image registry the name and size of each picture the mirrored screen draws,
 * in a single pass per process.
 */
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayImages.h"

#include <mutex>

#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

void registerRemoteDisplayImages() {
    static std::once_flag once;
    // A second caller waits here until the first pass is done, so each return finds the names
    // registered.
    std::call_once(once, [] {
        using platform::ui::registerImage;
        registerImage("RemoteDisplayControlsAction", {48, 48});
        for (const char* name :
             {"RemoteDisplayControlsPanelVolumeTurnDownNormal", "RemoteDisplayControlsPanelVolumeTurnDownHighlighted",
              "RemoteDisplayControlsPanelVolumeTurnUpNormal", "RemoteDisplayControlsPanelVolumeTurnUpHighlighted"})
            registerImage(name, {40, 40});
        registerImage("RemoteDisplayControlsPanelVolumeIndicator", {28, 28});
        registerImage("RemoteDisplayControlsLogo", {160, 56});
        registerImage("RemoteDisplayShaking", {120, 120});
        registerImage("RadioCheckmark", {23, 23});
    });
}

}  // namespace quendle
