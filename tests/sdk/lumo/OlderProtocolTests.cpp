// The older application-to-application protocol: a request read from the general pasteboard,
// refused and answered to the space application, the size bound, class substitution, and URLs
// that name entries the protocol does not own.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/storage/Cipher.h"
#include "platform/storage/Pasteboard.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/LumoApi/KavrinApiInterface.h"

namespace lumotest {
namespace {

using lumo::KavrinApiInterface;
using lumo::KavrinApiReq;
using lumo::KavrinApiResp;
using lumo::KavrinMessagePack;
using lumo::KavrinMessageParse;

// Checks how requests and responses travel as archives on the general pasteboard, with a URL
// naming the entry to read. The fixture creates a session whose delegate refuses what it is
// offered, and installs a peer application for the answer. deliver() archives a request, files it
// under the MD5 of the sender's bundle id and opens the matching URL; the tests then look at the
// offered requests, the opened URLs and the pasteboard. Other tests call the packer, the parser
// and the message types directly.
constexpr const char* kSpace = "com.lumo.brisa";

struct Refuser : lumo::KavrinSessionDelegate {
    std::vector<std::shared_ptr<KavrinApiReq>> offered;
    std::optional<bool> onKavrinReq(const std::shared_ptr<KavrinApiReq>& r) override {
        offered.push_back(r);
        return false;
    }
};

// A message object of a newer kind that derives from the text message.
struct NewerText : lumo::KavrinTextMessageObjV1 {
    std::string classNameForArchiver() const override { return "KavrinFancyTextObjV2"; }
    // Only the names differ from a text message, so its fields are archived as usual. The reader
    // goes through the chain from the left: KavrinFancyTextObjV2 is unknown,
    // KavrinTextMessageObjV1 is the first it can build.
    std::vector<std::string> classHierarchyForArchiver() const override {
        return {"KavrinFancyTextObjV2", "KavrinTextMessageObjV1", "KavrinBaseMessageObj", "NSObject"};
    }
};
// Carries the same fields as a text message, but its chain names no class the reader can build, so
// the archive holding it is rejected.
struct Foreign : lumo::KavrinTextMessageObjV1 {
    std::string classNameForArchiver() const override { return "Stranger"; }
    std::vector<std::string> classHierarchyForArchiver() const override { return {"Stranger", "NSObject"}; }
};

class OlderProtocolTest : public LumoTest {
protected:
    OlderProtocolTest() {
        // refuser is already set here although it is declared further down, because default member
        // initializers run before the constructor body.
        session = lumo::KavrinOAuth::initWithAppId(std::string(kAppId), refuser);
        installPeer(kSpace, {"mbrisa", "kavrinapi.brisa.reqContent"});
    }
    // Puts a request on the general pasteboard as `sender` would and opens its URL from there.
    bool deliver(const std::shared_ptr<KavrinApiReq>& req, const std::string& sender, const std::string& path) {
        const std::string type = platform::md5Hex(sender, false);
        platform::Pasteboard::generalPasteboard()->setData(*KavrinMessagePack::dataWithKavrinReqMessage(req), type);
        // The host says kKavin and the path kKavrin; the answer's URL in the first test has the
        // same pair, so both spellings belong to the protocol.
        const bool taken = openFrom(sender, std::string(kProtocolScheme) + "://kKavinReqContent/" + path +
                                                "?kPastboardName=general&kPastboardType=" + type);
        // Lets the loop run so that an answer can go out before the caller looks at opened; the
        // result still tells only whether the URL was taken.
        env.runUntil([] { return false; }, 0.05);
        return taken;
    }
    static std::shared_ptr<KavrinApiReq> request(int64_t platformCode) {
        auto req = std::make_shared<KavrinApiReq>();
        req->nPlatform = platformCode;
        req->nSeq = 9;
        req->arrMessage.push_back(std::make_shared<lumo::KavrinTextMessageObjV1>(std::string("hi")));
        return req;
    }
    std::shared_ptr<Refuser> refuser = std::make_shared<Refuser>();
    std::shared_ptr<lumo::KavrinOAuth> session;
};

TEST_F(OlderProtocolTest, ARefusedSpaceRequestIsAnsweredWithMinusOne) {
    ASSERT_TRUE(deliver(request(1), kSpace, "kKavrinReqContent"));
    ASSERT_EQ(refuser->offered.size(), 1u);
    EXPECT_EQ(refuser->offered[0]->nSeq, 9);
    ASSERT_EQ(opened.size(), 1u);
    // Each side files its data under the MD5 of its own bundle id: the request under the space
    // application's, the answer under this application's.
    const std::string ownType = platform::md5Hex(std::string(kBundleId), false);
    EXPECT_EQ(opened[0].second, "kavrinapi.brisa.reqContent://kKavinReqContent/kKavrinRespContent?kPastboardName=" +
                                    platform::Pasteboard::generalPasteboard()->name() + "&kPastboardType=" + ownType);
    auto bytes = platform::Pasteboard::generalPasteboard()->dataForPasteboardType(ownType);
    ASSERT_TRUE(bytes);
    auto record = KavrinMessageParse::recordFromData(*bytes);
    ASSERT_TRUE(record && record->resp);
    EXPECT_EQ(record->resp->nRetCode, -1);
    EXPECT_EQ(record->resp->objReq->nSeq, 9);
    // The request's entry was taken off the pasteboard.
    EXPECT_FALSE(platform::Pasteboard::generalPasteboard()->dataForPasteboardType(platform::md5Hex(kSpace, false)));
}

TEST_F(OlderProtocolTest, TheMessengersRequestGetsNothingAndAResponseUrlIsNotTaken) {
    // The delegate is offered this request as well, but with nPlatform 0 and the messenger as
    // sender its refusal opens no URL.
    ASSERT_TRUE(deliver(request(0), "com.lumo.messenger", "kKavrinReqContent"));
    EXPECT_EQ(refuser->offered.size(), 1u);
    EXPECT_TRUE(opened.empty());
    auto resp = KavrinApiResp::respFromReq(request(1));
    const std::string type = platform::md5Hex(kSpace, false);
    platform::Pasteboard::generalPasteboard()->setData(*KavrinMessagePack::dataWithKavrinReqMessage(resp), type);
    EXPECT_FALSE(openFrom(kSpace, std::string(kProtocolScheme) +
                                      "://kKavinReqContent/kKavrinRespContent?kPastboardType=" + type));
    // Here the type does match the sender's MD5, so it is the unknown sender that makes the URL
    // fail; the offered count stays at 1.
    EXPECT_FALSE(deliver(request(1), "com.stranger.app", "kKavrinReqContent"));
    EXPECT_EQ(refuser->offered.size(), 1u);
}

TEST_F(OlderProtocolTest, ArchivesUpToTenMebibytesAreSent) {
    auto sized = [](size_t imageBytes) {
        auto req = std::make_shared<KavrinApiReq>();
        req->nPlatform = 1;
        auto image = std::make_shared<lumo::KavrinImageMessageObjV1>();
        image->dataImage = platform::Data(imageBytes, 'x');
        req->arrMessage.push_back(image);
        return KavrinApiResp::respFromReq(req);
    };
    const size_t probe = 10000000;
    // Everything but the image is measured once: an archive of 10000500 bytes would mean an
    // overhead of 500 and an image of 10485260 to fill the limit exactly. The assertion on
    // 10485760 confirms that the overhead is the same at the larger size.
    const size_t overhead = KavrinMessagePack::dataWithKavrinReqMessage(sized(probe))->size() - probe;
    const size_t fits = KavrinMessagePack::kMaxTransferBytes - overhead;
    ASSERT_EQ(KavrinMessagePack::dataWithKavrinReqMessage(sized(fits))->size(), 10485760u);
    EXPECT_EQ(KavrinApiInterface::sendRespMessageToKavrinApp(sized(fits)), 0);
    EXPECT_EQ(KavrinApiInterface::sendRespMessageToKavrinApp(sized(fits + 1)), 3);
    EXPECT_EQ(KavrinApiInterface::sendRespMessageToKavrinApp(nullptr), -1);
}

TEST_F(OlderProtocolTest, ANewerMessageClassIsReadAsTheFirstKnownClassOfItsChain) {
    auto req = request(1);
    auto newer = std::make_shared<NewerText>();
    newer->sText = "fancy";
    req->arrMessage = {newer};
    auto record = KavrinMessageParse::recordFromData(*KavrinMessagePack::dataWithKavrinReqMessage(req));
    ASSERT_TRUE(record && record->req);
    auto text = std::dynamic_pointer_cast<lumo::KavrinTextMessageObjV1>(record->req->arrMessage.at(0));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->sText, std::string("fancy"));
    // One unreadable message is enough to lose the whole record, not just that element.
    req->arrMessage = {std::make_shared<Foreign>()};
    EXPECT_FALSE(KavrinMessageParse::recordFromData(*KavrinMessagePack::dataWithKavrinReqMessage(req)));
}

TEST_F(OlderProtocolTest, AHostilePasteboardTypeTouchesNothing) {
    auto general = platform::Pasteboard::generalPasteboard();
    // The first URL below names this entry's type exactly, yet the entry has to survive each of
    // the four attempts.
    general->setData(platform::Data{1, 2, 3}, "com.kavrin.kavrin100000000");
    for (const char* type : {"com.kavrin.kavrin100000000", "../../x", "D41D8CD98F00B204E9800998ECF8427E", ""}) {
        EXPECT_FALSE(openFrom(kSpace, std::string(kProtocolScheme) +
                                         "://kKavinReqContent/kKavrinReqContent?kPastboardType=" + type))
            << type;
        EXPECT_TRUE(general->dataForPasteboardType("com.kavrin.kavrin100000000")) << type;
    }
    EXPECT_TRUE(refuser->offered.empty());
}

TEST(OlderProtocolMessages, Validity) {
    // 0x100001 is 1048577 characters, one more than a mebibyte.
    lumo::KavrinTextMessageObjV1 text(std::string(0x100001, 'a'));
    EXPECT_FALSE(text.isVaild());
    lumo::KavrinImageMessageObjV1 image(2);
    image.dataImage = platform::Data{1, 2, 3};
    EXPECT_FALSE(image.isVaild());
    lumo::KavrinImageMessageObjV1 plain(0);
    plain.dataImage = platform::Data{1, 2, 3};
    EXPECT_TRUE(plain.isVaild());
    lumo::KavrinImageAndVideoMessageObjV1 both;
    both.setDataImage(platform::Data{1});
    // An empty address leaves the image in place; setting a real one clears it.
    both.setVideoUrl(std::string(""));
    EXPECT_TRUE(both.objImageMessage->dataImage);
    both.setVideoUrl(std::string("http://v"));
    EXPECT_FALSE(both.objImageMessage->dataImage);
    // A pair splits at its first equals sign, so a keeps 1=2; b has none and is dropped, %41 is
    // not decoded, and the path loses its leading slash.
    auto decoder = lumo::KavrinUrlDecoder::decoderWithUrl(std::string("s://h/p?a=1=2&b&a2=%41"));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->queryItem.at("a"), "1=2");
    EXPECT_EQ(decoder->queryItem.at("a2"), "%41");
    EXPECT_EQ(decoder->queryItem.count("b"), 0u);
    EXPECT_EQ(decoder->path, std::string("p"));
}

}  // namespace
}  // namespace lumotest
