// Device identity helpers: Wi-Fi name, identifiers, model strings, interfaces, byte budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Quendle.h"
#include "app/Libraries/Extensions/UITextField+Quendle.h"
#include "platform/console/Console.h"
#include "platform/device/Device.h"
#include "platform/device/WiFi.h"

namespace quendle {
namespace {

// Collects console lines in console_ so that tests can check them. The sink holds a pointer to the
// fixture and must be removed before the fixture goes; the Wi-Fi provider and device identity are
// reset with it because they too are shared by the whole process.
class DeviceHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Console::setSink([this](const std::string& line) { console_.push_back(line); });
    }
    void TearDown() override {
        platform::Console::setSink(nullptr);
        platform::WiFi::setProvider(nullptr);
        platform::Device::resetIdentity();
    }
    std::vector<std::string> console_;
};

// A provider that lists no interface, for the case where there is no first one to ask.
class NoInterfaces : public platform::WiFiProvider {
public:
    std::vector<std::string> supportedInterfaces() const override { return {}; }
    platform::Value currentNetworkInfo(const std::string&) const override { return {}; }
};

TEST_F(DeviceHelpers, SSIDComesFromTheFirstSupportedInterface) {
    // The test keeps its own pointer to the provider so that it can change the network name after
    // installing it.
    auto provider = std::make_shared<platform::StaticWiFiProvider>("en0", "Living Room");
    platform::WiFi::setProvider(provider);
    EXPECT_EQ(SSID(), "Living Room");
    EXPECT_EQ(networkInfo()["BSSID"].stringOr(""), "02:00:00:00:00:01");
    provider->setSSID(std::nullopt);  // Wi-Fi off: the empty text, never absent
    EXPECT_EQ(SSID(), "");
    EXPECT_TRUE(networkInfo().isNull());
    platform::WiFi::setProvider(std::make_shared<NoInterfaces>());
    // The result equals that of Wi-Fi being off, but it is reached without an interface to query.
    EXPECT_EQ(SSID(), "");
}

TEST_F(DeviceHelpers, UUIDStringsAreFreshUpperCaseIdentifiers) {
    const std::string a = UUIDString(), b = UUIDString();
    EXPECT_NE(a, b);
    for (const auto& id : {a, b}) {
        ASSERT_EQ(id.size(), 36u);
        // Checks the 8-4-4-4-12 layout: the hyphens sit at 8, 13, 18 and 23. Lower-case hex digits
        // fail on purpose.
        for (size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(id[i], '-') << id;
            else
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')) << id;
        }
    }
}

TEST_F(DeviceHelpers, ModelStrings) {
    struct Case {
        const char* hardware;
        std::optional<std::string> name;
    };
    // An iPhone or iPad missing from the table, such as "iPhone8,1", falls back to the bare family
    // name. A string from neither a known model nor a known family gives no value, not an empty
    // text.
    const Case cases[] = {
        {"iPhone7,2", "iPhone 6"},
        {"iPhone7,1", "iPhone 6 Plus"},
        {"iPod5,1", "iPod Touch (5 Gen)"},
        {"iPad4,6", "iPad Mini Retina (Wi-Fi + Cellular CN)"},
        {"iPad5,4", "iPad Air 2 (Wi-Fi + Cellular)"},
        {"x86_64", "Simulator"},
        {"iPhone8,1", "iPhone"},
        {"iPad9,9", "iPad"},
        {"Pixel3,1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hardwareDescriptionForString(c.hardware), c.name) << c.hardware;

    platform::DeviceIdentity identity;
    // The two fields are set to disagree: the hardware string names a real phone and yields the
    // description, while the word Simulator in the model is what makes runningOnSimulator() true.
    identity.hardwareString = "iPhone6,2";
    identity.model = "iPhone Simulator";
    platform::Device::setIdentity(identity);
    EXPECT_EQ(hardwareString(), "iPhone6,2");
    EXPECT_EQ(hardwareDescription(), "iPhone 5s (GSM+CDMA)");
    EXPECT_TRUE(runningOnSimulator());
    // The result is in upper case and no longer carries the word Simulator.
    EXPECT_EQ(currentModel(), "IPHONE");
    platform::Device::resetIdentity();
    EXPECT_FALSE(runningOnSimulator());
}

TEST_F(DeviceHelpers, InterfaceAddressesFromTheSystemList) {
    platform::DeviceIdentity identity;
    // The loopback interface stands in for Wi-Fi because its address is the same on any machine,
    // which a real Wi-Fi address is not.
    identity.wifiInterface = "lo";
    platform::Device::setIdentity(identity);
    EXPECT_EQ(wifiIPAddress(), "127.0.0.1");
    EXPECT_EQ(IPAddress(), "127.0.0.1");
    identity.wifiInterface = "nosuch0";
    platform::Device::setIdentity(identity);
    // An interface that does not exist gives no value and not an empty address.
    EXPECT_FALSE(wifiIPAddress());

    // These calls share one table and the order matters: it is initialised, filled with IP and
    // then hardware addresses, read, and finally freed, after which it reads as empty.
    initAddresses();
    getIPAddresses();
    getHWAddresses();
    const auto table = addressTable();
    EXPECT_LE(table.size(), kMaxInterfaceAddresses);
    const auto lo = std::find_if(table.begin(), table.end(), [](const auto& e) { return e.name == "lo"; });
    ASSERT_NE(lo, table.end());
    EXPECT_EQ(lo->address, "127.0.0.1");
    // In memory the bytes are 7F 00 00 01; a little-endian machine reads them as this integer.
    EXPECT_EQ(lo->ip, 0x0100007Fu);  // network byte order
    freeAddresses();
    EXPECT_TRUE(addressTable().empty());
}

TEST_F(DeviceHelpers, TrimmingToAByteBudget) {
    // Within the budget: unchanged, one console line.
    EXPECT_EQ(truncatedToMaxBytes("0123456789", 10, platform::StringEncoding::UTF8), "0123456789");
    // One line is printed per length check and holds the size in bytes, so the lines show how many
    // steps the trimming took.
    EXPECT_EQ(console_, (std::vector<std::string>{"--- 10"}));

    // UTF-8: each step removes a whole character, here a three-byte one.
    console_.clear();
    // The text has 2 + 3 + 3 = 8 bytes. Dropping the last character leaves 5, which fits; the
    // sixth byte stays unused because filling it would split a character.
    EXPECT_EQ(truncatedToMaxBytes("ab\xE4\xB8\xAD\xE6\x96\x87", 6, platform::StringEncoding::UTF8), "ab\xE4\xB8\xAD");
    EXPECT_EQ(console_, (std::vector<std::string>{"--- 8", "--- 5"}));

    // UTF-16: a character outside the basic plane is two units and goes as a whole, never leaving
    // half a surrogate pair behind.
    console_.clear();
    // In UTF-16 the text takes 2 + 4 = 6 bytes. Removing a single unit would meet the limit of 4
    // exactly but leave a lone surrogate, so the result goes straight to 2 bytes.
    EXPECT_EQ(truncatedToMaxBytes("a\xF0\x9F\x98\x80", 4, platform::StringEncoding::UTF16BigEndian), "a");
    EXPECT_EQ(console_, (std::vector<std::string>{"--- 6", "--- 2"}));
}

}  // namespace
}  // namespace quendle
