// The modules' request builders: the settings table and its parameters, the log-in and payment
// messages and the user-information byte message.
#include <gtest/gtest.h>

#include "app/Libraries/Extensions/NSDictionary+Easy.h"
#include "app/Models/DefaultTCP/ByteMessage.h"
#include "app/Models/DefaultTCP/ChangeUserInfoRequest.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+LoginAndPayment.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+Settings.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/app/Models/DefaultTCP/ControlTestSupport.h"

namespace quendle {
namespace {

// Each byte gives two upper-case digits, high half first and with no separator: 0x8F gives b >> 4
// = 8 and b & 15 = 15, so "8F". The expected strings below depend on that case and on leading
// zeros being kept.
std::string hex(wire::Bytes d) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
std::string hex(const platform::Data& d) { return hex(wire::Bytes(d.data(), d.size())); }

// Runs in a test environment: the log sink's writer thread must start under the runtime's test
// clock like every other thread.
struct SettingsTableTest : ::testing::Test {
    platform::testing::TestEnvironment env;
};
using LoginAndPaymentTest = SettingsTableTest;
using ChangeUserInfoRequestTest = SettingsTableTest;

TEST_F(SettingsTableTest, RequestTextsAndParameters) {
    struct Case {
        DefaultTCPSettingType type;
        platform::Value parameters;
        std::optional<std::string> text;
    };
    // In the two resolution rows the index is the type less 12, so 12 gives 0 and 16 gives 4. The
    // Bluetooth row passes name before address but expects address first, with ':' as %3A and the
    // space as %20. Type 47 without parameters keeps its trailing '&', while 48 and -1 have no
    // text at all.
    const std::vector<Case> cases = {
        {0, {}, "AboutAction?method=getSystemInfo"},
        {12, {}, "ResolutionAction?method=setResolution&index=0"},
        {16, {}, "ResolutionAction?method=setResolution&index=4"},
        {18, platform::Value::Dictionary{{"volume", 5u}}, "VolumeAction?method=setVolume&volume=5"},
        {27, {}, "UpdateAction?method=getDownloadState"},
        {33, platform::Value::Dictionary{{"position", 2}}, "WifiAction?method=forgetNetwork&position=2"},
        {43, platform::Value::Dictionary{{"name", "pad 1"}, {"address", "AA:BB"}},
         "BluetoothAction?method=createBond&address=AA%3ABB&name=pad%201"},
        {47, {}, "BluetoothAction?method=setAlias&"},
        {48, {}, std::nullopt},
        {-1, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Settings::requestTextWithParameters(c.type, c.parameters), c.text) << c.type;
    }
    // Each type from 0 up to kTypeCount must have a text, and the ASSERT stops the test before an
    // empty optional is dereferenced. The sum counts texts with a "%@" slot, so adding or removing
    // a request that takes parameters changes the 9 below.
    int withPlaceholder = 0;
    for (DefaultTCPSettingType t = 0; t < Settings::kTypeCount; ++t) {
        ASSERT_TRUE(Settings::requestText(t)) << t;
        withPlaceholder += Settings::requestText(t)->find("%@") != std::string_view::npos;
    }
    EXPECT_EQ(withPlaceholder, 9);
}

TEST_F(SettingsTableTest, ParametersAreSubstitutedAsDataNeverReadAsAFormat) {
    // A password full of format directives, as a user may type it for request 32.
    const platform::Value parameters = platform::Value::Dictionary{{"pwd", "%@%s%n%d%%"}, {"ssid", "home"}};
    const auto text = Settings::requestTextWithParameters(32, parameters);
    ASSERT_TRUE(text);
    // The expected text is plain concatenation with the encoder's output, so a directive in the
    // password that was expanded on the way would make the two differ.
    EXPECT_EQ(*text, "WifiAction?method=connectNetwork&" + UTF8EncodedParametersString(parameters));
    EXPECT_EQ(text->find("(null)"), std::string::npos);
    EXPECT_NE(text->find("ssid=home"), std::string::npos);
}

TEST_F(SettingsTableTest, RequestFramesAndUnsupportedTypes) {
    const auto frame =
        Settings::messageWithSettingType("127.0.0.2", 18, platform::Value::Dictionary{{"volume", 5}});
    EXPECT_EQ(frame.host(), "127.0.0.2");
    EXPECT_EQ(frame.moduleName(), "SETTING");
    EXPECT_EQ(frame.argument1(), 18u);
    ASSERT_NE(frame.appendedData("data"), nullptr);
    EXPECT_EQ(frame.appendedData("data")->type(), DefaultTCPAppendedDataTypeByteArray);
    EXPECT_EQ(frame.appendedData("data")->data(), "VolumeAction?method=setVolume&volume=5");

    // The captured log is shared between tests, so it is emptied first; otherwise an earlier line
    // could satisfy the check below.
    testing::CapturedLog::shared().clear();
    // A type without a text still yields a frame: argument1 keeps the 48, the "data" entry exists
    // but is empty, and the log line is the remaining sign of the problem.
    const auto unsupported = Settings::messageWithSettingType("127.0.0.2", 48);
    EXPECT_EQ(unsupported.argument1(), 48u);
    ASSERT_NE(unsupported.appendedData("data"), nullptr);
    EXPECT_EQ(unsupported.appendedData("data")->dataLength(), 0u);
    EXPECT_TRUE(testing::CapturedLog::shared().contains("DO NOT SUPPRT THIS TYPE."));
}

TEST_F(LoginAndPaymentTest, MessagesOfEachType) {
    const auto connection = LoginAndPayment::messageWithLoginAndPaymentType("127.0.0.2", 0);
    EXPECT_EQ(connection.moduleName(), "LoginAndPay");
    ASSERT_NE(connection.appendedData("data"), nullptr);
    const auto bytes = connection.appendedData("data")->bytes();
    EXPECT_EQ(byteMessageIdentifier(bytes), ByteMessageIdentifierConnectionRequest);
    // The message head takes 16 bytes, the identifier's length the next 4, and the text starts at
    // byte 20. The total must therefore be 20 plus that length, with nothing after the text.
    const uint32_t uuidLength = wire::readU32BE(bytes, 16);
    EXPECT_EQ(bytes.size(), 20u + uuidLength);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(wire::asText(bytes.subspan(20))).rfind("iOS_", 0), 0u);

