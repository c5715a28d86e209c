/*
 * Checks the byte messages against bytes written by hand: requests are built and their encoding
 * compared, responses are parsed and their fields read back. The messages start with a 16-byte
 * head of eight zero bytes, the identifier and the payload length, both big-endian, and the
 * payload follows. A response keeps what was whole before its bytes ran out, and isComplete tells
 * whether everything was there.
 */
#include <gtest/gtest.h>

#include "app/Models/DefaultTCP/ByteMessage.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"

namespace quendle {
namespace {

using platform::Data;
using testing::concat;
using testing::hexBytes;
using testing::textBytes;

// The payload is a four-byte text length and then the text: 0x13 is 19, and 0x17 is 23, the 4 + 19
// that dataLength returns. 0x2774 is identifier 10100.
TEST(ByteMessages, ConnectionRequestGoldenBytes) {
    ConnectionRequest request("0123456789ABCDEFGHI");  // 19 UTF-8 bytes
    EXPECT_EQ(request.UUIDLength(), 19);
    EXPECT_EQ(request.dataValue(), concat({hexBytes("00000000 00000000 00002774 00000017 00000013"),
                                           textBytes("0123456789ABCDEFGHI")}));
    EXPECT_EQ(request.dataLength(), 23);

    // Lengths count UTF-8 bytes, not characters, and setting the UUID again must replace the old
    // length too.
    request.setUUID("\xe8\xae\xbe");  // one character, three bytes
    EXPECT_EQ(request.UUIDLength(), 3);
    EXPECT_EQ(request.dataValue().size(), 16u + 4 + 3);
}

TEST(ByteMessages, CheckConnectionRequestGoldenBytes) {
    CheckConnectionRequest request;
    EXPECT_EQ(request.dataValue(), hexBytes("00000000 00000000 0000278F 00000008 00000000 00000000"));
    // The value needs 33 bits. The expected bytes hold its low 32 bits, 5, and then a word of
    // zero.
    request.setSendingTimestamp(0x100000005);
    EXPECT_EQ(request.dataValue(), hexBytes("00000000 00000000 0000278F 00000008 00000005 00000000"));
}

// 10000 is the answer for no message: no bytes, less than a head, or a bare head of 16 bytes. With
// four payload bytes the identifier is read, and 0x277F is 10111.
TEST(ByteMessages, IdentifierOfReceivedBytes) {
    EXPECT_EQ(byteMessageIdentifier({}), 10000u);
    EXPECT_EQ(byteMessageIdentifier(hexBytes("00000000 00000000 0000277F 00000000")), 10000u)
        << "a head without payload counts as none";
    EXPECT_EQ(byteMessageIdentifier(hexBytes("00000000 00000000 0000277F 00000004 00000000")), 10111u);
    EXPECT_EQ(byteMessageIdentifier(hexBytes("00")), 10000u);
}

TEST(ByteMessages, ConnectionResponse) {
    const Data bytes = concat({hexBytes("00000000 00000000 0000277F 00000022 00000001 00000000 00000001"),
                               hexBytes("00000004"), textBytes("Home"), hexBytes("00000003"),
                               textBytes("bob"), hexBytes("00000009"), textBytes("127.0.0.1")});
    ASSERT_EQ(byteMessageIdentifier(bytes), uint32_t{ByteMessageIdentifierConnectionResponse});
    const ConnectionResponse r(bytes);
    EXPECT_TRUE(r.isComplete());
    EXPECT_EQ(r.identifier(), 10111);
    EXPECT_EQ(r.shouldOpenTheSensor(), 1);
    EXPECT_EQ(r.remoteDisplayStarted(), 0);
    EXPECT_EQ(r.isSuperAdministrator(), 1);
    EXPECT_EQ(r.SSID(), "Home");
    EXPECT_EQ(r.SSIDLength(), 4);
    EXPECT_EQ(r.username(), "bob");
    EXPECT_EQ(r.host(), "127.0.0.1");
    EXPECT_EQ(r.hostLength(), 9);
}

// Zero lengths give texts that are present but empty, unlike the missing ones of a cut payload.
// The payload is 0x18, 24 bytes: three flags and three zero lengths.
TEST(ByteMessages, ConnectionResponseWithEmptyTexts) {
    const Data bytes =
        hexBytes("00000000 00000000 0000277F 00000018 00000000 00000001 00000000 00000000 00000000 00000000");
    ASSERT_EQ(bytes.size(), 16u + 12 + 12);
    const ConnectionResponse r(bytes);
    EXPECT_TRUE(r.isComplete());
    EXPECT_EQ(r.remoteDisplayStarted(), 1);
    EXPECT_EQ(r.SSID(), "");
    EXPECT_EQ(r.username(), "");
    EXPECT_EQ(r.host(), "");
}

TEST(ByteMessages, ShortPayloadsNeverReadPastTheBytes) {
    struct Case {
        const char* name;
        Data bytes;
        std::optional<std::string> ssid, username, host;
    };
    const Data head = hexBytes("00000000 00000000 0000277F 000000FF 00000001 00000001 00000001");
    const std::vector<Case> cases = {
        {"host claims more than remains",
         concat({head, hexBytes("00000001 41 00000001 42 00000064 43")}),
         "A",
         "B",
         {}},
        {"length 0xFFFFFFFF", concat({head, hexBytes("FFFFFFFF 41")}), {}, {}, {}},
        {"ends inside a length", concat({head, hexBytes("00000001 41 0000")}), "A", {}, {}},
        {"ends inside the flags", hexBytes("00000000 00000000 0000277F 000000FF 00000001 0000"), {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first text that does not fit ends the parse. With 0x64, 100 bytes, claimed for the
        // host and one byte left, the host is missing while "A" and "B" stay.
        const ConnectionResponse r(c.bytes);
        EXPECT_FALSE(r.isComplete());
        EXPECT_EQ(r.SSID(), c.ssid);
        EXPECT_EQ(r.username(), c.username);
        EXPECT_EQ(r.host(), c.host);
    }
    const ConnectionResponse headless(hexBytes("00000000 0000"));
    EXPECT_FALSE(headless.isComplete());
    EXPECT_EQ(headless.identifier(), 10111) << "the class's own identifier stays";
}

TEST(ByteMessages, CheckConnectionResponse) {
    // Each timestamp takes eight bytes, and the second word, DEADBEEF here, does not show in the
    // value. The short message has two bytes of the second timestamp, which then reads 0.
    const CheckConnectionResponse r(
        hexBytes("00000000 00000000 00002790 00000010 00000007 DEADBEEF 00000009 00000000"));
    EXPECT_TRUE(r.isComplete());
    EXPECT_EQ(r.sendingTimestamp(), 7);
    EXPECT_EQ(r.receivingTimestamp(), 9);
    const CheckConnectionResponse shortOne(
        hexBytes("00000000 00000000 00002790 00000010 00000007 DEADBEEF 0000"));
    EXPECT_FALSE(shortOne.isComplete());
    EXPECT_EQ(shortOne.sendingTimestamp(), 7);
    EXPECT_EQ(shortOne.receivingTimestamp(), 0);
}

}  // namespace
}  // namespace quendle
