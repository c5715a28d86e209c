/*
 * Keeps one list of hooks for each point in a process-wide table and runs a point's list in order
 * of installation.
 */
#include "platform/ui/AfterHooks.h"

#include <array>
#include <vector>

namespace platform::ui {

namespace {

// Counts the points from the last enumerator, so a point added to AfterHook after it must be named
// here, or its index falls outside the table.
constexpr size_t kPoints = static_cast<size_t>(AfterHook::TextFieldWillMoveToSuperview) + 1;

std::array<std::vector<AfterHooks::Hook>, kPoints>& table() {
    static auto* hooks = new std::array<std::vector<AfterHooks::Hook>, kPoints>();  // outlives exit
    return *hooks;
}

}  // namespace

void AfterHooks::install(AfterHook point, Hook hook) {
    // An empty function is dropped here, since calling one in run would throw.
    if (hook) table()[static_cast<size_t>(point)].push_back(std::move(hook));
}

void AfterHooks::removeAll() {
    for (auto& hooks : table()) hooks.clear();
}

void AfterHooks::run(AfterHook point, Object& target, const AfterHookArgument& argument) {
    const auto& hooks = table()[static_cast<size_t>(point)];
    if (hooks.empty()) return;
    // A copy: a hook may install another.
    const auto copy = hooks;
    for (const auto& hook : copy) hook(target, argument);
}

}  // namespace platform::ui
