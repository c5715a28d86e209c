// The settings as a user walks them, two programs in real time: quendle-box serves a box with the
// full hub on loopback, quendle plays tools/quendle/settings-tour.txt (trackpad menu, hub, the box's
// Bluetooth pads and a rename, network, my box and a new pairing password, system management
// and the box's information, game help, help with the questions and the download overlay, home,
// "断开连接"), tools/quendle/upgrade.txt (the upgrade screen following the forced download to its end)
// tools/quendle/wifi-wrong-password.txt (a rejected join on the box's network screen),
// tools/quendle/bluetooth-unpair.txt (a pad unpaired from its details screen),
// tools/quendle/log-export.txt (the volume screen's share sheet, cancelled), log-export-save.txt
// (the log saved to a folder) and pairing-refused.txt (a box that refuses a new pairing password),
// with a picture of each screen. Every expectation of the scripts must hold; the box must have heard the requests.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/tools/quendle/ProgramTestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::quiet;

long count(const std::string& text, const std::string& pattern) {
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

TEST_F(SettingsTourProgramTest, TrackpadMenuHubAndEveryScreenRenameHomeAndDisconnect) {
    std::string phone, box;
    ASSERT_EQ(play(QUENDLE_SOURCE_DIR "/tools/quendle/settings-tour.txt", {"--uiver", "0101", "--bluetooth", "on"},
                   phone, box),
              0)
        << phone << "\n-- the box:\n" << box;
    // The screens the tour walked through, each seen and pictured.
    for (const char* screen : {"MoreViewController", "BluetoothDeviceDetailsViewController", "InternetConnectionViewController",
                               "ForgetNetworkViewController", "ModifyPairingPasswordViewController", "AboutQuendleViewController",
                               "AccessibilityViewController", "FAQDetailsViewController", "LogoutViewController"})
        EXPECT_GE(count(phone, std::string("== screen \\d+: [^\n]*") + screen), 1) << screen << "\n" << phone;
    EXPECT_GE(pictures(), 15);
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
// download is under way when the screen opens; the user asks to cancel, answers "取消", and the
// screen follows the download to its end.
TEST_F(SettingsTourProgramTest, UpgradeScreenFollowsTheDownloadToTheEnd) {
    std::string phone, box;
    ASSERT_EQ(play(QUENDLE_SOURCE_DIR "/tools/quendle/upgrade.txt", {"--system-version", "10151100", "--download-step", "25"},
                   phone, box),
              0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_GE(count(phone, "== screen \\d+: [^\n]*UpgradeQuendleSystemViewController"), 1) << phone;
    EXPECT_GE(count(box, "SETTING 23 UpdateAction\\?method=checkUpdate"), 1) << box;
    // "取消" kept the download (the script saw it finish): the forced upgrade's start was the only one.
    EXPECT_EQ(count(box, "SETTING 25 UpdateAction\\?method=startDownload"), 1) << box;
}

// A wrong Wi-Fi password on the network screen, against a box that keeps its default of three scan
// reports per request: the join asks for the list again, so the rejection reaches the screen.
TEST_F(SettingsTourProgramTest, AWrongWifiPasswordEndsInItsAlert) {
    std::string phone, box;
    ASSERT_EQ(play(QUENDLE_SOURCE_DIR "/tools/quendle/wifi-wrong-password.txt", {"--uiver", "0101"}, phone, box), 0)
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
    ASSERT_EQ(play(QUENDLE_SOURCE_DIR "/tools/quendle/bluetooth-unpair.txt", {"--uiver", "0101", "--bluetooth", "on"},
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
    ASSERT_EQ(play(QUENDLE_SOURCE_DIR "/tools/quendle/log-export.txt", {"--uiver", "0101"}, phone, box), 0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_GE(count(phone, "== screen \\d+: [^\n]*VolumeSettingsViewController > ActivityViewController"), 1) << phone;
    // After "取消" and back: the hub, with no sheet left anywhere in the chain.
    const auto back = phone.rfind(": tap #BackButton");
    ASSERT_NE(back, std::string::npos);
    EXPECT_GE(count(phone.substr(back), "== screen \\d+: [^\n]*> MoreViewController \\(t="), 1) << phone;
    EXPECT_EQ(count(phone.substr(back), "ActivityViewController"), 0) << phone;
}

// The log export saved to a folder (tools/quendle/log-export-save.txt, with a folder of the test's
// own): each copy is the log as it stood at the save, holding the lines logged before it, the
// export's own line among them.
TEST_F(SettingsTourProgramTest, LogExportSavedToAFolderHoldsTheLinesLoggedBeforeIt) {
    const fs::path exported = folder / "exported";
    std::string script;
    {
        std::ifstream in(QUENDLE_SOURCE_DIR "/tools/quendle/log-export-save.txt");
        std::stringstream text;
        text << in.rdbuf();
        script = std::regex_replace(text.str(), std::regex("/tmp/quendle-exported-log"), exported.string());
    }
    ASSERT_NE(script.find(exported.string()), std::string::npos);
    std::ofstream(folder / "log-export-save.txt") << script;
    std::string phone, box;
    ASSERT_EQ(play((folder / "log-export-save.txt").string(), {"--uiver", "0101"}, phone, box), 0)
        << phone << "\n-- the box:\n" << box;
    ASSERT_TRUE(fs::is_directory(exported)) << phone;
    const fs::path logs = folder / "data" / "Library" / "Caches" / "Logs";
    auto readAll = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(exported)) {
        ++copies;
        const std::string copy = readAll(entry.path());
        const std::string log = readAll(logs / entry.path().filename());
        SCOPED_TRACE(entry.path().filename().string());
        ASSERT_FALSE(copy.empty());
        EXPECT_EQ(copy.back(), '\n') << "whole lines";
        EXPECT_EQ(log.substr(0, copy.size()), copy) << "the log as it stood at the save";
        EXPECT_NE(copy.find("Sharing 1 log files"), std::string::npos) << copy;
    }
    EXPECT_EQ(copies, 1u);
}

// A pairing-password change against a box that answers it with a "ret" that is no number: the
// refusal shows under the field and the screen stays (tools/quendle/pairing-refused.txt).
TEST_F(SettingsTourProgramTest, ARefusedPairingChangeIsNoSuccess) {
    std::string phone, box;
    ASSERT_EQ(play(QUENDLE_SOURCE_DIR "/tools/quendle/pairing-refused.txt",
                   {"--uiver", "0101", "--setting-reply", "34={\"ret\":\"E42\"}"}, phone, box),
              0)
        << phone << "\n-- the box:\n" << box;
    EXPECT_EQ(count(box, "SETTING 34 WifiAction\\?method=modifyPairPassword"), 1) << box;
    EXPECT_EQ(phone.find("修改配对密码成功"), std::string::npos) << phone;
    EXPECT_EQ(box.find("87654321"), std::string::npos) << box;
}

}  // namespace
