// Sharing to the Lumo messenger: the share objects' checks, the messenger's URLs as the simulated
// messenger decodes them, the pasteboards and the plug-in registry, the archived envelope, the send
// flow's decisions with the reports the server recorded, the preview tasks on the virtual clock,
// the preview scaling and the SDK log file.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "LumoFixture.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/ImageSource.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Pasteboard.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"
#include "sdk/lumo/LumoApi/LumoApi.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiInterface.h"
#include "sdk/lumo/LumoApi/LumoApiLog.h"
#include "sdk/lumo/LumoApi/LumoApiTask.h"
#include "sdk/lumo/LumoApi/LumoApiURL.h"
#include "sdk/lumo/LumoApi/LumoPasteboard.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"
#include "sim/messenger/LumoMessenger.h"
#include "tests/support/MainQueueWatch.h"
#include "tests/support/PictureBombs.h"

namespace lumotest {
namespace {

using namespace lumo;
using platform::Data;
using sim::LumoMessenger;
namespace g = platform::graphics;

// The context has scale 1.0, so w and h are pixels of the encoded file. The tests compare the byte
// count of the result with what the messenger reports, not the picture itself.
Data png(int w, int h) {
    auto context = g::Context::make(g::Size{double(w), double(h)}, 1.0);
    context->setFillColor(g::Color::rgba(0.2, 0.4, 0.6, 1));
    context->fillRect(g::Rect(0, 0, w, h));
    return g::encodePng(*context->finish().bitmap());
}

// Joins the SDK under test to simulated messengers in the application directory and to the test
// server. A test installs a messenger, sends a share and runs the environment, then looks at what
// the messenger decoded, what the server was asked and what the log file gained. Log state, share
// settings and the directory live outside the fixture, so whatever one test leaves there can reach
// the next.
class ShareTest : public LumoTest {
protected:
    // The log is reset before anything can write to it, so the first line of a test opens a new
    // banner. The settings point the share addresses at the test server, whose recorded requests
    // reports() reads.
    ShareTest() {
        LumoApiLogResetForTesting();
        LumoShareSettings::set({.presenceBase = server.url(), .storePage = server.url() + "/store",
                                .errorPageBase = server.url(), .uploadBase = server.url()});
        LumoApi::installHandover();
    }
    // Log state and settings are not members of the fixture, so they have to be put back by hand.
    // Settings left in place would keep the address of this test's server.
    ~ShareTest() override {
        LumoApiLogResetForTesting();
        LumoShareSettings::reset();
    }

    // Adds a messenger to peers and enters it in the directory under its bundle id and schemes.
    // The reference stays valid when more messengers are added, because the vector moves the
    // owning pointers and not the messengers. It ends when peers is cleared.
    LumoMessenger& install(std::vector<std::string> capabilities = {"mlumoapi"}, int version = 6) {
        auto directory = platform::apps::ApplicationDirectory::shared();
        // The messenger gets its own way of opening URLs, which goes through the directory with
        // the sender's name, as an open by another application would.
        peers.push_back(std::make_unique<LumoMessenger>(
            LumoMessenger::Options{.version = version, .capabilities = std::move(capabilities)},
            [directory](const std::string& sender, const std::string& url) { return directory->openFrom(sender, url); }));
        LumoMessenger* m = peers.back().get();
        // The handler keeps a plain pointer into peers. The directory entry must therefore be
        // taken out before the messenger is destroyed, which is the order SendFlowDecisions
        // follows.
        const auto handle = [m](const std::string& url, const std::string& sender) { m->handleURL(url, sender); };
        directory->installInProcess({m->bundleId(), m->schemes()}, testsupport::asAnotherApplication(handle));
        return *m;
    }
    void registerPlugin() { LumoApi::registerPluginWithId("Lumo05F5E100"); }
    // The condition is false at every check, so the run uses up its whole limit of 0.1. Tests call
    // this to let queued work finish and also to show that nothing further arrives.
    void settle() { env.runUntil([] { return false; }, 0.1); }

