// quendle as the application: options, the first launch's tutorial played by a script (state
// written, one picture per page, the splash on the next run), a failed expectation, the link ended
// by SIGINT and by the background time running out, every way out going through the background,
// the Wi-Fi name read from a file, and no search beyond loopback unless allowed. Each run talks to
// quendle-box on loopback.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/PastTutorial.h"
#include "tests/tools/quendle/ProgramTestSupport.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;

struct ShellProgramTest : ::testing::Test {
    fs::path folder = testsupport::programTestFolder("quendle-shell");
    ShellProgramTest() { fs::create_directories(folder); }
    ~ShellProgramTest() override { fs::remove_all(folder); }

    std::string write(const std::string& name, const std::string& text) {
        const auto path = folder / name;
        std::ofstream(path) << text;
        return path.string();
    }

    static ChildProcess::Options quiet(std::vector<std::string> environment = {}) {
        ChildProcess::Options options;
        options.inheritQuendleSettings = false;
        options.mergeStandardError = true;
        options.environment = std::move(environment);
        return options;
    }

    // A box on loopback with ports of its own; the environment that points quendle at it.
    std::vector<std::string> startBox(ChildProcess& box) {
        std::smatch ports;
        EXPECT_TRUE(box.waitForOutput(std::regex("discovery (\\d+) heartbeat (\\d+) remote control (\\d+) control (\\d+)"), &ports))
            << box.output();
        if (ports.empty()) return {};
        return {"QUENDLE_DISCOVERY_PORT=" + ports[1].str(), "QUENDLE_REMOTE_CONTROL_PORT=" + ports[3].str(),
                "QUENDLE_CONTROL_PORT=" + ports[4].str()};
    }
};

std::vector<std::string> boxArguments() {
    return {"--discovery-port",      "0", "--remote-port", "0", "--control-port", "0",
            "--remote-display-port", "0", "--run-for",     testsupport::runForArgument(60)};
}

TEST_F(ShellProgramTest, BadUsageEndsWithStatusTwo) {
    const std::string badScript = write("bad.txt", "tap\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},        {"--screen", "9x9"}, {"--screen", "wide"}, {"--scale", "5"},
        {"--run-for", "x"}, {"--discovery-address", "box.local"},      {"--script", badScript},
        {"--script", (folder / "missing.txt").string()},               {"--ssid", "a", "--ssid-file", "b"}};
    for (const auto& args : cases) {
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), args, quiet());
        EXPECT_EQ(app.wait(), 2) << args[0] << "\n" << app.output();
    }
}

// A finger's point that is not a number, or lies off the screen, is refused with its line: off the
// screen either way round when the script is read, off the screen as it shows when the step runs.
TEST_F(ShellProgramTest, ScriptPointsOffTheScreenOrNotNumbersAreRefusedWithTheirLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tap-at 10", "needs 1 point"},
        {"tap-at x 5", "\"x\" is not a number"},
        {"tap-at 5 1e", "\"1e\" is not a number"},
        {"tap-at 0x10 5", "\"0x10\" is not a number"},
        {"tap-at 5 1e2", "\"1e2\" is not a number"},
        {"tap-at inf 5", "\"inf\" is not a number"},
        {"drag 1 2 3 4 0x1", "\"0x1\" is not a number of seconds"},
        {"tap-at -1 5", "outside the screen"},
        {"tap-at 700 700", "point \\(700, 700\\) is outside the screen"},
        {"drag 1 2 3", "needs 2 points"},
        {"drag 1 2 3 4 soon", "\"soon\" is not a number of seconds"},
        {"two-finger-tap 1 2 3 4 5 6", "needs 2 points"},
        {"pinch sideways", "pinch takes in or out"},
    };
    for (const auto& [step, why] : cases) {
        const std::string script = write("points.txt", "# a finger\n" + step + "\n");
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), {"--script", script}, quiet());
        EXPECT_EQ(app.wait(), 2) << step << "\n" << app.output();
        EXPECT_TRUE(std::regex_search(app.output(), std::regex("line 2: [^\n]*" + why))) << step << "\n" << app.output();
    }
    // On the screen held sideways, not as the interface shows now (portrait): refused when played.
    const std::string data = (folder / "data").string();
    const std::string script = write("sideways.txt", "wait 0.5\ntap-at 600 100\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"), {"--data-dir", data, "--script", script, "--run-for", "20"}, quiet());
    EXPECT_EQ(app.wait(), 2) << app.output();
    EXPECT_TRUE(std::regex_search(app.output(), std::regex("line 2: point \\(600, 100\\) is outside the screen")))
        << app.output();
}

