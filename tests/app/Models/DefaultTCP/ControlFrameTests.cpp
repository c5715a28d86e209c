/*
 * Pins down the control channel's framing at three levels: encoding a message, decoding a frame or
 * taking one step over a buffer, and the reader that carries leftover bytes from one read to the
 * next. A frame has a 24-byte head of six big-endian words, which are magic, version, length, what
 * and two arguments, and then its records. The length counts what follows its own field, so it is
 * 12 plus the records, and the whole frame is 12 bytes longer. Hand-written frames anchor the
 * encoding; the reader tests then compare frames encoded again from what was read.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/Models/DefaultTCP/DefaultTCPFrameReader.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
#include "tests/app/Libraries/Wire/WireLogCapture.h"
#include "tests/support/ThreadCPUTime.h"

namespace quendle {
namespace {

using platform::Data;
using testing::concat;
using testing::hexBytes;
using testing::textBytes;
using testing::WireLogCapture;

// Frames written by hand, independent of the writer.
const Data kEmptyFrame = hexBytes("12345678 00010000 0000000C 00000000 00000000 00000000");
// what 0xFFFFFFF3, argument1 7, one record "data" = "ab" (18 bytes): length 30.
const Data kDataFrame = hexBytes(
    "12345678 00010000 0000001E FFFFFFF3 00000007 00000000"
    "00000001 00000004 64617461 00000002 6162");

// Copies the half-open range from `from` up to but not including `to`. The caller must keep from
// <= to <= size, as nothing here checks it.
Data slice(const Data& d, size_t from, size_t to) { return Data(d.begin() + from, d.begin() + to); }

// ---- Writing -----------------------------------------------------------------------------------

TEST(ControlFrameWriter, NewMessageIsTheBareHead) {
    const DefaultTCPMessage m;
    EXPECT_EQ(m.dataValue(), kEmptyFrame);
    EXPECT_EQ(m.length(), 12u);
    EXPECT_EQ(m.messageLength(), 24u);
    // Without a "__FROM__" record there is no module name at all, which differs from the empty
    // name that "x:" gives further down.
    EXPECT_FALSE(m.moduleName());
}

TEST(ControlFrameWriter, StringRecordGoldenBytes) {
    // A record is type, key length, key, data length and data: 4 + 4 + 4 + 4 + 2 = 18 bytes here.
    // The value comes before the key in the arguments. Put into a message, the record brings the
    // length to 12 + 18 = 30, the 0x1E of kDataFrame.
    const auto record = DefaultTCPMessageAppendedData::messageAppendedDataWithType(
        DefaultTCPAppendedDataTypeString, "ab", "data");
    EXPECT_EQ(record.dataValue(), hexBytes("00000001 00000004 64617461 00000002 6162"));
    EXPECT_EQ(record.messageLength(), 18u);

    DefaultTCPMessage m;
    m.setWhat(DefaultTCPWhatMessage);
    m.setArgument1(7);
    m.putStringValue("ab", "data");
    EXPECT_EQ(m.dataValue(), kDataFrame);
}

TEST(ControlFrameWriter, EveryRecordType) {
    DefaultTCPMessage m;
    // The text of an int is signed and that of a long unsigned: 0xFFFFFFFF reads "-1", while
    // 0x8000000000000005 reads as 2^63 + 5.
    m.putIntValue(0xFFFFFFFF, "i");
    m.putLongValue(0x8000000000000005, "l");
    m.putFloatValue(1.5f, "f");
    m.putDoubleValue(-2.0, "d");
    m.putByteArrayValue(hexBytes("00 FF"), "b");
    // Type 9 lies outside the types 0 to 5 that the other records here use. Its text is dropped,
    // but the record is still written, with a data length of 0.
    m.putMessageAppendedDataWithType(9, "ignored", "u");
    EXPECT_EQ(m.appendedData("i")->data(), "-1");
    EXPECT_EQ(m.appendedData("l")->data(), "9223372036854775813");
    EXPECT_EQ(m.appendedData("f")->data(), "1.500000");
    // Records by key: b, d, f, i, l, u.
    const Data records = hexBytes(
        "00000002 00000001 62 00000002 00FF"
        "00000005 00000001 64 00000008 C0000000 00000000"
        "00000003 00000001 66 00000004 3FC00000"
        "00000000 00000001 69 00000004 FFFFFFFF"
        "00000004 00000001 6C 00000008 80000000 00000005"
        "00000009 00000001 75 00000000");
    // The records take 15 + 21 + 17 + 17 + 21 + 13 = 104 bytes, so the length is 116, or 0x74. The
    // order of the put calls plays no part in the bytes.
    const uint32_t length = static_cast<uint32_t>(12 + records.size());
    EXPECT_EQ(m.length(), length);
    EXPECT_EQ(m.dataValue(),
              concat({hexBytes("12345678 00010000"),
                      {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)},
                      hexBytes("00000000 00000000 00000000"),
                      records}));
}

TEST(ControlFrameWriter, PuttingAKeyAgainReplacesItsRecordAndKeepsTheLength) {
    DefaultTCPMessage m("127.0.0.1");
    m.putStringValue("x:SETTING", "__FROM__");
    m.putStringValue("127.0.0.1:SETTING", "__TO__");
    // This takes the place of the first "__TO__", whose 12 + 6 + 17 = 35 bytes must leave the
    // length again. The length ends at 12 + 29 + 46 = 87; adding without subtracting would give
    // 122, and the head would announce bytes that do not follow.
    m.putStringValue("127.0.0.1:com.kavrin.connmgr", "__TO__");
    EXPECT_EQ(m.appendedDatas().size(), 2u);
    EXPECT_EQ(m.length(), 12u + (12 + 8 + 9) + (12 + 6 + 28));
    EXPECT_EQ(m.dataValue().size(), m.messageLength());
    EXPECT_EQ(m.host(), "127.0.0.1");
}

TEST(ControlFrameWriter, DescriptionNeverShowsRecordContents) {
    DefaultTCPMessage m;
    // The key must show in the description and the value must not, so describing a message does
    // not give away what it carries.
    m.putByteArrayValue(textBytes(R"({"pwd":"hunter2"})"), "data");
    EXPECT_EQ(m.description().find("hunter2"), std::string::npos) << m.description();
    EXPECT_NE(m.description().find("data"), std::string::npos);
}

// ---- Decoding ----------------------------------------------------------------------------------

TEST(ControlFrameDecoder, RoundTripsEveryField) {
    DefaultTCPMessage m;
    m.setWhat(DefaultTCPWhatAlive);
    m.setArgument1(0xA1);
    m.setArgument2(0x01000100);
    m.putStringValue("127.0.0.1:SETTING", "__FROM__");
    m.putByteArrayValue(hexBytes("01 02 03"), "data");
    // Decoding and encoding again must give the same bytes. This works because each key occurs
    // once: of two records with the same key only the later would be written back.
    const auto decoded = DefaultTCPMessage::withData(m.dataValue());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->what(), uint32_t{DefaultTCPWhatAlive});
    EXPECT_EQ(decoded->argument1(), 0xA1u);
    EXPECT_EQ(decoded->argument2(), 0x01000100u);
    EXPECT_EQ(decoded->length(), m.length());
    EXPECT_EQ(decoded->moduleName(), "SETTING");
    EXPECT_EQ(decoded->appendedData("data")->data(), "\x01\x02\x03");
    // The head and the records have no place for the message's host, so a decoded message has an
    // empty one.
    EXPECT_EQ(decoded->host(), "");
    EXPECT_EQ(decoded->dataValue(), m.dataValue());
}

TEST(ControlFrameDecoder, ModuleNameIsTheLastPartOfFrom) {
    // The last colon decides, so "a:b:LoginAndPay" gives "LoginAndPay", and without a colon the
    // whole text is the name. Counted in eight-byte words from the end, "0123456:" and ":1234567"
    // have the colon on a word's last and first byte, ":0123456789abcdefgh" has it in the three
    // bytes left over, and in "a:b:c:defghijklmnop" one word holds two colons, of which the later
    // must win.
    for (const auto& [from, module] :
         std::vector<std::pair<std::string, std::string>>{{"127.0.0.1:SETTING", "SETTING"},
                                                          {"SETTING", "SETTING"},
                                                          {"a:b:LoginAndPay", "LoginAndPay"},
                                                          {"x:", ""},
                                                          // Longer texts are searched a word at a
                                                          // time from the end: colons on and
                                                          // around the words' edges.
                                                          {"0123456:", ""},
                                                          {":1234567", "1234567"},
                                                          {"0123456789abcdef:MODULE", "MODULE"},
                                                          {":0123456789abcdefgh", "0123456789abcdefgh"},
                                                          {"a:b:c:defghijklmnop", "defghijklmnop"},
                                                          {"ab:cdefghijklmnopq", "cdefghijklmnopq"},
                                                          {"NO_COLON_ANYWHERE_HERE", "NO_COLON_ANYWHERE_HERE"}}) {
        DefaultTCPMessage m;
        m.putStringValue(from, "__FROM__");
        EXPECT_EQ(DefaultTCPMessage::withData(m.dataValue())->moduleName(), module) << from;
    }
}

TEST(ControlFrameDecoder, EdgeCases) {
    WireLogCapture log;
    // Length 12: no records, no module.
    const auto empty = DefaultTCPMessage::withData(kEmptyFrame);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->appendedDatas().empty());
    EXPECT_FALSE(empty->moduleName());

    // Last record "data" with 8 bytes of data (a 24-byte record).
    const auto eight =
        DefaultTCPMessage::withData(hexBytes("12345678 00010000 00000024 00000000 00000000 00000000"
                                             "00000002 00000004 64617461 00000008 01020304 05060708"));
    ASSERT_TRUE(eight);
    // 0x24 is 36: 12 plus a record of 4 + 4 + 4 + 4 + 8 = 24 bytes. Its data ends exactly where
    // the frame ends and must still be taken whole.
    EXPECT_EQ(eight->appendedData("data")->dataLength(), 8u);

    // Two "data" records: the second wins.
    const auto twice =
        DefaultTCPMessage::withData(hexBytes("12345678 00010000 00000030 00000000 00000000 00000000"
                                             "00000001 00000004 64617461 00000002 6162"
                                             "00000001 00000004 64617461 00000002 6364"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->appendedData("data")->data(), "cd");
    // A bare head, data that reaches the frame's end and a repeated key are all valid, so the
    // three decodes above must not log.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST(ControlFrameDecoder, BadRecordsKeepWhatCameBefore) {
    struct Case {
        const char* name;
        Data records;
        std::vector<std::string> keys;
    };
    // A length that does not fit ends the parsing, since nothing then tells where the next record
    // starts. A bad key with good lengths can be stepped over, so the "b" after it is kept. In
    // both situations the frame itself still decodes and something is logged.
    const std::vector<Case> cases = {
        // A record with empty data needs one byte after it: last in the frame, it is refused.
        {"empty data last",
         hexBytes("00000001 00000001 61 00000001 41  00000001 00000001 62 00000000"),
         {"a"}},
        {"key runs past the frame",
         hexBytes("00000001 00000001 61 00000001 41  00000001 7FFFFFFF 62"),
         {"a"}},
        {"data runs past the frame",
         hexBytes("00000001 00000001 61 00000001 41  00000002 00000001 62 FFFFFFFF 00"),
         {"a"}},
        {"key not UTF-8 is skipped",
         hexBytes("00000001 00000001 FF 00000001 41  00000001 00000001 62 00000001 42"),
         {"b"}},
        {"fewer than 8 bytes", hexBytes("00000001 00000001 61 00000001 41  000000"), {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireLogCapture log;
        // Computed from the records, so the head is right in every case and the fault lies in the
        // records alone.
        const uint32_t length = static_cast<uint32_t>(12 + c.records.size());
        const Data frame =
            concat({hexBytes("12345678 00010000"),
                    {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)},
                    hexBytes("00000000 00000000 00000000"),
                    c.records});
        const auto m = DefaultTCPMessage::withData(frame);
        ASSERT_TRUE(m);
        std::vector<std::string> keys;
        for (const auto& [key, record] : m->appendedDatas()) keys.push_back(key);
        EXPECT_EQ(keys, c.keys);
        EXPECT_FALSE(log.lines().empty());
    }
}

TEST(ControlFrameDecoder, DataLengthWithDataNeedsAWholeFrame) {
    WireLogCapture log;
    EXPECT_EQ(DefaultTCPMessage::dataLengthWithData(kDataFrame), 30u);
    // Twelve bytes end right after the length field. The check is strict, so 13 is the smallest
    // size that gets past it.
    EXPECT_EQ(DefaultTCPMessage::dataLengthWithData(slice(kDataFrame, 0, 12)), 0u);
    EXPECT_TRUE(log.contains("Data does not contain enough data whose length 12 must be greater than 12."));
    // The length field says 30, so the frame needs 12 + 30 = 42 bytes and 41 are refused.
    // Returning 0 for failure is unambiguous, because a valid length is at least 12.
    EXPECT_EQ(DefaultTCPMessage::dataLengthWithData(slice(kDataFrame, 0, 41)), 0u);
    EXPECT_TRUE(log.contains("Data does not contain enough data whose length 41 should be 42 at least."));
    Data otherMagic = kDataFrame;
    otherMagic[0] = 0x13;
    EXPECT_EQ(DefaultTCPMessage::dataLengthWithData(otherMagic), 0u);
    EXPECT_TRUE(log.contains("Magic does not match: 0x13345678 does not equal to 0x12345678"));
    EXPECT_FALSE(DefaultTCPMessage::withData(otherMagic));
}

// ---- Reader step -------------------------------------------------------------------------------

struct Step {
    // Bytes the caller has to drop from the front of the buffer; 0 asks it to wait for more.
    size_t removed;
    // True for a step that cuts out a whole frame. Dropping garbage or refusing a head yields no
    // message.
    bool message;
    const char* logged;  // fragment of a log line, or nullptr for none
};

// Plays the reading loop by hand: one parseData call a step, then the reported bytes are erased
// before the next. A call does one thing, which is to drop garbage, refuse a head, cut out a frame
// or wait, so garbage before a frame takes two steps. The buffer is passed by value because the
// steps eat it up.
void runSteps(const char* name, Data buffer, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // A fresh capture for each step, so a line from an earlier step can neither satisfy nor
        // spoil this one's check.
        WireLogCapture log;
        std::optional<DefaultTCPMessage> message;
        const size_t removed = DefaultTCPMessage::parseData(buffer, &message);
        EXPECT_EQ(removed, steps[i].removed);
        EXPECT_EQ(message.has_value(), steps[i].message);
        EXPECT_TRUE(log.allFrom(wire::WireLogArea::control));
        if (steps[i].logged)
            EXPECT_TRUE(log.contains(steps[i].logged)) << log.joined();
        else
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(removed));
    }
}

TEST(ControlFrameReaderStep, Table) {
    // Bytes 4 to 7 hold the version and 8 to 11 the length, so each copy is an empty frame with
    // one field changed. The huge length becomes 0x7F00000C.
    Data otherVersion = kEmptyFrame;
    otherVersion[5] = 0x02;  // 0x00020000
    Data lengthBelow12 = kEmptyFrame;
    lengthBelow12[11] = 0x08;
    Data hugeLength = kEmptyFrame;
    hugeLength[8] = 0x7F;
    // kMaximumFrameSize limits the whole frame, while the length field leaves out the first 12
    // bytes, hence the subtraction.
    const uint32_t maxLength = DefaultTCPMessage::kMaximumFrameSize - 12;
    Data maxFrameHead = kEmptyFrame;
    maxFrameHead[8] = uint8_t(maxLength >> 24), maxFrameHead[9] = uint8_t(maxLength >> 16);
    maxFrameHead[10] = uint8_t(maxLength >> 8), maxFrameHead[11] = uint8_t(maxLength);
    Data overMaxHead = maxFrameHead;
    // Raises the length by one through its lowest byte alone. That holds as long as the byte is
    // not 0xFF, where it would wrap to 0 without a carry.
    overMaxHead[11] += 1;

    runSteps("12 bytes wait", slice(kEmptyFrame, 0, 12), {{0, false, nullptr}});
    runSteps("dirty data before a frame", concat({hexBytes("AA BB"), kEmptyFrame}),
             {{2, false, "Dirty data <aabb> (2 bytes)"}, {24, true, nullptr}, {0, false, nullptr}});
    // A refused head costs only its 4 magic bytes, because its length is no guide to where the
    // next frame starts. The other 20 of its 24 bytes then go as dirty data, up to the next magic.
    runSteps("wrong version, then a good frame", concat({otherVersion, kDataFrame}),
             {{4, false, "Version does not match: 0x20000 does not equal to 0x10000"},
              {20, false, "Dirty data"},
              {42, true, nullptr}});
    runSteps("two frames in one read", concat({kEmptyFrame, kDataFrame}),
             {{24, true, nullptr}, {42, true, nullptr}});
    runSteps("partial frame waits", slice(kDataFrame, 0, 30), {{0, false, nullptr}});
    // The last 3 bytes might begin a four-byte magic whose rest is still to come, so they stay
    // whatever their values, and 100 - 3 = 97 go. The 3 bytes left then wait without a log line.
    runSteps("no magic keeps the last 3 bytes", Data(100, 0xEE),
             {{97, false, "Dirty data"}, {0, false, nullptr}});
    runSteps("length below 12 drops its magic", concat({lengthBelow12, kEmptyFrame}),
             {{4, false, "out of range"}, {20, false, "Dirty data"}, {24, true, nullptr}});
    // Without an upper limit the step would wait for some 2 GB and hold back the good frame behind
    // this head.
    runSteps("a length only garbage can have resyncs", concat({hugeLength, kDataFrame}),
             {{4, false, "out of range"}, {20, false, "Dirty data"}, {42, true, nullptr}});
    // Only the 24 head bytes are in the buffer, so a length at the limit means waiting. One more,
    // in the next case, is refused from the head alone, without waiting for the body.
    runSteps("the largest frame is waited for", maxFrameHead, {{0, false, nullptr}});
    runSteps("one byte over the cap is not", overMaxHead, {{4, false, "out of range"}});
}

TEST(ControlFrameReaderStep, ShortLengthIsDroppedWithoutReadingPastTheBuffer) {
    // The whole buffer is the 13 bytes up to a length field of 0: nothing past them is touched
    // (the sanitizer builds check it).
    const Data buffer = hexBytes("12345678 00010000 00000000 00");
    std::optional<DefaultTCPMessage> message;
    WireLogCapture log;
    // A length of 0 is below 12, so the head is refused and its magic dropped, as in the table.
    EXPECT_EQ(DefaultTCPMessage::parseData(buffer, &message), 4u);
    EXPECT_FALSE(message);
}

// ---- Frame reader ------------------------------------------------------------------------------

std::vector<Data> drain(DefaultTCPFrameReader& reader) {
    // Asks until nothing is left, since one append can complete several frames. Encoding the
    // messages again gives the received bytes only when each key occurs once and the records came
    // in key order, as in the frames passed through here.
    std::vector<Data> frames;
    while (auto m = reader.nextMessage()) frames.push_back(m->dataValue());
    return frames;
}

// The same frames read in place from each chunk as it arrives.
std::vector<Data> readInPlace(DefaultTCPFrameReader& reader, wire::Bytes chunk) {
    std::vector<Data> frames;
    // Called for each frame the chunk completes. The bytes are copied inside the callback, so the
    // result does not depend on the chunk's memory, and the view's owning message must encode to
    // the same bytes.
    reader.read(chunk, [&](const DefaultTCPFrameView& frame) {
        const Data bytes(frame.bytes().begin(), frame.bytes().end());
        EXPECT_EQ(frame.message().dataValue(), bytes);
        frames.push_back(bytes);
    });
    return frames;
}

TEST(ControlFrameReader, TwoFramesInOneRead) {
    DefaultTCPFrameReader reader;
    reader.append(concat({kDataFrame, kEmptyFrame}));
    EXPECT_EQ(drain(reader), (std::vector<Data>{kDataFrame, kEmptyFrame}));
    EXPECT_TRUE(reader.empty());
}

TEST(ControlFrameReader, OneFrameInThreeReads) {
    DefaultTCPFrameReader reader;
    // The first cut falls after one byte of the version, the second at byte 30, inside the
    // record's key length. Neither part may yield a message, and neither may lose bytes the next
    // one needs.
    reader.append(slice(kDataFrame, 0, 5));
    EXPECT_FALSE(reader.nextMessage());
    reader.append(slice(kDataFrame, 5, 30));
    EXPECT_FALSE(reader.nextMessage());
    reader.append(slice(kDataFrame, 30, 42));
    const auto m = reader.nextMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->argument1(), 7u);
    EXPECT_EQ(m->appendedData("data")->data(), "ab");
    EXPECT_TRUE(reader.empty());
}

// Read in place, a frame keeps every record in wire order; lookup by key finds the last one (as
// the owning message keeps it) and the module comes from the first "__FROM__".
TEST(ControlFrameReader, FramesReadInPlaceMatchTheOwningMessages) {
    // Records: "__FROM__" = "a:ONE", "__FROM__" = "b:TWO", "data" = "ab"; length 12 + 25 + 25 + 18.
    const Data frame = hexBytes(
        "12345678 00010000 00000050 FFFFFFF3 00000009 00000002"
        "00000001 00000008 5F5F46524F4D5F5F 00000005 613A4F4E45"
        "00000001 00000008 5F5F46524F4D5F5F 00000005 623A54574F"
        "00000001 00000004 64617461 00000002 6162");
    DefaultTCPFrameReader reader;
    reader.append(concat({frame, kEmptyFrame}));
    auto view = reader.nextFrame();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->what(), 0xFFFFFFF3u);
    EXPECT_EQ(view->argument1(), 9u);
    EXPECT_EQ(view->argument2(), 2u);
    ASSERT_EQ(view->records().size(), 3u);
    EXPECT_EQ(view->moduleName(), "ONE");
    ASSERT_TRUE(view->record("__FROM__"));
    EXPECT_EQ(wire::asText(view->record("__FROM__")->data), "b:TWO");
    EXPECT_EQ(wire::asText(view->record("data")->data), "ab");
    EXPECT_FALSE(view->record("missing"));

    const DefaultTCPMessage owned = view->message();
    // The comparison is with a decoded message and not with the frame's own bytes. An owning
    // message holds one record for each key, so its length is 12 + 25 + 18 = 55 instead of 80.
    const auto decoded = DefaultTCPMessage::withData(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(owned.dataValue(), decoded->dataValue());
    EXPECT_EQ(owned.moduleName(), decoded->moduleName());
    EXPECT_EQ(owned.appendedData("__FROM__")->data(), "b:TWO");

    const auto empty = reader.nextFrame();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->records().empty());
    EXPECT_FALSE(empty->moduleName());
    EXPECT_FALSE(reader.nextFrame());
}

TEST(ControlFrameReader, MagicSplitAcrossReadsAfterGarbage) {
    WireLogCapture log;
    DefaultTCPFrameReader reader;
    // Of these 52 bytes 49 go and 3 stay: one zero and the 12 34 that begins the magic. If those
    // went too, the frame completed by the next read would be lost.
    reader.append(concat({Data(50, 0x00), slice(kEmptyFrame, 0, 2)}));
    EXPECT_FALSE(reader.nextMessage());
    EXPECT_EQ(reader.bufferedSize(), 3u) << "garbage without a magic is not kept";
    reader.append(slice(kEmptyFrame, 2, 24));
    EXPECT_EQ(drain(reader), std::vector<Data>{kEmptyFrame});

    // In place: the kept bytes and the next chunk's head are joined, the rest is read where it lies.
    DefaultTCPFrameReader inPlace;
    EXPECT_TRUE(readInPlace(inPlace, concat({Data(50, 0x00), slice(kEmptyFrame, 0, 2)})).empty());
    EXPECT_EQ(inPlace.bufferedSize(), 3u);
    // The first 22 bytes finish the split frame, the 20 zeros are dropped, and the 42 bytes of the
    // second frame lie wholly inside this chunk.
    EXPECT_EQ(readInPlace(inPlace, concat({slice(kEmptyFrame, 2, 24), Data(20, 0x00), kDataFrame})),
              (std::vector<Data>{kEmptyFrame, kDataFrame}));
    EXPECT_TRUE(inPlace.empty());
}

TEST(ControlFrameReader, GarbageIsNotKept) {
    WireLogCapture log;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "read in place" : "append");
        DefaultTCPFrameReader reader;
        // Seeded anew on each pass, so appending and reading in place meet the same garbage.
        std::mt19937 rng(7);
        Data chunk(1024);
        for (int i = 0; i < 1024; ++i) {
            // The remainder runs from 0 to 0x11, so 0x12, the magic's first byte, cannot occur.
            for (auto& b : chunk) b = static_cast<uint8_t>(rng() % 0x12);  // never a magic
            if (inPlace) {
                EXPECT_TRUE(readInPlace(reader, chunk).empty());
            } else {
                reader.append(chunk);
                EXPECT_FALSE(reader.nextMessage());
            }
            // Checked after each of the 1,024 chunks, one MiB in all. Only the three bytes of a
            // possibly split magic may stay, or endless garbage would make the buffer grow without
            // end.
            ASSERT_LE(reader.bufferedSize(), 3u);
        }
        if (inPlace) {
            EXPECT_EQ(readInPlace(reader, kDataFrame), std::vector<Data>{kDataFrame});
        } else {
            reader.append(kDataFrame);
            EXPECT_EQ(drain(reader), std::vector<Data>{kDataFrame});
        }
    }
}

TEST(ControlFrameReader, ClearForgetsAHalfFrame) {
    DefaultTCPFrameReader reader;
    reader.append(slice(kDataFrame, 0, 20));
    EXPECT_FALSE(reader.nextMessage());
    // Without this the first 22 bytes of the next frame would be taken as the missing end of the
    // 42-byte one, giving a wrong message and leaving two stray bytes.
    reader.clear();
    EXPECT_TRUE(reader.empty());
    reader.append(kEmptyFrame);
    EXPECT_EQ(drain(reader), std::vector<Data>{kEmptyFrame});
}

TEST(ControlFrameReader, SameFramesWhateverTheChunking) {
    WireLogCapture log;
    std::mt19937 rng(42);
    Data stream;
    std::vector<Data> sent;
    for (int i = 0; i < 300; ++i) {
        DefaultTCPMessage m;
        m.setArgument1(static_cast<uint32_t>(i));
        // Never empty: an empty record last in a frame is refused by the reader.
        Data payload(1 + rng() % 300);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        m.putByteArrayValue(payload, "data");
        // The underscore sorts before "d", so "data" is written last although it was put first.
        // That is why its payload needs at least one byte.
        m.putStringValue("x:SETTING", "__FROM__");
        sent.push_back(m.dataValue());
        // Up to 39 garbage bytes follow, from 0x20 to 0x7F, which leaves out 0x12. None follow the
        // last frame, since some would stay buffered and the empty check at the end would fail.
        // Payloads may hold any byte, because a frame is cut by its length and not by looking for
        // the next magic.
        stream.insert(stream.end(), sent.back().begin(), sent.back().end());
        // Garbage between frames, free of magic bytes so that it cannot start a frame.
        if (i + 1 < 300)
            for (size_t g = rng() % 40; g > 0; --g)
                stream.push_back(static_cast<uint8_t>(0x20 + rng() % 0x60));
    }
    for (const bool inPlace : {false, true}) {
        // A limit of 1 feeds single bytes and so splits every field; the stream's size allows
        // reads that hold many frames and the garbage between them.
        for (const size_t maxChunk : {size_t{1}, size_t{7}, size_t{1024}, stream.size()}) {
            SCOPED_TRACE(::testing::Message() << (inPlace ? "read in place" : "append") << ", chunks up to "
                                            << maxChunk);
            DefaultTCPFrameReader reader;
            std::vector<Data> received;
            for (size_t at = 0; at < stream.size();) {
                // From 1 to maxChunk bytes, cut to what is left, so the loop moves on each time
                // and subspan stays within the stream.
                const size_t n = std::min(stream.size() - at, 1 + rng() % maxChunk);
                const wire::Bytes chunk = wire::Bytes(stream).subspan(at, n);
                at += n;
                if (!inPlace) reader.append(chunk);
                for (auto& f : inPlace ? readInPlace(reader, chunk) : drain(reader))
                    received.push_back(std::move(f));
            }
            ASSERT_EQ(received.size(), sent.size());
            // Comparing inside ASSERT_TRUE makes a failure name the frame instead of printing
            // hundreds of bytes.
            for (size_t i = 0; i < sent.size(); ++i) ASSERT_TRUE(received[i] == sent[i]) << "frame " << i;
            EXPECT_TRUE(reader.empty());
        }
    }
}

TEST(ControlFrameReader, StaysLinearInTheBytesReceived) {
    // Erasing each frame from the front of one buffer copies the rest every time: 400,000 small
    // frames in one read, or a frame near the cap arriving in 1 KiB pieces, then cost minutes.
    // Reading from an offset keeps both to a few milliseconds; the bound leaves room for slow
    // sanitizer builds while still failing a quadratic reader (some 40 s of CPU time in an ordinary
    // build). The work is counted in the thread's CPU time: a loaded machine stretches the time by
    // the clock several times over (a ThreadSanitizer build has taken over 20 s that way), not the
    // work.
    const double start = testsupport::threadCPUSeconds();

    Data many;
    // 400,000 frames of 24 bytes make 9.6 MB, handed over in one append.
    for (int i = 0; i < 400000; ++i) many.insert(many.end(), kEmptyFrame.begin(), kEmptyFrame.end());
    DefaultTCPFrameReader reader;
    reader.append(many);
    size_t frames = 0;
    while (reader.nextMessage()) ++frames;
    EXPECT_EQ(frames, 400000u);

    DefaultTCPMessage big;
    // The head takes 24 bytes, the rest of the "data" record 16 and the "x" record 14, together
    // 54. With a payload of the maximum less 57 the frame comes to 3 bytes below the maximum.
    big.putByteArrayValue(Data(DefaultTCPMessage::kMaximumFrameSize - 57, 0x5A), "data");
    big.putStringValue("x", "x");  // keeps the big record from being the last one
    const Data bigFrame = big.dataValue();
    ASSERT_EQ(bigFrame.size(), DefaultTCPMessage::kMaximumFrameSize - 3);
    frames = 0;
    // nextMessage is tried after every piece, as a socket's reader would do, and yields nothing
    // until the last, shorter piece completes the frame.
    for (size_t at = 0; at < bigFrame.size(); at += 1024) {
        reader.append(wire::Bytes(bigFrame).subspan(at, std::min<size_t>(1024, bigFrame.size() - at)));
        while (reader.nextMessage()) ++frames;
    }
    EXPECT_EQ(frames, 1u);
    EXPECT_TRUE(reader.empty());

    // The measured span begins before the test data is built, so filling the buffers and encoding
    // the big message count toward the 20 seconds too.
    EXPECT_LT(testsupport::threadCPUSeconds() - start, 20.0);
}

}  // namespace
}  // namespace quendle
