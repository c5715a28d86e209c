// The two programs with a box that tells its foreground application only when it changes, its game
// running before the phone links: the main phone on the box's access point gets the game's pad
// right after the trackpad, and a second player is asked to join. Real time, two processes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::quiet;

struct ChangesOnlyBox : ::testing::Test {
    fs::path folder = testsupport::programTestFolder("quendle-changes");
    ChangesOnlyBox() { fs::create_directories(folder); }
    ~ChangesOnlyBox() override { fs::remove_all(folder); }

    // Runs quendle-box with `boxOptions` and quendle on the box's access point with `script`;
    // returns quendle's status, its output in `output`.
    int run(std::vector<std::string> boxOptions, const std::string& script, std::string& output) {
        std::vector<std::string> arguments{"--discovery-port", "0", "--remote-port", "0", "--control-port", "0",
                                           "--remote-display-port", "0", "--run-for", testsupport::runForArgument(60),
                                           "--app-info", "changes"};
        arguments.insert(arguments.end(), boxOptions.begin(), boxOptions.end());
        ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"), arguments, quiet());
        const auto ports = testsupport::waitForBoxPorts(box);
        if (ports.empty()) return -1;
        const auto scriptPath = folder / "script.txt";
        std::ofstream(scriptPath) << script;
        testsupport::copyPastTutorialContainer((folder / "data").string());
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                         {"--data-dir", (folder / "data").string(), "--ssid", "quendle_0001", "--script",
                          scriptPath.string(), "--run-for", testsupport::runForArgument(45)},
                         quiet({"QUENDLE_DISCOVERY_PORT=" + ports[1],
                                "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3],
                                "QUENDLE_CONTROL_PORT=" + ports[4]}));
        const int status = app.wait(testsupport::runEndWait(45));
        output = app.output();
        EXPECT_TRUE(testsupport::endedBeforeItsBound(output)) << output;
        box.stop(SIGTERM);
        return status;
    }
};

TEST_F(ChangesOnlyBox, TheMainPhoneGetsTheJoystickPadWithinTwoSecondsOfTheTrackpad) {
    std::string out;
    EXPECT_EQ(run({"--app-id", "77", "--app-name", "com.racer", "--app-mode", "2"},
                  "tap-box quendle_0001\n"
                  "wait-for screen TrackpadViewController\n"
                  "wait 2\n"
                  "expect screen JoystickPadViewController\n"
                  "quit\n",
                  out),
              0)
        << out;
}

TEST_F(ChangesOnlyBox, TheSecondPlayerIsAskedToJoinAndJoins) {
    std::string out;
    EXPECT_EQ(run({"--app-id", "77", "--app-name", "com.racer", "--app-mode", "2", "--app-type", "1", "--seats", "1"},
                  "tap-box quendle_0001\n"
                  "wait-for screen DumbPadViewController\n"
                  "wait-for alert 是否加入: com.racer\n"
                  "wait 1\n"  // the prompt's appearance
                  "tap 加入游戏\n"
                  "wait-for screen JoystickPadViewController\n"
                  "quit\n",
                  out),
              0)
        << out;
}

}  // namespace
