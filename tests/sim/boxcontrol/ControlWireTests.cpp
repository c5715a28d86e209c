// The simulated box's own reading and writing of control frames, byte messages and settings
// texts, held against hand-written bytes.
#include <gtest/gtest.h>

#include "sim/boxcontrol/ByteMessage.h"
#include "sim/boxcontrol/ControlFrame.h"
#include "sim/boxcontrol/SettingRequest.h"
#include "tests/sim/boxcontrol/PhoneWire.h"

namespace {

using controltest::wire;
using controltest::operator+;
using platform::Data;
using sim::control::FrameReader;
using sim::control::ReaderEvent;
using Kind = sim::control::ReaderEvent::Kind;

// The third word counts the bytes that follow it, not the whole frame: the three remaining head
// words make 0x0C = 12, so an empty frame is 12 + 12 = 24 bytes.
const Data kEmptyFrame = wire({"12345678 00010000 0000000C 00000000 00000000 00000000"});

TEST(ControlFrameTest, WritesTheHeadAndRecordsByteForByte) {
    sim::control::Frame empty;
    empty.what = 0;
    EXPECT_EQ(empty.encode(), kEmptyFrame);

    // A record is a type word, a key length, the key, a value length and the value, with no
    // padding. Here that is 4 + 4 + 4 + 4 + 2 = 18 bytes, and with the 12 head bytes after the
    // length word the frame's length becomes 30 = 0x1E.
    sim::control::Frame withData;
    withData.what = 0;
    withData.put(sim::control::Record::text("data", "ab"));
    EXPECT_EQ(withData.encode(), wire({"12345678 00010000 0000001E 00000000 00000000 00000000",
                                       "00000001 00000004 'data 00000002 'ab"}));
    // Putting a key again replaces its record.
    withData.put(sim::control::Record::bytes("data", {'x'}));
    EXPECT_EQ(withData.records.size(), 1u);
    // The 24-byte head, three record words (type, key length, value length), the 4-byte key and
    // the single byte 'x' make 41. A leftover of the old value or a second record would change the
    // sum.
    EXPECT_EQ(withData.encode().size(), 24u + 12 + 4 + 1);
}

TEST(ControlFrameTest, DecodesRecordsModuleNameAndLittleEndianCommand) {
    const Data bytes =
        controltest::frame(0, 0x01000300,
                           {controltest::record(1, "__FROM__", controltest::text("127.0.0.1:SETTING")),
                            controltest::record(2, "data", wire({"0102030405060708"})),
                            controltest::record(2, "data", wire({"09"}))});
    const auto frame = sim::control::Frame::decode(bytes.data(), bytes.size());
    EXPECT_FALSE(frame.recordsTruncated);
    EXPECT_EQ(frame.moduleName(), "SETTING");
    ASSERT_NE(frame.record("data"), nullptr);
    EXPECT_EQ(frame.record("data")->data, wire({"09"}));  // the later record with a key wins
    // The head's words are big-endian, so 0x01000300 travels as the bytes 01 00 03 00. Read from
    // the low byte up, these give 0x00030001.
    EXPECT_EQ(frame.argument2LittleEndian(), 0x00030001u);

    // A record whose key runs past the frame is not read, nor anything after it.
    Data cut = controltest::frame(0, 0, {controltest::record(1, "__FROM__", controltest::text("SETTING"))}) +
               wire({"00000002 FFFFFFF0 'da"});
    // Byte 11 is the low byte of the length word. The helper counted only the whole record, so the
    // length is raised to take in the ten appended bytes: 61 - 12 = 49. Setting one byte is enough
    // only while the result stays below 256.
    cut[11] = static_cast<uint8_t>(cut.size() - 12);
    const auto partial = sim::control::Frame::decode(cut.data(), cut.size());
    // The broken key claims 0xFFFFFFF0 bytes where two are left. Added to its offset of 59 in 32
    // bits, that length would wrap round to 43 and look as if it fitted, so a bounds check must
    // not rely on such a sum.
    EXPECT_TRUE(partial.recordsTruncated);
    EXPECT_EQ(partial.moduleName(), "SETTING");  // without a colon, the whole text
    EXPECT_EQ(partial.records.size(), 1u);
}

// Feeds the pieces one by one and lists the events in order ("frame", "dirty data 2" ...).
std::vector<std::string> events(const std::vector<Data>& pieces, size_t* buffered = nullptr) {
    // One reader serves all the pieces of a call, so bytes left over from one piece are joined
    // with the next. Each call starts with an empty reader.
    FrameReader reader;
    std::vector<std::string> out;
    for (const auto& piece : pieces) {
        reader.append(piece);
        // One piece can complete several events or none, so the reader is drained before the next
        // piece is added. With a single call to next(), two frames in one read would yield only
        // the first.
        while (auto e = reader.next()) {
            std::string line = sim::control::readerEventName(e->kind);
            if (e->kind == Kind::Frame) {
                // The first argument serves as the frame's number in the expected lists, which is
                // why the test frames carry different values there.
                line += " " + std::to_string(e->frame.argument1);
            } else {
                line += " " + std::to_string(e->bytes);
                // The word is the version or length that was refused. Dirty data has no such
                // value, so its line ends after the byte count.
                if (e->kind != Kind::DirtyData) line += " " + std::to_string(e->word);
            }
            out.push_back(line);
        }
    }
    if (buffered) *buffered = reader.buffered();
    return out;
}

TEST(ControlFrameTest, ReaderStepsOverGarbageVersionsAndLengthsAndWaitsForWholeFrames) {
    const Data one = controltest::frame(1, 0, {});
    const Data two = controltest::frame(2, 0, {controltest::record(2, "data", controltest::text("abc"))});
    // A refused version costs only the 4 magic bytes. The search then resumes right behind them,
    // so the other 20 of this 24-byte frame come out as dirty data. 131072 in the expected line is
    // 0x00020000.
    Data otherVersion = controltest::frame(9, 0, {}, 0xFFFFFFF3, 0x00020000);
    Data shortLength = wire({"12345678 00010000 0000000B"});
    // 0x01000001 is 16 MiB plus one, the first length over the limit, as 11 above is the last one
    // under the minimum of 12. Either way 4 bytes are dropped with the event and the remaining 8
    // follow as dirty data.
    Data hugeLength = wire({"12345678 00010000 01000001"});
    struct Case {
        const char* name;
        std::vector<Data> pieces;
        std::vector<std::string> expected;
    };
    // The frame in three reads is 43 bytes long and is cut at 5, inside the version word, and at
    // 30, inside its record. In the last case magic, version and length are complete and valid,
    // yet nothing is reported until the other 12 bytes arrive.
    const std::vector<Case> cases = {
        {"dirty bytes before a frame", {wire({"AABB"}) + one}, {"dirty data 2", "frame 1"}},
        {"another version, then a good frame",
         {otherVersion + one},
         {"wrong version 4 131072", "dirty data 20", "frame 1"}},
        {"two frames in one read", {one + two}, {"frame 1", "frame 2"}},
        {"one frame in three reads",
         {Data(two.begin(), two.begin() + 5), Data(two.begin() + 5, two.begin() + 30),
          Data(two.begin() + 30, two.end())},
         {"frame 2"}},
        {"length below 12", {shortLength + one}, {"bad length 4 11", "dirty data 8", "frame 1"}},
        {"length beyond 16 MiB", {hugeLength + one}, {"bad length 4 16777217", "dirty data 8", "frame 1"}},
        {"twelve bytes of a frame's start", {Data(one.begin(), one.begin() + 12)}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(events(c.pieces), c.expected) << c.name;
    }
}

TEST(ControlFrameTest, ReaderKeepsOnlyWhatCouldStartAMagic) {
    // A megabyte without a magic: all but the last 3 bytes go at once.
    Data garbage(1 << 20, 0xEE);
    garbage.back() = 0x12;  // could be the first byte of a magic
    size_t buffered = 0;
    // A magic is 4 bytes long, so at most its first 3 can sit at the end of a read. Dropping more
    // could lose a frame, and keeping more would let garbage pile up in the buffer.
    EXPECT_EQ(events({garbage}, &buffered),
              (std::vector<std::string>{"dirty data " + std::to_string((1 << 20) - 3)}));
    EXPECT_EQ(buffered, 3u);
    // A magic split over two reads is still found.
    const Data one = controltest::frame(7, 0, {});
    // The first read is EE EE 12 34. One byte goes and three stay, and the second EE is dropped
    // only when the next read completes the magic behind it. Two garbage bytes therefore give two
    // events of one byte each.
    EXPECT_EQ(events({wire({"EEEE"}) + Data(one.begin(), one.begin() + 2), Data(one.begin() + 2, one.end())}),
              (std::vector<std::string>{"dirty data 1", "dirty data 1", "frame 7"}));
}

TEST(ByteMessageTest, BoxMessagesMatchHandWrittenBytes) {
    sim::control::ConnectionResponseFields empty;
    EXPECT_EQ(sim::control::connectionResponse(empty),
              wire({"00000000 00000000 0000277F 00000018", "00000000 00000000 00000000",
                    "00000000 00000000 00000000"}));
    // Each text is sent as a length word and its bytes without padding or terminator. Three number
    // words, three length words and 4 + 3 + 9 characters make 40 = 0x28, the fourth word of the
    // head, which counts only what follows the 16-byte head.
    sim::control::ConnectionResponseFields fields{1, 0, 1, "Home", "Ann", "127.0.0.2"};
    EXPECT_EQ(sim::control::connectionResponse(fields),
              wire({"00000000 00000000 0000277F 00000028", "00000001 00000000 00000001", "00000004 'Home",
                    "00000003 'Ann", "00000009 '127.0.0.2"}));
    EXPECT_EQ(sim::control::motion(1, "a", "bc"),
              wire({"00000000 00000000 00002787 0000000F", "00000001 00000001 61 00000002 6263"}));
    EXPECT_EQ(sim::control::checkConnectionResponse(5, 7),
              wire({"00000000 00000000 00002790 00000010", "00000005 00000000 00000007 00000000"}));
    // The number goes out as text: a length word of 1 and the character '3', so 5 bytes and not a
    // 4-byte integer.
    EXPECT_EQ(sim::control::qrCodeMessage(sim::control::kGiftNoticeQRCode, 3),
              wire({"00000000 00000000 0000278D 00000005", "00000001 '3"}));
    EXPECT_EQ(sim::control::inputAction(1), wire({"00000000 00000000 0000277C 00000004 00000001"}));
}

TEST(ByteMessageTest, ReadsWhatThePhoneSendsWithoutReadingPastIt) {
    // ConnectionRequest with a 19-byte identity.
    const Data request = wire({"00000000 00000000 00002774 00000017 00000013", "'0123456789abcdefghi"});
    // The payload length 0x17 = 23 covers the identity's length word and its 19 characters. ASSERT
    // is used before each dereference because going on with an empty result would crash the test
    // program.
    auto decoded = sim::control::decodePhoneMessage(request);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->wellFormed);
    EXPECT_EQ(decoded->message.identifier, sim::control::kConnectionRequest);
    EXPECT_EQ(decoded->uuid, "0123456789abcdefghi");

    const Data input = wire({"00000000 00000000 0000277B 0000000A 00000002 00000002 'ab"});
    decoded = sim::control::decodePhoneMessage(input);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->wellFormed);
    EXPECT_EQ(decoded->text, "ab");
    EXPECT_EQ(decoded->cursorPosition, 2);

