// The connection road with both programs, as scripts/demo-connect.sh plays it: quendle-box serves a
// box on loopback and plays its games, quendle lists it, links when its row is tapped, follows the
// games to the joystick pad (joining the box's own access point first) and the mirror page, loses
// the link when the box falls silent and links the same box again on "重新连接"; a box whose eight
// seats are taken brings the limit alert and the logout screen. Real time, two processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

long count(const std::string& text, const std::string& pattern) {
    const std::regex line(pattern);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator());
}

TEST(ConnectRoadProgram, SearchTapTrackpadGamesLostLinkRelinkAndAFullBox) {
    const fs::path folder = fs::temp_directory_path() / ("quendle-road-" + std::to_string(getpid()));
    testsupport::ChildProcess::Options options;
    options.inheritQuendleSettings = false;
    options.mergeStandardError = true;
    options.environment = {std::string("QUENDLE_BIN=") + QUENDLE_PATH, std::string("QUENDLE_BOX_BIN=") + QUENDLE_BOX_PATH,
                           "QUENDLE_DEMO_DIR=" + folder.string()};
    testsupport::ChildProcess demo("/bin/bash", {QUENDLE_SOURCE_DIR "/scripts/demo-connect.sh", "road", "full"}, options);
    ASSERT_TRUE(demo.started());
    EXPECT_EQ(demo.wait(200), 0) << demo.output();
    const std::string& out = demo.output();

    // Road: listed, tapped, linked, the trackpad; the guide, the box's access point, the joystick
    // pad and the mirror page; the silent box, the lost link and the relink.
    EXPECT_EQ(count(out, "road \\| quendle: tapped the box row quendle_0001"), 1) << out;
    EXPECT_GE(count(out, "road \\| quendle: linked to 127\\.0\\.0\\.1 \\(heartbeat state 3\\)"), 3) << out;
    EXPECT_GE(count(out, "road \\| == screen \\d+: [^\n]*JoystickPadViewController"), 1) << out;
    EXPECT_GE(count(out, "road \\| == screen \\d+: [^\n]*RemoteDisplayViewController"), 1) << out;
    EXPECT_EQ(count(out, "road \\| quendle: link failed \\(code 2\\)"), 1) << out;
    // Full: the limit failure, then the logout screen.
    EXPECT_EQ(count(out, "full \\| quendle: link failed \\(code 1\\)"), 1) << out;
    EXPECT_GE(count(out, "full \\| == screen \\d+: [^\n]*LogoutViewController"), 1) << out;
    // The box's access-point password is on no line of either program.
    EXPECT_EQ(out.find("12345678"), std::string::npos);
    fs::remove_all(folder);
}

}  // namespace
