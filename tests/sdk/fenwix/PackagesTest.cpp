// Request bodies as the simulated server reads them, and replies as the SDK parses them.
#include "FenwixFixture.h"
#include "codec/hyx/Obn.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixPackages.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwixtest {
namespace {

using namespace fenwix;

class PackagesTest : public FenwixTest {
protected:
    // The 5 and 6 come back from the server as `elapse` and `packageSize`, which the first test
    // checks.
    std::shared_ptr<FenwixEventRecord> event(const std::string& name) {
        return FenwixEventRecord::initWithEName(name, "A8=10000&", "wifi", "127.0.0.1", 1445324645000, 5, 6, true);
    }
    std::shared_ptr<FenwixReqDataPackage> package(int cmd, std::shared_ptr<FenwixBody> body) {
        auto p = std::make_shared<FenwixReqDataPackage>();
        p->requestPackage = FenwixRequestPackage::initWithData(cmd, std::move(body));
        return p;
    }
    // Builds the request and hands its bytes straight to the server's reader, with no network in
    // between. If building fails, the failure is recorded with its text and an empty request is
    // returned, so the caller can go on without touching missing bytes.
    analyticsserver::Request roundTrip(const FenwixReqDataPackage& p) {
        platform::Error error;
        auto bytes = p.createReqData(&error);
        EXPECT_TRUE(bytes) << error.localizedDescription();
        return bytes ? server.read(*bytes) : analyticsserver::Request{};
    }
};

TEST_F(PackagesTest, BodiesReachTheServerUnderEveryAlgorithmChoice) {
    auto body = std::make_shared<FenwixEventRecordPackage>();
    body->list = {event("\xE7\x99\xBB\xE5\xBD\x95"), event("enter_trackpad")};  // a CJK name first
    struct Case {
        int zipAlg, encAlg;
        int8_t wireZip, wireEnc;
    };
    // Each pass makes a new package, yet the ids go 0, 1, 2, 3: the counter is shared by the
    // packages. One extra `createReqData` in the loop would shift the ids.
    int32_t expectedId = 0;
    // -1 leaves out the compression or the encryption, and the header then carries -1 so that the
    // receiver skips the same step.
    for (const Case c : {Case{2, 1, 2, 1}, Case{-1, 1, -1, 1}, Case{2, -1, 2, -1}, Case{-1, -1, -1, -1}}) {
        SCOPED_TRACE(std::to_string(c.zipAlg) + "/" + std::to_string(c.encAlg));
        auto p = package(2, body);
        p->zipAlg = c.zipAlg;
        p->encAlg = c.encAlg;
        const auto r = roundTrip(*p);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.outerGzip);  // the envelope is gzipped whatever zipAlg says
        EXPECT_EQ(r.requestId, expectedId++);
        EXPECT_EQ(r.header.zipType, c.wireZip);
        EXPECT_EQ(r.header.encryType, c.wireEnc);
        // The signed field holding -1 is the byte 0xFF when read as unsigned.
        EXPECT_EQ(static_cast<uint8_t>(r.header.encryType), c.wireEnc == -1 ? 0xFF : 1);
        ASSERT_EQ(r.events.size(), 2u);
        EXPECT_EQ(r.events[0].eventName, "\xE7\x99\xBB\xE5\xBD\x95");
        EXPECT_EQ(r.events[1].elapse, 5);
        EXPECT_EQ(r.events[1].packageSize, 6);
    }

    // An algorithm number with no implementation fails the whole build: no bytes come back, the
    // error is filled in and a line is logged. The body is never sent in plain form instead.
    auto refused = package(2, body);
    refused->encAlg = 3;
    platform::Error error;
    EXPECT_FALSE(refused->createReqData(&error));
    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.localizedDescription(), "error got encrypt util");
    EXPECT_TRUE(logged("ERROR: unsupported enc type"));

    auto missing = std::make_shared<FenwixReqDataPackage>();
    // Without a request package there is nothing to encode. The error object still holds code 5
    // from above, so code 8 also shows that it was overwritten.
    EXPECT_FALSE(missing->createReqData(&error));
    EXPECT_EQ(error.code(), 8);
}

TEST_F(PackagesTest, MixedBodyCarriesEachKindUnderItsKeyInAscendingOrder) {
    registerEventRecordTypes();
    // A second kind that takes records, registered before the events kind.
    struct Echo : FenwixBody {
        // Writes a fixed string and keeps none of the records. Accepting them is enough to get
        // this kind its own entry in the mixed body.
        void setDataToBuffer(HyxOut& xout) const override { xout.writeString("echo", 0); }
        bool addPkgElements(const PersistList&) override { return true; }
    };
    FenwixProtocolDataRegister::sharedInstance()->registRequestObjectType([] { return std::make_shared<Echo>(); },
                                                                         7);
    auto mix = std::make_shared<FenwixMixPackage>();
    mix->addUploadElements({event("a"), event("b")});
    const auto r = roundTrip(*package(4, mix));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.mixKinds, (std::vector<int32_t>{1, 7}));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].eventName, "b");
    // Both kinds were offered the two records, but the mix still reports two and not four. Callers
    // can rely on this to know what an upload held.
    EXPECT_EQ(mix->getUploadElements().size(), 2u);
}