    // Drops the received URLs that did not decode as a share and keeps the rest in order of
    // arrival. The result is a copy, so it does not grow while the environment runs on; call it
    // again to see later shares.
    std::vector<LumoMessenger::Share> shares(const LumoMessenger& m) {
        std::vector<LumoMessenger::Share> out;
        for (const auto& r : m.received())
            if (r.share) out.push_back(*r.share);
        return out;
    }
    // The share and check reports the server received, as short texts.
    std::vector<std::string> reports() {
        // The texts come grouped by server path, report requests first and check requests after
        // them, not in order of time. Comparisons should therefore ignore the order.
        std::vector<std::string> out;
        for (const auto& r : server.requestsFor(lumoserver::LumoServer::kReportCgiPath)) {
            auto q = r.query;
            // Both kinds of report arrive on one path and are told apart by the type field.
            // Reading with [] on the local copy turns a missing field into an empty text, so it
            // shows up as a mismatch in the comparison instead of an exception.
            if (q.count("type"))
                out.push_back("share type=" + q["type"] + " act=" + q["act_type"] + " rt=" + q["report_type"] +
                              " cs=" + q["call_source"]);
            else
                out.push_back("statistic result=" + q["result"] + " rt=" + q["report_type"]);
        }
        // A check request packs its fields as a second query string inside the data parameter, so
        // it is parsed twice. Without a share_type the text ends in a space after the code.
        for (const auto& r : server.requestsFor(lumoserver::LumoServer::kCheckPath)) {
            auto fields = lumoserver::LumoServer::parseQuery(r.query.at("data"));
            out.push_back("check ret=" + fields["result"] + " code=" + fields["code"] + " " +
                          (fields.count("share_type") ? "share_type=" + fields["share_type"] : ""));
        }
        return out;
    }
    // Returns as soon as n reports are there, so it says nothing about surplus ones. To prove an
    // exact number, settle afterwards and compare the whole list.
    bool waitForReports(size_t n) { return env.runUntil([&] { return reports().size() >= n; }, 10); }
    // A file that does not exist yet reads as empty text, so callers can take its length before
    // the first line is logged.
    std::string logFile() {
        auto bytes = platform::readFile(container.container().documentsPath() + "/LumoApi.log");
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    // Owns the messengers that the directory's handlers point to.
    std::vector<std::unique_ptr<LumoMessenger>> peers;
};

// Wraps the object in a message of type 5, which the URL test sees arrive as shareType 0.
std::shared_ptr<LumoApiMessage> friendMessage(std::shared_ptr<LumoApiObject> o) {
    return LumoApiMessage::messageWithObject(std::move(o), 5);
}

// ---------------------------------------------------------------- objects and their checks

TEST_F(ShareTest, ObjectLimitsAreCheckedWithTheirLogLines) {
    // The preview is given as an empty Bytes value, so these rows exercise the title and URL
    // limits and not the preview limit.
    auto news = [](std::string title, std::string url = "http://a.test/") {
        return LumoApiNewsObject::objectWithURL(url, title, std::nullopt, Bytes{});
    };
    // Both arguments are sizes in bytes. The fill values 1 and 2 do not matter to the limits.
    auto image = [](size_t data, size_t preview) {
        return LumoApiImageObject::objectWithData(Data(data, 1), Data(preview, 2), std::nullopt, std::nullopt);
    };
    // The description stays at ten letters so that the length of the title alone decides the
    // outcome. The rows accept 4 to 25 characters and refuse 3 and 26.
    auto tribe = [](std::string title) {
        auto o = LumoApiGroupTribeImageObject::objectWithData(Data(1, 1), std::nullopt, title, std::string(10, 'd'));
        return LumoApiMessage::messageWithObject(o, 8);
    };
    // After 127 letters this gives 128 characters but 129 UTF-16 units. The row is refused, which
    // shows that the limit of 128 counts units and not characters.
    const std::string nonBmp = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    struct Row {
        const char* name;
        std::shared_ptr<LumoApiMessage> message;
        bool converts;
        // Null means that the row must add no "param error" line. This is not the same as
        // converting: the tribe titles of 3 and 26 characters are refused without such a line.
        const char* logLine;
    } rows[] = {
        {"title 128", friendMessage(news(std::string(128, 't'))), true, nullptr},
        {"title 129", friendMessage(news(std::string(129, 't'))), false, "param error: title is too long"},
        {"title 127 + non-BMP", friendMessage(news(std::string(127, 't') + nonBmp)), false, "param error: title is too long"},
        {"text 1536", friendMessage(LumoApiTextObject::objectWithText(std::string(1536, 'x'))), true, nullptr},
        {"text 1537", friendMessage(LumoApiTextObject::objectWithText(std::string(1537, 'x'))), false, "param error: text is too long"},
        {"data 5 MiB, preview 1 MiB", friendMessage(image(5242880, 1048576)), true, nullptr},
        {"data 5 MiB + 1", friendMessage(image(5242881, 1)), false, "param error: image data is too big"},
        {"preview 1 MiB + 1", friendMessage(image(1, 1048577)), false, "param error: preview image data is too big"},
        {"url 1024", friendMessage(news("t", "http://a.test/" + std::string(1010, 'p'))), true, nullptr},
        {"url 1025", friendMessage(news("t", "http://a.test/" + std::string(1011, 'p'))), false, "param error: url is too long"},
        {"empty title", friendMessage(news("")), false, "param error: title is nil"},
        {"tribe title 3", tribe("abc"), false, nullptr},
        {"tribe title 4", tribe("abcd"), true, nullptr},
        {"tribe title 25", tribe(std::string(25, 'a')), true, nullptr},
        {"tribe title 26", tribe(std::string(26, 'a')), false, nullptr},
    };
    for (const auto& row : rows) {
        // The log file keeps growing through the table, so the length before the conversion marks
        // where this row's own lines begin. Without it, a message from an earlier row could
        // satisfy a later one.
        const std::string before = logFile();
        EXPECT_EQ(LumoApiMessageAndUrlConverter::urlWithMessage(row.message).has_value(), row.converts) << row.name;
        const std::string added = logFile().substr(before.size());
        if (row.logLine)
            EXPECT_THAT(added, ::testing::HasSubstr(std::string("ShareTests.cpp") == "" ? "" : row.logLine)) << row.name;
        else
            EXPECT_EQ(added.find("param error"), std::string::npos) << row.name << ": " << added;
    }
    // An empty title passes with control word 8.
    auto eight = news("");
    eight->setCflag(8);
    EXPECT_TRUE(LumoApiMessageAndUrlConverter::urlWithMessage(friendMessage(eight)));
    // Factories yield the receiving class; the control word is kept whole.
    auto file = LumoApiFileObject::objectWithData(Data{1}, std::nullopt, std::string("t"), std::nullopt);
    EXPECT_STREQ(file->className(), "LumoApiFileObject");
    EXPECT_EQ(LumoApiNewsObject::objectWithURL(std::string("u"), "t", "d", PreviewURL{"p"})->targetContentType, 3);
    EXPECT_EQ(LumoApiAudioObject::objectWithURL(std::string("u"), "t", "d", Bytes{})->targetContentType, 1);
    EXPECT_EQ(LumoApiURLObject::objectWithURL(std::string("u"))->targetContentType, 0);
    // With every bit set, storing the word in a narrower field would change it.
    file->setCflag(UINT64_MAX);
    EXPECT_EQ(file->cflag, UINT64_MAX);
}

// ---------------------------------------------------------------- URLs

TEST_F(ShareTest, URLsAsTheMessengerDecodesThem) {
    // The stored scheme is what the messenger later sees as callback_name. The end of this test
    // clears it and expects the key to be gone.
    LumoApiDatastore::instance().setScheme(std::string("Lumo05F5E100"));
    // Converts a message and reads the URL back with the messenger's own reader, so the checks
    // below are about what arrives and not about how the URL is spelled. The URL must not end in a
    // separator.
    auto decode = [](const std::shared_ptr<LumoApiMessage>& m) {
        auto url = LumoApiMessageAndUrlConverter::urlWithMessage(m);
        EXPECT_TRUE(url);
        EXPECT_NE(url->back(), '&');
        auto share = LumoMessenger::readShare(url.value_or(""));
        EXPECT_TRUE(share) << url.value_or("");
        return share.value_or(LumoMessenger::Share{});
    };
    auto text = decode(friendMessage(LumoApiTextObject::objectWithText(std::string("abc"))));
    // The whole map is compared, so an additional key fails as well as a missing one. The text
    // travels as Base64: the bytes 61 62 63 split into the six-bit values 24, 22, 9 and 35, which
    // are Y, W, J and j.
    EXPECT_EQ(text.query, (std::map<std::string, std::string>{{"src_type", "app"},
                                                               {"version", "1"},
                                                               {"file_type", "text"},
                                                               {"callback_type", "scheme"},
                                                               {"callback_name", "Lumo05F5E100"},
                                                               {"file_data", "YWJj"},
                                                               {"shareType", "0"}}));
    auto titled = LumoApiTextObject::objectWithText(std::string("x"));
    // The letter is two bytes in UTF-8, C3 A9, and Base64 pads them to w6k=. A title encoded from
    // another character set would give a different text.
    titled->title = "é";
    EXPECT_EQ(decode(friendMessage(titled)).query["title"], "w6k=");
    // A content type of 7 has no name on the messenger's side, so the kind reads as unknown while
    // the address still comes through. The same object sent with message type 6 carries no
    // shareType, so that key depends on the message and not on the object.
    auto kind7 = LumoApiURLObject::objectWithURL(std::string("http://a.test/"), "t", std::nullopt, Bytes{}, 7);
    auto share = decode(friendMessage(kind7));
    EXPECT_EQ(share.kind, "unknown");
    EXPECT_EQ(share.url, "http://a.test/");
    EXPECT_EQ(decode(LumoApiMessage::messageWithObject(kind7, 6)).query.count("shareType"), 0u);
    // No file name is set here, yet the fileName key must be present with an empty value; at()
    // throws if it is missing.
    auto file = LumoApiFileObject::objectWithData(Data{1}, std::nullopt, std::nullopt, std::nullopt);
    auto fileShare = decode(friendMessage(file));
    EXPECT_EQ(fileShare.query.at("fileName"), "");
    EXPECT_EQ(fileShare.kind, "localFile");
    // Pay: the wallet form with its own keys; type 4 says it answers a request.
    auto pay = LumoApiMessageAndUrlConverter::urlWithMessage(
        LumoApiMessage::messageWithObject(LumoApiPayObject::objectWithOrderNo("O1", "I1"), 4));
    EXPECT_THAT(*pay, ::testing::StartsWith("mlumoapiwallet://wallet/pay?"));
    EXPECT_THAT(*pay, ::testing::HasSubstr("messagetype=responsefromapp"));
    // Without a scheme: the main form has no callback name.
    LumoApiDatastore::instance().setScheme(std::nullopt);
    EXPECT_EQ(decode(friendMessage(LumoApiTextObject::objectWithText(std::string("abc")))).query.count("callback_name"), 0u);
}

// Pins the edge cases of the small decoders that the URL conversion relies on, then reads two
// kinds of messenger reply with them.
TEST_F(ShareTest, Base64AndQueryDecoding) {
    // Three characters without padding are not a full group of four and are refused. A space
    // inside the text is skipped, so "YW Jj" decodes like "YWJj". Empty input gives no value at
    // all, which differs from an empty result.
    struct {
        const char* in;
        std::optional<std::string> out;
    } rows[] = {{"YWJj", "abc"}, {"YWI=", "ab"}, {"YWJ", std::nullopt}, {"YW Jj", "abc"}, {"", std::nullopt}};
    for (const auto& r : rows) {
        auto d = LumoApiBase64Decode(r.in, strlen(r.in));
        EXPECT_EQ(d ? std::optional<std::string>(std::string(d->begin(), d->end())) : std::nullopt, r.out) << r.in;
    }
    // Four bytes make one full group and one left over: abc becomes YWJj, and d alone becomes ZA
    // followed by two padding signs.
    EXPECT_EQ(LumoApiBase64Encode(reinterpret_cast<const uint8_t*>("abcd"), 4), "YWJjZA==");
    auto d = LumoApiURLDecoder::decoderWithUrl(std::string("x://h/p?a=b=c&flag&k="));
    ASSERT_TRUE(d);
    // An item is split at its first equals sign, so the value b=c stays whole. An item without the
    // sign is dropped, while k= is kept with an empty value.
    EXPECT_EQ(d->queryItem, (std::map<std::string, std::string>{{"a", "b=c"}, {"k", ""}}));
    // The messenger's replies.
    auto pick = LumoApiMessageAndUrlConverter::messageWithUrl("Lumo1://request_from_lumo/pick?x=1");
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->type, 3u);
    EXPECT_FALSE(pick->object);
    // The same address without a query is not taken as a request, so the query is required even
    // though the message made from it has no object.
    EXPECT_FALSE(LumoApiMessageAndUrlConverter::messageWithUrl("Lumo1://request_from_lumo/pick"));
    // The description is Base64 and is decoded, while the error code is passed on as the text it
    // came in. The reply becomes a type 6 message with a result object.
    auto reply = LumoApiMessageAndUrlConverter::messageWithUrl("Lumo1://response_from_lumo?error=0&error_description=YWJj");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 6u);
    auto* result = dynamic_cast<LumoApiResultObject*>(reply->object.get());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "0");
    EXPECT_EQ(result->errorDescription, "abc");
}

