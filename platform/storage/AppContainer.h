// AppContainer: the application's own folders under one root, as the phone gives each application:
//
//   <root>/Documents            the user's documents (persisted state, databases, logs)
//   <root>/Library              application support
//   <root>/Library/Caches       caches
//   <root>/Library/Preferences  user defaults
//   <root>/tmp                  temporary files
//   <root>/System               what the platform keeps for the application outside its own
//                               folders (keychain items, pasteboards)
//
// One container is current per process. Its root is the environment variable QUENDLE_CONTAINER
// when set, else $XDG_DATA_HOME/quendle or $HOME/.local/share/quendle, else a fresh temporary
// folder. Tests install a TemporaryAppContainer instead.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Error;

class AppContainer {
public:
    explicit AppContainer(std::string root);

    const std::string& root() const { return root_; }
    std::string documentsPath() const;
    std::string libraryPath() const;
    std::string cachesPath() const;
    std::string preferencesPath() const;
    std::string tmpPath() const;
    std::string systemPath() const;

    // Makes every folder of the container (existing ones are kept).
    bool createDirectories(Error* error = nullptr) const;

    // The process's container; the first call resolves the default root and makes the folders.
    // Thread-safe.
    static AppContainer current();
    static void setCurrent(const AppContainer& container);
    // The root that current() starts with, from the environment.
    static std::string defaultRoot();

    friend bool operator==(const AppContainer&, const AppContainer&) = default;

private:
    friend class TemporaryAppContainer;
    // Installs a container (or none, so that the next current() resolves the default again) and
    // gives back the one that was installed.
    static std::optional<AppContainer> exchangeCurrent(std::optional<AppContainer> container);

    std::string root_;
};

// A fresh container in a new temporary folder, made current for the object's lifetime; the
// previous container comes back and the folder is removed at destruction.
class TemporaryAppContainer {
public:
    TemporaryAppContainer();
    ~TemporaryAppContainer();
    TemporaryAppContainer(const TemporaryAppContainer&) = delete;
    TemporaryAppContainer& operator=(const TemporaryAppContainer&) = delete;

    const AppContainer& container() const { return container_; }
    const std::string& root() const { return container_.root(); }

private:
    AppContainer container_;
    std::optional<AppContainer> previous_;
};

// A new, empty folder under the system's temporary folder ($TMPDIR or /tmp); the prefix names it.
std::string makeTemporaryDirectory(const std::string& prefix = "quendle");

}  // namespace platform