TEST_F(PackagesTest, RepliesAreParsedOrRefusedWithTheirCodes) {
    // The reply body becomes an object of the type registered for its command. Without this
    // registration the cast to `FenwixLocalStrategy` below would have nothing to find.
    FenwixProtocolDataRegister::sharedInstance()->registResponseObjectType(
        [] { return std::make_shared<FenwixLocalStrategy>(); }, 101);
    // The query is made by hand and never sent; the server only uses it to shape its replies. A
    // query with command 100 is answered with 101.
    analyticsserver::Request query;
    query.header.cmd = 100;
    query.requestId = 7;
    FenwixReqDataPackage p;

    struct Case {
        const char* name;
        analyticsserver::Reply reply;
    };
    // This reply's body is neither compressed nor enciphered, so the SDK has to follow the reply's
    // header and not its own settings.
    analyticsserver::Reply plain;
    plain.encryType = -1;
    plain.zipType = -1;
    // This reply names no key, so the SDK has to fall back on the reply key from the settings.
    analyticsserver::Reply noKey;
    noKey.withPubKey = false;
    for (const auto& c : {Case{"default", {}}, Case{"untouched body", plain}, Case{"built-in reply key", noKey}}) {
        SCOPED_TRACE(c.name);
        platform::Error error;
        auto response = p.initWithRspData(server.replyBody(query, c.reply), &error);
        ASSERT_TRUE(response) << error.localizedDescription();
        EXPECT_EQ(response->cmd, 101);
        auto strategy = std::dynamic_pointer_cast<FenwixLocalStrategy>(response->sBuffer);
        ASSERT_TRUE(strategy);
        EXPECT_EQ(strategy->url, server.url());
        ASSERT_TRUE(strategy->getStrategyForKey(1));
        EXPECT_TRUE(strategy->getStrategyForKey(1)->onOff);
    }

    analyticsserver::Reply noDetail;
    noDetail.failure = analyticsserver::Failure::NoDetail;
    analyticsserver::Reply undecipherable;
    undecipherable.failure = analyticsserver::Failure::Undecipherable;
    const std::string html = "<html><body>500</body></html>";
    // Code 5 covers bytes that cannot be unpacked or deciphered, code 7 a packet that unpacks but
    // whose content is malformed. The short packet is valid gzip around two bytes, so it passes
    // the first stage and fails in the second.
    const struct Failing {
        const char* name;
        platform::Data bytes;
        int code;
        const char* text;
    } failing[] = {
        {"html page", platform::Data(html.begin(), html.end()), 5, "error unzip data"},
        {"no detail", server.replyBody(query, noDetail), 7, "UniAttribute not found key:detail"},
        {"short packet", analyticsserver::deflateGzip({0, 0}), 7, "packet length too short"},
        {"empty", {}, 5, "error unzip data"},
        {"body that does not decipher", server.replyBody(query, undecipherable), 5, "error decrypt data"},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.name);
        platform::Error error;
        EXPECT_FALSE(p.initWithRspData(f.bytes, &error));
        EXPECT_EQ(error.code(), f.code);
        // Only a part of the text is compared, since the description may carry more than the fixed
        // phrase.
        EXPECT_NE(error.localizedDescription().find(f.text), std::string::npos) << error.localizedDescription();
    }
}

TEST_F(PackagesTest, ShortKeysAreNeverReadPastTheirEnd) {
    // A key of fewer than eight characters is replaced as a whole and not padded: "abc" and ""
    // both give the fallback. Exactly eight characters are enough, as the third line shows.
    EXPECT_EQ(FenwixEncryptUtil::effectiveKey("abc", kReplyKey), kReplyKey);
    EXPECT_EQ(FenwixEncryptUtil::effectiveKey("", kReplyKey), kReplyKey);
    EXPECT_EQ(FenwixEncryptUtil::effectiveKey("12345678", kReplyKey), "12345678");
    // A request whose strategy key is short is enciphered with the built-in request key.
    auto body = std::make_shared<FenwixEventRecordPackage>();
    body->list = {event("x")};
    auto p = package(2, body);
    // Five characters, so the request key from the settings takes its place. The server holds that
    // same key, and reading the body without an error proves that it was used.
    p->encKey = "short";
    const auto r = roundTrip(*p);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.events.size(), 1u);
}

}  // namespace
}  // namespace fenwixtest