// ---------------------------------------------------------------- pasteboards and registry

TEST_F(ShareTest, RegistryReplacesOrAppendsAndADamagedRecordReadsAsNull) {
    // Sets just the bundle identifier and the scheme: the first decides which entry is replaced,
    // the second shows which registration survived.
    auto record = [](std::string bundle, std::string scheme) {
        auto m = std::make_shared<LumoPluginMetadata>();
        m->bundleIdentifier = bundle;
        m->scheme = scheme;
        return m;
    };
    auto& store = LumoApiDatastore::instance();
    EXPECT_EQ(store.registerWithMetadata(record("com.other", "O1")), 0);
    EXPECT_EQ(store.registerWithMetadata(record("com.quendle.companion", "A")), 0);
    // The second registration under the same bundle identifier takes the place of the first. The
    // list therefore has two entries and not three, com.other keeps index 0, and index 1 now
    // carries scheme B.
    EXPECT_EQ(store.registerWithMetadata(record("com.quendle.companion", "B")), 0);
    auto plugins = LumoMessenger::plugins();
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0]->bundleIdentifier, "com.other");
    EXPECT_EQ(plugins[1]->scheme, "B");

    // A damaged middle element of a three-element list reads as null in its place.
    auto list = LumoDataArray::arrayWithObjectArray({record("a", "1"), record("b", "2"), record("c", "3")});
    auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<const platform::Coding>(list));
    auto read = platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoDataArray>(*bytes);
    ASSERT_TRUE(read);
    auto elements = read->elements();
    elements[1] = Data{'x', 'y'};
    auto damaged = std::make_shared<LumoDataArray>();
    // A null object is not appended, so the count stays 0 after three calls.
    for (size_t i = 0; i < elements.size(); ++i) damaged->addObject(nullptr);  // ignored
    EXPECT_EQ(damaged->count(), 0);
    // The registry board holds a list. Asking for it as a single object gives null, so a caller
    // has to know which of the two forms a board holds.
    auto board = LumoPasteboardMgr::instance().getArrayPasteboardByName(LumoApiDatastore::kRegistryBoard);
    ASSERT_TRUE(board);
    EXPECT_FALSE(LumoPasteboardMgr::instance().getObjectPasteboardByName(LumoApiDatastore::kRegistryBoard));
    // With three elements the valid indexes are 0 to 2, so one below and one past the end are both
    // refused.
    EXPECT_FALSE(read->replaceObjectAtIndex(-1, record("d", "4")));
    EXPECT_FALSE(read->replaceObjectAtIndex(3, record("d", "4")));
    // Written by hand: the same list with its middle archive damaged.
    platform::Value::Array raw{platform::Value(*elements[0]), platform::Value(Data{'x', 'y'}), platform::Value(*elements[2])};
    // Takes the class name of the real list and writes under the same key, so the unarchiver
    // builds a LumoDataArray from items of the test's choosing. This is how a damaged element gets
    // into an otherwise sound archive.
    struct Raw : platform::Coding {
        platform::Value::Array items;
        std::string classNameForArchiver() const override { return "LumoDataArray"; }
        void encodeWithCoder(platform::KeyedArchiver& c) const override { c.encodeObject(platform::Value(items), "array"); }
    };
    auto rawList = std::make_shared<Raw>();
    rawList->items = raw;
    auto rawBytes = platform::KeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<const platform::Coding>(rawList));
    auto decoded = platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoDataArray>(*rawBytes);
    ASSERT_TRUE(decoded);
    // Each element is an archive of its own, so one that cannot be read does not spoil the list.
    // The size must stay 3, because callers would otherwise find the third record at the second
    // index.
    auto records = decoded->objectArray<LumoPluginMetadata>();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0]);
    EXPECT_FALSE(records[1]);
    EXPECT_EQ(records[2]->scheme, "3");
}

