// Request bodies as the server reads them, and the reply parser's outcomes.
#include "CrixFixture.h"
#include "codec/hyx/Obn.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixPackages.h"

namespace crixtest {
namespace {

using namespace crixsdk;

// Checks the packaging code in both directions by handing bytes over directly instead of running a
// CrixNetRequest. For requests, send() wraps a body in a request package, has createReqData turn
// it into bytes and returns what the simulated server's read() makes of them. For replies, the
// bytes come from the server's replyBody() or from replyWith(), and initWithRspData must either
// yield a response or fill in an error with the expected code and text. Both paths need the crash
// module created first, which the fixture's constructor does.
class PackagesTest : public CrixTest {
protected:
    PackagesTest() { CrixCrashModule::sharedInstance(); }  // registers the strategy reader for 510

    // A null body gives a request with a header alone. A failed build is recorded with EXPECT,
    // since ASSERT cannot be used in a function that returns a value; the server then reads empty
    // data, so the caller still gets a Request whose fields it can check.
    crixserver::Request send(std::shared_ptr<CrixObjTransToHyxBufferProtocol> body, int cmd) {
        CrixReqDataPackage package;
        package.requestPackage =
            CrixRequestPackage::initWithData(*CrixModelBase::getDefualtAnaModel(), cmd, body);
        platform::Error error;
        auto data = package.createReqData(&error);
        EXPECT_TRUE(data) << error.localizedDescription();
        return server.read(data.value_or(platform::Data{}));
    }

    // A reply whose header carries `sBuffer` as given.
    static platform::Data replyWith(int cmd, platform::Data sBuffer, const char* attribute = "detail") {
        // Nothing is compressed or enciphered here: a caller that wants a sealed body must pass it
        // already sealed. That lets a case put a wrongly sealed or empty body into an otherwise
        // well-formed packet.
        crix::ResponsePkg header;
        header.cmd = cmd;
        header.sBuffer = std::move(sBuffer);
        ObnPacket packet;
        packet.ServantName = "CrixServer";
        packet.FuncName = "sync";
        packet.put(attribute, header);
        analyticskpf::Bytes out;
        packet.encode(out);
        return out;
    }

