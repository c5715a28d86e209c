/*
 * Checks the link's datagrams byte by byte without any socket: requests are serialised and
 * compared with expected bytes, and replies are built by hand and decoded. Helper functions
 * assemble a reply as a 20-byte big-endian header followed by a body, which is JSON alone for
 * discovery and two 64-bit time stamps plus optional JSON for the heartbeat. Replies pass through
 * validity checks first, then through the decoders, and the two steps are tested apart because a
 * datagram can pass the first and fail the second. The last tests cover the application record
 * that heartbeat messages carry in both directions. Sequence counters outlive a single test, so
 * expectations use differences or the number read back, not fixed values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Models/Connection/LinkBaseMessage.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"

namespace quendle {
namespace {

using platform::Data;
using testing::concat;
using testing::hexBytes;
using testing::textBytes;
using testing::WireLogCapture;

// Most significant byte first, whatever the host's byte order: 0x5A5AA5A5 becomes 5A 5A A5 A5.
Data u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Five words make 20 bytes: magic at offset 0, the constant 1 at 4, the sequence at 8, the command
// at 12 and the length at 16. Tests below patch single bytes by these offsets.
Data header(uint32_t command, uint32_t length, uint32_t magic = 0x5A5AA5A5) {
    return concat({u32(magic), u32(1), u32(0), u32(command), u32(length)});
}

// The length field counts the body only, not the header: for "{}" it is 2 and the datagram has 22
// bytes.
Data discoveryReply(const std::string& json) {
    return concat(
        {header(LinkCommandBroadcastResponse, static_cast<uint32_t>(json.size())), textBytes(json)});
}

// Each 64-bit stamp goes out as two words, high word first. The 16 stamp bytes count towards the
// length, so a reply without JSON has length 16 and 36 bytes in all.
Data heartbeatReply(uint32_t command, uint64_t receive, uint64_t send, const std::string& json = "") {
    return concat({header(command, static_cast<uint32_t>(16 + json.size())), u32(uint32_t(receive >> 32)),
                   u32(uint32_t(receive)), u32(uint32_t(send >> 32)), u32(uint32_t(send)), textBytes(json)});
}

// ---- Requests ----------------------------------------------------------------------------------

TEST(LinkRequests, DiscoveryRequestIsTheBareHeaderWithTheNextDiscoverySequence) {
    // Both requests exist before a sequence is read, so the number must be taken at construction
    // and kept; toData() on the first still has to write s, not the latest number.
    const BroadcastRequest first;
    const BroadcastRequest second;
    const uint32_t s = first.sequence();
    EXPECT_EQ(second.sequence(), s + 1);
    EXPECT_EQ(first.toData(),
              concat({hexBytes("5A 5A A5 A5 00 00 00 01"), u32(s), hexBytes("00 01 00 01 00 00 00 00")}));
}

TEST(LinkRequests, HeartbeatRequestsCountApartFromDiscovery) {
    const HeartBeatRequest a(LinkCommandHeartbeat, std::nullopt);
    // Three discovery requests are made between the heartbeat ones. With one shared counter b
    // would be four past a instead of one.
    for (int i = 0; i < 3; ++i) BroadcastRequest();
    const auto b = HeartBeatRequest::heartbeatConnectRequest("iPhone7,2", "phone", "u");
    const auto c =
        HeartBeatRequest::heartbeatDisconnectRequestWithRemoteAppInfo(RemoteApplicationInfomation());
    EXPECT_EQ(b.sequence(), a.sequence() + 1);
    EXPECT_EQ(c.sequence(), a.sequence() + 2);
}

TEST(LinkRequests, LengthCountsTheJSONAndTheTimeStamp) {
    // The text is only counted here, so 60 blanks will do: 60 plus 8 for the time stamp gives
    // length 68, and 20 for the header gives 88 bytes. Without JSON that is 8 and 28.
    const HeartBeatRequest connect(LinkCommandConnect, std::string(60, ' '));
    EXPECT_EQ(connect.length(), 68u);
    EXPECT_EQ(connect.toData(0).size(), 88u);
    const HeartBeatRequest bare(LinkCommandHeartbeat, std::nullopt);
    EXPECT_EQ(bare.length(), 8u);
    EXPECT_EQ(bare.toData(0).size(), 28u);
}

TEST(LinkRequests, KeepAliveGoldenBytes) {
    const auto request = HeartBeatRequest::heartbeatRequestWithRemoteAppInfo(RemoteApplicationInfomation());
    // The exact layout matters, since the golden bytes include the line breaks and the
    // indentation. These 35 bytes plus the 8 of the stamp give a length of 43.
    const std::string json = "{\n  \"appInfor\": {\n    \"id\": 0\n  }\n}";
    // 2015-10-20 07:04:05.123 UTC is 1445324645123 ms = 0x0000_0150_840F_E303.
    const Data expected =
        concat({hexBytes("5A5AA5A5 00000001"), u32(request.sequence()), hexBytes("00010002"),
                u32(uint32_t(json.size() + 8)), hexBytes("00000150 840FE303"), textBytes(json)});
    // The time holds 123.9 ms past the second, yet the expected stamp ends at 123: fractions of a
    // millisecond are cut off, not rounded.
    EXPECT_EQ(request.toData(1445324645.1239), expected);
}

TEST(LinkRequests, DisconnectCarriesTheIdentifierOfNoApplication) {
    // Braces are needed: with round brackets this would declare a function. A record made from a
    // null value carries the smallest 32-bit integer as its identifier, unlike the default record,
    // whose identifier is 0.
    const RemoteApplicationInfomation none{platform::Value()};
    const auto request = HeartBeatRequest::heartbeatDisconnectRequestWithRemoteAppInfo(none);
    EXPECT_EQ(request.command(), LinkCommandDisconnect);
    EXPECT_EQ(request.JSONData(), "{\n  \"appInfor\": {\n    \"id\": -2147483648\n  }\n}");
}

TEST(LinkRequests, ConnectCarriesModelNameAndInstallationIdentifier) {
    const auto request = HeartBeatRequest::heartbeatConnectRequest("iPhone7,2", "Anna's phone", "ABCD-1");
    ASSERT_TRUE(request.JSONData());
    const auto json = platform::Value::fromJSON(*request.JSONData());
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["mode"].stringOr(), "iPhone7,2");
    EXPECT_EQ((*json)["name"].stringOr(), "Anna's phone");
    EXPECT_EQ((*json)["uuid"].stringOr(), "ABCD-1");
    EXPECT_NE(request.JSONData()->find('\n'), std::string::npos) << "pretty-printed, one member per line";
    // 2.5 s is 2500 ms, or 0x9C4. The slice covers command, length and stamp, and starts at offset
    // 12 to leave out the sequence, which depends on the requests made before.
    const Data bytes = request.toData(2.5);
    EXPECT_EQ(Data(bytes.begin() + 12, bytes.begin() + 28),
              concat({hexBytes("00010003"), u32(request.length()), hexBytes("00000000 000009C4")}));
}

TEST(LinkRequests, TimeStampConversion) {
    // 1999.9 ms is cut to 1999. The stamp is unsigned, so a time before 1970 becomes 0 rather than
    // wrapping round to a huge number.
    EXPECT_EQ(HeartBeatRequest::timestampWithSecondsSince1970(1.9999), 1999u);
    EXPECT_EQ(HeartBeatRequest::timestampWithSecondsSince1970(-3), 0u);
}

// ---- Validity ----------------------------------------------------------------------------------

struct ValidityCase {
    const char* name;
    Data datagram;
    // The expected verdicts of the three checks. The common one looks at size, magic and whether
    // the command is a reply; the other two also want their own kind of command and a fitting
    // length, so no row passes both of them.
    bool common;
    bool discovery;
    bool heartbeat;
};

TEST(LinkValidity, Table) {
    const Data discovery = discoveryReply(R"({"serialnum":"S1"})");
    Data discoveryLong = discovery;
    // The length field keeps its old value, so datagram and header now disagree by one byte. The
    // common check lets that pass; the specific ones want an exact match, neither longer nor
    // shorter.
    discoveryLong.push_back(' ');
    Data discoveryShort(discovery.begin(), discovery.end() - 1);
    const Data heartbeat = heartbeatReply(LinkCommandHeartbeatResponse, 5, 1);
    Data heartbeatLong = heartbeat;
    heartbeatLong.push_back('x');
    Data requestWithGoodMagic = heartbeat;
    // Offset 13 is the second byte of the command word, the one that tells a request from a reply
    // here; the rest of the datagram stays well formed.
    requestWithGoodMagic[13] = 0x01;  // 0x00010002
    Data foreignMagic = heartbeat;
    foreignMagic[0] = 0x12;

    // Several rows sit on a border. 19 bytes is one short of a header. A bare header is a valid
    // discovery reply, because an empty body matches length 0, but not a valid heartbeat reply,
    // which must have room for its 16 bytes of stamps.
    const std::vector<ValidityCase> cases = {
        {"19 bytes", Data(19, 0x5A), false, false, false},
        {"foreign magic", foreignMagic, false, false, false},
        {"a request is never a reply", requestWithGoodMagic, false, false, false},
        {"discovery reply", discovery, true, true, false},
        {"discovery reply one byte long", discoveryLong, true, false, false},
        {"discovery reply one byte short", discoveryShort, true, false, false},
        {"keep-alive reply", heartbeat, true, false, true},
        {"keep-alive reply one byte long", heartbeatLong, true, false, false},
        {"connect reply", heartbeatReply(LinkCommandConnectResponse, 0, 0), true, false, true},
        {"disconnect reply", heartbeatReply(LinkCommandDisconnectResponse, 0, 0), true, false, true},
        {"unknown reply command", heartbeatReply(0x00020005, 0, 0), true, false, false},
        {"heartbeat reply without time stamps", header(LinkCommandHeartbeatResponse, 0), true, false, false},
        {"discovery reply with no body", header(LinkCommandBroadcastResponse, 0), true, true, false},
    };
    WireLogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinkBaseMessage::isValidResponseWithData(c.datagram), c.common);
        EXPECT_EQ(BroadcastResponse::isValidResponseWithData(c.datagram), c.discovery);
        EXPECT_EQ(HeartbeatResponse::isValidResponseWithData(c.datagram), c.heartbeat);
    }
}

TEST(LinkValidity, CommonTestHandsOverTheCommandAndLogsWhyItFailed) {
    WireLogCapture log;
    uint32_t command = 0;
    // The command is handed over even though the check fails, so a caller can still tell what came
    // in. The pointer is optional, as the calls below show.
    EXPECT_FALSE(LinkBaseMessage::isValidResponseWithData(header(LinkCommandHeartbeat, 0), &command));
    EXPECT_EQ(command, uint32_t{LinkCommandHeartbeat});

    EXPECT_FALSE(LinkBaseMessage::isValidResponseWithData(Data(10, 0)));
    EXPECT_TRUE(log.contains("--- VarereVA Response data small than the hearder"));
    EXPECT_FALSE(
        LinkBaseMessage::isValidResponseWithData(header(LinkCommandHeartbeatResponse, 0, 0x12345678)));
    EXPECT_TRUE(log.contains("--- VarereVA Response data header is 12345678 instead of 5a5aa5a5"));

    EXPECT_EQ(LinkBaseMessage::classForData(heartbeatReply(0x00020005, 0, 0)), LinkResponseClass::none);
    // The log gives the command in decimal: 0x00020005 is 131077. These messages are matched
    // letter for letter, odd spelling included.
    EXPECT_TRUE(log.contains("--- VarereVA Response with unrecognizable command: 131077"));
    EXPECT_TRUE(log.allFrom(wire::WireLogArea::link));
    EXPECT_EQ(LinkBaseMessage::classForData(discoveryReply("{}")), LinkResponseClass::broadcastResponse);
    EXPECT_EQ(LinkBaseMessage::classForData(heartbeatReply(LinkCommandConnectResponse, 0, 0)),
              LinkResponseClass::heartbeatResponse);
}

// ---- Discovery reply ---------------------------------------------------------------------------

TEST(DiscoveryReply, DecodesEveryMember) {
    const std::string json =
        R"({"brand":"Quendle","buildnum":"B17","heartaddr":70000,"mode":"Q1","uiver":"0a1F",
        "type":3,"producer":"tavelli","protocolnum":"2","serialnum":"SN-1","version":"1.2.3",
        "apName":"quendle_1234","apPassword":"s3cret-pass",
        "clientaddr":[3232235778,-1062731518,16909060,"x",4294967297]})";
    const Data datagram = discoveryReply(json);
    ASSERT_TRUE(BroadcastResponse::isValidResponseWithData(datagram));
    BroadcastResponse r(datagram, "HomeNet");
    // Host and network name are not in the JSON: the caller supplies the first through this setter
    // and the second through the constructor.
    r.setHost("127.0.0.1");

    EXPECT_EQ(r.command(), uint32_t{LinkCommandBroadcastResponse});
    EXPECT_EQ(r.length(), json.size());
    EXPECT_EQ(r.brand(), "Quendle");
    EXPECT_EQ(r.buildNumber(), "B17");
    // Above 65535 on purpose: the number is reported as received and not cut to 16 bits.
    EXPECT_EQ(r.heartbeatPort(), 70000u);
    EXPECT_EQ(r.mode(), "Q1");
    // "uiver" is read as two pairs of hex digits in either case: "0a" gives 10 and "1F" gives 31.
    EXPECT_EQ(r.majorVersion(), 10);
    EXPECT_EQ(r.minorVersion(), 31);
    EXPECT_EQ(r.type(), 3);
    EXPECT_EQ(r.producer(), "tavelli");
    EXPECT_EQ(r.protocolNumber(), "2");
    EXPECT_EQ(r.serialNumber(), "SN-1");
    EXPECT_EQ(r.qendleVersion(), "1.2.3");
    EXPECT_EQ(r.apName(), "quendle_1234");
    EXPECT_EQ(r.apPassword(), "s3cret-pass");
    // Above the signed range, negative, plain, a non-number skipped, beyond 32 bits.
    EXPECT_EQ(r.clientIPs(), (std::vector<std::string>{"192.168.1.2", "192.168.1.2", "1.2.3.4", "0.0.0.1"}));
    EXPECT_EQ(r.host(), "127.0.0.1");
    EXPECT_EQ(r.ssid(), "HomeNet");

    const std::string description = r.description();
    // The access point's password must stay out of the description, which may end up in logs,
    // while the serial number remains there for telling boxes apart.
    EXPECT_EQ(description.find("s3cret-pass"), std::string::npos) << description;
    EXPECT_NE(description.find("SN-1"), std::string::npos);
}

TEST(DiscoveryReply, VersionsAndTypeOnlyWhenPresentAndWellFormed) {
    struct Case {
        const char* json;
        std::optional<int64_t> major, minor, type;
    };
    // A pair that is not hex gives 0 without spoiling the other pair, so "zz01" is 0 and 1. A
    // string that is too short, or a number in place of a string, leaves both versions absent; 258
    // is not taken as 0x0102. The type is read independently of them.
    const std::vector<Case> cases = {
        {R"({"uiver":"0103"})", 1, 3, std::nullopt},
        {R"({"uiver":"zz01"})", 0, 1, std::nullopt},
        {R"({"uiver":"01"})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"uiver":258,"type":2})", std::nullopt, std::nullopt, 2},
        {R"({})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const BroadcastResponse r(discoveryReply(c.json), std::nullopt);
        EXPECT_EQ(r.majorVersion(), c.major);
        EXPECT_EQ(r.minorVersion(), c.minor);
        EXPECT_EQ(r.type(), c.type);
    }
}

TEST(DiscoveryReply, BodyThatIsNotAJSONObjectLeavesEveryFieldAbsent) {
    // Broken text, valid JSON of the wrong kind, no body at all and deep nesting must all end the
    // same way: a usable object whose length and network name are kept, with the port at 0 and the
    // other fields tested here empty.
    for (const std::string& body :
         std::vector<std::string>{"{not json", "[1,2]", "", std::string(100, '[')}) {
        SCOPED_TRACE(body);
        const BroadcastResponse r(discoveryReply(body), "Net");
        EXPECT_EQ(r.length(), body.size());
        EXPECT_FALSE(r.serialNumber());
        EXPECT_FALSE(r.apPassword());
        EXPECT_TRUE(r.clientIPs().empty());
        EXPECT_EQ(r.heartbeatPort(), 0u);
        EXPECT_EQ(r.ssid(), "Net");
    }
}

TEST(DiscoveryReply, ReadsOnlyTheBytesPresentWhateverTheLengthField) {
    Data datagram = discoveryReply(R"({"serialnum":"S"})");
    // Offset 19 is the lowest byte of the length, which now claims 255 bytes where 17 follow. The
    // constructor does not insist on a valid datagram, so it has to limit its reading to the bytes
    // really there.
    datagram[19] = 0xFF;  // length claims more than the datagram holds
    const BroadcastResponse r(datagram, std::nullopt);
    EXPECT_EQ(r.serialNumber(), "S");
}

// ---- Heartbeat reply ---------------------------------------------------------------------------

TEST(HeartbeatReply, WithoutJSON) {
    // The send stamp doubles as the mirror flag in a reply: 1 means the mirror is shown, while the
    // 2 further down does not.
    const auto mirrored =
        HeartbeatResponse::withData(heartbeatReply(LinkCommandHeartbeatResponse, 0x1122334455667788, 1));
    ASSERT_TRUE(mirrored);
    EXPECT_TRUE(mirrored->showScreenMirror());
    EXPECT_TRUE(mirrored->isMasterConnected());
    // Without JSON there is no application record at all, and the phone counts as master by
    // default.
    EXPECT_FALSE(mirrored->remoteAppInfo());
    EXPECT_FALSE(mirrored->hostSequenceNumber());
    EXPECT_EQ(mirrored->receiveTimestamp(), 0x1122334455667788u);
    // Only the low 32 bits of the receive stamp: 0x1122334455667788 gives 0x55667788.
    EXPECT_EQ(mirrored->systemUPTime(), 0x55667788u);

    const auto notMirrored = HeartbeatResponse::withData(heartbeatReply(LinkCommandHeartbeatResponse, 0, 2));
    ASSERT_TRUE(notMirrored);
    EXPECT_FALSE(notMirrored->showScreenMirror());
}

TEST(HeartbeatReply, WithJSON) {
    struct Case {
        const char* json;
        uint64_t send;
        int32_t appIdentifier;
        bool master;
        std::optional<int64_t> host;
    };
    // Any JSON object yields a record; if "appInfor" is missing or is not an object, the record
    // carries the identifier for no application. A missing "auth" counts as true. "host" 0 is a
    // real value and must stay distinct from an absent one.
    const std::vector<Case> cases = {
        {R"({"appInfor":{"id":7,"name":"com.game","mode":2,"type":1},"host":3})", 1, 7, true, 3},
        {R"({"appInfor":{"id":7},"auth":false})", 0, 7, false, std::nullopt},
        {R"({"auth":true,"host":0})", 1, RemoteApplicationInfomation::kNoApplicationIdentifier, true, 0},
        {R"({"appInfor":5})", 0, RemoteApplicationInfomation::kNoApplicationIdentifier, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r =
            HeartbeatResponse::withData(heartbeatReply(LinkCommandConnectResponse, 9, c.send, c.json));
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->remoteAppInfo());
        EXPECT_EQ(r->remoteAppInfo()->appIdentifier(), c.appIdentifier);
        // The mirror flag comes from the send stamp, not from the JSON, and is copied into the
        // record.
        EXPECT_EQ(r->remoteAppInfo()->oldShowScreenMirror(), c.send == 1);
        EXPECT_EQ(r->isMasterConnected(), c.master);
        EXPECT_EQ(r->hostSequenceNumber(), c.host);
    }
    const auto game = HeartbeatResponse::withData(heartbeatReply(
        LinkCommandHeartbeatResponse, 0, 0, R"({"appInfor":{"id":7,"name":"com.game","mode":2,"type":1}})"));
    EXPECT_TRUE(game->remoteAppInfo()->isPlayingMultiplayerGame());
    EXPECT_EQ(game->remoteAppInfo()->appName(), "com.game");
}

TEST(HeartbeatReply, InvalidJSONDropsTheReply) {
    WireLogCapture log;
    // The validity check does not look at the JSON, so these pass it and fail only in withData().
    // "[1]" parses but is not an object. The 100000 brackets make sure that deep nesting is turned
    // down instead of exhausting the stack.
    for (const std::string& body : std::vector<std::string>{"{oops", "[1]", std::string(100000, '[')}) {
        const Data datagram = heartbeatReply(LinkCommandHeartbeatResponse, 0, 0, body);
        EXPECT_TRUE(HeartbeatResponse::isValidResponseWithData(datagram));
        EXPECT_FALSE(HeartbeatResponse::withData(datagram));
    }
    EXPECT_TRUE(log.contains("Invalid json in HeartbeatResponse response"));
    EXPECT_FALSE(HeartbeatResponse::withData(header(LinkCommandHeartbeatResponse, 0)));
}

// ---- Foreground application record --------------------------------------------------------------

TEST(RemoteApplicationInfomation, ThreeWaysToMakeOne) {
    const RemoteApplicationInfomation plain;
    EXPECT_EQ(plain.appIdentifier(), 0);
    EXPECT_EQ(plain.appMode(), 0);
    EXPECT_FALSE(plain.appName());
    EXPECT_EQ(plain.simpleData(), "{\n  \"appInfor\": {\n    \"id\": 0\n  }\n}");

    const RemoteApplicationInfomation none{platform::Value()};
    // A null value gives the smallest integer for each number, 32 bits wide for the identifier and
    // 64 for mode and type, so it can be told from a record whose numbers are 0.
    EXPECT_EQ(none.appIdentifier(), INT32_MIN);
    EXPECT_EQ(none.appMode(), INT64_MIN);
    EXPECT_EQ(none.appType(), INT64_MIN);

    // The identifier is 2 to the 32nd plus 1, so its low 32 bits are 1. A mode sent as the string
    // "3" is still read as a number, and a member missing from a real dictionary becomes 0, not
    // the smallest integer.
    const auto dict =
        platform::Value::fromJSON(R"({"id":4294967297,"name":"com.android.settings","mode":"3"})");
    const RemoteApplicationInfomation fromDict(*dict);
    EXPECT_EQ(fromDict.appIdentifier(), 1) << "cut to 32 bits";
    EXPECT_EQ(fromDict.appMode(), 3);
    EXPECT_EQ(fromDict.appType(), 0);
    EXPECT_TRUE(fromDict.isOOBE());
}

TEST(RemoteApplicationInfomation, Predicates) {
    struct Case {
        int64_t mode, type;
        bool mirror, playing, multiplayer;
    };
    // Mode 2 counts as playing with or without the mirror, -1 only while the mirror is shown, and
    // 0 and -5 not even then. Type 1 makes a game multiplayer only if it is being played: mode 0
    // with type 1 is neither.
    const std::vector<Case> cases = {
        {2, 1, false, true, true},   {2, 1, true, true, true},     {2, 0, false, true, false},
        {-1, 1, true, true, true},   {-1, 1, false, false, false}, {0, 1, true, false, false},
        {-5, 1, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int64_t>{c.mode, c.type, c.mirror}));
        RemoteApplicationInfomation info;
        info.setAppMode(c.mode);
        info.setAppType(c.type);
        info.setOldShowScreenMirror(c.mirror);
        EXPECT_EQ(info.isPlayingGame(), c.playing);
        EXPECT_EQ(info.isPlayingMultiplayerGame(), c.multiplayer);
        // The two kinds of play exclude each other, and a record that is not playing is neither.
        EXPECT_EQ(info.isPlayingSinglePlayerGame(), c.playing && !c.multiplayer);
    }

    RemoteApplicationInfomation a, b;
    a.setAppIdentifier(3);
    b.setAppIdentifier(3);
    a.setOldShowScreenMirror(true);
    EXPECT_FALSE(a.compareToRemoteAppInfo(b)) << "mode 0: the mirror flags must agree";
    // With a mode other than 0 on both sides the differing mirror flags no longer count, so the
    // same pair now compares equal. The identifier still has to match, as the last check shows.
    a.setAppMode(4);
    b.setAppMode(4);
    EXPECT_TRUE(a.compareToRemoteAppInfo(b));
    b.setAppIdentifier(5);
    EXPECT_FALSE(a.compareToRemoteAppInfo(b));
}

}  // namespace
}  // namespace quendle