TEST_F(ShareTest, AdItemsReplaceTheListAndReadBackOnlyFromVersionOne) {
    EXPECT_FALSE(LumoApi::getAdItemArray()) << "nothing stored yet";
    // Every text is derived from the title, so a mix-up between two items would show in the
    // checks.
    auto item = [](std::string title) {
        auto a = std::make_shared<LumoApiAdItem>();
        a->title = title;
        a->description = "desc of " + title;
        a->imageData = Data{1, 2, 3};
        a->target = "http://127.0.0.1/ad/" + title;
        return a;
    };
    auto& store = LumoApiDatastore::instance();
    // This list is there to be overwritten. If setting a list appended to the stored one, the size
    // below would be 3 and the first title "old".
    ASSERT_EQ(store.setAdItemArray({item("old")}), 0);
    ASSERT_EQ(store.setAdItemArray({item("one"), item("two")}), 0);  // replaces, in order
    auto items = LumoApi::getAdItemArray();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0]->title, "one");
    EXPECT_EQ((*items)[1]->description, "desc of two");
    EXPECT_EQ((*items)[1]->imageData, (Data{1, 2, 3}));
    EXPECT_EQ((*items)[1]->target, "http://127.0.0.1/ad/two");

    // A record of another version reads as an empty item.
    struct Version2 : platform::Coding {
        std::string classNameForArchiver() const override { return LumoApiAdItem::kClassName; }
        void encodeWithCoder(platform::KeyedArchiver& c) const override {
            c.encodeInt32(2, "version");
            c.encodeObject(platform::Value("later"), "title");
        }
    };
    auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Version2>());
    ASSERT_TRUE(bytes);
    auto read = platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoApiAdItem>(*bytes);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->title);
    EXPECT_EQ(store.setAdItemArray({}), 0);
    EXPECT_FALSE(LumoApi::getAdItemArray()) << "an empty list leaves the pasteboard empty";
}

// Follows the same share over two routes: first with no messenger installed, when the bytes go to
// the named large-data store, then with one that makes the converter choose the general
// pasteboard.
TEST_F(ShareTest, LargeDataGoesToTheGeneralPasteboardWhenTheMessengerReadsIt) {
    auto& store = LumoApiDatastore::instance();
    auto image = LumoApiImageObject::objectWithData(Data(10, 1), Data(3, 2), std::nullopt, std::nullopt);
    ASSERT_TRUE(LumoApiMessageAndUrlConverter::urlWithMessage(friendMessage(image)));
    EXPECT_EQ(store.getApiLargeData()["file_data"], platform::Value(Data(10, 1)));
    // The temporary message that shared ownership of the image is gone after the conversion. A
    // count above 1 would mean that the stored data still refers to the object, and changing
    // image->data below could then alter what was written.
    EXPECT_EQ(image.use_count(), 1) << "the written large data holds nothing of the share object";
    // The converter decides by the messenger that is installed at the time of the call, so this
    // has to come before the second conversion.
    install({"mlumoapi", "mlumoopensdkapiV2"}, 2);
    image->data = Data(20, 1);
    auto url = LumoApiMessageAndUrlConverter::urlWithMessage(friendMessage(image));
    EXPECT_THAT(*url, ::testing::HasSubstr("generalpastboard=1"));
    // The 10 bytes are still those of the first share, so the second one went to a single place
    // and not to both.
    EXPECT_EQ(store.getApiLargeData()["file_data"], platform::Value(Data(10, 1)));  // the named one untouched
    EXPECT_EQ(store.getApiLargeDataByGeneralPastboard()["file_data"], platform::Value(Data(20, 1)));
    auto share = LumoMessenger::readShare(*url);
    // The reader follows the generalpastboard mark in the URL. It finds the 20 new bytes and the 3
    // preview bytes, neither of which the URL itself carries.
    EXPECT_EQ(share->dataBytes, 20u);
    EXPECT_EQ(share->previewBytes, 3u);
    // Clearing reaches the general pasteboard too, not just the named one.
    store.clearApiLargeData();
    EXPECT_TRUE(store.getApiLargeDataByGeneralPastboard().isNull());
}

// ---------------------------------------------------------------- envelope

TEST_F(ShareTest, ArchivedObjectsReadBackByKind) {
    // Archives the object inside a message and reads it back under the root key. The archive keeps
    // the kind of content and not the exact class, so what comes back may be a more general class
    // than what went in.
    auto roundTrip = [](std::shared_ptr<LumoApiObject> o, uint64_t type = 5) {
        auto m = LumoApiMessage::messageWithObject(std::move(o), type);
        auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<const platform::Coding>(m));
        EXPECT_TRUE(bytes);
        return platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoApiMessage>(*bytes, nullptr,
                                                                                  platform::KeyedArchiver::kRootKey);
    };
    auto file = LumoApiFileObject::objectWithData(Data{1, 2}, Data{3}, std::string("t"), std::string("d"));
    file->fileName = "f.bin";
    auto m = roundTrip(file);
    ASSERT_TRUE(m && m->object);
    // A file object returns as the general class for objects with data. The cast in the next check
    // relies on this class.
    EXPECT_STREQ(m->object->className(), "LumoApiExtendObject");
    EXPECT_EQ(static_cast<LumoApiExtendObject&>(*m->object).data, Data({1, 2}));
    EXPECT_EQ(m->object->title, "t");
    m = roundTrip(LumoApiGroupTribeImageObject::objectWithData(Data{1}, std::nullopt, std::nullopt, std::nullopt), 7);
    EXPECT_STREQ(m->object->className(), "LumoApiImageObject");
    EXPECT_EQ(m->type, 7u);
    // A pay object has no kind of its own in the archive and returns as the plain base class, so
    // what is left to compare is a base field such as the title.
    auto pay = LumoApiPayObject::objectWithOrderNo("o", "i");
    pay->title = "p";
    m = roundTrip(pay);
    EXPECT_STREQ(m->object->className(), "LumoApiObject");
    EXPECT_EQ(m->object->title, "p");
    auto news = LumoApiNewsObject::objectWithURL(std::string("http://n.test/"), "t", std::nullopt, Bytes{});
    m = roundTrip(news);
    EXPECT_EQ(static_cast<LumoApiURLObject&>(*m->object).url, "http://n.test/");
    // Through the message pasteboard; an archive of version 0 reads back without an object.
    LumoApiDatastore::instance().setApiMessage(LumoApiMessage::messageWithObject(news, 7));
    EXPECT_EQ(LumoApiDatastore::instance().getApiMessage()->type, 7u);
    // Writes version 0 and then a type of 5. The type must read back as 0, which shows that the
    // fields after an unsupported version are not taken over.
    struct Old : platform::Coding {
        std::string classNameForArchiver() const override { return "LumoApiMessage"; }
        void encodeWithCoder(platform::KeyedArchiver& c) const override {
            c.encodeInt32(0, "ApiVersion");
            c.encodeInt32(5, "type");
        }
    };
    auto old = platform::KeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<const platform::Coding>(std::make_shared<Old>()));
    auto empty = platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoApiMessage>(*old);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, 0u);
    EXPECT_FALSE(empty->object);
}