    // Type 4, a 2-byte identity, no password, a 2-byte name.
    const Data change =
        wire({"00000000 00000000 00002789 00000014 00000004 00000002 'id 00000000 00000002 'Jo"});
    // An absent password still takes its zero length word: 4 + (4 + 2) + 4 + (4 + 2) = 20 = 0x14.
    // If that word were skipped, the name's length would be read in the wrong place.
    decoded = sim::control::decodePhoneMessage(change);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->wellFormed);
    EXPECT_EQ(decoded->type, 4);
    EXPECT_EQ(decoded->username, "Jo");

    // A text length beyond the bytes, and a head alone.
    decoded = sim::control::decodePhoneMessage(wire({"00000000 00000000 00002774 00000008 000000FF 'abcd"}));
    ASSERT_TRUE(decoded);
    // Here the head is right about its 8 bytes, but the text inside claims 255 with 4 left. The
    // message is still returned, marked as malformed, and the identity stays empty instead of
    // holding the four bytes.
    EXPECT_FALSE(decoded->wellFormed);
    EXPECT_TRUE(decoded->uuid.empty());
    // Twelve bytes are less than the 16-byte head, so there is no message at all. The next input
    // has a whole head that announces 4 bytes which never come, and that gives a message marked
    // truncated.
    EXPECT_FALSE(sim::control::decodePhoneMessage(wire({"00000000 00000000 00002774"})));
    decoded = sim::control::decodePhoneMessage(wire({"00000000 00000000 0000277C 00000004"}));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->message.truncated);
    EXPECT_FALSE(decoded->wellFormed);
}

