// The "More" storyboard: the settings screens reached from the trackpad's menu.
// Its initial scene is the hub's navigation controller; every other scene is a
// screen the hub (or one of its screens) instantiates by its class name.
//
// Several libraries contribute scenes, so the storyboard is kept here as a
// collection that each of them adds to; every change registers the whole
// storyboard again (a storyboard already made keeps the scenes it was made
// with).
#pragma once

#include <string>

#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

inline constexpr const char* kMoreStoryboardName = "More";

class MoreStoryboard {
public:
    // Adds (or replaces) a scene and registers the storyboard again.
    static void addScene(const std::string& identifier, platform::ui::SceneDefinition scene);
    static void setInitialScene(const std::string& identifier);
    // Registers the collected scenes again (after a test reset the storyboard
    // registry).
    static void registerStoryboard();
    static bool hasScene(const std::string& identifier);
};

}  // namespace quendle