TEST_F(ShareTest, PresenceRepliesAndAddress) {
    // The reply has no identifiers in it, so answers are matched to this list by position: the
    // first entry ends in 1 and gives YES for 10001, the second ends in 0 and gives NO for 10002.
    const std::vector<std::string> uins{"10001", "10002"};
    EXPECT_EQ(LumoOpenApiUtility::dictionaryWithReturnString("abcdefghij1;abcdefghij0;", uins),
              (std::map<std::string, std::string>{{"10001", "YES"}, {"10002", "NO"}}));
    // One entry without its closing semicolon for two identifiers gives an empty map and not a
    // partial one, so nobody is reported on the strength of a cut-off reply.
    EXPECT_TRUE(LumoOpenApiUtility::dictionaryWithReturnString("abcdefghij1", uins).empty());
    // Each identifier is followed by a colon, the last one included.
    EXPECT_THAT(LumoOpenApiUtility::urlStringWithLumoUinsArray(uins), ::testing::EndsWith("/getonline?Type=1&10001:10002:"));
    // Nothing in the directory answers to this scheme, so the open returns -1 and leaves a line in
    // the log file.
    EXPECT_EQ(LumoOpenApiUtility::openURL(std::string("nobody://x")), -1);
    EXPECT_THAT(logFile(), ::testing::HasSubstr("unable to open url:nobody://x"));
}

// ---------------------------------------------------------------- send flow

TEST_F(ShareTest, SendFlowDecisions) {
    // One send under stated conditions, with the result code, the reports and the delivery it must
    // lead to. All three are checked because a refusal may or may not be reported.
    struct Row {
        const char* name;
        std::vector<std::string> capabilities;  // empty with installed=false: no messenger
        bool installed;
        bool registered;
        // Written straight into the configuration before the send: 2 keeps shares on the
        // messenger, 1 chooses the web share page.
        int64_t serverSwitch;
        // A function and not a result, because the send must not happen until the loop has set up
        // the messenger, the registration and the switch for this row.
        std::function<int32_t()> send;
        int32_t result;
        std::vector<std::string> reports;
        // True when the messenger must have received exactly one share; false means none.
        bool opened;
    };
    // These build a new object on each call, so a control word set by one row does not carry over
    // into the next.
    auto news = [] { return LumoApiNewsObject::objectWithURL(std::string("http://n.test/"), "t", "d", Bytes{Data{1}}); };
    auto text = [] { return LumoApiTextObject::objectWithText(std::string("abc")); };
    auto image = [] { return LumoApiImageObject::objectWithData(Data{1}, Data{2}, std::nullopt, std::nullopt); };
    auto req = [](std::shared_ptr<LumoApiObject> o) { return SendMessageToLumoReq::reqWithContent(std::move(o)); };
    // Where a check report is expected, its code repeats the result of the send, with share_type 0
    // for sendReq and 4 for SendReqToBrisa. A missing messenger or a missing capability is refused
    // without any report.
    const std::vector<Row> rows = {
        {"news to a friend", {"mlumoapi"}, true, true, 2, [&] { return LumoApiInterface::sendReq(req(news())); }, 0,
         {"share type=1 act=3 rt=10 cs=1", "check ret=0 code=0 share_type=0"}, true},
        {"no request", {"mlumoapi"}, true, true, 2, [&] { return LumoApiInterface::sendReq(nullptr); }, -1, {}, false},
        {"get request", {"mlumoapi"}, true, true, 2, [&] { return LumoApiInterface::sendReq(GetMessageFromLumoReq::req()); },
         -1, {}, false},
        {"not registered", {"mlumoapi"}, true, false, 2, [&] { return LumoApiInterface::sendReq(req(news())); }, 6,
         {"check ret=1 code=6 share_type=0"}, false},
        {"not installed, text", {}, false, true, 2, [&] { return LumoApiInterface::sendReq(req(text())); }, 1, {}, false},
        {"no share capability, text", {"mlumowpa"}, true, true, 2, [&] { return LumoApiInterface::sendReq(req(text())); }, 2,
         {}, false},
        {"Brisa text", {"mlumoapi"}, true, true, 2, [&] { return LumoApiInterface::SendReqToBrisa(req(text())); }, 10000,
         {"check ret=1 code=10000 share_type=4"}, false},
        {"Brisa image", {"mlumoapi"}, true, true, 2, [&] { return LumoApiInterface::SendReqToBrisa(req(image())); }, 10001,
         {"check ret=1 code=10001 share_type=4"}, false},
        {"Brisa news", {"mlumoapi", "mlumoopensdkapiV2"}, true, true, 2,
         [&] { return LumoApiInterface::SendReqToBrisa(req(news())); }, 0,
         {"share type=1 act=3 rt=10 cs=1", "check ret=0 code=0 share_type=4"}, true},
        // The older share page goes to a browser; without a registered app id it answers -1.
        {"Brisa news without V2", {"mlumoapi"}, true, true, 2, [&] { return LumoApiInterface::SendReqToBrisa(req(news())); },
         -1, {"share type=1 act=3 rt=11 cs=2"}, false},
        {"group tribe without capability", {"mlumoapi"}, true, true, 2,
         [&] { return LumoApiInterface::SendReqToLumoGroupTribe(req(news())); }, 2, {}, false},
        {"invalid object", {"mlumoapi"}, true, true, 2,
         [&] { return LumoApiInterface::sendReq(req(LumoApiTextObject::objectWithText(std::string()))); }, 5,
         {"check ret=1 code=5 share_type=0"}, false},
        {"data line missing", {"mlumoapi"}, true, true, 2,
         [&] {
             auto o = news();
             // The first row sends the same news successfully. With this control word it is
             // refused with 8 and nothing is reported.
             o->setCflag(16);
             return LumoApiInterface::sendReq(req(o));
         },
         8, {}, false},
        {"image cflag 1", {"mlumoapi"}, true, true, 2,
         [&] {
             auto o = image();
             // Unlike 16 in the row above, 1 in the control word does not stop the send.
             o->setCflag(1);
             return LumoApiInterface::sendReq(req(o));
         },
         0, {"share type=2 act=3 rt=10 cs=1", "check ret=0 code=0 share_type=0"}, true},
        // The web share page's answer: -1 without a registered app id.
        {"server switch 1 (web share page)", {"mlumoapi"}, true, true, 1,
         [&] { return LumoApiInterface::sendReq(req(news())); }, -1, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The directory entry goes before the messenger it points to. Clearing peers first would
        // leave a handler with a dangling pointer.
        platform::apps::ApplicationDirectory::shared()->uninstall("com.lumo.messenger");
        peers.clear();
        // reports() reads everything the server has recorded, so the requests of earlier rows must
        // go before this one is judged.
        server.clearRequests();
        LumoMessenger* m = nullptr;
        if (row.installed) m = &install(row.capabilities, 2);
        // An empty scheme is how a row counts as not registered. The store outlives the row, so it
        // is written both ways each time.
        LumoApiDatastore::instance().setScheme(row.registered ? std::optional<std::string>("Lumo05F5E100") : std::nullopt);
        ConfigManager::GetInstance()->updateServerSDKWebLumoShare(row.serverSwitch);
        EXPECT_EQ(row.send(), row.result);
        settle();
        // Reports leave in the background, so the expected number is waited for first. The settle
        // that follows gives a surplus report time to arrive before the exact comparison; rows
        // without reports rely on settling alone.
        if (!row.reports.empty()) { EXPECT_TRUE(waitForReports(row.reports.size())); }
        settle();
        EXPECT_THAT(reports(), ::testing::UnorderedElementsAreArray(row.reports));
        if (m) { EXPECT_EQ(shares(*m).size(), row.opened ? 1u : 0u); }
    }
    // The log file is not reset between rows, so lines from the Brisa rows can still be found
    // here.
    EXPECT_THAT(logFile(), ::testing::HasSubstr("param error:brisa not support type"));
    // The page kit outlives the send that made it, so it can be looked at after the loop. Its
    // address shows that the -1 answers led to an error page and were not silent.
    ASSERT_TRUE(LumoApi::errorPageKitForTesting());
    EXPECT_THAT(LumoApi::errorPageKitForTesting()->requestUrl(), ::testing::EndsWith("/favorite/share_error.html"));
}

// ---------------------------------------------------------------- end to end

TEST_F(ShareTest, NewsAndImageSharesReachTheMessenger) {
    auto& messenger = install({"mlumoapi", "mlumoopensdkapiV2"});
    // The share-limit answer that keeps shares on the messenger (subcode 0 would choose the web page).
    server.setDefaultReply(lumoserver::LumoServer::kShareLimitPath, {.body = R"({"ret":0,"subcode":1})"});
    // The limit answer has to be in place before this call, so that whatever asks for it finds it.
    // The session variable keeps the returned object for the rest of the test.
    auto session = KavrinOAuth::initWithAppId(std::string(kAppId), nullptr);  // registers the plug-in
    auto plugins = LumoMessenger::plugins();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0]->bundleIdentifier, kBundleId);
    EXPECT_EQ(plugins[0]->displayName, "Quendle");
    EXPECT_EQ(plugins[0]->version, "1.0 b");
    // The answer arrives later and subcode 1 ends up as the switch value 2. A share sent before
    // that would be decided by whatever value the switch had until then.
    ASSERT_TRUE(env.runUntil([] { return ConfigManager::GetInstance()->getServerSDKWebLumoShare() == 2; }));

    const Data preview = png(140, 140);
    // The title is outside ASCII and the address has its own question mark and equals sign. Both
    // must come out unchanged after being packed into another URL's query.
    auto news = LumoApiNewsObject::objectWithURL(std::string("http://game.test/a?b=1"), "一起玩", "d", Bytes{preview});
    EXPECT_EQ(LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(news)), 0);
    settle();  // the messenger reads the large data before the next share replaces it
    // This is 4194304 bytes, below the limit of 5242880 and far more than a URL could carry, so
    // the size the messenger reports proves that the pasteboard route works.
    auto image = LumoApiImageObject::objectWithData(Data(4 << 20, 7), preview, std::nullopt, std::nullopt);
    image->setCflag(1);
    EXPECT_EQ(LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(image)), 0);
    settle();
    // The news object is used a second time, so sending must leave it fit for reuse. The messenger
    // tells this share from the first by shareType 1.
    EXPECT_EQ(LumoApiInterface::SendReqToBrisa(SendMessageToLumoReq::reqWithContent(news)), 0);
    settle();
    auto got = shares(messenger);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, "news");
    EXPECT_EQ(got[0].title, "一起玩");
    EXPECT_EQ(got[0].url, "http://game.test/a?b=1");
    EXPECT_EQ(got[0].previewBytes, preview.size());
    EXPECT_EQ(got[0].shareType, 0);
    EXPECT_EQ(got[0].cflag, "0");
    // This messenger announces mlumoopensdkapiV2, and the large data of the share came by the
    // general pasteboard.
    EXPECT_TRUE(got[0].generalPasteboard);
    EXPECT_EQ(got[1].kind, "img");
    EXPECT_EQ(got[1].dataBytes, size_t(4 << 20));
    EXPECT_EQ(got[1].cflag, "1");
    EXPECT_EQ(got[2].shareType, 1);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("lumo messenger: share kind=img to=friend") != std::string::npos;
    }));
}

