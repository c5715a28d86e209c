// What the settings program tests share: quendle-box and quendle run together on loopback, the
// phone playing a script of tools/quendle; a failed run keeps its screenshots.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/ProgramTestSupport.h"

namespace testsupport {

namespace fs = std::filesystem;

// How many times `pattern` matches in `text`.
inline long count(const std::string& text, const std::string& pattern) {
    const std::regex line(pattern);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator());
}

struct SettingsTourProgramTest : ::testing::Test {
    fs::path folder = testsupport::programTestFolder("quendle-settings");
    SettingsTourProgramTest() { fs::create_directories(folder); }
    ~SettingsTourProgramTest() override {
        // A failed tour keeps its screenshots for a look at what the screen showed.
        if (HasFailure())
            std::fprintf(stderr, "screenshots kept in %s\n", (folder / "shots").c_str());
        else
            fs::remove_all(folder);
    }

    // Runs the box with `boxOptions` and quendle with `script`; returns quendle's status, with
    // both programs' output in `phone` and `box`.
    int play(const std::string& script, std::vector<std::string> boxOptions, std::string& phone, std::string& box) {
        std::vector<std::string> arguments = {"--discovery-port", "0", "--remote-port",         "0",
                                              "--control-port",   "0", "--remote-display-port", "0",
                                              "--run-for",        "100"};
        arguments.insert(arguments.end(), boxOptions.begin(), boxOptions.end());
        ChildProcess boxProcess(QUENDLE_BOX_PATH, arguments, quiet());
        const auto ports = testsupport::waitForBoxPorts(boxProcess);
        if (ports.empty()) return -1;
        ChildProcess app(QUENDLE_PATH,
                         {"--data-dir", (folder / "data").string(), "--script", script, "--screenshot",
                          (folder / "shots").string(), "--ssid", "HomeNetwork", "--run-for", "90"},
                         quiet({"QUENDLE_DISCOVERY_ADDRESS=127.255.255.255", "QUENDLE_DISCOVERY_PORT=" + ports[1],
                                "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3], "QUENDLE_CONTROL_PORT=" + ports[4]}));
        const int status = app.wait(100);
        phone = app.output();
        boxProcess.stop(SIGTERM);
        box = boxProcess.output();
        return status;
    }

    long pictures() const {
        long n = 0;
        if (fs::exists(folder / "shots"))
            for (const auto& entry : fs::directory_iterator(folder / "shots")) n += entry.path().extension() == ".png";
        return n;
    }
};

}  // namespace testsupport
