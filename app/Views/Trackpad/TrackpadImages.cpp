/*
 * Registers the names and sizes of the trackpad's pictures, once per process however often it is
 * called.
 */
#include "app/Views/Trackpad/TrackpadImages.h"

#include <mutex>
#include <string>

#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

void registerTrackpadImages() {
    static std::once_flag once;
    std::call_once(once, [] {
        using platform::ui::registerImage;
        registerImage("TrackpadAnnotationBig", {60, 60});
        registerImage("TrackpadAnnotationNormal", {40, 40});
        registerImage("TrackpadAnnotationSmall", {16, 16});
        // Gives twenty names, TrackpadInteractionIndicatorUp0 to
        // TrackpadInteractionIndicatorRight4. The interaction view builds the same names from its
        // direction table, so the words and the frame count must change in both places.
        for (const char* side : {"Up", "Down", "Left", "Right"})
            for (int i = 0; i < 5; ++i)
                registerImage(std::string("TrackpadInteractionIndicator") + side + std::to_string(i),
                              {40, 40});
        for (int i = 0; i < 16; ++i) registerImage("TrackpadGuide" + std::to_string(i), {275, 275});
        registerImage("TrackpadLogo", {120, 40});
        // Eight names, each a button followed by its look, such as TrackpadBackNormal.
        for (const char* button : {"Back", "Closed", "ProcessManagment", "Settings"})
            for (const char* look : {"Normal", "Highlighted"})
                registerImage(std::string("Trackpad") + button + look, {44, 44});
    });
}

}  // namespace quendle
