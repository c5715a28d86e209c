// Every record: seeded random round trips, and truncation of a valid body at every offset.
// Envelope and attribute-map rules that are not plain byte vectors. GB 18030 failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/hyx/HyxLog.h"
#include "codec/records/Records.h"
#include "tests/codec/CodecTestUtil.h"
#include "tests/codec/RecordFill.h"

using namespace codectest;
using analyticskpf::HyxReader;
using analyticskpf::HyxWriter;

namespace {

// Captures the codec's log lines for the duration of a test.
class LogCapture {
public:
    LogCapture() {
        analyticskpf::setHyxLogHandler([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { analyticskpf::setHyxLogHandler(nullptr); }
    std::vector<std::string> lines;
};

template <class T>
class RecordTest : public ::testing::Test {};

using AllRecords = ::testing::Types<crix::RequestPkg, crix::ResponsePkg, common::RequestPackage,
                                    common::ResponsePackage, crix::StrategyKeys, crix::LocalStrategy,
                                    crix::SummaryInfo, crix::UserInfoPackage, crix::AppSession, crix::AppInfo,
                                    crix::Attachment, crix::ExceptionUpload, crix::ExceptionUploadPackage,
                                    strategy::IpSource, strategy::DomainSource, strategy::KxHostSource,
                                    strategy::SpeedMonitorStrategy, strategy::ModuleStrategy,
                                    strategy::LocalStrategy, eventrecord::EventRecord, EventRecordPackage,
                                    ZoridInfo, MixPackage, speedmonitor::IpMonitor, speedmonitor::DomainMonitor,
                                    speedmonitor::KxHostMonitor, SpeedMonitorPackage, UploadLog>;
TYPED_TEST_SUITE(RecordTest, AllRecords);

TYPED_TEST(RecordTest, RandomRoundTrip) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Rand r(seed);
        TypeParam original;
        fill(r, original);
        const Bytes body = analyticskpf::encodeBody(original);

        TypeParam back;
        analyticskpf::decodeBody(back, body.data(), body.size());
        EXPECT_EQ(back, original);
        EXPECT_EQ(analyticskpf::encodeBody(back), body);

        // As a nested struct between other fields, reading into a record that held other values.
        HyxWriter os;
        os.writeInt32(7, 0);
        os.writeStruct(original, 1);
        os.writeInt32(9, 2);
        HyxReader is(os.data(), os.length());
        int32_t before = 0, after = 0;
        TypeParam nested;
        fill(r, nested);
        is.readInt32(before, 0, true);
        is.readStruct(nested, 1, true);
        is.readInt32(after, 2, true);
        EXPECT_EQ(nested, original);
        EXPECT_EQ(before, 7);
        EXPECT_EQ(after, 9);
    }
}

// Each prefix of a valid body, held in storage of exactly its size, either reads or throws one of
// the codec's errors: no crash, no read past the end (the sanitizer builds check that).
TYPED_TEST(RecordTest, TruncatedBodyFailsCleanly) {
    Rand r(99);
    TypeParam original;
    fill(r, original);
    const Bytes body = analyticskpf::encodeBody(original);
    size_t refused = 0;
    for (size_t n = 0; n < body.size(); ++n) {
        // Exactly n bytes on the heap, so that a read past the end trips the address sanitizer.
        std::unique_ptr<uint8_t[]> prefix(new uint8_t[n]);
        std::copy(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n), prefix.get());
        TypeParam back;
        // A prefix that ends between optional fields may read; anything else is refused with the
        // codec's own exception, never another error.
        try {
            analyticskpf::decodeBody(back, prefix.get(), n);
        } catch (const analyticskpf::HyxDecodeException&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0u) << "no truncation of " << body.size() << " bytes was refused";
}

// Header records through the envelope, with the values that the two SDKs put around them.
TEST(ObnPacketTest, HeaderRecordsTravelInTheEnvelope) {
    Rand r(5);
    crix::RequestPkg request;
    fill(r, request);
    ObnPacket out;
    out.requestId = 17;
    out.ServantName = "CrixServer";
    out.FuncName = "sync";
    out.context = {{"c", "1"}};
    out.put("detail", request);
    Bytes first, second;
    out.encode(first);
    out.encode(second);
    EXPECT_EQ(first, second);
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ((size_t{first[0]} << 24 | size_t{first[1]} << 16 | size_t{first[2]} << 8 | first[3]), first.size());

    ObnPacket in;
    in.decode(first);
    EXPECT_EQ(in.requestId, 17);
    EXPECT_EQ(in.ServantName, "CrixServer");
    EXPECT_EQ(in.FuncName, "sync");
    EXPECT_EQ(in.context, out.context);
    EXPECT_EQ(in.get<crix::RequestPkg>("detail"), request);
    // get leaves the stored bytes alone.
    EXPECT_EQ(in.get<crix::RequestPkg>("detail"), request);
}

TEST(ObnPacketTest, TruncatedPacketFailsCleanly) {
    Rand r(11);
    common::ResponsePackage header;
    fill(r, header);
    ObnPacket out;
    out.ServantName = "upload";
    out.FuncName = "access";
    out.put("detail", header);
    Bytes packet;
    out.encode(packet);
    for (size_t n = 0; n < packet.size(); ++n) {
        const Bytes prefix(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n));
        try {
            ObnPacket in;
            in.decode(prefix.data(), prefix.size());
            // Only the optional trailing header fields may be cut off without an error.
            EXPECT_EQ(in.get<common::ResponsePackage>("detail"), header) << "cut to " << n << " bytes";
        } catch (const std::runtime_error&) {
        }
    }
}

TEST(ObnPacketTest, AbsentOptionalHeaderFieldsKeepTheirValues) {
    HyxWriter os;
    os.writeShort(2, 1);
    os.writeInt32(3, 4);
    os.writeString("s", 5);
    os.writeString("f", 6);
    os.writeBytes(hex("08 0C"), 7);
    const Bytes packet = concat(hex("00 00 00 00"), os.bytes());
    ObnPacket p;
    p.timeout = 5;
    p.messageType = 6;
    p.status = {{"k", "v"}};
    p.decode(packet);
    EXPECT_EQ(p.requestId, 3);
    EXPECT_EQ(p.timeout, 5);
    EXPECT_EQ(p.messageType, 6);
    EXPECT_EQ(p.status.size(), 1u);
}

// Records with chosen type names for the attribute-map rules.
template <int kTag>
struct Named {
    static std::string_view typeName();
    int32_t v = 0;
    void writeTo(HyxWriter& os) const { os.writeInt32(v, 0); }
    void readFrom(HyxReader& is) { is.readInt32(v, 0, true); }
};
template <>
std::string_view Named<0>::typeName() {
    return "b";
}
template <>
std::string_view Named<1>::typeName() {
    return "a";
}
template <>
std::string_view Named<2>::typeName() {
    return "z";
}

Bytes packetWithAttributes(const Bytes& attributeMap) {
    HyxWriter os;
    os.writeShort(2, 1);
    os.writeInt32(0, 4);
    os.writeString("s", 5);
    os.writeString("f", 6);
    os.writeBytes(attributeMap, 7);
    return concat(hex("00 00 00 00"), os.bytes());
}

TEST(UniAttributeTest, PutReplacesTheSameTypeAndKeepsOthersInOrder) {
    ObnPacket p;
    p.ServantName = "s";
    p.FuncName = "f";
    p.put("d", Named<0>{5});
    p.put("d", Named<0>{2});
    p.put("d", Named<1>{1});
    Bytes out;
    p.encode(out);
    EXPECT_EQ(toHex(p.buffer), "08 00 01 06 01 64 18 00 02 06 01 61 1D 00 00 04 0A 00 01 0B 06 01 62 1D 00 00 04 0A 00 02 0B");
    EXPECT_EQ(p.get<Named<0>>("d").v, 2);
    EXPECT_EQ(p.get<Named<1>>("d").v, 1);
}

TEST(UniAttributeTest, LookupFailures) {
    ObnPacket p;
    p.put("d", Named<0>{5});
    expectFailure([&] { p.get<crix::ResponsePkg>("detail"); }, Fails::Runtime,
                  "UniAttribute not found key:detail,type:crix.ResponsePkg");
    expectFailure([&] { p.get<Named<2>>("d"); }, Fails::Runtime, "UniAttribute type match fail,key:d,type:z,may be:b");

    // A name whose type-name map is empty names no candidate.
    p.decode(packetWithAttributes(hex("08 00 01 06 01 64 18 0C")));
    expectFailure([&] { p.get<Named<2>>("d"); }, Fails::Runtime, "UniAttribute type match fail,key:d,type:z,");

    // Stored bytes that are not a struct field with tag 0.
    p.decode(packetWithAttributes(hex("08 00 01 06 01 64 18 00 01 06 01 7A 1D 00 00 02 06 00")));
    expectFailure([&] { p.get<Named<2>>("d"); }, Fails::Decode, "read 'struct' type mismatch, tag: 0, get type: 6.");
    p.decode(packetWithAttributes(hex("08 00 01 06 01 64 18 00 01 06 01 7A 1D 00 0C")));
    expectFailure([&] { p.get<Named<2>>("d"); }, Fails::Decode, "require field not exist, tag: 0");
}

TEST(UniAttributeTest, QuestionMarkTypeNameStandsInForAnyType) {
    ObnPacket p;
    // "d" -> { "?x" -> struct{v=7} }
    p.decode(packetWithAttributes(hex("08 00 01 06 01 64 18 00 01 06 02 3F 78 1D 00 00 04 0A 00 07 0B")));
    EXPECT_EQ(p.get<Named<2>>("d").v, 7);
}

TEST(UniAttributeTest, RepeatedNamesAndTypesKeepTheFirst) {
    ObnPacket p;
    p.decode(packetWithAttributes(hex("08 00 02 "
                                      "06 01 64 18 00 02 06 01 62 1D 00 00 04 0A 00 01 0B 06 01 62 1D 00 00 04 0A 00 03 0B "
                                      "06 01 64 18 00 01 06 01 62 1D 00 00 04 0A 00 02 0B")));
    EXPECT_EQ(p.get<Named<0>>("d").v, 1);
    EXPECT_EQ(p.attributes().size(), 1u);
}

TEST(Gb18030Test, TextWithoutAFormIsWrittenEmptyAndLogged) {
    LogCapture log;
    eventrecord::EventRecord e;
    e.eventName = "bad \xFF text";
    e.eventValue = "\xED\xA0\x80";  // an encoded surrogate is not UTF-8
    HyxWriter os;
    e.writeTo(os);
    eventrecord::EventRecord back;
    analyticskpf::decodeBody(back, os.data(), os.length());
    EXPECT_EQ(back.eventName, "");
    EXPECT_EQ(back.eventValue, "");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("eventName"), std::string::npos);
    EXPECT_NE(log.lines[1].find("eventValue"), std::string::npos);
}

TEST(Gb18030Test, MalformedGb18030IsReadEmptyAndLogged) {
    LogCapture log;
    for (const char* body : {"26 02 81 20", "26 01 81"}) {
        SCOPED_TRACE(body);
        const Bytes b = hex(body);
        eventrecord::EventRecord e;
        analyticskpf::decodeBody(e, b.data(), b.size());
        EXPECT_EQ(e.eventName, "");
    }
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(Gb18030Test, FourByteFormsRoundTrip) {
    eventrecord::EventRecord e;
    e.eventName = "\xF0\x9D\x84\x9E";  // U+1D11E, outside the BMP
    const Bytes body = analyticskpf::encodeBody(e);
    EXPECT_EQ(toHex(Bytes(body.begin() + 4, body.begin() + 10)), "26 04 94 32 BE 34");
    eventrecord::EventRecord back;
    analyticskpf::decodeBody(back, body.data(), body.size());
    EXPECT_EQ(back.eventName, e.eventName);
}

}  // namespace