// `tap-box` picks a row of the settings' switch-box screen too (the trackpad underneath is no sign
// of a link made there): the phone leaves the first of two boxes for the second and shows its
// trackpad. The connecting screen between them may last a tenth of a second, too short for a
// script's wait, so the test waits on the phone's own lines instead.
TEST_F(ShellProgramTest, TapBoxPicksABoxOnTheSwitchBoxScreen) {
    auto arguments = boxArguments();
    arguments.insert(arguments.end(), {"--boxes", "2"});
    ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"), arguments);
    auto environment = startBox(box);
    testsupport::copyPastTutorialContainer((folder / "data").string());
    const std::string script = write("switch.txt",
                                     "tap-box quendle_0001\nwait-for screen TrackpadViewController\nwait 1\n"
                                     "tap #TrackpadMenu\nwait 0.5\ntap #TrackpadSettings\n"
                                     "wait-for screen MoreViewController\nwait 0.5\n"
                                     "tap 我的Quendle\nwait-for screen MyQuendleViewController\nwait 0.5\n"
                                     "tap 切换Quendle\nwait-for screen SwitchQuendleViewController\n"
                                     "tap-box quendle_0002\nwait 40\nquit\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", (folder / "data").string(), "--script", script, "--run-for",
                      testsupport::runForArgument(50)},
                     quiet(environment));
    std::smatch linked;
    ASSERT_TRUE(app.waitForOutput(std::regex("linked to 127\\.0\\.0\\.2 "), &linked)) << app.output();
    const auto afterLink = static_cast<std::size_t>(linked.position(0));
    EXPECT_TRUE(app.waitForOutputAfter(afterLink,
                                       std::regex("== screen \\d+: NavigationController > "
                                                  "QuendleRemoteControlRootViewController > TrackpadViewController \\(")))
        << app.output();
    EXPECT_TRUE(box.waitForOutput(std::regex("\\[box 127\\.0\\.0\\.2\\] connect seq"))) << box.output();
    app.stop(SIGTERM);
    box.stop(SIGTERM);
}

// The trackpad played with the finger steps: a pinch out and in reaches the box as the zoom keys,
// a drag to the right as the right arrow key.
TEST_F(ShellProgramTest, PinchAndDragOnTheTrackpadReachTheBoxAsZoomAndArrowKeys) {
    ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"), boxArguments());
    auto environment = startBox(box);
    testsupport::copyPastTutorialContainer((folder / "data").string());
    const std::string script = write("fingers.txt",
                                     "tap-box\nwait-for screen TrackpadViewController\nwait 1\n"
                                     "pinch out\nwait 0.5\npinch in\nwait 0.5\n"
                                     "drag 100 300 300 300 0.4\nwait 0.5\nquit\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", (folder / "data").string(), "--script", script, "--run-for",
                      testsupport::runForArgument(40)},
                     quiet(environment));
    EXPECT_EQ(app.wait(testsupport::runEndWait(40)), 0) << app.output();
    EXPECT_TRUE(testsupport::endedBeforeItsBound(app.output())) << app.output();
    for (const char* key : {"press code 169", "release code 169", "press code 168", "release code 168",
                            "press code 22"})
        EXPECT_TRUE(box.waitForOutput(std::regex(std::string("remote key ") + key))) << key << "\n" << box.output();
    box.stop(SIGTERM);
}