// ---------------------------------------------------------------- previews

TEST_F(ShareTest, APreviewGivenByAddressIsFetchedBeforeTheShareGoes) {
    auto& messenger = install();
    registerPlugin();
    const Data picture = png(60, 40);
    // Replies are queued per path, which lets each share below have an outcome of its own.
    server.pushReply("/p/1.png", {.status = 200, .body = std::string(picture.begin(), picture.end()), .contentType = "image/png"});
    server.pushReply("/p/2.png", {.status = 200, .body = "not a picture", .contentType = "text/plain"});
    // The expected answer is 7 and not 0: the preview is still to be fetched, so the share leaves
    // after the call has returned.
    auto share = [&](const char* path) {
        return LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(LumoApiNewsObject::objectWithURL(
            std::string("http://game.test/"), "t", std::nullopt, PreviewURL{server.url() + path})));
    };
    // Two shares in a row both go, one after the other.
    EXPECT_EQ(share("/p/1.png"), 7);
    EXPECT_EQ(share("/p/2.png"), 7);
    ASSERT_TRUE(env.runUntil([&] { return shares(messenger).size() == 2; }));
    auto got = shares(messenger);
    // The sizes are checked by position, which also proves the order: the share with the sound
    // picture was asked for first and arrives first.
    EXPECT_EQ(got[0].previewBytes, picture.size());
    EXPECT_EQ(got[1].previewBytes, 0u);  // not a picture: not stored
    EXPECT_TRUE(got[1].query.count("previewimageUrl"));
    // A task that finished twice would send a share twice, so the count is taken again after more
    // running.
    settle();
    EXPECT_EQ(shares(messenger).size(), 2u);
    EXPECT_FALSE(LumoApiTask::isRunning());

    // A preview that never comes: after 5 s the share goes with its address only.
    server.pushReply("/p/3.png", {.failure = lumoserver::Failure::Hang});
    EXPECT_EQ(share("/p/3.png"), 7);
    // The clock may move only once the request has reached the server. Otherwise the 4.9 could
    // pass before the wait for the preview has begun.
    ASSERT_TRUE(env.runUntil([&] { return !server.requestsFor("/p/3.png").empty(); }));
    env.advance(4.9);
    settle();
    EXPECT_EQ(shares(messenger).size(), 2u);
    // Together this makes 5.1, just past the limit of 5, while the step before stopped just short
    // of it. The share must go between the two checks.
    env.advance(0.2);
    settle();
    ASSERT_EQ(shares(messenger).size(), 3u);
    EXPECT_EQ(shares(messenger)[2].previewBytes, 0u);
    EXPECT_FALSE(LumoApiTask::isRunning());

    // A picture past the bound is not taken; the share goes with its address at once.
    Data large = png(60, 40);
    // The zeros are added behind a complete PNG, so the data still starts as a sound picture and
    // its size, one byte over the bound, is the reason to refuse it.
    large.resize(LumoApiTask::kMaxPreviewDownload + 1, 0);
    server.pushReply("/p/4.png", {.status = 200, .body = std::string(large.begin(), large.end()), .contentType = "image/png"});
    EXPECT_EQ(share("/p/4.png"), 7);
    // The clock is not advanced here, unlike for the hanging preview, because an oversized
    // download must not wait for the time limit.
    ASSERT_TRUE(env.runUntil([&] { return shares(messenger).size() == 4; }));
    EXPECT_EQ(shares(messenger)[3].previewBytes, 0u);
    EXPECT_TRUE(shares(messenger)[3].query.count("previewimageUrl"));
}

