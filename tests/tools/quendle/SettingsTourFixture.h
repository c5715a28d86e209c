// The settings tours' fixture: quendle-box with the tour's box options and quendle playing a tour
// script against it on loopback, both programs' output kept, the screenshots kept for a look when a
// tour fails.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace settingstour {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::quiet;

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

    // Whether quendle saves a picture of each screen (each takes the main thread a while, which a
    // test of what happens within an animation cannot spare).
    bool screenshots = true;

    // Runs the box with `boxOptions` and quendle with `script` (and `phoneOptions`); returns
    // quendle's status, with both programs' output in `phone` and `box`. The time bounds only stop a
    // program that hangs: a tour ends at its "quit", and the longest took over 90 s beside other
    // test loads (a ThreadSanitizer build some 160 s on a loaded machine). A tour its bound cut
    // short fails here, whatever its status.
    int play(const std::string& script, std::vector<std::string> boxOptions, std::string& phone, std::string& box,
             std::vector<std::string> phoneOptions = {}) {
        constexpr double kBound = 240;
        std::vector<std::string> arguments = {"--discovery-port",      "0", "--remote-port", "0", "--control-port", "0",
                                              "--remote-display-port", "0", "--run-for",
                                              std::to_string(testsupport::runEndWait(kBound))};
        arguments.insert(arguments.end(), boxOptions.begin(), boxOptions.end());
        ChildProcess boxProcess(testsupport::testPath("QUENDLE_BOX_PATH"), arguments, quiet());
        const auto ports = testsupport::waitForBoxPorts(boxProcess);
        if (ports.empty()) return -1;
        std::vector<std::string> options = {"--data-dir", (folder / "data").string(),
                                            "--script",   script,
                                            "--ssid",     "HomeNetwork",
                                            "--run-for",  testsupport::runForArgument(kBound)};
        if (screenshots) options.insert(options.end(), {"--screenshot", (folder / "shots").string()});
        options.insert(options.end(), phoneOptions.begin(), phoneOptions.end());
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), options,
                         quiet({"QUENDLE_DISCOVERY_ADDRESS=127.255.255.255", "QUENDLE_DISCOVERY_PORT=" + ports[1],
                                "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3], "QUENDLE_CONTROL_PORT=" + ports[4]}));
        const int status = app.wait(testsupport::runEndWait(kBound));
        phone = app.output();
        EXPECT_TRUE(testsupport::endedBeforeItsBound(phone)) << phone;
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

// The upgrade tour's box: its system is old enough for the forced upgrade, and its download waits
// halfway until the upgrade screen following it has gone.
inline const std::vector<std::string> kUpgradeBox = {"--system-version", "10151100", "--download-step", "25",
                                                     "--download-hold", "50"};

}  // namespace settingstour