TEST(SettingRequestTest, SplitsActionMethodAndDecodedParameters) {
    auto r = sim::control::SettingRequest::parse(18, "VolumeAction?method=setVolume&volume=5");
    EXPECT_TRUE(r.matchesTable);
    EXPECT_EQ(r.action, "VolumeAction");
    EXPECT_EQ(r.method, "setVolume");
    EXPECT_EQ(r.parameter("volume"), "5");
    EXPECT_EQ(r.summary(), "VolumeAction?method=setVolume");

    r = sim::control::SettingRequest::parse(
        47, "BluetoothAction?method=setAlias&address=00%3A1A&alias=x%20y%26z");
    // The text is split at '&' before the values are decoded. The %26 in the alias therefore
    // becomes part of the value and does not start a new parameter.
    EXPECT_TRUE(r.matchesTable);
    EXPECT_EQ(r.parameter("address"), "00:1A");
    EXPECT_EQ(r.parameter("alias"), "x y&z");

    EXPECT_FALSE(sim::control::SettingRequest::parse(12, "ResolutionAction?method=setResolution&index=1")
                     .matchesTable);
    EXPECT_FALSE(sim::control::SettingRequest::parse(48, "").matchesTable);
    EXPECT_EQ(sim::control::SettingRequest::parse(48, "").action, "");
    EXPECT_STREQ(sim::control::settingRequestText(31), "WifiAction?method=getScanResult");
    // A number without a text gives a null pointer, so callers must check before using the result
    // as a string.
    EXPECT_EQ(sim::control::settingRequestText(48), nullptr);
}

