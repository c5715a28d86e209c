/*
 * Two storyboards are registered here, each a map from scene name to a factory that makes a new
 * controller per call. `initialScene` repeats a key of its own `scenes` map, so both spellings
 * must agree. A definition is filled completely before it is handed to `registerStoryboard`.
 */
#include "app/Controllers/Onboarding/OnboardingScenes.h"

#include <string>

#include "app/Controllers/Onboarding/SplashViewController.h"
#include "app/Controllers/Onboarding/TutorialViewController.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

void registerOnboardingScenes() {
    StoryboardDefinition tutorial;
    tutorial.initialScene = "TutorialViewController";
    tutorial.scenes["TutorialViewController"] =
        SceneDefinition{[] { return std::make_shared<TutorialViewController>(); }, nullptr, {}};
    tutorial.scenes["TutorialContentViewController"] =
        SceneDefinition{[] { return std::make_shared<TutorialContentViewController>(); }, nullptr, {}};
    Storyboard::registerStoryboard("Tutorial", tutorial);

    StoryboardDefinition splash;
    splash.initialScene = "SplashViewController";
    splash.scenes["SplashViewController"] =
        SceneDefinition{[] { return std::make_shared<SplashViewController>(); }, nullptr, {}};
    Storyboard::registerStoryboard("Splash", splash);
}

}  // namespace quendle
