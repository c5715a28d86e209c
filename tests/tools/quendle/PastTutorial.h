// An application container whose first launch is over: quendle, run once per test process with a
// script that pages through the tutorial, leaves its state there; tests copy it so that quendle
// starts with the splash screen and goes straight to the connecting screen.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace testsupport {

inline const std::filesystem::path& pastTutorialContainer() {
    static const std::filesystem::path folder = [] {
        const auto root = std::filesystem::temp_directory_path() / ("quendle-past-tutorial-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        const auto script = root / "tutorial.txt";
        std::ofstream(script) << "swipe left\nwait 0.6\nswipe left\nwait 0.6\nswipe left\nwait 0.6\n"
                                 "swipe left\nwait 0.6\nswipe left\n"
                                 "wait-for screen DeviceConnectingViewController\nquit\n";
        ChildProcess::Options options;
        options.inheritQuendleSettings = false;
        options.environment = {"QUENDLE_DISCOVERY_PORT=9"};
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), {"--data-dir", (root / "data").string(), "--script", script.string(),
                                        "--run-for", "30"},
                         options);
        app.wait();
        return root / "data";
    }();
    return folder;
}

// Copies the container into `destination` (made when missing).
inline void copyPastTutorialContainer(const std::string& destination) {
    std::filesystem::create_directories(destination);
    std::filesystem::copy(pastTutorialContainer(), destination,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// A script (written into `folder`) that taps the simulated box's row in the box list (the phone has
// never linked to it, so it does not link by itself), then `rest`.
inline std::string writeTapBoxScript(const std::filesystem::path& folder, const std::string& rest = {}) {
    std::filesystem::create_directories(folder);
    const auto path = folder / "tap-box.txt";
    std::ofstream(path) << "tap-box\n" << rest;
    return path.string();
}

}  // namespace testsupport
