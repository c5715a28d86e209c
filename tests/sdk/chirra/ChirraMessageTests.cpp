// The message format: limits, the dictionaries the writers make, the readers, the URL escapers.
#include <gtest/gtest.h>

#include <functional>

#include "ChirraFixture.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Codecs.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/PropertyList.h"
#include "sdk/chirra/Api/AppCommunicate.h"
#include "sdk/chirra/Api/AppCommunicateData.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"
#include "tests/support/PictureBombs.h"

namespace chirratest {
namespace {

using namespace chirra;
using platform::Data;
using platform::Pasteboard;
using platform::Value;

// A real image whose encoded bytes are padded to exactly `size` (decoders stop at the image's end).
Data pngOfSize(size_t size) {
    // A 4x4 image encodes to far fewer bytes than the sizes asked for here, so the resize appends
    // zeros. A size below the encoded length would cut the image itself, and it would no longer
    // serve as a good picture.
    const auto bitmap = platform::graphics::Bitmap::make(4, 4, platform::graphics::PixelFormat::Rgba);
    Data png = platform::graphics::encodePng(*bitmap);
    png.resize(size, 0);
    return png;
}

// Scene, title and thumbnail keep their defaults, so a test sets just the field it is about. A
// null object is passed through as it is, which the case without a media object relies on.
std::shared_ptr<SendMessageToZQReq> mediaShare(std::shared_ptr<ZQMediaObject> object) {
    auto req = std::make_shared<SendMessageToZQReq>();
    req->message = ZQMediaMessage::message();
    req->message->mediaObject = std::move(object);
    return req;
}

// The bText flag is what makes this a text request: the same request type with a message instead
// is written under command 1010, while this one goes out under 1020.
std::shared_ptr<SendMessageToZQReq> textShare(std::string text) {
    auto req = std::make_shared<SendMessageToZQReq>();
    req->bText = true;
    req->text = std::move(text);
    return req;
}

// The filler byte 0x5a forms no picture, yet such a share is accepted: the image data of a message
// is held to its size, whereas a thumbnail must also decode.
std::shared_ptr<ZQImageObject> imageWithData(size_t bytes) {
    auto image = ZQImageObject::object();
    image->imageData = Data(bytes, 0x5a);
    return image;
}

// The message the last send left on the general pasteboard, under the application's id.
std::optional<Value::Dictionary> generalMessage() {
    // A missing item, an unreadable property list and a list without a dictionary for this
    // application all come back as nullopt, so a comparison with an expected dictionary fails
    // cleanly instead of dereferencing nothing.
    const auto data = Pasteboard::generalPasteboard()->dataForPasteboardType("content");
    if (!data || data->empty()) return std::nullopt;
    const auto plist = platform::PropertyList::propertyListWithData(*data);
    if (!plist || !(*plist)[kAppId].isDictionary()) return std::nullopt;
    return *(*plist)[kAppId].dictionaryIf();
}

// The messenger is installed and the application registered before the body of a test runs, so a
// refused send in these tests is down to the request and not to a missing registration.
struct MessageTest : ChirraTest {
    MessageTest() {
        installMessenger({.answer = false});
        registerApp();
    }
};

// A refused request must leave no trace: sendReq returns false, no address is opened and the
// pasteboard keeps what it held. Where both sides of a limit are listed, the pair fixes the exact
// boundary, such as 512 units of title accepted and 513 refused.
TEST_F(MessageTest, EveryLimitRefusesTheWholeSend) {
    // The request is made by a function and not stored, so the 10 MiB payloads come into being one
    // at a time, when their case runs.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<BaseReq>()> make;
        bool accepted;
    };
    // Appended to 10239 letters it gives 10240 characters but 10241 UTF-16 units. The case expects
    // a refusal, so the text limit of 10240 counts units; a count of characters would let it
    // through.
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    const Case cases[] = {
        {"text empty", [] { return textShare(""); }, false},
        {"text 10240", [] { return textShare(std::string(10240, 'a')); }, true},
        {"text 10241", [] { return textShare(std::string(10241, 'a')); }, false},
        {"text 10239 + non-BMP", [&] { return textShare(std::string(10239, 'a') + emoji); }, false},
        {"title 512",
         [] {
             // The ten bytes of image data make the message valid in itself, so the title alone
             // decides this case and the next.
             auto r = mediaShare(imageWithData(10));
             r->message->title = std::string(512, 't');
             return r;
         },
         true},
        {"title 513",
         [] {
             auto r = mediaShare(imageWithData(10));
             r->message->title = std::string(513, 't');
             return r;
         },
         false},
        {"thumbnail 32768",
         [] {
             // The padded PNG still decodes, so of the two thumbnail rules, size and picture, just
             // the size is on trial: 32768 bytes pass and one more does not.
             auto r = mediaShare(imageWithData(10));
             r->message->thumbData = pngOfSize(32768);
             return r;
         },
         true},
        {"thumbnail 32769",
         [] {
             auto r = mediaShare(imageWithData(10));
             r->message->thumbData = pngOfSize(32769);
             return r;
         },
         false},
        {"thumbnail not an image",
         [] {
             // A hundred bytes are well within the size limit, so the refusal can come only from
             // the bytes not being a picture.
             auto r = mediaShare(imageWithData(10));
             r->message->thumbData = Data(100, 7);
             return r;
         },
         false},
        {"data 10 MiB", [] { return mediaShare(imageWithData(10485760)); }, true},
        {"data 10 MiB + 1", [] { return mediaShare(imageWithData(10485761)); }, false},
        {"music without musicUrl",
         [] {
             // The low-band address does not stand in for musicUrl, which a music object must
             // have.
             auto music = ZQMusicObject::object();
             music->musicLowBandUrl = "http://127.0.0.1/low";
             return mediaShare(music);
         },
         false},
        {"file without data",
         [] {
             // An extension describes data but does not replace it: a file object without data is
             // refused.
             auto file = ZQFileObject::object();
             file->fileExtension = "txt";
             return mediaShare(file);
         },
         false},
        {"no media object", [] { return mediaShare(nullptr); }, false},
        {"webType 1",
         [] {
             // The recipient name is filled in, so that the request is not refused for lacking it
             // and the value of webType is what counts.
             auto r = std::make_shared<JumpToBizWebviewReq>();
             r->webType = 1;
             r->tousrname = "gh_1";
             return r;
         },
         false},
        {"41 cards",
         [] {
             // The cards carry distinct ids, c0 to c40, so none can be dropped as a duplicate. The
             // request is refused as a whole and not shortened to a number that fits.
             auto r = std::make_shared<AddCardToZQCardPackageReq>();
             for (int i = 0; i < 41; ++i) {
                 auto card = std::make_shared<ZQCardItem>();
                 card->cardId = "c" + std::to_string(i);
                 r->cardAry.push_back(card);
             }
             return r;
         },
         false},
        {"a request of no known class", [] { return std::make_shared<BaseReq>(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for every case, because an accepted send before it has replaced the
        // pasteboard's content. Without this, a refused send that did write could not be told from
        // a leftover.
        Pasteboard::generalPasteboard()->setString("untouched");
        // The list of opened addresses grows over the whole loop, so a case is judged by the
        // difference: one more address when accepted, none when refused.
        const size_t before = opened().size();
        EXPECT_EQ(ZQApi::sendReq(c.make()), c.accepted);
        EXPECT_EQ(opened().size(), before + (c.accepted ? 1 : 0));
        if (!c.accepted) { EXPECT_EQ(Pasteboard::generalPasteboard()->string(), "untouched"); }
        settle();
    }
}

// A thumbnail's 32 KB may hold a PNG or GIF of 8192x8192, or a JPEG header that claims it: the
// thumbnail is decoded only up to a thumbnail's size (a million pixels), so such a one is refused
// from its header with a console line, the send fails and the process does not grow. One whose
// text chunks inflate to megabytes decodes without them being inflated.
TEST_F(MessageTest, ThumbnailBombsAreRefusedFromTheirHeader) {
    // Counts the pictures really sent, so that the test cannot pass by skipping them; the last
    // line asks for at least eight.
    size_t tried = 0;
    for (const auto& bomb : testsupport::pictureBombs()) {
        // A larger picture would be refused for its byte count before its header mattered, and
        // would prove nothing about decoding.
        if (bomb.bytes.size() > 32768) continue;
        SCOPED_TRACE(bomb.name);
        ++tried;
        auto r = mediaShare(imageWithData(10));
        r->message->thumbData = Data(bomb.bytes.begin(), bomb.bytes.end());
        const size_t lines = log.size(), before = opened().size();
        // Created once the request and its copy of the thumbnail exist, so that the growth
        // measured is that of the send and not of the test's own preparation.
        testsupport::PeakMemory memory;
        EXPECT_EQ(ZQApi::sendReq(r), bomb.decodes);
        EXPECT_LT(memory.growth(), testsupport::kPictureBombAllowance);
        // The flag counts as 0 or 1: a picture that decodes opens one more address and adds no
        // console line, one that does not opens nothing and adds exactly one line.
        EXPECT_EQ(opened().size(), before + bomb.decodes);
        // An assertion and not an expectation, because the check below reads the last line of the
        // log and needs it to be the one this send wrote.
        ASSERT_EQ(log.size(), lines + !bomb.decodes);
        if (!bomb.decodes) {
            // A search backwards from position 0 can match only at the start, so this tests the
            // prefix; the reason that follows it in the line is left open.
            EXPECT_EQ(log.back().rfind("Chirra: the thumbnail is not a picture of a thumbnail's size: ", 0), 0u);
        }
        settle();
    }
    // Guards against a picture list that has shrunk or whose entries have outgrown 32768 bytes, in
    // which case the loop would check little or nothing.
    EXPECT_GE(tried, 8u);
}

// Whole dictionaries are compared, so a surplus key fails as surely as a missing one. Numbers
// travel as decimal strings, and a field that was not set has no key at all instead of an empty
// value.
TEST_F(MessageTest, WrittenDictionariesOnANewerPlatform) {
    // The format's own example: a text share into scene 0, no account, no open id.
    ASSERT_TRUE(ZQApi::sendReq(textShare("hello there")));
    // The text of a text share travels under the key title, and there is no openID key because
    // none was set. Scene is written even at its default of 0.
    EXPECT_EQ(generalMessage(), (Value::Dictionary{{"command", "1020"},
                                                   {"returnFromApp", "0"},
                                                   {"result", "1"},
                                                   {"sdkver", "1.6.1"},
                                                   {"title", "hello there"},
                                                   {"scene", "0"}}));
    // The opened address holds the application id and the direction, sendreq here and sendresp for
    // an answer; the content itself waits on the pasteboard.
    EXPECT_EQ(opened().back(), std::string("chirra://app/") + kAppId + "/sendreq/?");
    settle();

    // A negative scene must survive as the string "-1". On this platform the three image bytes sit
    // in the dictionary itself under fileData, as data and not as text.
    auto share = mediaShare(imageWithData(3));
    share->scene = -1;
    share->openID = "oid";
    share->message->title = "t";
    ASSERT_TRUE(ZQApi::sendReq(share));
    EXPECT_EQ(generalMessage(), (Value::Dictionary{{"command", "1010"},
                                                   {"returnFromApp", "0"},
                                                   {"result", "1"},
                                                   {"sdkver", "1.6.1"},
                                                   {"title", "t"},
                                                   {"objectType", "2"},
                                                   {"fileData", Data(3, 0x5a)},
                                                   {"scene", "-1"},
                                                   {"openID", "oid"}}));
    settle();

    // The object's url is written as mediaUrl and its type as 7. With neither title nor data set,
    // both keys are absent.
    auto extend = ZQAppExtendObject::object();
    extend->url = "http://127.0.0.1/x";
    extend->extInfo = "ext";
    ASSERT_TRUE(ZQApi::sendReq(mediaShare(extend)));
    EXPECT_EQ(generalMessage(), (Value::Dictionary{{"command", "1010"},
                                                   {"returnFromApp", "0"},
                                                   {"result", "1"},
                                                   {"sdkver", "1.6.1"},
                                                   {"objectType", "7"},
                                                   {"mediaUrl", "http://127.0.0.1/x"},
                                                   {"extInfo", "ext"},
                                                   {"scene", "0"}}));
    settle();

    // An answer carries returnFromApp 1 and the response's code as its result.
    auto auth = std::make_shared<SendAuthResp>();
    // The code -4 is expected as the string "-4" under result, where a request has "1". An answer
    // also has no scene.
    auth->errCode = -4;
    auth->state = "st";
    ASSERT_TRUE(ZQApi::sendResp(auth));
    EXPECT_EQ(generalMessage(), (Value::Dictionary{{"command", "2030"},
                                                   {"returnFromApp", "1"},
                                                   {"result", "-4"},
                                                   {"sdkver", "1.6.1"},
                                                   {"state", "st"}}));
    EXPECT_EQ(opened().back(), std::string("chirra://app/") + kAppId + "/sendresp/?");
}

// Version 6.1.3 makes isiOS7plus false, which sends messages by way of the named pasteboards
// chirra_data and chirra_file instead of the general one.
struct OlderPlatformTest : ChirraTest {
    OlderPlatformTest() : ChirraTest("6.1.3") {
        installMessenger({.answer = false});
        registerApp();
    }
};

TEST_F(OlderPlatformTest, DataTravelsApartAndOtherApplicationsKeepTheirEntries) {
    EXPECT_FALSE(ChirraApiUtil::isiOS7plus());
    // Another application's entry is stored first, so the send that follows has to add its own
    // entry to an existing list. Replacing the list would lose wxother.
    AppCommunicateData other;
    other.initCommonField(kCommandTextMessage);
    ASSERT_TRUE(AppCommunicate::setPropertyList(other.propertList(), std::string("wxother")));

    ASSERT_TRUE(ZQApi::sendReq(mediaShare(imageWithData(5))));
    const auto board = Pasteboard::pasteboardWithName("chirra_data", false);
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->persistent());
    const auto plist = platform::PropertyList::propertyListWithData(*board->dataForPasteboardType("content"));
    ASSERT_TRUE(plist);
    EXPECT_TRUE((*plist)["wxother"].isDictionary());
    // The dictionary describes the image, but its five bytes are absent from it and lie on the
    // file pasteboard. A reader has to put the two together again.
    EXPECT_EQ((*plist)[kAppId]["objectType"], Value("2"));
    EXPECT_TRUE((*plist)[kAppId]["fileData"].isNull());
    EXPECT_EQ(Pasteboard::pasteboardWithName("chirra_file", false)->dataForPasteboardType("content"), Data(5, 0x5a));

    // A file message without data empties the file pasteboard.
    auto emoticon = ZQWebpageObject::object();
    // Despite the variable's name this is a web page, which has an address and no data. It follows
    // the image on purpose: the five bytes of that send are still on the file pasteboard.
    emoticon->webpageUrl = "http://127.0.0.1/p";
    ASSERT_TRUE(ZQApi::sendReq(mediaShare(emoticon)));
    // The item must be present and empty, since nullopt would not equal an empty Data. Bytes left
    // from the image could otherwise be taken for part of this message.
    EXPECT_EQ(Pasteboard::pasteboardWithName("chirra_file", false)->dataForPasteboardType("content"), Data{});
}

// The dictionaries are built by hand, without a send, so the readers are tested on input the
// writers would not produce, such as a missing command or an unknown object type.
TEST(ChirraReaders, CommandsAndFieldsAsTheFormatReadsThem) {
    using D = Value::Dictionary;
    {
        // A dictionary without a command reads as command 0, which matches neither a request nor
        // an answer, so both readers return null.
        const AppCommunicateData none(D{{"title", "x"}});
        EXPECT_EQ(none.command(), 0u);
        EXPECT_FALSE(none.DataToReq());
        EXPECT_FALSE(none.DataToResp());
    }
    {
        // An address is no substitute for the image's data, so type 2 yields nothing here. Type 9
        // yields nothing although an address is present, and type 7 is content with extension
        // information alone.
        const AppCommunicateData image(D{{"command", "1010"}, {"objectType", "2"}, {"mediaUrl", "u"}});
        EXPECT_FALSE(image.DataToReq());
        const AppCommunicateData nine(D{{"command", "1010"}, {"objectType", "9"}, {"mediaUrl", "u"}});
        EXPECT_FALSE(nine.DataToReq());
        const AppCommunicateData extend(D{{"command", "1010"}, {"objectType", "7"}, {"extInfo", "e"}, {"openID", "o"}});
        const auto req = std::dynamic_pointer_cast<ShowMessageFromZQReq>(extend.DataToReq());
        ASSERT_TRUE(req);
        EXPECT_EQ(req->openID, "o");
        // The unchecked cast relies on objectType 7 having produced a ZQAppExtendObject; the type
        // is fixed by the dictionary above.
        EXPECT_EQ(static_cast<ZQAppExtendObject&>(*req->message->mediaObject).extInfo, "e");
    }
    {
        // Launching needs no further fields: the request still gets a message, so callers can
        // reach through it, while the two absent strings stay unset instead of becoming empty.
        const AppCommunicateData launch(D{{"command", "2040"}});
        const auto req = std::dynamic_pointer_cast<LaunchFromZQReq>(launch.DataToReq());
        ASSERT_TRUE(req && req->message);
        EXPECT_FALSE(req->message->messageExt);
        EXPECT_FALSE(req->message->messageAction);
        EXPECT_FALSE(AppCommunicateData(D{{"command", "2000"}}).DataToReq() == nullptr);
    }
    {
        // The same dictionary is read under two commands. Both give a SendMessageToZQResp, but the
        // language is taken over for 2010 and left unset for 2020.
        const D lang{{"language", "zh"}, {"country", "CN"}};
        D with = lang;
        with["command"] = "2010";
        with["result"] = "-3";
        auto r2010 = std::dynamic_pointer_cast<SendMessageToZQResp>(AppCommunicateData(with).DataToResp());
        ASSERT_TRUE(r2010);
        EXPECT_EQ(r2010->errCode, -3);
        EXPECT_EQ(r2010->lang, "zh");
        with["command"] = "2020";
        auto r2020 = std::dynamic_pointer_cast<SendMessageToZQResp>(AppCommunicateData(with).DataToResp());
        ASSERT_TRUE(r2020);
        EXPECT_FALSE(r2020->lang);
        auto r2030 = std::dynamic_pointer_cast<SendAuthResp>(AppCommunicateData(D{{"command", "2030"}}).DataToResp());
        ASSERT_TRUE(r2030);
        EXPECT_EQ(r2030->errCode, 0);  // no "result": 0
    }
    // The authorisation answer's reader reads the answer's command.
    const AppCommunicateData answer(D{{"command", "2030"}, {"state", "s"}});
    // Command 2030 is the answer and 1030 the request for it; with the same state, the second must
    // not be read as an answer.
    ASSERT_TRUE(answer.authResp());
    EXPECT_EQ(answer.authResp()->state, "s");
    EXPECT_FALSE(AppCommunicateData(D{{"command", "1030"}, {"state", "s"}}).authResp());
}

// The internal media reader weighs the message's own data: data alone makes a message, more than
// 10 MiB of it none, and neither data nor an address nor extension information none either.
TEST(ChirraReaders, TheInternalMediaReaderWeighsItsOwnData) {
    using D = Value::Dictionary;
    // The data is set on the message object and not in the dictionary, because the object's own
    // member is what the reader weighs. Entries in extra are added to the base fields and replace
    // them where the keys match.
    const auto read = [](std::optional<Data> data, D extra = {}) {
        D dict{{"command", "1010"}, {"objectType", "6"}, {"fileExt", "bin"}};
        for (auto& [k, v] : extra) dict[k] = v;
        AppCommunicateData message(dict);
        message.fileData = std::move(data);
        return message.mediaInternalMessage();
    };
    const auto alone = read(Data(10, 1));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->fileData, Data(10, 1));
    // The limit is 10 x 1024 x 1024 = 10485760 bytes, inclusive. One byte more is refused, and the
    // address in the case after that does not rescue it: oversized data outweighs an otherwise
    // sufficient field.
    EXPECT_TRUE(read(Data(10485760, 1)));
    EXPECT_FALSE(read(Data(10485761, 1)));
    EXPECT_FALSE(read(Data(10485761, 1), {{"mediaUrl", "http://127.0.0.1/x"}}));
    EXPECT_FALSE(read(std::nullopt));
    EXPECT_TRUE(read(std::nullopt, {{"extInfo", "e"}}));
}

// The registration record and the SDK information are written by other applications too: items
// past the message pasteboard's cap are not parsed.
TEST_F(MessageTest, OversizedPasteboardItemsAreNotRead) {
    // The padding alone may equal the cap; the keys, the version and the list's own framing then
    // push the item past it. The version stays present, so a missing result means the item was not
    // parsed.
    const auto item = [](size_t padding) {
        const Value plist = Value::Dictionary{{"version", "9.9"}, {"pad", Data(padding, 7)}};
        return *platform::PropertyList::dataWithPropertyList(plist, platform::PropertyListFormat::Binary);
    };
    const auto board = Pasteboard::pasteboardWithName("chirra_sdk_infomation", true);
    board->setData(item(16), "content");
    EXPECT_EQ(ChirraApiUtil::internalGetSDKVersion(), "9.9");
    EXPECT_TRUE(ChirraApiUtil::dictionaryFromPasteboardItem(item(16)));
    board->setData(item(ChirraApiUtil::kMaxPasteboardItemBytes), "content");
    EXPECT_EQ(ChirraApiUtil::internalGetSDKVersion(), std::nullopt);
    EXPECT_FALSE(ChirraApiUtil::dictionaryFromPasteboardItem(item(ChirraApiUtil::kMaxPasteboardItemBytes)));
    // Takes the oversized item away before registration is tested.
    Pasteboard::removePasteboardWithName("chirra_sdk_infomation");

    // An oversized registration record counts as damaged: this application's record replaces it.
    const Value others = Value::Dictionary{{"wxother", Value::Dictionary{{"pad", Data(ChirraApiUtil::kMaxPasteboardItemBytes, 1)}}}};
    // The record holds another application's entry. A record of acceptable size would be parsed,
    // so the single entry found afterwards shows that this one was dropped whole and not merged.
    Pasteboard::pasteboardWithName("chirra_register", true)
        ->setData(*platform::PropertyList::dataWithPropertyList(others, platform::PropertyListFormat::Binary), "content");
    ASSERT_TRUE(ZQApi::registerApp(std::string(kAppId)));
    const auto record = ChirraApiUtil::dictionaryFromPasteboardItem(
        Pasteboard::pasteboardWithName("chirra_register", false)->dataForPasteboardType("content"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->size(), 1u);
    EXPECT_TRUE(record->count(kAppId));
}

TEST(ChirraEscaping, GoldenTableOverAsciiPunctuation) {
    const std::string punctuation = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\xC3\xA9";
    // The strictest but one: besides letters and digits it leaves - . _ ~ alone. The two bytes of
    // the accented letter are escaped one by one, in upper-case hex.
    EXPECT_EQ(zqApi_stringByEscapingForURLArgument(punctuation),
              "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D~%C3%A9");
    // This one keeps the characters that structure an address, such as / ? & and =. It also keeps
    // the percent sign, so text that is already escaped is not escaped again.
    EXPECT_EQ(zqApi_stringByEscapingForURLArgumentOnly(punctuation),
              "%20!%22%23$%&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~%C3%A9");
    // Differs from the first function in one character of this table: the tilde becomes %7E.
    EXPECT_EQ(zqApi_stringByEncodeUrl(punctuation),
              "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E_%60%7B%7C%7D%7E%C3%A9");
    // A plus sign reads as a space, just as %20 does, so a literal plus must arrive as %2B.
    EXPECT_EQ(zqApi_stringByUnescapingFromURLArgument("a+b%20c%C3%A9"), "a b c\xC3\xA9");
    // The input is the text \x7B+\X7D with real backslashes: both cases of the x are decoded, and
    // the plus becomes a space.
    EXPECT_EQ(zqApi_stringByEncodeByJsonAndUrlEncode("\\x7B+\\X7D"), "{ }");
    EXPECT_EQ(ChirraApiUtil::EncodeBase64("hello"), "aGVsbG8=");
    EXPECT_EQ(ChirraApiUtil::DecodeBase64("aGVsbG8="), "hello");
    EXPECT_FALSE(ChirraApiUtil::DecodeWithBase64(""));
    // The format's lenient decoder: a short last group is ignored, and only "=" at the very end of
    // the text shortens the result.
    EXPECT_EQ(ChirraApiUtil::DecodeBase64("aGVsbG8=x"), std::string("hello\0", 6));
}

}  // namespace
}  // namespace chirratest
