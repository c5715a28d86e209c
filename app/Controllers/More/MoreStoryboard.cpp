/*
 * Keeps one process-wide collection of scenes and hands it to the platform's registry after each
 * change. Every public method takes the mutex first, so changes and lookups from different threads
 * do not overlap.
 */
#include "app/Controllers/More/MoreStoryboard.h"

#include <mutex>

namespace quendle {

using namespace platform::ui;

namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

StoryboardDefinition& definition() {
    static StoryboardDefinition d;
    return d;
}

// Call with the mutex held; it takes no lock itself, because std::mutex cannot be locked twice by
// one thread.
void registerLocked() { Storyboard::registerStoryboard(kMoreStoryboardName, definition()); }

}  // namespace

void MoreStoryboard::addScene(const std::string& identifier, SceneDefinition scene) {
    std::lock_guard lock(mutex());
    definition().scenes[identifier] = std::move(scene);
    registerLocked();
}

void MoreStoryboard::setInitialScene(const std::string& identifier) {
    std::lock_guard lock(mutex());
    definition().initialScene = identifier;
    registerLocked();
}

void MoreStoryboard::registerStoryboard() {
    std::lock_guard lock(mutex());
    registerLocked();
}

bool MoreStoryboard::hasScene(const std::string& identifier) {
    std::lock_guard lock(mutex());
    return definition().scenes.count(identifier) != 0;
}

}  // namespace quendle