TEST_F(ShellProgramTest, FirstLaunchTutorialByScriptThenTheSplashOnTheNextRun) {
    ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"), boxArguments());
    const auto environment = startBox(box);
    const std::string data = (folder / "data").string();
    const std::string pictures = (folder / "pictures").string();
    const std::string tutorial = write("tutorial.txt",
                                       "# the tutorial, page by page\n"
                                       "expect screen TutorialViewController\n"
                                       "swipe left\nwait 0.6\nswipe left\nwait 0.6\nswipe left\nwait 0.6\n"
                                       "swipe left\nwait 0.6\nswipe left\n"
                                       "tap-box\n"
                                       "wait-for screen TrackpadViewController\n"
                                       "quit\n");
    {
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), {"--data-dir", data, "--script", tutorial, "--screenshot", pictures,
                                        "--print-tree", "--run-for", testsupport::runForArgument(40)},
                         quiet(environment));
        EXPECT_EQ(app.wait(testsupport::runEndWait(40)), 0) << app.output();
        EXPECT_TRUE(testsupport::endedBeforeItsBound(app.output())) << app.output();
        EXPECT_TRUE(fs::exists(fs::path(data) / "Documents" / "ApplicationData.applicationState"));
        // One picture for each tutorial page the user saw.
        std::set<std::string> pages;
        for (const auto& entry : fs::directory_iterator(pictures)) {
            std::smatch page;
            const std::string name = entry.path().filename().string();
            if (std::regex_search(name, page, std::regex("TutorialContentViewController_(\\d)\\.png$")))
                pages.insert(page[1].str());
        }
        EXPECT_EQ(pages, (std::set<std::string>{"0", "1", "2", "3", "4"})) << app.output();
        EXPECT_NE(app.output().find("TutorialContentViewController"), std::string::npos);  // the printed tree
    }
    // The box used last is linked without a tap.
    const std::string again = write("again.txt", "tap-box\nwait-for screen TrackpadViewController\nquit\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", data, "--script", again, "--run-for", testsupport::runForArgument(20)},
                     quiet(environment));
    EXPECT_EQ(app.wait(testsupport::runEndWait(20)), 0) << app.output();
    EXPECT_TRUE(testsupport::endedBeforeItsBound(app.output())) << app.output();
    EXPECT_TRUE(std::regex_search(app.output(), std::regex("== screen 1: SplashViewController"))) << app.output();
    EXPECT_EQ(app.output().find("TutorialViewController"), std::string::npos);
    EXPECT_NE(app.output().find("links by itself"), std::string::npos) << app.output();
    box.stop(SIGTERM);
}

TEST_F(ShellProgramTest, AFalseExpectationEndsWithStatusOneAndTheTree) {
    const std::string script = write("false.txt", "wait 0.2\nexpect text Words nobody wrote\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"), {"--data-dir", (folder / "data").string(), "--script", script, "--run-for", "20"},
                     quiet({"QUENDLE_DISCOVERY_PORT=9"}));
    EXPECT_EQ(app.wait(), 1) << app.output();
    EXPECT_TRUE(std::regex_search(app.output(), std::regex("line 2: expected text \"Words nobody wrote\"")))
        << app.output();
    EXPECT_TRUE(std::regex_search(app.output(), std::regex("\n *Window \\(0 0; 375 667\\)"))) << app.output();
}

TEST_F(ShellProgramTest, SigintWhileLinkedSaysGoodbyeAndTheWiFiFileReachesTheHub) {
    ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"), boxArguments());
    auto environment = startBox(box);
    testsupport::copyPastTutorialContainer((folder / "data").string());
    const std::string ssid = write("ssid.txt", "HomeNetwork\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", (folder / "data").string(), "--ssid-file", ssid, "--script",
                      testsupport::writeTapBoxScript(folder), "--run-for", testsupport::runForArgument(40)},
                     quiet(environment));
    ASSERT_TRUE(app.waitForOutput(std::regex("Wi-Fi state 1 \\(HomeNetwork\\)"))) << app.output();
    ASSERT_TRUE(app.waitForOutput(std::regex("linked to 127\\.0\\.0\\.1 \\(heartbeat state 3\\)"))) << app.output();
    write("ssid.txt", "");
    EXPECT_TRUE(app.waitForOutput(std::regex("Wi-Fi state 0"))) << app.output();
    write("ssid.txt", "Upstairs\n");
    EXPECT_TRUE(app.waitForOutput(std::regex("Wi-Fi state 1 \\(Upstairs\\)"))) << app.output();

    EXPECT_EQ(app.stop(SIGINT), 0) << app.output();
    EXPECT_TRUE(box.waitForOutput(std::regex("disconnect seq \\d+ from 127\\.0\\.0\\.1"))) << box.output();
    EXPECT_TRUE(std::regex_search(app.output(), std::regex("applicationWillTerminate"))) << app.output();
    box.stop(SIGTERM);
}

