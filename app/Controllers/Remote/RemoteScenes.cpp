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

template <class T>
StoryboardDefinition single(const std::string& identifier) {
    StoryboardDefinition d;
    d.initialScene = identifier;
    d.scenes[identifier] = SceneDefinition{[] { return std::make_shared<T>(); }, nullptr, {}};
    return d;
}

void registerImages() {
    const std::pair<const char*, platform::ui::Size> sizes[] = {
        {"JoyStickPad_UpArrow", {24, 16}},
        {"JoyStickPad_DownArrow", {24, 16}},
        {"JoyStickPad_LeftArrow", {16, 24}},
        {"JoyStickPad_RightArrow", {16, 24}},
        {"JoyStickPad_Direction_RoundBackGround", {150, 150}},
        {"JoyStickPad_RockerBall", {56, 56}},
        {"JoyStickPad_X", {44, 44}},
        {"JoyStickPad_A", {44, 44}},
        {"JoyStickPad_B", {44, 44}},
        {"JoyStickPad_Y", {44, 44}},
        {"JoyStickPad_Button_Background", {60, 32}},
        {"MotionPadBack", {60, 60}},
        {"MotionPadMenu", {60, 60}},
        {"MotionPadHomeButton", {60, 60}},
        {"MotionPadOK", {60, 60}},
    };
    for (const auto& [name, size] : sizes) {
        registerImage(name, size);
        const std::string pressed = std::string(name) + "_Pressed";
        if (std::string(name) != "JoyStickPad_Direction_RoundBackGround" &&
            std::string(name) != "JoyStickPad_RockerBall")
            registerImage(pressed, size);
    }
}

}  // namespace

void registerRemoteScenes() {
    installViewLayout();
    registerImages();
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
    std::weak_ptr<ViewController> weak =
        std::static_pointer_cast<ViewController>(controller.shared_from_this());
    auto done = [weak] {
        if (auto c = weak.lock()) setTransitingSize(*c, false);
    };
    if (!coordinator ||
        !coordinator->animateAlongsideTransition(nullptr, [done](TransitionCoordinator&) { done(); }))
        done();
}

}  // namespace quendle
