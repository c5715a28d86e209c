/*
 * Builds Wi-Fi configuration requests and compares their serialized bytes or JSON payloads, then
 * goes the other way and reads replies as the box would send them. asSent() adds the routing
 * entries that the request builders leave out, so that a whole frame can be compared. reply()
 * turns a command word and a JSON text into a parsed message, which replyCommand() and
 * replyDictionary() take apart; the readers of single keys then work on that dictionary. The tests
 * share no state and need no particular order.
 */
#include <gtest/gtest.h>

#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"

namespace quendle {
namespace {

using platform::Data;
using platform::Value;
using testing::concat;
using testing::hexBytes;
using testing::textBytes;

// What the control channel adds before it writes a module message.
Data asSent(DefaultTCPMessage m) {
    // The message is a copy, so the caller's message stays without the routing entries. It must
    // have a module name, because the optional is dereferenced unchecked.
    m.setWhat(DefaultTCPWhatMessage);
    // The golden frame below has __FROM__ ahead of __TO__ although __TO__ is put first here: the
    // order of the puts does not decide the order on the wire.
    m.putStringValue(m.host() + ":" + *m.moduleName(), "__TO__");
    m.putStringValue("x:" + *m.moduleName(), "__FROM__");
    return m.dataValue();
}

// The third word, 0x62, is the 98 bytes that follow it: 12 for the next three words, 40 for the
// __FROM__ entry and 46 for __TO__. A longer host or module name changes it together with the
// length before that string.
TEST(WifiConfigureFrames, ScanRequestGoldenBytes) {
    const auto m = WifiConfigure::messageForScanningWifiList("127.0.0.1");
    EXPECT_EQ(m.moduleName(), "com.kavrin.connmgr");
    EXPECT_EQ(m.host(), "127.0.0.1");
    EXPECT_EQ(asSent(m),
              concat({hexBytes("12345678 00010000 00000062 FFFFFFF3 00000000 01000100"),
                      hexBytes("00000001 00000008"), textBytes("__FROM__"), hexBytes("00000014"),
                      textBytes("x:com.kavrin.connmgr"), hexBytes("00000001 00000006"), textBytes("__TO__"),
                      hexBytes("0000001C"), textBytes("127.0.0.1:com.kavrin.connmgr")}));
}

TEST(WifiConfigureFrames, CommandWordsOnTheWire) {
    const auto wordOf = [](const DefaultTCPMessage& m) {
        const Data d = m.dataValue();
        // Bytes 16 to 23 are the fifth and sixth words of the frame, the last two before the
        // entries. The command is in the sixth.
        return Data(d.begin() + 16, d.begin() + 24);
    };
    EXPECT_EQ(wordOf(WifiConfigure::messageForScanningWifiList("h")), hexBytes("00000000 01000100"));
    EXPECT_EQ(wordOf(*WifiConfigure::messageForConnectingToSSID("h", "Net", "aa:bb", Value(0), std::nullopt)),
              hexBytes("00000000 02000100"));
    EXPECT_EQ(wordOf(*WifiConfigure::messageForClientDeviceInfo("h", "iPhone7,2", "phone")),
              hexBytes("00000000 03000100"));
    EXPECT_EQ(wordOf(WifiConfigure::messageForGetNetworkState("h")), hexBytes("00000000 04000100"));
    // These two requests are a bare command: they have no data entry at all, not an empty one.
    EXPECT_FALSE(WifiConfigure::messageForScanningWifiList("h").appendedData("data"));
    EXPECT_FALSE(WifiConfigure::messageForGetNetworkState("h").appendedData("data"));
}

TEST(WifiConfigureFrames, ConnectRequest) {
    const auto m = WifiConfigure::messageForConnectingToSSID("h", "Home", "aa:bb:cc", Value(0), std::nullopt);
    ASSERT_TRUE(m);
    const auto* data = m->appendedData("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type(), uint32_t{DefaultTCPAppendedDataTypeByteArray});
    // The payload is compared as text, so the alphabetical key order counts too. A missing
    // password still goes out, as an empty pwd.
    EXPECT_EQ(data->data(), R"({"mac":"aa:bb:cc","pwd":"","security":0,"ssid":"Home"})");
    // The description must leave out even the key, not just a password's value.
    EXPECT_EQ(m->description().find("pwd"), std::string::npos);

    const auto withPassword = WifiConfigure::messageForConnectingToRouter(
        "h", *Value::fromJSON(R"({"ssid":"Home","mac":"aa","security":3})"), std::string("hunter2"));
    ASSERT_TRUE(withPassword);
    EXPECT_EQ(withPassword->appendedData("data")->data(),
              R"({"mac":"aa","pwd":"hunter2","security":3,"ssid":"Home"})");
    EXPECT_EQ(withPassword->description().find("hunter2"), std::string::npos);

    // An empty mac, an empty ssid or a null router record gives no message, so callers must check
    // the result before sending.
    EXPECT_FALSE(WifiConfigure::messageForConnectingToSSID("h", "Home", "", Value(0), std::nullopt));
    EXPECT_FALSE(WifiConfigure::messageForConnectingToSSID("h", "", "aa", Value(0), std::nullopt));
    EXPECT_FALSE(WifiConfigure::messageForConnectingToRouter("h", Value(), std::nullopt));
}

TEST(WifiConfigureFrames, ClientDeviceInfo) {
    const auto m = WifiConfigure::messageForClientDeviceInfo("h", "iPhone7,2", "Anna");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->appendedData("data")->data(), R"({"mode":"iPhone7,2","name":"Anna"})");
}

DefaultTCPMessage reply(const std::string& argument2Bytes, const std::string& json) {
    // Takes exactly the four bytes as they stand on the wire, first byte highest: "01 00 03 00"
    // becomes 0x01000300, which is written out as the same four bytes.
    const Data word = hexBytes(argument2Bytes);
    DefaultTCPMessage m;
    m.setArgument2(uint32_t(word[0]) << 24 | uint32_t(word[1]) << 16 | uint32_t(word[2]) << 8 | word[3]);
    m.putByteArrayValue(textBytes(json), "data");
    m.putStringValue("192.168.1.9:com.kavrin.connmgr", "__FROM__");
    // Serializing and parsing again lets the tests read a message as it arrives. No module name is
    // set here, so the one the tests find comes from the __FROM__ entry.
    return *DefaultTCPMessage::withData(m.dataValue());
}

TEST(WifiConfigureReplies, CommandAndState) {
    struct Case {
        const char* wire;
        const char* json;
        uint32_t command;
        int64_t state;
    };
    // A wifistate of 1 counts 1 and a non-zero ethstate counts 2, so 1 and 1 give 3, and 0 and 5
    // give 2, not 10. The plain state key counts only when the other two are absent: the third row
    // ignores its state of 1. Numbers in strings are read, and an empty object gives 0.
    const std::vector<Case> cases = {
        {"01 00 03 00", R"({"wifistate":1,"ethstate":1})", WifiConfigure::CommandNetworkStatePush, 3},
        {"01 00 03 00", R"({"state":1})", WifiConfigure::CommandNetworkStatePush, 1},
        {"04 00 02 00", R"({"wifistate":0,"ethstate":5,"state":1})", WifiConfigure::CommandNetworkStateReply,
         2},
        {"04 00 02 00", R"({"wifistate":"1"})", WifiConfigure::CommandNetworkStateReply, 1},
        {"04 00 02 00", R"({})", WifiConfigure::CommandNetworkStateReply, 0},
        {"05 00 02 00", R"({"state":1})", 0x00020005, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wire) + " " + c.json);
        const auto m = reply(c.wire, c.json);
        EXPECT_EQ(m.moduleName(), "com.kavrin.connmgr");
        // The command reads the wire bytes lowest first: "05 00 02 00" is 0x00020005, a value that
        // is passed through though no constant is used for it here.
        EXPECT_EQ(WifiConfigure::replyCommand(m), c.command);
        const auto dict = WifiConfigure::replyDictionary(m);
        ASSERT_TRUE(dict);
        EXPECT_EQ(WifiConfigure::state(*dict), c.state);
    }
}

TEST(WifiConfigureReplies, RouterListAndKeys) {
    const auto m = reply("01 00 02 00", R"({"deviceList":[{"ssid":"A","mac":"m1","security":0},{"ssid":"B"}],
        "currentDevice":{"ssid":"A"},"device":{"ssid":"A","mac":"m1"},"message":"wrong password"})");
    EXPECT_EQ(WifiConfigure::replyCommand(m), uint32_t{WifiConfigure::CommandRouterListReply});
    const auto dict = WifiConfigure::replyDictionary(m);
    ASSERT_TRUE(dict);
    const Value& routers = WifiConfigure::routerArray(*dict);
    ASSERT_EQ(routers.count(), 2u);
    EXPECT_EQ(Router::ssid(routers[0]), "A");
    EXPECT_EQ(Router::macAddress(routers[0]), "m1");
    EXPECT_EQ(Router::security(routers[0]), Value(0));
    EXPECT_FALSE(Router::macAddress(routers[1]));
    // The currentDevice entry has no mac, so m1 shows that the current router is not simply that
    // entry.
    EXPECT_EQ(Router::macAddress(WifiConfigure::currentRouter(*dict)), "m1");
    EXPECT_EQ(WifiConfigure::errorMessage(*dict), "wrong password");
    // No wifistate key in this reply: it reads as 0 instead of failing.
    EXPECT_EQ(WifiConfigure::wifiState(*dict), 0);
}

// Three ways to get nothing: text that does not parse, valid JSON whose top level is an array, and
// a message with no data entry.
TEST(WifiConfigureReplies, DataThatIsNotAJSONObjectGivesNoReply) {
    EXPECT_FALSE(WifiConfigure::replyDictionary(reply("01 00 02 00", "not json")));
    EXPECT_FALSE(WifiConfigure::replyDictionary(reply("01 00 02 00", "[1]")));
    EXPECT_FALSE(WifiConfigure::replyDictionary(DefaultTCPMessage()));
}

}  // namespace
}  // namespace quendle
