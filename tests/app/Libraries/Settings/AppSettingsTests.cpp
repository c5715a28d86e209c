#include <cstdlib>

#include <gtest/gtest.h>

#include "app/Libraries/Settings/AppSettings.h"

namespace quendle {
namespace {

struct AppSettingsTest : ::testing::Test {
    void TearDown() override {
        AppSettings::clearOverrides();
        unsetenv("QUENDLE_DISCOVERY_PORT");
        unsetenv("QUENDLE_DISCOVERY_ADDRESS");
    }
};

TEST_F(AppSettingsTest, OverrideBeatsEnvironmentWhichBeatsTheBuiltInDefault) {
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 9955);
    EXPECT_EQ(AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress), "255.255.255.255");

    setenv("QUENDLE_DISCOVERY_PORT", "19955", 1);
    setenv("QUENDLE_DISCOVERY_ADDRESS", "127.255.255.255", 1);
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 19955);
    EXPECT_EQ(AppSettings::string(AppSettings::Key::DiscoveryBroadcastAddress), "127.255.255.255");

    AppSettings::setOverride(AppSettings::Key::DiscoveryPort, 2000);
    EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 2000);
}

TEST_F(AppSettingsTest, UnusablePortValuesFallBackToTheDefault) {
    for (const char* bad : {"abc", "70000", "-1", "12x"}) {
        setenv("QUENDLE_DISCOVERY_PORT", bad, 1);
        EXPECT_EQ(AppSettings::port(AppSettings::Key::DiscoveryPort), 9955) << bad;
    }
}

}  // namespace
}  // namespace quendle
