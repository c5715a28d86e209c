/*
 * Makes the remote screens available by storyboard name, each as one scene whose controller is
 * built in code, and keeps a controller's transiting flag in step with a size change. Registration
 * must come before a lookup by name, and the identifiers must match those the controllers ask for,
 * as SensorPadViewController::newInstance does.
 */
#include "app/Controllers/Remote/RemoteScenes.h"

#include <string>

#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Remote/RemoteInputViewController.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using namespace platform::ui;

namespace {

// The same identifier is both the initial scene and the key in the scene table; T needs a public
// default constructor.
template <class T>
StoryboardDefinition single(const std::string& identifier) {
    StoryboardDefinition d;
    d.initialScene = identifier;
    d.scenes[identifier] = SceneDefinition{[] { return std::make_shared<T>(); }, nullptr, {}};
    return d;
}

}  // namespace

void registerRemoteScenes() {
    installViewLayout();
    Storyboard::registerStoryboard("RemoteInput",
                                   single<RemoteInputViewController>("RemoteInputViewController"));
    Storyboard::registerStoryboard("JoystickPad",
                                   single<JoystickPadViewController>("JoystickPadViewController"));
    Storyboard::registerStoryboard("SensorPad", single<SensorPadViewController>("SensorPadViewController"));
    Storyboard::registerStoryboard("DumbPad", single<DumbPadViewController>("DumbPadViewController"));
}

void markTransitingSize(ViewController& controller,
                        const std::shared_ptr<TransitionCoordinator>& coordinator) {
    setTransitingSize(controller, true);
    // The completion may come after the controller is gone, so it must not keep it alive.
    std::weak_ptr<ViewController> weak =
        std::static_pointer_cast<ViewController>(controller.shared_from_this());
    auto done = [weak] {
        if (auto c = weak.lock()) setTransitingSize(*c, false);
    };
    // The callback goes in the completion slot, so the flag stays set during the animation. If the
    // coordinator refuses, it is cleared here and cannot stick.
    if (!coordinator ||
        !coordinator->animateAlongsideTransition(nullptr, [done](TransitionCoordinator&) { done(); }))
        done();
}

}  // namespace quendle
