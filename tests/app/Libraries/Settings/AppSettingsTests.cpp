/*
 * Checks where a setting's value comes from and what is reported about values that cannot be used.
 * An override wins over an environment variable, which wins over the Info.plist key, and the
 * built-in default comes last. The getters return the resulting value, while problems() lists the
 * unusable entries with their source and text. Overrides, environment variables and the main
 * bundle belong to the whole process, so each test changes shared state that TearDown has to undo.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/Libraries/Settings/AppSettings.h"
#include "platform/storage/Bundle.h"

namespace quendle {
namespace {

struct AppSettingsTest : ::testing::Test {
    // Runs even after a failed ASSERT, so a variable that a test left set does not reach the next
    // one. The main bundle is cleared before its folder is deleted, and an empty bundlePath means
    // that the test made no bundle.
    void TearDown() override {
        AppSettings::clearOverrides();
        unsetenv("QUENDLE_DISCOVERY_PORT");
        unsetenv("QUENDLE_DISCOVERY_ADDRESS");
        unsetenv("QUENDLE_STREAM_ACK_PORT");
        platform::Bundle::setMainBundle(nullptr);
        if (!bundlePath.empty()) std::filesystem::remove_all(bundlePath);
    }

    // Makes a main bundle whose Info.plist holds `entries` (plist XML inside <dict>).
    void useInfoPlist(const std::string& entries) {
        // The process id keeps test binaries that run at the same time out of each other's folder.
        bundlePath = std::filesystem::temp_directory_path() / ("settings-bundle-" + std::to_string(getpid()));
        std::filesystem::create_directories(bundlePath);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bundle is made from the folder.
        std::ofstream(bundlePath + "/Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" << entries
            << "</dict></plist>";
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundlePath));
    }

    std::string bundlePath;
};

TEST_F(AppSettingsTest, OverrideBeatsEnvironmentWhichBeatsTheBuiltInDefault) {
    unsetenv("QUENDLE_DISCOVERY_ADDRESS");  // CTest aims every test's discovery at loopback
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 9955);
    EXPECT_EQ(AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress), "255.255.255.255");

    // The final 1 lets setenv replace a value that is already there.
    setenv("QUENDLE_DISCOVERY_PORT", "19955", 1);
    setenv("QUENDLE_DISCOVERY_ADDRESS", "127.255.255.255", 1);
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 19955);
    EXPECT_EQ(AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress), "127.255.255.255");

    // The variable still holds 19955 at this point, so reading 2000 shows that the override takes
    // precedence.
    AppSettings::setOverride(AppSettings::Key::DiscoveryPort, 2000);
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 2000);
}

TEST_F(AppSettingsTest, EveryUnusableEnvironmentValueIsAProblemNamingTheVariableAndTheValue) {
    // The entries include the edges of the valid ranges: 65536 is one above the highest port, and
    // 9223372036854775808 is one more than a signed 64-bit integer can hold. Trailing letters, a
    // leading space and addresses without exactly four parts must be refused too.
    const std::pair<const char*, const char*> bad[] = {
        {"QUENDLE_DISCOVERY_PORT", "70000"},
        {"QUENDLE_DISCOVERY_PORT", "65536"},
        {"QUENDLE_DISCOVERY_PORT", "-5"},
        {"QUENDLE_DISCOVERY_PORT", "abc"},
        {"QUENDLE_DISCOVERY_PORT", "12x"},
        {"QUENDLE_DISCOVERY_PORT", " 80"},
        {"QUENDLE_DISCOVERY_PORT", "99999999999999999999"},  // beyond 64 bits
        {"QUENDLE_STREAM_ACK_PORT", "9223372036854775808"},
        {"QUENDLE_DISCOVERY_ADDRESS", "abc"},
        {"QUENDLE_DISCOVERY_ADDRESS", "127.0.0.1.5"},
        {"QUENDLE_DISCOVERY_ADDRESS", "127.0.0.256"},
        {"QUENDLE_DISCOVERY_ADDRESS", "127.0.0"},
    };
    for (const auto& [variable, value] : bad) {
        setenv(variable, value, 1);
        const auto problems = AppSettings::problems();
        ASSERT_EQ(problems.size(), 1u) << variable << "=" << value;
        // The message must quote the value as it was given, for example
        // QUENDLE_DISCOVERY_PORT="12x". Each variable is unset again before the next entry, so the
        // single problem belongs to the pair being tried.
        EXPECT_NE(problems[0].find(std::string(variable) + "=\"" + value + "\""), std::string::npos)
            << problems[0];
        unsetenv(variable);
    }

    // Both ends of the port range, 0 and 65535, are accepted.
    const std::pair<const char*, const char*> good[] = {
        {"QUENDLE_DISCOVERY_PORT", "0"},
        {"QUENDLE_DISCOVERY_PORT", "65535"},
        {"QUENDLE_DISCOVERY_PORT", ""},  // empty: not set
        {"QUENDLE_DISCOVERY_ADDRESS", "127.255.255.255"},
    };
    for (const auto& [variable, value] : good) {
        setenv(variable, value, 1);
        EXPECT_TRUE(AppSettings::problems().empty()) << variable << "=" << value;
        unsetenv(variable);
    }
    // The loop has unset the variable, so it is set once more to show that the getter returns the
    // highest port unchanged.
    setenv("QUENDLE_DISCOVERY_PORT", "65535", 1);
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 65535);
}

TEST_F(AppSettingsTest, InfoPlistValuesAreCheckedTheSameWay) {
    // Four of the six keys are unusable: a port out of range, a word, a boolean and an address
    // with five parts. A port may be an integer or a string of digits, as the two stream keys
    // show.
    useInfoPlist("<key>QuendleDiscoveryPort</key><integer>70000</integer>"
                 "<key>QuendleControlPort</key><string>abc</string>"
                 "<key>QuendleRemoteControlPort</key><true/>"
                 "<key>QuendleDiscoveryBroadcastAddress</key><string>127.0.0.1.5</string>"
                 "<key>QuendleStreamPort</key><string>10100</string>"
                 "<key>QuendleStreamAckPort</key><integer>10101</integer>");
    auto problems = AppSettings::problems();
    ASSERT_EQ(problems.size(), 4u);
    // Sorting makes the checks independent of the order in which the problems are reported. The
    // messages differ first in the key's name, so ControlPort comes first and RemoteControlPort
    // last.
    std::sort(problems.begin(), problems.end());
    EXPECT_NE(problems[0].find("Info.plist key QuendleControlPort = \"abc\""), std::string::npos)
        << problems[0];
    EXPECT_NE(problems[1].find("Info.plist key QuendleDiscoveryBroadcastAddress = \"127.0.0.1.5\""),
              std::string::npos)
        << problems[1];
    // An integer appears without quotes, unlike the string values above.
    EXPECT_NE(problems[2].find("Info.plist key QuendleDiscoveryPort = 70000"), std::string::npos)
        << problems[2];
    EXPECT_NE(problems[3].find("Info.plist key QuendleRemoteControlPort"), std::string::npos) << problems[3];
    EXPECT_EQ(AppSettings::port(AppSettings::Key::StreamPort), 10100);
    EXPECT_EQ(AppSettings::port(AppSettings::Key::StreamAckPort), 10101);

    // The environment comes first: a usable variable is taken and the key is not looked at.
    setenv("QUENDLE_DISCOVERY_PORT", "19955", 1);
    // The bad discovery port in the Info.plist no longer counts, which leaves three of the four
    // problems.
    EXPECT_EQ(AppSettings::problems().size(), 3u);
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 19955);
}

}  // namespace
}  // namespace quendle
