// The storyboards "Tutorial" (the tutorial, its initial scene, and "TutorialContentViewController",
// one page) and "Splash", with the pictures they show (bundle PNGs when present, else placeholders
// of the pictures' sizes). Called once at launch, before the first screen is chosen.
#pragma once

namespace quendle {

void registerOnboardingScenes();

}  // namespace quendle
