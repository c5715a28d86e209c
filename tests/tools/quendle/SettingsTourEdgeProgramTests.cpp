// The settings tours where a person's phone or finger differs: the whole settings tour on the
// smallest phone (320x480), whose hub shows every row above "断开连接", every tap reaching what it
// meant; a tap on a screen still sliding in, which the program reports on its console; and the
// upgrade tour whose "取消" goes astray (the finger lands on the screen under the question), which
// the program reports on its console and which fails the tour, as the question is still there when
// the tour looks for it to have gone.
#include <fstream>
#include <sstream>

#include "tests/tools/quendle/SettingsTourFixture.h"
#include "tests/support/TestPaths.h"

namespace {

using settingstour::count;
using settingstour::SettingsTourProgramTest;

TEST_F(SettingsTourProgramTest, TheSettingsTourHoldsOnTheSmallestPhone) {
    std::string phone, box;
    ASSERT_EQ(play(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/settings-tour.txt", {"--uiver", "0101", "--bluetooth", "on"},
                   phone, box, {"--screen", "320x480"}),
              0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_EQ(count(phone, "reached nothing"), 0) << phone;
    // "帮助" opened help, not the Bluetooth list below it.
    const auto help = phone.find(": tap 帮助");
    ASSERT_NE(help, std::string::npos) << phone;
    const auto next = phone.find("-- line", help + 1);
    EXPECT_EQ(count(phone.substr(help, next - help), "BluetoothDeviceViewController"), 0) << phone;
    EXPECT_EQ(count(box, "disconnect seq \\d+ from 127\\.0\\.0\\.1"), 1) << box;
}

// A tour of tools/quendle with its first `from` replaced by `to` (and, with `cutRest`, whatever
// follows dropped), written into `script`; an empty path when the tour has no `from`.
std::string editedTour(const std::string& tour, const std::string& from, const std::string& to, bool cutRest,
                       const std::filesystem::path& script) {
    std::ifstream in(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/" + tour);
    std::stringstream text;
    text << in.rdbuf();
    std::string edited = text.str();
    const auto at = edited.find(from);
    if (at == std::string::npos) return {};
    edited = edited.substr(0, at) + to + (cutRest ? std::string() : edited.substr(at + from.size()));
    std::ofstream(script) << edited;
    return script.string();
}

// A tap straight after the tap that pushed a screen mostly lands while that screen still slides in:
// the program then says so on its console, and the tap opens nothing. Either it is said or the tap
// reached what it meant, never neither: a tap is not lost in silence. (On a machine too busy to
// tap within the slide it reaches its row; the program runs on the real clock.)
TEST_F(SettingsTourProgramTest, ATapOnAScreenStillSlidingInIsReportedNotLost) {
    // The tour as far as the hub, then two taps one straight after the other.
    const auto script = editedTour("settings-tour.txt", "\ntap #bluetoothEntry\n",
                                   "\ntap 系统管理\ntap 关于Quendle\nwait 1\nquit\n", true,
                                   folder / "settings-sliding-tap.txt");
    ASSERT_FALSE(script.empty());

    screenshots = false;  // the next tap comes sooner than a picture of the new screen is saved
    std::string phone, box;
    EXPECT_EQ(play(script, {"--uiver", "0101", "--bluetooth", "on"}, phone, box), 0)
        << phone << "\n-- the box:\n" << box;
    ASSERT_GT(count(phone, "== screen \\d+: .*> SystemManagementViewController "), 0) << phone;
    const bool said = count(phone, "the tap on \"关于Quendle\" reached nothing: its screen is still sliding in") == 1;
    const bool reached = count(phone, "> AboutQuendleViewController ") > 0;
    EXPECT_NE(said, reached) << (said ? "said and still reached" : "lost in silence") << "\n" << phone;
    std::printf("the tap on the sliding screen %s\n", said ? "was reported" : reached ? "came after the slide" : "was lost");
}

TEST_F(SettingsTourProgramTest, TheUpgradeTourFailsWhenItsCancelIsLost) {
    // The finger meant for "取消" lands on the version line under the question.
    const auto script = editedTour("upgrade.txt", "\ntap 取消\n", "\ntap 新版本：10160101\n", false,
                                   folder / "upgrade-lost-cancel.txt");
    ASSERT_FALSE(script.empty());

    std::string phone, box;
    EXPECT_EQ(play(script, settingstour::kUpgradeBox, phone, box), 1) << phone << "\n-- the box:\n" << box;
    EXPECT_EQ(count(phone, "the tap on \"新版本：10160101\" reached nothing"), 1) << phone;
    EXPECT_EQ(count(phone, "== failed at line \\d+: expected no alert \"确定要取消下载吗？\""), 1) << phone;
}

}  // namespace
