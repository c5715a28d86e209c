// The settings tours where a person's phone or finger differs: the whole settings tour on the
// smallest phone (320x480), whose hub scrolls its rows above "断开连接", every tap reaching what it
// meant; and the upgrade tour whose "取消" goes astray (the finger lands on the screen under the
// question), which the program reports on its console and which fails the tour, as the question is
// still there when the tour looks for it to have gone.
#include <fstream>
#include <sstream>

#include "tests/tools/quendle/SettingsTourFixture.h"

namespace {

using settingstour::count;
using settingstour::SettingsTourProgramTest;

TEST_F(SettingsTourProgramTest, TheSettingsTourHoldsOnTheSmallestPhone) {
    std::string phone, box;
    ASSERT_EQ(play(QUENDLE_SOURCE_DIR "/tools/quendle/settings-tour.txt", {"--uiver", "0101", "--bluetooth", "on"},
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

TEST_F(SettingsTourProgramTest, TheUpgradeTourFailsWhenItsCancelIsLost) {
    std::ifstream in(QUENDLE_SOURCE_DIR "/tools/quendle/upgrade.txt");
    std::stringstream tour;
    tour << in.rdbuf();
    std::string text = tour.str();
    const std::string cancel = "\ntap 取消\n";
    const auto at = text.find(cancel);
    ASSERT_NE(at, std::string::npos) << text;
    // The finger meant for "取消" lands on the version line under the question.
    text.replace(at, cancel.size(), "\ntap 新版本：10160101\n");
    const auto script = folder / "upgrade-lost-cancel.txt";
    std::ofstream(script) << text;

    std::string phone, box;
    EXPECT_EQ(play(script.string(), settingstour::kUpgradeBox, phone, box), 1) << phone << "\n-- the box:\n" << box;
    EXPECT_EQ(count(phone, "the tap on \"新版本：10160101\" reached nothing"), 1) << phone;
    EXPECT_EQ(count(phone, "== failed at line \\d+: expected no alert \"确定要取消下载吗？\""), 1) << phone;
}

}  // namespace