// The script's `ssid` step and the Wi-Fi file: each is logged, and the later one wins; the file's
// name is taken when the file changes, not every second over the step.
TEST_F(ShellProgramTest, TheLaterOfTheWiFiFileAndTheScriptsSsidStepWins) {
    testsupport::copyPastTutorialContainer((folder / "data").string());
    const std::string ssid = write("ssid.txt", "HomeNetwork\n");
    const std::string script = write("ssid-step.txt", "wait 1.5\nssid Upstairs\nwait 30\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", (folder / "data").string(), "--ssid-file", ssid, "--script", script, "--run-for",
                      testsupport::runForArgument(40)},
                     quiet({"QUENDLE_DISCOVERY_PORT=9"}));
    ASSERT_TRUE(app.waitForOutput(std::regex("Wi-Fi name from the script: Upstairs"))) << app.output();
    ASSERT_TRUE(app.waitForOutput(std::regex("Wi-Fi state 1 \\(Upstairs\\)"))) << app.output();
    // Three polls of the unchanged file leave the step's name.
    app.waitForOutput(std::regex("Wi-Fi state 1 \\(HomeNetwork\\)[^]*Wi-Fi state 1 \\(Upstairs\\)[^]*Wi-Fi state 1 \\(HomeNetwork\\)"), 3.5);
    const std::string afterStep = app.output().substr(app.output().find("Wi-Fi state 1 (Upstairs)"));
    EXPECT_EQ(afterStep.find("(HomeNetwork)"), std::string::npos) << app.output();
    write("ssid.txt", "Downstairs\n");
    EXPECT_TRUE(app.waitForOutput(std::regex("Wi-Fi name from " + ssid + ": Downstairs"))) << app.output();
    EXPECT_TRUE(app.waitForOutput(std::regex("Wi-Fi state 1 \\(Downstairs\\)"))) << app.output();
    EXPECT_EQ(app.stop(SIGINT), 0) << app.output();
}

// What `type` puts into a secure field (the router's password prompt) shows on no line, only its
// length.
TEST_F(ShellProgramTest, TypingIntoASecureFieldPrintsOnlyTheLength) {
    auto arguments = boxArguments();
    arguments.insert(arguments.end(), {"--current-router", "none"});
    ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"), arguments);
    const auto environment = startBox(box);
    testsupport::copyPastTutorialContainer((folder / "data").string());
    const std::string script = write("secure.txt",
                                     "wait-for screen RouterListViewController\nwait 1\ntap HomeNet\nwait 1\n"
                                     "type secret-pass\nquit\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", (folder / "data").string(), "--ssid", "quendle_0001", "--script", script,
                      "--run-for", testsupport::runForArgument(40)},
                     quiet(environment));
    EXPECT_EQ(app.wait(testsupport::runEndWait(40)), 0) << app.output();
    EXPECT_TRUE(testsupport::endedBeforeItsBound(app.output())) << app.output();
    EXPECT_NE(app.output().find("-- line 5: type (11 characters into a secure field)"), std::string::npos)
        << app.output();
    EXPECT_EQ(app.output().find("secret-pass"), std::string::npos) << app.output();
    box.stop(SIGTERM);
}