// What a log line shows of a request: the secrets of a method or of a text without '?' masked
// however they are encoded, control characters escaped, a long text cut.
TEST(SettingRequestTest, SummaryHidesPasswordsEscapesAndCuts) {
    struct Case {
        std::string text;
        std::string summary;
    };
    // The summary shows the decoded method, so encoded separators can bring a password into it.
    // Keys match in any letter case, and %2526 needs two rounds of decoding (%26, then &). Masking
    // runs to the end of the text, which is why the position parameter and the closing brace of
    // the JSON text are gone too.
    const std::vector<Case> cases = {
        {"WifiAction?method=modifyPairPassword&password=87654321", "WifiAction?method=modifyPairPassword"},
        {"WifiAction?method=modifyPairPassword%26password%3D87654321",
         "WifiAction?method=modifyPairPassword&password=***"},
        {"WifiAction?method=modifyPairPassword%26PassWord%3d87654321",
         "WifiAction?method=modifyPairPassword&PassWord=***"},
        {"WifiAction?method=connectNetwork%2526pwd%253D87654321%2526position%253D1",
         "WifiAction?method=connectNetwork&pwd=***"},
        {"WifiAction&PASSWORD=87654321", "WifiAction&PASSWORD=***"},
        {"{\"password\": \"87654321\"}", "{\"password\":***"},
        {"Volume\nAction\x1b[2J?method=get\rVolume", "Volume\\nAction\\x1b[2J?method=get\\rVolume"},
    };
    for (const auto& c : cases) {
        const std::string summary = sim::control::SettingRequest::parse(34, c.text).summary();
        EXPECT_EQ(summary, c.summary) << c.text;
        // This check does not depend on the expected text, so a row written with the secret in its
        // summary would still fail.
        EXPECT_EQ(summary.find("87654321"), std::string::npos) << c.text;
    }
    // Encoded more often than the box decodes: what is still encoded is cut off.
    std::string deep = "password%";
    // Each round of decoding turns %25 into % and so uses up one "25". Twelve rounds are needed
    // before %3D appears and a thirteenth before the '=' does.
    for (int i = 0; i < 12; ++i) deep += "25";
    EXPECT_EQ(sim::control::maskSecrets(deep + "3D87654321"), "password%...");

    const std::string garbage(1 << 20, 'g');
    const std::string summary = sim::control::SettingRequest::parse(34, garbage).summary();
    EXPECT_LT(summary.size(), 200u);
    // The count is that of the whole text, 1 << 20, so the log still tells how much was cut.
    EXPECT_NE(summary.find("(1048576 bytes)"), std::string::npos);
}

}  // namespace