// A preview is decoded off the main thread and only up to a preview's size: pictures of a few KB
// that hold or claim 8192x8192 are refused from their header with a console line, the share goes
// with its address, the process does not grow and the main queue keeps answering; a small picture
// whose text chunks inflate to megabytes is kept without them being inflated. The next share with
// a sound preview keeps it.
TEST_F(ShareTest, PreviewPictureBombsAreRefusedOffTheMainThread) {
    auto& messenger = install();
    registerPlugin();
    auto share = [&](const std::string& path) {
        return LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(LumoApiNewsObject::objectWithURL(
            std::string("http://game.test/"), "t", std::nullopt, PreviewURL{server.url() + path})));
    };
    // Searching backwards from position 0 matches at the start of a line and nowhere else. The log
    // is not cleared between pictures, so callers compare counts.
    auto refusals = [&] {
        return std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("lumo: the preview picture is not kept: ", 0) == 0;
        });
    };
    // Serves one picture, shares it by address and returns how many preview bytes arrived. If no
    // share arrives it returns the largest size_t, because 0 already means a share whose preview
    // was refused.
    auto offer = [&](const std::string& path, const Data& picture, const char* type) {
        server.pushReply(path,
                         {.status = 200, .body = std::string(picture.begin(), picture.end()), .contentType = type});
        const size_t before = shares(messenger).size();
        // The watch has to be running before the share is sent, so that it covers the fetch and
        // the decoding as well as the call itself.
        testsupport::MainQueueWatch watch;
        EXPECT_EQ(share(path), 7);
        EXPECT_TRUE(env.runUntil([&] { return shares(messenger).size() == before + 1; }));
        EXPECT_LT(watch.longestHold(), testsupport::kMainQueueAnswersWithin);
        return shares(messenger).size() == before + 1 ? shares(messenger).back().previewBytes : size_t(-1);
    };
    const auto bombs = testsupport::pictureBombs();
    for (size_t i = 0; i < bombs.size(); ++i) {
        const auto& bomb = bombs[i];
        SCOPED_TRACE(bomb.name);
        const auto refused = refusals();
        // Starts before the picture is offered, so the growth measured covers the download and the
        // refusal.
        testsupport::PeakMemory memory;
        // The index gives each picture an address of its own, so one picture's reply cannot be
        // served for another. A picture that may be decoded must arrive byte for byte; the others
        // must arrive as 0 bytes.
        EXPECT_EQ(offer("/bomb/" + std::to_string(i), bomb.bytes, "image/png"), bomb.decodes ? bomb.bytes.size() : 0u);
        EXPECT_LT(memory.growth(), testsupport::kPictureBombAllowance);
        // The negation adds 1 for a picture that must be refused and 0 for one that is kept, so a
        // second console line for the same picture fails too.
        EXPECT_EQ(refusals(), refused + !bomb.decodes);
        EXPECT_FALSE(LumoApiTask::isRunning());
    }
    // The picture was served as image/png but is named a gif here, so the format comes from the
    // bytes and not from the declared type. Its 8192x8192 are 67108864 pixels, 64 times the limit.
    EXPECT_THAT(log, ::testing::Contains("lumo: the preview picture is not kept: gif: 8192x8192 pixels is beyond the "
                                         "limits (2048 a side, 1048576 pixels)"));
    // Its 240000 pixels and its sides of 600 and 400 are within both limits. It comes last to show
    // that the refusals leave nothing behind that affects a later share.
    const Data sound = png(600, 400);
    EXPECT_EQ(offer("/sound.png", sound, "image/png"), sound.size());
}

TEST(LumoPreviewScaling, ShorterSideToTheBoxAndACentreCrop) {
    // Two colours split down the middle make the position of the crop and the orientation visible
    // in single pixels.
    auto make = [](int w, int h, g::ImageOrientation o = g::ImageOrientation::Up) {
        // Left half red, right half blue.
        auto c = g::Context::make(g::Size{double(w), double(h)}, 1.0);
        c->setFillColor(g::Color::rgba(1, 0, 0, 1));
        c->fillRect(g::Rect(0, 0, w / 2.0, h));
        c->setFillColor(g::Color::rgba(0, 0, 1, 1));
        c->fillRect(g::Rect(w / 2.0, 0, w / 2.0, h));
        return g::Image(c->finish().bitmap(), 1.0, o);
    };
    // The shorter side, 300, goes to 140, which makes the picture about 187 wide. About 23 columns
    // are cut on each side, so the colour boundary stays at column 70, between the two columns
    // read below.
    auto wide = LumoApiScaleImageToMaxSize(make(400, 300), 140, 140);
    ASSERT_FALSE(wide.isNull());
    EXPECT_EQ(wide.pixelWidth(), 140);
    EXPECT_EQ(wide.pixelHeight(), 140);
    // Returns red, green and blue without the alpha. Copying the four bytes reads the pixel as one
    // word without assuming how the row is aligned.
    auto pixel = [](const g::Image& i, int x, int y) {
        const auto& b = *i.bitmap();
        uint32_t word;  // 0xAARRGGBB
        std::memcpy(&word, b.row(y) + x * 4, 4);
        return std::array<int, 3>{int((word >> 16) & 0xFF), int((word >> 8) & 0xFF), int(word & 0xFF)};
    };
    // The crop is centred: the colour boundary stays in the middle.
    EXPECT_GT(pixel(wide, 60, 70)[0], 200);
    EXPECT_GT(pixel(wide, 80, 70)[2], 200);
    auto small = make(100, 80);
    // A picture that already fits the box comes back equal to the one passed in and is not
    // enlarged to fill it.
    EXPECT_TRUE(LumoApiScaleImageToMaxSize(small, 140, 140) == small);
    // Only the width is beyond the box. The height of 50 is not raised to 140, so the preview is
    // 140x50 and does not fill the box.
    auto strip = LumoApiScaleImageToMaxSize(make(400, 50), 140, 140);
    EXPECT_EQ(strip.pixelWidth(), 140);
    EXPECT_EQ(strip.pixelHeight(), 50);
    // A negative box and an empty picture both give a null image, so callers have to test for it.
    EXPECT_TRUE(LumoApiScaleImageToMaxSize(small, -1, 140).isNull());
    EXPECT_TRUE(LumoApiScaleImageToMaxSize(g::Image(), 140, 140).isNull());
    // Turned half way round: the red half lands on the right.
    auto down = LumoApiScaleImageToMaxSize(make(400, 300, g::ImageOrientation::Down), 140, 140);
    // The bitmap is stored with red on the left as before. Finding red at column 80 and blue at
    // column 60 shows that the orientation is applied to the pixels and not lost on the way.
    EXPECT_GT(pixel(down, 80, 70)[0], 200);
    EXPECT_GT(pixel(down, 60, 70)[2], 200);
}

