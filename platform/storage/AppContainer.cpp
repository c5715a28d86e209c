/*
 * Resolves where the process keeps its files and holds the one current container in a slot behind
 * a mutex. The first call to current() fills the slot from the environment, while setCurrent and
 * exchangeCurrent replace its content. Callers receive copies, so a container already handed out
 * keeps its old root after a swap. TemporaryAppContainer builds on the exchange to redirect the
 * process for its own lifetime.
 */
#include "platform/storage/AppContainer.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/core/Error.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/storage/FileManager.h"

namespace platform {

namespace {

std::mutex& containerMutex() {
    static std::mutex m;
    return m;
}

// Never destroyed: worker threads find their files through it while the process may be exiting.
std::optional<AppContainer>& currentSlot() {
    static NeverDestroyed<std::optional<AppContainer>> slot;
    return slot.value;
}

// An unset variable and one set to nothing both come back empty, so defaultRoot falls through to
// its next choice in either case.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

// Trailing slashes are cut so that equal folders compare equal: "/data/app//" becomes "/data/app",
// while "/" alone stays.
AppContainer::AppContainer(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string AppContainer::documentsPath() const { return stringByAppendingPathComponent(root_, "Documents"); }
std::string AppContainer::libraryPath() const { return stringByAppendingPathComponent(root_, "Library"); }
std::string AppContainer::cachesPath() const { return stringByAppendingPathComponent(libraryPath(), "Caches"); }
std::string AppContainer::preferencesPath() const { return stringByAppendingPathComponent(libraryPath(), "Preferences"); }
std::string AppContainer::tmpPath() const { return stringByAppendingPathComponent(root_, "tmp"); }
std::string AppContainer::systemPath() const { return stringByAppendingPathComponent(root_, "System"); }

bool AppContainer::createDirectories(Error* error) const {
    // Library is not listed because it is made on the way to Library/Caches. The first failure
    // ends the loop and leaves the folders made so far in place.
    for (const auto& dir : {documentsPath(), cachesPath(), preferencesPath(), tmpPath(), systemPath()}) {
        if (!createDirectoryAtPath(dir, true, error)) return false;
    }
    return true;
}

std::string AppContainer::defaultRoot() {
    if (auto root = env("QUENDLE_CONTAINER"); !root.empty()) return root;
    if (auto data = env("XDG_DATA_HOME"); !data.empty()) return stringByAppendingPathComponent(data, "quendle");
    if (auto home = env("HOME"); !home.empty()) return stringByAppendingPathComponent(home, ".local/share/quendle");
    // Every call that gets this far makes another new folder, so the result has to be kept, as the
    // slot in current() does.
    return makeTemporaryDirectory("quendle-container");
}

AppContainer AppContainer::current() {
    // The lock is held until the folders are made, so no other thread can get the container from
    // here before that.
    std::lock_guard lock(containerMutex());
    auto& slot = currentSlot();
    if (!slot) {
        slot.emplace(defaultRoot());
        // A folder that cannot be made shows up as a failed write later, with its own error.
        slot->createDirectories();
    }
    return *slot;
}

void AppContainer::setCurrent(const AppContainer& container) {
    container.createDirectories();
    std::lock_guard lock(containerMutex());
    currentSlot() = container;
}

std::optional<AppContainer> AppContainer::exchangeCurrent(std::optional<AppContainer> container) {
    // The folders are made before the lock is taken, which keeps file work out of the critical
    // section and has them ready once the container becomes visible.
    if (container) container->createDirectories();
    std::lock_guard lock(containerMutex());
    std::swap(currentSlot(), container);
    return container;
}

std::string makeTemporaryDirectory(const std::string& prefix) {
    std::string base = env("TMPDIR");
    if (base.empty()) base = "/tmp";
    // mkdtemp overwrites the six X characters in this string with the unique suffix, so templ
    // holds the real path afterwards.
    std::string templ = stringByAppendingPathComponent(base, prefix + "-XXXXXX");
    if (!::mkdtemp(templ.data())) {
        throw std::runtime_error("cannot make a temporary folder under " + base + ": " + std::to_string(errno));
    }
    return templ;
}

// The initialisers depend on container_ being declared before previous_: the folder must exist
// before it is swapped in.
TemporaryAppContainer::TemporaryAppContainer()
    : container_(makeTemporaryDirectory("quendle-test")), previous_(AppContainer::exchangeCurrent(container_)) {}

TemporaryAppContainer::~TemporaryAppContainer() {
    // The previous container goes back first, so current() no longer hands out this folder by the
    // time it is deleted.
    AppContainer::exchangeCurrent(previous_);
    removeItemAtPath(container_.root());
}

}  // namespace platform
