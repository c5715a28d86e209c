// The connection road with both programs, as scripts/demo-connect.sh plays it: quendle-box serves a
// box on loopback and plays its games, quendle lists it, links when its row is tapped, follows the
// games to the joystick pad (joining the box's own access point first) and the mirror page, loses
// the link when the box falls silent and links the same box again on "重新连接"; a box whose eight
// seats are taken brings the limit alert and the logout screen. Real time, two processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/graphics/Codecs.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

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
    options.environment = {std::string("QUENDLE_BIN=") + testsupport::testPath("QUENDLE_PATH"), std::string("QUENDLE_BOX_BIN=") + testsupport::testPath("QUENDLE_BOX_PATH"),
                           "QUENDLE_DEMO_DIR=" + folder.string()};
    testsupport::ChildProcess demo("/bin/bash", {testsupport::testPath("QUENDLE_SOURCE_DIR") + "/scripts/demo-connect.sh", "road", "full"}, options);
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

    // The joystick pad as the script played it, where the box sees it: each shoulder button pressed
    // and released, the stick pushed right (the right key and stick positions right of the centre)
    // and let go, and two fingers on the ABXY pad pressing one button only.
    std::ifstream boxLog(folder / "road-box.log");
    const std::string box((std::istreambuf_iterator<char>(boxLog)), std::istreambuf_iterator<char>());
    for (const char* key : {"102 \\(LT\\)", "105 \\(RB\\)", "22 \\(right\\)"}) {
        EXPECT_EQ(count(box, std::string("remote joystick key press code ") + key), 1) << key << "\n" << box;
        EXPECT_EQ(count(box, std::string("remote joystick key release code ") + key), 1) << key;
    }
    EXPECT_GE(count(box, "remote rocker type 0 at (1[3-9]\\d|2[0-5]\\d),12\\d "), 1) << box;
    EXPECT_GE(count(box, "remote rocker type 2 at 128,128 "), 1) << box;
    EXPECT_EQ(count(box, "remote joystick key press code (96|97|99|100) "), 1) << box;
    // The pad and the mirror page were saved in landscape.
    for (const char* page : {"JoystickPadViewController", "RemoteDisplayViewController"}) {
        bool saved = false;
        for (const auto& entry : fs::directory_iterator(folder / "road")) {
            const std::string name = entry.path().filename().string();
            if (name.find(std::string("-step-") + page) == std::string::npos) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto picture = platform::graphics::decodePng(bytes);
            ASSERT_TRUE(picture) << name;
            EXPECT_GT(picture->width(), picture->height()) << name;
            saved = true;
        }
        EXPECT_TRUE(saved) << page;
    }
    fs::remove_all(folder);
}

}  // namespace