// A picture only made smaller is averaged straight into the preview; it must come out the size the
// rules give and close to what drawing the picture through a context (the way every other case
// goes) makes of it.
TEST(LumoPreviewScaling, ShrunkPreviewsMatchTheDrawnOnes) {
    // Smooth shading with grain and a hard edge, like a photo.
    auto photo = [](int w, int h) {
        // The bitmap starts with undefined contents, so the loops below have to write every pixel.
        auto b = g::Bitmap::makeForOverwrite(w, h, g::PixelFormat::Rgba);
        // A fixed seed gives the same picture on every run, which keeps the tolerances at the end
        // meaningful.
        uint32_t seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Unsigned arithmetic wraps, so the generator cannot overflow. The top four bits
                // give 0 to 15, and subtracting 8 makes a grain of -8 to 7.
                auto grain = [&] { return int((seed = seed * 1664525 + 1013904223) >> 28) - 8; };
                // The clamp comes before the conversion because turning a negative double into an
                // unsigned integer is undefined. Red can reach 128 + 100 + 7 + 60 = 295, and blue
                // can fall to 40 - 8 - 60 = -28.
                auto clamp = [](double v) { return uint32_t(std::clamp(v, 0.0, 255.0)); };
                // The left third gets more red and less blue, which makes the hard edge. At a
                // width of 300 it lies between columns 99 and 100.
                const double edge = x * 3 < w ? 60 : 0;
                const uint32_t r = clamp(128 + 100 * std::sin(x * 0.013) + grain() + edge);
                const uint32_t gr = clamp(128 + 90 * std::cos(y * 0.021 + x * 0.004) + grain());
                const uint32_t bl = clamp(40 + 180.0 * y / h + grain() - edge);
                const uint32_t word = 0xFF000000u | r << 16 | gr << 8 | bl;
                std::memcpy(b->row(y) + x * 4, &word, 4);
            }
        return g::Image(std::move(*b), 1.0);
    };
    // What drawing makes of it: the shorter side to the box, centred, the overflow cut.
    auto drawn = [](const g::Image& image, int tw, int th, double ratio) {
        auto c = g::Context::make(g::Size{double(tw), double(th)}, 1.0);
        const double dw = image.pixelWidth() * ratio, dh = image.pixelHeight() * ratio;
        // With the origin in the middle of the target, a rectangle from minus half to plus half is
        // centred, and the context cuts whatever sticks out.
        c->translate(tw * 0.5, th * 0.5);
        c->drawImage(image, g::Rect{-dw / 2, -dh / 2, dw, dh});
        return c->finish();
    };
    // A source size, the box it must fit and the size the preview must have.
    struct Case {
        int w, h;
        double maxW, maxH;
        int tw, th;
    };
    // 333x200 into 140x60 shows a side that is not filled: 60.01 / 200.01 is about 0.300, which
    // makes the width 99.9, and it is cut down to 99. For 300x1001 into 50x80 the width decides,
    // and the height of about 167 is cropped to 80.
    const Case cases[] = {{1003, 751, 140, 140, 140, 140}, {751, 1003, 140, 140, 140, 140},
                          {141, 141, 140, 140, 140, 140},  {300, 1001, 50, 80, 50, 80},
                          {333, 200, 140, 60, 99, 60},     {1000, 999, 1, 1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.maxW << "x" << c.maxH);
        const auto image = photo(c.w, c.h);
        const auto shrunk = LumoApiScaleImageToMaxSize(image, c.maxW, c.maxH);
        ASSERT_FALSE(shrunk.isNull());
        ASSERT_EQ(shrunk.pixelWidth(), c.tw);
        ASSERT_EQ(shrunk.pixelHeight(), c.th);
        // The shorter side sets the ratio, with the height deciding for a square. The 0.01 on both
        // terms belongs to the scaler's rule; with a plain ratio the reference would be drawn at a
        // slightly different size and drift from the preview towards its edges.
        const double ratio = c.w >= c.h ? (c.maxH + 0.01) / (c.h + 0.01) : (c.maxW + 0.01) / (c.w + 0.01);
        const auto reference = drawn(image, c.tw, c.th, ratio);
        int worst = 0;
        double total = 0;
        for (int y = 0; y < c.th; ++y)
            for (int x = 0; x < c.tw; ++x) {
                const uint32_t a = shrunk.bitmap()->pixel(x, y), b = reference.bitmap()->pixel(x, y);
                // Averaging must not let the alpha fall below full at the borders, where a pixel
                // covers the edge of the source.
                EXPECT_EQ(a >> 24, 0xFFu) << x << "," << y;
                // Steps through blue, green and red in the low 24 bits; the alpha has been checked
                // already.
                for (int s = 0; s < 24; s += 8) {
                    const int d = std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
                    worst = std::max(worst, d);
                    total += d;
                }
            }
        // Of these cases only 1000x999 into 1x1 is left out, since 1 * 100 is below 1000. Its size
        // and alpha have been checked by then.
        if (c.tw * 100 < c.w) continue;  // drawing samples rather than averages at such reductions
        // No channel may differ by more than 2 of 255 levels, and the mean below is taken over
        // three channels per pixel. The first catches a single bad spot, the second a slight shift
        // of the whole picture.
        EXPECT_LE(worst, 2);
        EXPECT_LE(total / (3.0 * c.tw * c.th), 0.6);
    }
}

// ---------------------------------------------------------------- log file

TEST_F(ShareTest, LogFileBannerTrimAndBaseNames) {
    const std::string path = container.container().documentsPath() + "/LumoApi.log";
    // The three calls cover how the place is written: the directories are dropped, a path without
    // a file part loses its line number too, and a name of 70 characters is cut to 63.
    LumoApiLog("a/b/c.cpp", 12, "first %d", 1);
    LumoApiLog("dir/", 3, "no file part");
    LumoApiLog(std::string(70, 'n').c_str(), 4, "long");
    std::string text = logFile();
    EXPECT_THAT(text, ::testing::StartsWith("\n\n\n\n\n********** BEGIN LOG ON "));
    EXPECT_THAT(text, ::testing::HasSubstr("-LUMOAPI- c.cpp:12 first 1\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("-LUMOAPI- no file part\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("-LUMOAPI- " + std::string(63, 'n') + ":4 long\n"));
    // One MiB exactly is still kept whole; a single byte more makes the next log call trim the
    // file.
    for (size_t size : {size_t(1048576), size_t(1048577)}) {
        // The reset makes the next call open the file anew, and the size is looked at then.
        // Without it the prepared file might be taken as already open.
        LumoApiLogResetForTesting();
        std::string big(size, 'x');
        // The mark is the first of the last 524288 bytes. After a trim it must be the first byte
        // of the file, so keeping one byte too many or too few would show.
        big[size - 524288] = 'T';
        platform::writeFileAtomically(path, big);
        LumoApiLog("f.cpp", 1, "after");
        text = logFile();
        // At the limit the old contents stay untouched at the front, and the new banner and line
        // follow them.
        if (size == 1048576) {
            EXPECT_EQ(text.substr(0, size), big);
        } else {
            EXPECT_EQ(text.find("T"), 0u);
            // The kept half MiB is followed by the banner's five line breaks, then ten asterisks
            // and a space, which are the 11. This also shows that the banner is added after the
            // trim and is not counted in the kept part.
            EXPECT_EQ(text.find("BEGIN LOG"), 524288u + 5 + 11);
        }
    }
}

}  // namespace
}  // namespace lumotest