    // Only hash and time vary between two records made here. Everything else is fixed, so a
    // difference in what the server decodes can come only from those two.
    static std::shared_ptr<CrixExpObj> record(const std::string& hash, int64_t time) {
        auto e = std::make_shared<CrixExpObj>();
        e->crashType = "100";
        e->cashTime = 1445324645000;
        e->exceptionType = "SIGSEGV";
        e->hash = hash;
        e->time = time;
        e->appInfo = std::make_shared<CrixAppInfo>();
        e->appInfo->processName = "quendle";
        e->appInfo->processBaseAddr = "0x0000000000400000";
        e->appInfo->version = "1.0";
        e->appInfo->endAddress = "0x0000000000500000";
        e->appInfo->path = "/app/quendle";
        // The list gets its own copy of the image with the same values, so the test can tell how
        // one image travels in each of the two places.
        e->appInfoList.push_back(std::make_shared<CrixAppInfo>(*e->appInfo));
        return e;
    }
};

TEST_F(PackagesTest, ACrashRecordTravelsFieldByField) {
    auto body = std::make_shared<CrixExceptionUploadPackage>();
    body->list = {record("AAAA", 1)};
    const auto sent = send(body, 530);
    ASSERT_TRUE(sent.crashes) << sent.error;
    ASSERT_EQ(sent.crashes->list.size(), 1u);
    const crix::ExceptionUpload& e = sent.crashes->list[0];
    EXPECT_EQ(e.crashType, "100");
    EXPECT_EQ(e.cashTime, 1445324645000);
    EXPECT_EQ(e.exceptionType, "SIGSEGV");
    // Tag 13 carries the image's identity only; the list element carries version and map.
    EXPECT_EQ(e.appInfo.processName, "quendle");
    EXPECT_TRUE(e.appInfo.version.empty());
    EXPECT_TRUE(e.appInfo.detailMap.empty());
    ASSERT_EQ(e.appInfoList.size(), 1u);
    EXPECT_EQ(e.appInfoList[0].version, "1.0");
    // The end address and the path have no field of their own on the receiving side; they arrive
    // in the detail map under A39 and A40, with the values set in record().
    EXPECT_EQ(e.appInfoList[0].detailMap.at("A39"), "0x0000000000500000");
    EXPECT_EQ(e.appInfoList[0].detailMap.at("A40"), "/app/quendle");
    EXPECT_TRUE(e.spareAppInfoList.empty());
    EXPECT_TRUE(e.sessionInfo.sessionId.empty());

    // Hash and time stay at home: records differing only in them travel alike.
    auto other = std::make_shared<CrixExceptionUploadPackage>();
    other->list = {record("BBBB", 2)};
    // Compares the whole decoded uploads, so a hash of BBBB or a time of 2 showing up in any
    // compared field would fail here.
    EXPECT_EQ(send(other, 530).crashes, sent.crashes);
}

TEST_F(PackagesTest, RequestsWithoutBodyAndTheirRequestIds) {
    const auto first = send(nullptr, 510);
    const auto second = send(nullptr, 510);
    EXPECT_EQ(first.error, "");
    EXPECT_TRUE(first.header.sBuffer.empty());
    EXPECT_TRUE(first.header.reserved.empty());
    // Each send() builds a new CrixReqDataPackage, so the numbering has to outlive a single
    // package. The check holds only while no other request package takes a number between the two
    // calls.
    EXPECT_EQ(second.requestId, first.requestId + 1);
}

TEST_F(PackagesTest, RepliesParseOrFailWithTheirCodes) {
    // One package parses all the cases in turn, so the outcome of one reply must not depend on the
    // replies before it.
    CrixReqDataPackage package;
    crixserver::Request asked;
    asked.header.cmd = 510;
    // Compresses first and enciphers second, the order the parser undoes: a wrong key is reported
    // as a decryption error before unzipping is tried, while a body sealed with the right key but
    // not compressed fails at the unzip step.
    const auto sealed = [](const std::string& fields, const std::string& key) {
        return crixserver::desCrypt(crixserver::deflateGzip(platform::Data(fields.begin(), fields.end())),
                                    key, true)
            .value();
    };
    struct Case {
        const char* name;
        platform::Data reply;
        int code;  // 0: parses
        const char* text;
    };
    crixserver::Reply good;
    good.strategy = server.defaultStrategy();
    // Copied from the good reply, strategy included, so that the missing attribute is the one
    // difference between the two.
    crixserver::Reply noDetail = good;
    noDetail.failure = crixserver::Failure::NoDetail;
    crixserver::Reply undecodable;
    undecodable.rawBody = platform::Data{0x0F, 0xFF, 0xFF};
    // An empty sBuffer is judged by its command: with 0 or 530 the reply still parses, with 510 it
    // fails with code 7 because the strategy is required. Code 5 marks a body that cannot be
    // deciphered or unzipped, code 7 a packet or content that cannot be decoded.
    const Case cases[] = {
        {"strategy", server.replyBody(asked, good), 0, ""},
        {"cmd 0", replyWith(0, {}), 0, ""},
        {"cmd 530", replyWith(530, {}), 0, ""},
        {"too short", platform::Data{0, 0}, 7, "decode response data occur error: packet length too short"},
        {"no detail", server.replyBody(asked, noDetail), 7,
         "decode response data occur error: UniAttribute not found key:detail"},
        {"wrong key", replyWith(510, sealed("x", "Wrongkey")), 5, "error decrypt data"},
        {"not gzip", replyWith(510, crixserver::desCrypt({1, 2, 3}, kReplyKey, true).value()), 5,
         "error unzip data"},
        {"510 without body", replyWith(510, {}), 7,
         "packet response data occur error: require field not exist"},
        {"undecodable strategy", server.replyBody(asked, undecodable), 7,
         "packet response data occur error:"},
    };
    for (const Case& c : cases) {
        platform::Error error;
        auto response = package.initWithRspData(c.reply, &error);
        if (c.code == 0) {
            // Stops the test here, because the next line dereferences the response. The failure
            // branch uses EXPECT, so the remaining cases still run after a mismatch.
            ASSERT_TRUE(response) << c.name << ": " << error.localizedDescription();
            EXPECT_EQ(response->sBuffer != nullptr, response->cmd == 510) << c.name;
        } else {
            EXPECT_FALSE(response) << c.name;
            EXPECT_EQ(error.domain(), kCrixErrorDomain) << c.name;
            EXPECT_EQ(error.code(), c.code) << c.name;
            // Matches a part of the description only, so a case may leave the variable end of a
            // message open, as the undecodable strategy does after its colon.
            EXPECT_NE(error.localizedDescription().find(c.text), std::string::npos)
                << c.name << ": " << error.localizedDescription();
        }
    }
    // Comes from the 530 case above: no reader is registered for that command, which is logged as
    // an error but does not make the parse fail.
    EXPECT_TRUE(logged("CRIX <ERROR>: SDK internal err, not regist response analyze for type 530"));
}

TEST_F(PackagesTest, ShortKeysFallBackToTheBuiltInKeys) {
    CrixReqDataPackage package;
    package.encKey = "";  // a server strategy without keys
    package.requestPackage = CrixRequestPackage::initWithData(*CrixModelBase::getDefualtAnaModel(), 520,
                                                              std::make_shared<CrixUserInfoPackage>());
    platform::Error error;
    auto data = package.createReqData(&error);
    ASSERT_TRUE(data);
    const auto read = server.read(*data);  // the server deciphers with the built-in request key
    EXPECT_EQ(read.error, "");
    // The user info can be decoded only if the body was deciphered properly, so this confirms the
    // key as well as the package type.
    EXPECT_TRUE(read.userInfo);
}

TEST_F(PackagesTest, TheStrategyDescriptionMasksItsKeys) {
    CrixLocalStrategy strategy;
    strategy.encKey = "Secret99";
    EXPECT_EQ(strategy.debugDescription().find("Secret99"), std::string::npos);
    // With position 0, rfind can match only at the very start, so a result of 0 means that the
    // description begins with this prefix.
    EXPECT_EQ(strategy.debugDescription().rfind("Strategy: ", 0), 0u);
}

}  // namespace
}  // namespace crixtest