TEST_F(ShellProgramTest, BackgroundTimeRunningOutUnlinksAndComingBackSearchesAgain) {
    ChildProcess box(testsupport::testPath("QUENDLE_BOX_PATH"), boxArguments());
    auto environment = startBox(box);
    testsupport::copyPastTutorialContainer((folder / "data").string());
    const std::string script = write("background.txt",
                                     "tap-box\nwait-for screen TrackpadViewController\n"
                                     "background\nwait 0.5\nforeground\n"
                                     "background\nexpire-background\nwait 0.5\nforeground\n"
                                     "wait 1\nwait-for screen TrackpadViewController\nquit\n");
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", (folder / "data").string(), "--script", script, "--run-for",
                      testsupport::runForArgument(40)},
                     quiet(environment));
    EXPECT_EQ(app.wait(testsupport::runEndWait(40)), 0) << app.output();
    EXPECT_TRUE(testsupport::endedBeforeItsBound(app.output())) << app.output();
    EXPECT_NE(app.output().find("App\u2019s remaining background time reaches 0."), std::string::npos) << app.output();
    EXPECT_TRUE(box.waitForOutput(std::regex("disconnect seq \\d+ from 127\\.0\\.0\\.1"))) << box.output();
    // Coming back after the expiry made a new connecting screen, which searched and linked the box
    // used last by itself.
    const auto count = [&](const std::regex& line) {
        return std::distance(std::sregex_iterator(app.output().begin(), app.output().end(), line),
                             std::sregex_iterator());
    };
    EXPECT_GE(count(std::regex("searching for boxes on")), 2) << app.output();
    EXPECT_GE(count(std::regex("linked to 127\\.0\\.0\\.1 \\(heartbeat state 3\\)")), 2) << app.output();
    box.stop(SIGTERM);
}

TEST_F(ShellProgramTest, EveryWayOutLeavesThroughTheBackgroundSoTheAnalyticsKeysAreSaved) {
    const std::string quit = write("quit.txt", "wait 0.5\nquit\n");
    struct Way {
        const char* name;
        std::vector<std::string> arguments;
        bool interrupt;  // SIGINT once the application is active
    };
    const Way ways[] = {{"the timed end", {"--run-for", "2"}, false},
                        {"a script's quit", {"--script", quit, "--run-for", testsupport::runForArgument(30)}, false},
                        {"SIGINT", {"--run-for", testsupport::runForArgument(30)}, true}};
    int run = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const fs::path data = folder / ("data" + std::to_string(run++));
        testsupport::copyPastTutorialContainer(data.string());
        std::vector<std::string> arguments{"--data-dir", data.string()};
        arguments.insert(arguments.end(), way.arguments.begin(), way.arguments.end());
        ChildProcess app(testsupport::testPath("QUENDLE_PATH"), arguments, quiet());
        if (way.interrupt) {
            ASSERT_TRUE(app.waitForOutput(std::regex("applicationDidBecomeActive"))) << app.output();
            EXPECT_EQ(app.stop(SIGINT), 0) << app.output();
        } else {
            EXPECT_EQ(app.wait(), 0) << app.output();
        }
        const auto background = app.output().find("applicationDidEnterBackground");
        const auto terminate = app.output().find("applicationWillTerminate");
        ASSERT_NE(background, std::string::npos) << app.output();
        ASSERT_NE(terminate, std::string::npos) << app.output();
        EXPECT_LT(background, terminate);
        // The analytics SDK writes its key store on the way to the background, and only then.
        std::ifstream in(data / "Documents" / ".crix.plist");
        const std::string keys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(keys.find("crix_not_first_usage"), std::string::npos) << keys;
    }
}

TEST_F(ShellProgramTest, NoSearchBeyondLoopbackWithoutAllowNetwork) {
    testsupport::copyPastTutorialContainer((folder / "data").string());
    ChildProcess app(testsupport::testPath("QUENDLE_PATH"),
                     {"--data-dir", (folder / "data").string(), "--discovery-address", "192.168.1.255", "--run-for",
                      testsupport::runForArgument(30)},
                     quiet());
    // The line comes once the splash has handed over to the connecting screen, which a loaded
    // machine (or the sanitizers) can delay past any fixed run time.
    EXPECT_TRUE(
        app.waitForOutput(std::regex("not searching: the discovery address 192\\.168\\.1\\.255 is outside")))
        << app.output();
    EXPECT_EQ(app.stop(SIGINT), 0) << app.output();
    EXPECT_EQ(app.output().find("searching for boxes on"), std::string::npos);
}

}  // namespace
