// Registers this library's scenes in the "More" storyboard: its initial scene
// (a navigation controller with the settings hub), the hub and the screens the
// hub and its screens open. Called once at launch; safe to call again (tests
// that reset the storyboard registry).
#pragma once

namespace quendle {

inline constexpr const char* kMoreNavigationScene = "MoreNavigationController";

void registerMoreScenes();

}  // namespace quendle
