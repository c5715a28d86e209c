// The settings as a user walks them, two programs in real time: quendle-box serves a box with the
// full hub on loopback, quendle plays tools/quendle/settings-tour.txt (trackpad menu, hub, the box's
// Bluetooth pads and a rename, network, my box and a new pairing password, system management
// and the box's information, game help, help with the questions and the download overlay, home,
// "断开连接"), tools/quendle/upgrade.txt (the upgrade screen following the forced download, a cancel
// answered "取消", and the screen again following the download to its end),
// tools/quendle/wifi-wrong-password.txt (a rejected join on the box's network screen),
// tools/quendle/bluetooth-unpair.txt (a pad unpaired from its details screen) and
// tools/quendle/log-export.txt (the volume screen's share sheet, cancelled), with a picture
// of each screen. Every expectation of the scripts must hold; the box must have heard the requests.
#include "tests/tools/quendle/SettingsTourFixture.h"
#include "tests/support/TestPaths.h"

namespace {

using settingstour::count;
using settingstour::SettingsTourProgramTest;

TEST_F(SettingsTourProgramTest, TrackpadMenuHubAndEveryScreenRenameHomeAndDisconnect) {
    std::string phone, box;
    ASSERT_EQ(play(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/settings-tour.txt", {"--uiver", "0101", "--bluetooth", "on"},
                   phone, box),
              0)
        << phone << "\n-- the box:\n" << box;
    // The screens the tour walked through, each seen and pictured.
    for (const char* screen : {"MoreViewController", "BluetoothDeviceDetailsViewController", "InternetConnectionViewController",
                               "ForgetNetworkViewController", "ModifyPairingPasswordViewController", "AboutQuendleViewController",
                               "AccessibilityViewController", "FAQDetailsViewController", "LogoutViewController"})
        EXPECT_GE(count(phone, std::string("== screen \\d+: [^\n]*") + screen), 1) << screen << "\n" << phone;
    EXPECT_GE(pictures(), 15);
    EXPECT_EQ(count(phone, "reached nothing"), 0) << phone;
    // The box heard the Bluetooth session (started by each screen as it shows, the list again when
    // the details screen's leaving had stopped it) and its end once the screens had gone, the
    // rename, the network scan and its information request; the rename reached its list.
    EXPECT_EQ(count(box, "SETTING 47 BluetoothAction\\?method=setAlias"), 1) << box;
    EXPECT_GE(count(box, "SETTING 40 BluetoothAction\\?method=startDiscovery"), 1) << box;
    EXPECT_GE(count(box, "SETTING 41 BluetoothAction"), 1) << box;
    EXPECT_GT(box.rfind("SETTING 41 BluetoothAction"), box.rfind("SETTING 40 BluetoothAction")) << box;
    EXPECT_GE(count(box, "SETTING 31 WifiAction\\?method=getScanResult"), 1) << box;
    // The saved network's info button (tapped where it is drawn) led to forgetting it, once.
    EXPECT_EQ(count(box, "WifiAction\\?method=forgetNetwork"), 1) << box;
    EXPECT_GE(count(box, "SETTING 0 AboutAction\\?method=getSystemInfo"), 2) << box;
    // The new pairing password went once, and no line of either program carries it (the script's
    // own echo of its typing aside).
    EXPECT_EQ(count(box, "SETTING 34 WifiAction\\?method=modifyPairPassword"), 1) << box;
    EXPECT_EQ(count(phone, "87654321"), count(phone, "-- line \\d+: type 87654321")) << phone;
    EXPECT_EQ(box.find("87654321"), std::string::npos) << box;
    // "断开连接" ended the link: the phone said goodbye.
    EXPECT_EQ(count(box, "disconnect seq \\d+ from 127\\.0\\.0\\.1"), 1) << box;
    // The box's access-point password is on no line of either program.
    EXPECT_EQ(phone.find("12345678"), std::string::npos);
    EXPECT_EQ(box.find("12345678"), std::string::npos);
}

// The box of the README's upgrade demo: its system is old enough for the forced upgrade, so the
// download is under way when the screen opens, and it waits halfway until that screen has gone. The
// user asks to cancel, answers "取消" once the question has come to rest, the question goes and the
// download stays; back and on the upgrade screen again, the screen follows the download to its end.
TEST_F(SettingsTourProgramTest, UpgradeScreenFollowsTheDownloadToTheEnd) {
    std::string phone, box;
    ASSERT_EQ(play(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/upgrade.txt", settingstour::kUpgradeBox, phone, box), 0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_GE(count(phone, "== screen \\d+: [^\n]*UpgradeQuendleSystemViewController"), 2) << phone;
    EXPECT_EQ(count(phone, "reached nothing"), 0) << phone;
    EXPECT_GE(count(box, "SETTING 23 UpdateAction\\?method=checkUpdate"), 1) << box;
    // "取消" kept the download (the script saw it finish): the forced upgrade's start was the only one.
    EXPECT_EQ(count(box, "SETTING 25 UpdateAction\\?method=startDownload"), 1) << box;
}

// A wrong Wi-Fi password on the network screen, against a box that keeps its default of three scan
// reports per request: the join asks for the list again, so the rejection reaches the screen.
TEST_F(SettingsTourProgramTest, AWrongWifiPasswordEndsInItsAlert) {
    std::string phone, box;
    ASSERT_EQ(play(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/wifi-wrong-password.txt", {"--uiver", "0101"}, phone, box), 0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_EQ(count(box, "SETTING 32 WifiAction\\?method=connectNetwork"), 1) << box;
    // The scan asked for once more after the join.
    const auto join = box.find("SETTING 32 ");
    ASSERT_NE(join, std::string::npos);
    EXPECT_GE(count(box.substr(join), "SETTING 31 WifiAction\\?method=getScanResult"), 1) << box;
    // The password is on no line of either program but the script's own echo of its typing.
    EXPECT_EQ(count(phone, "not-the-password"), count(phone, "-- line \\d+: type not-the-password")) << phone;
    EXPECT_EQ(box.find("not-the-password"), std::string::npos) << box;
}

// Unpairing on the details screen: back on the list, the pad is among the found devices (the list
// asked the box again), so a tap pairs it instead of opening its details.
TEST_F(SettingsTourProgramTest, UnpairOnTheDetailsScreenShowsThePadUnpairedOnTheList) {
    std::string phone, box;
    ASSERT_EQ(play(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/bluetooth-unpair.txt", {"--uiver", "0101", "--bluetooth", "on"},
                   phone, box),
              0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_EQ(count(box, "SETTING 44 BluetoothAction\\?method=removeBond"), 1) << box;
    EXPECT_EQ(count(box, "SETTING 43 BluetoothAction\\?method=createBond"), 1) << box;
    // The second tap on the pad opened no details.
    const auto secondTap = phone.rfind(": tap Pad Two");
    ASSERT_NE(secondTap, std::string::npos);
    EXPECT_EQ(count(phone.substr(secondTap), "== screen \\d+: [^\n]*BluetoothDeviceDetailsViewController"), 0) << phone;
}

// The log export: the volume screen's export row opens the share sheet over the dimmed screen,
// "取消" takes it away, and the back button leads to the hub again.
TEST_F(SettingsTourProgramTest, LogExportSheetCancelsAndTheScreenGoesBack) {
    std::string phone, box;
    ASSERT_EQ(play(testsupport::testPath("QUENDLE_SOURCE_DIR") + "/tools/quendle/log-export.txt", {"--uiver", "0101"}, phone, box), 0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_GE(count(phone, "== screen \\d+: [^\n]*VolumeSettingsViewController > ActivityViewController"), 1) << phone;
    // After "取消" and back: the hub, with no sheet left anywhere in the chain.
    const auto back = phone.rfind(": tap #BackButton");
    ASSERT_NE(back, std::string::npos);
    EXPECT_GE(count(phone.substr(back), "== screen \\d+: [^\n]*> MoreViewController \\(t="), 1) << phone;
    EXPECT_EQ(count(phone.substr(back), "ActivityViewController"), 0) << phone;
}

}  // namespace