    const auto check = LoginAndPayment::messageWithLoginAndPaymentType("127.0.0.2", 2);
    // The head ends with identifier 0x278F and payload length 8, and the payload is eight zero
    // bytes: 24 bytes in all.
    EXPECT_EQ(hex(check.appendedData("data")->bytes()), "00000000000000000000278F000000080000000000000000");

    const auto change = LoginAndPayment::messageWithLoginAndPaymentType(
        "127.0.0.2", 1, platform::Value::Dictionary{{LoginAndPayment::UsernameKey, "ann"}});
    const auto changeBytes = change.appendedData("data")->bytes();
    EXPECT_EQ(byteMessageIdentifier(changeBytes), ByteMessageIdentifierChangeUserInfoRequest);
    // Reading starts behind the 16-byte head. Each read moves the reader on, so the calls must
    // follow the field order: type, phone identifier, password, user name.
    ByteMessageReader reader(changeBytes, 16);
    EXPECT_EQ(reader.readUInt32(), 4u);
    EXPECT_EQ(reader.readLengthPrefixedText()->rfind("iOS_", 0), 0u);
    // No password was given, yet its field is present with length 0; leaving it out would make the
    // user name be read as the password.
    EXPECT_EQ(reader.readLengthPrefixedText(), "");
    EXPECT_EQ(reader.readLengthPrefixedText(), "ann");
    EXPECT_EQ(reader.remaining(), 0u);
    // The length word in the head counts the payload alone, hence the 16 taken off.
    EXPECT_EQ(wire::readU32BE(changeBytes, 12), changeBytes.size() - 16);

    // A type with no message of its own still gets the module name, but has no "data" entry,
    // unlike the empty entry of an unsupported setting.
    const auto other = LoginAndPayment::messageWithLoginAndPaymentType("127.0.0.2", 7);
    EXPECT_EQ(other.moduleName(), "LoginAndPay");
    EXPECT_EQ(other.appendedData("data"), nullptr);
}

// The payload length adds up as 4 for the type, 4 + 2 for "id", 4 for the absent password and 4 +
// 2 for "bo": 20, or 0x14.
TEST_F(ChangeUserInfoRequestTest, GoldenBytes) {
    ChangeUserInfoRequest request("id");
    request.setType(4);
    request.setUsername("bo");
    EXPECT_EQ(hex(request.dataValue()),
              "00000000000000000000278900000014"  // head: identifier 10121, 20 payload bytes
              "00000004"                          // type
              "000000026964"                      // "id"
              "00000000"                          // no password
              "00000002626F");                    // "bo"
}

}  // namespace
}  // namespace quendle
