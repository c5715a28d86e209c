// Sharing through the web share page in the SDK's window: the simulated open platform's pages,
// fetched from loopback with their scripts running in the page view, drive the bridge (upload,
// switch, result) and close the window; the picture upload against the simulated upload service,
// the browser hand-off of the older page, and the error page.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Context.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/LumoApi/LumoApi.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiInterface.h"
#include "sdk/lumo/LumoApi/LumoApiLog.h"
#include "sdk/lumo/LumoApi/LumoOpenUpload.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"
#include "sdk/lumo/LumoApi/LumoWebViewKit.h"
#include "sim/lumoserver/SharePages.h"
#include "sim/lumoserver/UploadServer.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/MainQueueWatch.h"
#include "tests/support/PictureBombs.h"

namespace lumotest {
namespace {

using namespace lumo;
using platform::Data;
using platform::Value;
using platform::ui::WebView;
namespace g = platform::graphics;

constexpr const char* kToken = "WEBTOKEN-secret-77";

Data png(int w, int h) {
    auto context = g::Context::make(g::Size{double(w), double(h)}, 1.0);
    context->setFillColor(g::Color::rgba(0.8, 0.1, 0.1, 1));
    context->fillRect(g::Rect(0, 0, w, h));
    return g::encodePng(*context->finish().bitmap());
}

struct Results : LumoOpenUploadDelegate {
    std::vector<Value> got;
    void onLumoOpenUploadResult(const Value& result) override { got.push_back(result); }
};

class WebShareTest : public LumoTest {
protected:
    WebShareTest() {
        WebView::resetScriptedPages();
        LumoWebViewKit::resetForTesting();
        LumoApiLogResetForTesting();
        EXPECT_TRUE(uploads.start(0));
        LumoShareSettings::set({.presenceBase = server.url(), .storePage = server.url() + "/store",
                                .errorPageBase = server.url(), .uploadBase = uploads.url(),
                                .webShareBase = server.url(), .checkPageBase = server.url()});
        auto& store = LumoApiDatastore::instance();
        store.setAppId(std::string(kAppId));
        store.setScheme(std::string("Lumo05F5E100"));
        store.setOpenId(std::string("OPENID1"));
        store.setWebviewToken(std::string(kToken));
        app = platform::ui::Window::make();
        app->makeKeyAndVisible();
    }
    ~WebShareTest() override {
        LumoWebViewKit::resetForTesting();
        WebView::resetScriptedPages();
        LumoApiLogResetForTesting();
        LumoShareSettings::reset();
    }

    void run(double seconds = 0) {
        env.runPending();
        if (seconds > 0) env.advance(seconds);
        env.runPending();
    }
    std::shared_ptr<VQWebViewKit> window() { return LumoWebViewKit::instance()->webViewKit(); }
    std::shared_ptr<WebView> page() {
        auto c = window()->webViewController();
        return c ? c->webview() : nullptr;
    }
    // Runs the page and the platform (real time for the loopback servers, virtual time for the
    // page's timers and the window's slides) until `done` holds.
    bool settle(const std::function<bool()>& done, double seconds = 10) {
        for (int i = 0; i < seconds * 20; ++i) {
            env.runPending();
            if (done()) return true;
            env.advance(0.02);
            if (env.runUntil(done, 0.03)) return true;
        }
        return done();
    }
    std::map<std::string, std::string> pageQuery() {
        auto url = window()->requestUrl();
        return lumoserver::LumoServer::parseQuery(url.substr(url.find('?') + 1));
    }
    std::vector<std::string> callbacksOpened() {
        std::vector<std::string> out;
        for (auto& u : platform::ui::Application::shared()->openedURLs())
            if (u.rfind(std::string("kavrin") + kAppId, 0) == 0) out.push_back(u);
        return out;
    }
    std::string everythingLogged() {
        std::string all;
        for (auto& l : log) all += l + "\n";
        auto bytes = platform::readFile(container.container().documentsPath() + "/LumoApi.log");
        if (bytes) all.append(bytes->begin(), bytes->end());
        return all;
    }
    static std::shared_ptr<LumoApiMessage> message(std::shared_ptr<LumoApiObject> o, uint64_t type = 5) {
        return LumoApiMessage::messageWithObject(std::move(o), type);
    }

    std::shared_ptr<platform::ui::Window> app;
    lumoserver::UploadServer uploads;
};

TEST_F(WebShareTest, PageParametersByObject) {
    struct Row {
        const char* name;
        std::shared_ptr<LumoApiObject> object;
        int32_t code;
        std::map<std::string, std::string> expect;  // "" value: the key must be absent
    };
    auto news = [](auto preview) {
        return LumoApiNewsObject::objectWithURL(std::string("http://n.test/a"), std::string(40, 't'), "d", preview);
    };
    const std::string nonBmp = "\xF0\x9F\x98\x80";
    const std::vector<Row> rows = {
        {"news with preview bytes", news(Bytes{Data{1, 2}}), 0,
         {{"shareType", "2"}, {"uploadid", "1"}, {"title", std::string(40, 't')}, {"targeturl", "http://n.test/a"}}},
        {"news with preview address", news(PreviewURL{std::string("http://p.test/1.png")}), 0,
         {{"shareType", "3"}, {"uploadid", ""}, {"imageUrl", "http://p.test/1.png"}}},
        {"41-character title", LumoApiNewsObject::objectWithURL(std::string("http://n.test/"), std::string(41, 'x'), "d", Bytes{}),
         0, {{"title", std::string(39, 'x')}, {"shareType", "3"}}},
        {"a cut inside a pair", LumoApiNewsObject::objectWithURL(std::string("http://n.test/"), std::string(38, 'x') + nonBmp + "yy", "d", Bytes{}),
         0, {{"title", std::string(38, 'x')}}},
        {"audio without preview", LumoApiAudioObject::objectWithURL(std::string("http://a.test/"), "t", "d", Bytes{}), 0,
         {{"shareType", "4"}, {"uploadid", ""}}},
        {"video with preview", LumoApiVideoObject::objectWithURL(std::string("http://v.test/"), "t", "d", Bytes{Data{1}}), 0,
         {{"shareType", "8"}, {"uploadid", "2"}}},
        {"image", LumoApiImageObject::objectWithData(Data{1}, Data{2}, std::string("t"), std::nullopt), 0,
         {{"shareType", "1"}, {"uploadid", "3"}}},
        {"text", LumoApiTextObject::objectWithText(std::string("hello")), 0, {{"shareType", "6"}, {"textData", "hello"}}},
        {"plain link", LumoApiURLObject::objectWithURL(std::string("http://u.test/")), 1, {}},
        {"empty target", LumoApiNewsObject::objectWithURL(std::string(""), "t", "d", Bytes{}), 5, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Value::Dictionary p;
        EXPECT_EQ(LumoWebViewKit::instance()->setSDKWebShareParam(message(row.object), p), row.code);
        if (row.code != 0) {
            EXPECT_TRUE(p.empty());
            continue;
        }
        EXPECT_EQ(p["appId"].stringOr(), kAppId);
        EXPECT_EQ(p["nobar"].stringOr(), "1");
        EXPECT_EQ(p["bundleid"].stringOr(), kBundleId);
        for (const auto& [k, v] : row.expect) {
            if (v.empty()) { EXPECT_EQ(p.count(k), 0u) << k; }
            else EXPECT_EQ(p[k].stringOr(), v) << k;
        }
    }
    LumoApiDatastore::instance().setAppId(std::nullopt);
    Value::Dictionary p;
    EXPECT_EQ(LumoWebViewKit::instance()->setSDKWebShareParam(message(LumoApiTextObject::objectWithText(std::string("a"))), p), -1);
    EXPECT_TRUE(p.empty());
}

TEST_F(WebShareTest, ServerSwitchOneSharesThroughTheServersPage) {
    server.setSharePagePlan({.webShareSwitch = 0});
    ConfigManager::GetInstance()->updateServerSDKWebLumoShare(1);
    uploads.pushReply({.body = R"({"retcode":0,"url":"http://img.test/1.jpg"})"});
    auto news = LumoApiNewsObject::objectWithURL(std::string("http://game.test/a"), "一起玩", "d", Bytes{png(64, 48)});
    EXPECT_EQ(LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(news)), 0);
    ASSERT_TRUE(window()->window());
    EXPECT_EQ(window()->webTitle(), "分享");
    EXPECT_THAT(window()->requestUrl(), ::testing::StartsWith(server.url() + LumoWebViewKit::kFriendPagePath + "?"));
    auto q = pageQuery();
    EXPECT_EQ(q["shareType"], "2");
    EXPECT_EQ(q["uploadid"], "1");
    EXPECT_EQ(q["access_token"], kToken);
    EXPECT_EQ(q["openid"], "OPENID1");
    EXPECT_EQ(q["page"], "shareindex.html");
    EXPECT_EQ(q["style"], "9");
    EXPECT_EQ(q["title"], "一起玩");

    // The page asks for the upload, takes its answer, changes the switch, reports success and
    // closes the window; closing opens the complete answer once.
    auto view = page();  // held: the window lets it go when it closes
    ASSERT_TRUE(view);
    ASSERT_TRUE(settle([&] { return !callbacksOpened().empty(); }));
    EXPECT_FALSE(window()->window());
    ASSERT_EQ(server.requestsFor(LumoWebViewKit::kFriendPagePath).size(), 1u);
    std::vector<std::string> commands;
    for (auto& load : view->loads())
        if (load.url.find("://") != std::string::npos && load.url.rfind("http", 0) != 0) {
            EXPECT_EQ(load.outcome, WebView::Outcome::Refused) << load.url;
            commands.push_back(load.url.substr(0, load.url.find('?')));
        }
    EXPECT_EQ(commands, (std::vector<std::string>{"openjsbridge://uploadImage", "openjsbridge://updateSDKWebShare",
                                                  "openjsbridge://updateShareResult", "VQWebViewKit://doClose"}));
    EXPECT_EQ(ConfigManager::GetInstance()->getServerSDKWebLumoShare(), 2);

    auto posted = uploads.requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].path, LumoOpenUpload::kUploadPath);
    const auto& parts = posted[0].parts;
    ASSERT_TRUE(parts.count("accesstoken"));
    EXPECT_EQ(parts.at("accesstoken").content, kToken);
    EXPECT_EQ(parts.at("openid").content, "OPENID1");
    EXPECT_EQ(parts.at("appid").content, kAppId);
    EXPECT_EQ(parts.at("sdkv").content, "2.9");
    ASSERT_TRUE(parts.count("share_image"));
    EXPECT_EQ(parts.at("share_image").filename, "OPENID1_2_image.jpg.jpg");
    EXPECT_EQ(parts.at("share_image").contentType, "image/jpg");
    const auto& jpeg = parts.at("share_image").content;
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);  // sent as JPEG
    EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);
    EXPECT_THAT(posted[0].header("Content-Type"), ::testing::HasSubstr("boundary=cC1122iAaB0xlJc"));

    // "uploadImageCallback" ran in the page with the service's reply and the page's context.
    ASSERT_FALSE(view->evaluatedScripts().empty());
    EXPECT_THAT(view->evaluatedScripts()[0], ::testing::StartsWith("uploadImageCallback({"));
    auto reply = Value::fromJSON(view->stringByEvaluatingJavaScriptFromString("JSON.stringify(uploadReply)"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["context"].stringOr(), "1");
    EXPECT_EQ((*reply)["data"]["url"].stringOr(), "http://img.test/1.jpg");

    const auto opened = callbacksOpened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::string("kavrin") + kAppId +
                             "://callback.lumo.test/?#action=shareToLumo&result=complete&response=%7B%22ret%22%3A0%7D");
    // A finish report after the answer went adds nothing.
    LumoWebViewKit::instance()->webViewKitDidFinishedWithError(*window(), std::nullopt);
    run(0.31);
    EXPECT_EQ(callbacksOpened().size(), 1u);
    auto answer = LumoApi::handleOpenURL(opened[0]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, 6u);
    auto result = std::dynamic_pointer_cast<LumoApiResultObject>(answer->object);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "0");

    const std::string logged = everythingLogged();
    EXPECT_THAT(logged, ::testing::Not(::testing::HasSubstr(kToken)));
}

// The page takes the kinds it shows and their subclasses: a group-tribe picture (an image object)
// goes to the page like an image.
TEST_F(WebShareTest, ASubclassOfAPageKindGoesToThePage) {
    ConfigManager::GetInstance()->updateServerSDKWebLumoShare(1);
    auto tribe = LumoApiGroupTribeImageObject::objectWithData(png(20, 20), png(10, 10), std::string("t"), std::nullopt);
    EXPECT_EQ(LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(tribe)), 0);
    ASSERT_TRUE(window()->window());
    EXPECT_THAT(window()->requestUrl(), ::testing::StartsWith(server.url() + LumoWebViewKit::kFriendPagePath + "?"));
    EXPECT_EQ(pageQuery()["shareType"], "1");
}

TEST_F(WebShareTest, PageOutcomesReachTheApplication) {
    const std::string own = std::string("kavrin") + kAppId + "://callback.lumo.test/?#action=shareToLumo&result=";
    struct Row {
        const char* name;
        lumoserver::SharePagePlan plan;
        std::optional<lumoserver::Reply> upload;  // the service's answer; none: a text share, no upload
        std::string callback;
        int32_t ret;
        uint64_t type = 5;  // 7: the Brisa space page
    };
    const std::vector<Row> rows = {
        {"text share, success", {}, std::nullopt, own + "complete&response=%7B%22ret%22%3A0%7D", 0},
        {"Brisa space page", {}, std::nullopt, own + "complete&response=%7B%22ret%22%3A0%7D", 0, 7},
        {"page reports a failure", {.ret = 3}, std::nullopt, own + "cancel", 3},
        {"upload fails", {}, lumoserver::Reply{.status = 502, .body = "<html>bad gateway</html>", .contentType = "text/html"},
         own + "cancel", -8003},
        {"upload refused by the service", {}, lumoserver::Reply{.body = R"({"retcode":-5})"}, own + "cancel", -5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.setSharePagePlan(row.plan);
        std::shared_ptr<LumoApiObject> object = LumoApiTextObject::objectWithText(std::string("hi"));
        if (row.upload) {
            uploads.pushReply(*row.upload);
            object = LumoApiImageObject::objectWithData(png(20, 20), png(10, 10), std::string("t"), std::nullopt);
        }
        const size_t before = callbacksOpened().size();
        server.clearRequests();
        EXPECT_EQ(LumoWebViewKit::instance()->openSDKWebLumoShare(message(object, row.type)), 0);
        ASSERT_TRUE(settle([&] { return callbacksOpened().size() > before; }));
        EXPECT_EQ(callbacksOpened().size(), before + 1);
        EXPECT_EQ(callbacksOpened().back(), row.callback);
        EXPECT_EQ(LumoWebViewKit::instance()->ret(), row.ret);
        EXPECT_FALSE(window()->window());
        EXPECT_EQ(server.requestsFor(row.type == 7 ? LumoWebViewKit::kBrisaPagePath : LumoWebViewKit::kFriendPagePath).size(), 1u);
    }
}

// The page's bridge commands run as often as the window lets its page commands run: a flood runs
// a burst, and the share's answer is what the last of them said.
TEST_F(WebShareTest, AFloodOfBridgeCommandsRunsABurst) {
    server.setSharePagePlan({.action = lumoserver::SharePagePlan::Action::Stay});
    EXPECT_EQ(LumoWebViewKit::instance()->openSDKWebLumoShare(
                  message(LumoApiTextObject::objectWithText(std::string("hi")))),
              0);
    ASSERT_TRUE(settle([&] { return server.requestsFor(LumoWebViewKit::kFriendPagePath).size() == 1; }));
    std::vector<std::string> results;
    for (int i = 0; i < 200; ++i) results.push_back("openjsbridge://updateShareResult?ret=" + std::to_string(i));
    WebView::scriptPage("http://flood.test/", {"", results});
    page()->loadRequest("http://flood.test/");
    run();
    EXPECT_EQ(LumoWebViewKit::instance()->ret(), static_cast<int32_t>(VQWebViewKit::kPageCommandBurst) - 1);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "VQWebViewKit: bridge command refused: the page sends them faster than 10 a second"),
              1);
    window()->onClickClose();
    ASSERT_TRUE(settle([&] { return !callbacksOpened().empty(); }));
    EXPECT_EQ(callbacksOpened().back(), std::string("kavrin") + kAppId +
                                            "://callback.lumo.test/?#action=shareToLumo&result=complete&response=%7B%22ret%22%3A19%7D");
}

TEST_F(WebShareTest, UploadGoesOnlyToAConfiguredHost) {
    lumoserver::UploadServer thief;
    ASSERT_TRUE(thief.start(0));
    // "localhost" reaches the same machine but is not in the upload list: the default service
    // gets the upload and its token.
    server.setSharePagePlan({.uploadUrl = "http://localhost:" + std::to_string(thief.port()) + "/steal"});
    auto image = LumoApiImageObject::objectWithData(png(20, 20), png(10, 10), std::string("t"), std::nullopt);
    EXPECT_EQ(LumoWebViewKit::instance()->openSDKWebLumoShare(message(image)), 0);
    ASSERT_TRUE(settle([&] { return !callbacksOpened().empty(); }));
    EXPECT_EQ(uploads.requests().size(), 1u);
    EXPECT_TRUE(thief.requests().empty());
    EXPECT_EQ(callbacksOpened().back(),
              std::string("kavrin") + kAppId + "://callback.lumo.test/?#action=shareToLumo&result=complete&response=%7B%22ret%22%3A0%7D");
}

TEST_F(WebShareTest, CallbackNavigationsAndLookalikes) {
    server.setSharePagePlan({.action = lumoserver::SharePagePlan::Action::Stay});
    auto open = [&] {
        EXPECT_EQ(LumoWebViewKit::instance()->openSDKWebLumoShare(message(LumoApiTextObject::objectWithText(std::string("hi")))), 0);
        EXPECT_TRUE(settle([&] { return page() && page()->stringByEvaluatingJavaScriptFromString("typeof finish") == "function"; }));
    };
    auto go = [&](const std::string& url) {
        page()->stringByEvaluatingJavaScriptFromString("location.href = " + lumoserver::scriptJson(url));
        settle([] { return false; }, 0.5);
    };
    const std::string own = std::string("kavrin") + kAppId;
    // Pages that only mention the callback scheme and host load as pages; nothing is opened.
    open();
    const std::vector<std::string> lookalikes = {
        server.url() + "/elsewhere?x=" + own + "://callback.lumo.test/?#action=share&result=complete",
        own + "x://callback.lumo.test/?#action=shareToLumo&result=complete",
        own + "://callback.lumo.test.evil.test/?#action=shareToLumo&result=complete",
    };
    for (const auto& url : lookalikes) go(url);
    EXPECT_EQ(server.requestsFor("/elsewhere").size(), 1u);
    EXPECT_TRUE(window()->window());
    EXPECT_FALSE(LumoWebViewKit::instance()->isClosed());
    EXPECT_FALSE(LumoWebViewKit::instance()->isComplete());
    // The page view hands a link of another scheme to the system as any page link; none of them
    // reads as the share's answer when it comes back.
    for (const auto& url : callbacksOpened()) EXPECT_EQ(LumoApi::handleOpenURL(url), nullptr) << url;

    // A page's switch change for another application changes nothing.
    go("openjsbridge://updateSDKWebShare?appid=999&sdkWebShare=1");
    EXPECT_EQ(ConfigManager::GetInstance()->getServerSDKWebLumoShare(), 0);
    const size_t before = callbacksOpened().size();

    // The page's own callback: refused as a load, the window closes, the URL is opened once and
    // the close report that follows adds nothing.
    const std::string complete =
        own + "://callback.lumo.test/?#action=shareToLumo&result=complete&response=%7B%22ret%22%3A3%2C%22msg%22%3A%22busy%22%7D";
    go(complete);
    run(0.31);
    EXPECT_FALSE(window()->window());
    ASSERT_EQ(callbacksOpened().size(), before + 1);
    EXPECT_EQ(callbacksOpened().back(), complete);
    EXPECT_TRUE(LumoWebViewKit::instance()->isComplete());
    EXPECT_EQ(LumoWebViewKit::instance()->ret(), 3);
    auto answer = LumoApi::handleOpenURL(complete);
    ASSERT_TRUE(answer);
    auto result = std::dynamic_pointer_cast<LumoApiResultObject>(answer->object);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "3");
    EXPECT_EQ(result->errorDescription, "busy");

    // Closing before any result: the cancel callback; it reads as the user giving up.
    open();
    window()->onClickClose();
    run(0.31);
    const std::string cancel = own + "://callback.lumo.test/?#action=shareToLumo&result=cancel";
    EXPECT_EQ(callbacksOpened().back(), cancel);
    auto cancelled = std::dynamic_pointer_cast<LumoApiResultObject>(LumoApi::handleOpenURL(cancel)->object);
    EXPECT_EQ(cancelled->error, "-4");
    EXPECT_EQ(cancelled->errorDescription, "the user give up the current operation");
    // A second share while a page is still open: the first share ends with its own (cancel)
    // answer and the second page opens unaffected.
    open();
    const size_t answers = callbacksOpened().size();
    open();
    EXPECT_EQ(callbacksOpened().size(), answers + 1);
    EXPECT_EQ(callbacksOpened().back(), cancel);
    EXPECT_TRUE(window()->window());
    EXPECT_FALSE(LumoWebViewKit::instance()->isClosed());
    EXPECT_EQ(LumoWebViewKit::messageWithSafariUrl(own + "://callback.lumo.test/?#action=login&result=cancel"), nullptr);
    auto unknown = LumoWebViewKit::messageWithSafariUrl(own + "://callback.lumo.test/?#action=share&result=odd");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(std::dynamic_pointer_cast<LumoApiResultObject>(unknown->object)->error, "-5");
}

// A page that names an upload service on another port of the upload host gets no token there:
// the picture and the token go to the configured service only.
TEST_F(WebShareTest, AnUploadAddressOfAnotherPortIsRefusedAndGetsNothing) {
    lumoserver::UploadServer stranger;
    ASSERT_TRUE(stranger.start(0));
    server.setSharePagePlan({.uploadUrl = "http://127.0.0.1:" + std::to_string(stranger.port()) +
                                          LumoOpenUpload::kUploadPath});
    ConfigManager::GetInstance()->updateServerSDKWebLumoShare(1);
    uploads.pushReply({.body = R"({"retcode":0,"url":"http://img.test/1.jpg"})"});
    auto news = LumoApiNewsObject::objectWithURL(std::string("http://game.test/a"), "t", "d", Bytes{png(64, 48)});
    EXPECT_EQ(LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(news)), 0);
    ASSERT_TRUE(settle([&] { return !callbacksOpened().empty(); }));
    EXPECT_TRUE(stranger.requests().empty());
    auto posted = uploads.requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].parts.at("accesstoken").content, kToken);
}

// A picture the upload fetches by address is read up to its bound: a longer one is dropped while
// it is read and the upload goes without it.
TEST_F(WebShareTest, ThePictureFetchedByAddressIsBounded) {
    const Data small = png(20, 10);
    server.pushReply("/pic/small.png", {.body = std::string(small.begin(), small.end()), .contentType = "image/png"});
    server.pushReply("/pic/huge.png", {.body = std::string(LumoWebViewKit::kMaxPictureBytes + 1, 'p'),
                                       .contentType = "image/png"});
    struct Codes : LumoOpenUploadDelegate {
        std::vector<std::string> codes;
        void onLumoOpenUploadResult(const Value& result) override {
            const Value& code = result["data"]["retcode"];
            codes.push_back(code.stringIf() ? *code.stringIf() : std::to_string(code.asInt64().value_or(-1)));
        }
    };
    auto results = std::make_shared<Codes>();
    for (const char* path : {"/pic/small.png", "/pic/huge.png"}) {
        auto& upload = LumoOpenUpload::instance();
        upload.setUploadImageData(std::nullopt);
        upload.setUploadImageUrl(server.url() + path);
        uploads.pushReply({.body = R"({"retcode":0})"});
        LumoWebViewKit::instance()->doUploadImage("openjsbridge://uploadImage?openid=O&access_token=T");
        upload.setUploadDelegate(results);
        ASSERT_TRUE(settle([&] { return results->codes.size() == (path[5] == 's' ? 1u : 2u); })) << path;
    }
    // The small picture went; the large one was dropped and the upload had nothing to send.
    EXPECT_EQ(results->codes, (std::vector<std::string>{"0", "-8001"}));
    ASSERT_EQ(uploads.requests().size(), 1u);
    EXPECT_FALSE(uploads.requests()[0].parts.at("share_image").content.empty());
    EXPECT_EQ(server.requestsFor("/pic/huge.png").size(), 1u);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("the page's picture is longer than 10485760 bytes; it is not sent") != std::string::npos;
    }));
}

// The upload service's reply is bounded too: one that never ends fails the upload with the
// connection's error once the bound is reached.
TEST_F(WebShareTest, AnEndlessUploadReplyFailsAtTheBound) {
    testsupport::EndlessHttpServer endless(testsupport::EndlessHttpServer::Mode::Chunked, "application/json");
    auto settings = LumoShareSettings::current();
    settings.uploadBase = endless.url("");
    LumoShareSettings::set(settings);
    auto results = std::make_shared<Results>();
    auto& upload = LumoOpenUpload::instance();
    upload.setUploadDelegate(results);
    upload.setUploadImageData(png(20, 10));
    upload.postUploadImage();
    ASSERT_TRUE(settle([&] { return !results->got.empty(); }, 60));
    EXPECT_EQ(results->got[0]["data"]["retcode"], Value("-1103"));
    EXPECT_LT(endless.bytesSent(), size_t(64) << 20);
}

TEST_F(WebShareTest, UploadAddressTimeoutQualityAndBody) {
    auto& up = LumoOpenUpload::instance();
    const std::string fallback = uploads.url() + LumoOpenUpload::kUploadPath;
    struct Row {
        std::string url;
        std::string expect;
    } rows[] = {
        {"", fallback},
        {"http%3A%2F%2F127.0.0.1%3A" + std::to_string(uploads.port()) + "%2Fother",
         "http://127.0.0.1:" + std::to_string(uploads.port()) + "/other"},  // the configured origin
        {"http%3A%2F%2F127.0.0.1%3A9%2Fother", fallback},                 // another port of its host
        {"https%3A%2F%2F127.0.0.1%3A" + std::to_string(uploads.port()) + "%2Fx", fallback},  // another scheme
        {"http%3A%2F%2Flocalhost%3A" + std::to_string(uploads.port()) + "%2Fx", fallback},   // another host name
        {"http%3A%2F%2Fevil.test%2Fsteal", fallback},                     // the token goes nowhere else
        {"ftp%3A%2F%2F127.0.0.1%2Fx", fallback},
        {"%ZZ", fallback},
    };
    for (const auto& row : rows) {
        up.setUploadDict({{"url", row.url}});
        EXPECT_EQ(up.getUploadCGIBaseURL(), row.expect) << row.url;
    }
    for (auto [timeout, expect] : std::vector<std::pair<const char*, int>>{{"29", 90}, {"30", 30}, {"300", 300}, {"301", 90}, {"", 90}}) {
        up.setUploadDict({{"timeout", timeout}});
        EXPECT_EQ(up.getTimeoutValue(), expect) << timeout;
    }
    const Data picture = png(40, 30);
    auto sizeAt = [&](const char* quality) {
        up.setUploadDict({{"quality", quality}});
        up.setUploadImageData(picture);
        return up.compressImage()->size();
    };
    EXPECT_EQ(sizeAt("0"), sizeAt("0.4"));
    EXPECT_EQ(sizeAt("1.5"), sizeAt("0.4"));
    EXPECT_GT(sizeAt("1"), sizeAt("0.4"));
    const Data gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2};
    up.setUploadImageData(gif);
    EXPECT_EQ(up.compressImage(), gif);
    const Data notPicture = {1, 2, 3};
    up.setUploadImageData(notPicture);
    EXPECT_EQ(up.compressImage(), notPicture);

    up.setOpenId(std::string("X"));
    up.setUploadImageData(Data{9});
    const Data body = up.packPostBody({{"appid", "1"}});
    const std::string text(body.begin(), body.end());
    EXPECT_THAT(text, ::testing::StartsWith("--cC1122iAaB0xlJc\r\nContent-Disposition: form-data; name=\"appid\"\r\n\r\n1\r\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("filename=\"X_1_image.jpg.jpg\"\r\nContent-Type: image/jpg\r\n\r\n\x09\r\n"));
    EXPECT_THAT(text, ::testing::EndsWith("\r\n--cC1122iAaB0xlJc--"));
}

TEST_F(WebShareTest, UploadFailuresReachThePageAsRetcodes) {
    auto results = std::make_shared<Results>();
    auto& up = LumoOpenUpload::instance();
    auto post = [&](std::optional<Data> data) {
        results->got.clear();
        up.setUploadDelegate(results);
        up.setUploadDict({{"context", "c1"}});
        up.setUploadImageData(std::move(data));
        up.postUploadImage();
        EXPECT_TRUE(env.runUntil([&] { return !results->got.empty(); }));
        return results->got.empty() ? Value() : results->got[0];
    };
    auto check = [](const Value& r, const char* code, const char* msg, const char* http) {
        EXPECT_EQ(r["data"]["retcode"].stringOr(), code);
        EXPECT_EQ(r["data"]["msg"].stringOr(), msg);
        EXPECT_EQ(r["data"]["httpcode"].stringOr(), http);
        EXPECT_EQ(r["context"].stringOr(), "c1");
    };
    check(post(std::nullopt), "-8001", "upload data empty", "200");
    uploads.pushReply({.status = 502, .body = "<html>bad gateway</html>", .contentType = "text/html"});
    check(post(Data{1, 2, 3}), "-8003", "upload error json", "502");
    uploads.pushReply({.body = ""});
    check(post(Data{1, 2, 3}), "-8002", "upload error response", "200");
    uploads.pushReply({.failure = lumoserver::Failure::Close});
    const Value closed = post(Data{1, 2, 3});
    EXPECT_NE(closed["data"]["retcode"].stringOr(), "0");
    EXPECT_EQ(closed["data"]["httpcode"].stringOr(), "200");  // no response came
}

// The picture to upload is decoded and encoded again off the main thread, and only up to a share
// picture's size: a larger one is refused from its header with a console line and the page gets
// -8004, with the process not grown and the main queue answering; nothing reaches the service. A
// small picture whose text chunks inflate to megabytes goes as JPEG, and so does a large sound one.
TEST_F(WebShareTest, UploadPictureBombsAreRefusedOffTheMainThread) {
    auto results = std::make_shared<Results>();
    auto& up = LumoOpenUpload::instance();
    auto refusals = [&] {
        return std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("lumo: the picture to upload is refused: ", 0) == 0;
        });
    };
    // The page's result code, as text.
    auto post = [&](const Data& picture) -> std::string {
        results->got.clear();
        up.setUploadDelegate(results);
        up.setUploadDict({{"context", "c"}});
        up.setUploadImageData(picture);
        testsupport::MainQueueWatch watch;
        up.postUploadImage();
        EXPECT_TRUE(env.runUntil([&] { return !results->got.empty(); }));
        EXPECT_LT(watch.longestHold(), testsupport::kMainQueueAnswersWithin);
        if (results->got.empty()) return "none";
        EXPECT_EQ(results->got[0]["context"].stringOr(), "c");
        const Value& code = results->got[0]["data"]["retcode"];
        if (const auto* text = code.stringIf()) return *text;
        return std::to_string(code.asInt64().value_or(-1));
    };
    auto sentPicture = [&] {
        const auto requests = uploads.requests();
        const auto& part = requests.back().parts.at("share_image").content;
        return Data(part.begin(), part.end());
    };
    for (const auto& bomb : testsupport::pictureBombs()) {
        SCOPED_TRACE(bomb.name);
        const auto refused = refusals();
        const size_t uploaded = uploads.requests().size();
        // A GIF goes as it came, undecoded; so does the lying PNG, whose header is within a share
        // picture's size but which does not decode, as any bytes that are no picture do.
        const bool lies = bomb.name == "png header of 4096x2048 over a few bytes of data" ||
                          g::sniffImageType(bomb.bytes) == g::ImageType::Gif;
        if (bomb.decodes || lies) uploads.pushReply({.body = R"({"retcode":0})"});
        testsupport::PeakMemory memory;
        const std::string code = post(bomb.bytes);
        EXPECT_LT(memory.growth(), testsupport::kPictureBombAllowance);
        if (bomb.decodes || lies) {
            EXPECT_EQ(code, "0");
            ASSERT_EQ(uploads.requests().size(), uploaded + 1);
            // As it came, or as JPEG.
            EXPECT_TRUE(lies ? sentPicture() == bomb.bytes : g::sniffImageType(sentPicture()) == g::ImageType::Jpeg);
            EXPECT_EQ(refusals(), refused);
        } else {
            EXPECT_EQ(code, std::to_string(LumoOpenUpload::kPictureTooLarge));
            EXPECT_EQ(results->got[0]["data"]["msg"].stringOr(), "upload image too large");
            EXPECT_EQ(uploads.requests().size(), uploaded);
            EXPECT_EQ(refusals(), refused + 1);
        }
    }
    // A sound picture of a 4K screen: decoding and encoding it take far longer than 0.1 s.
    uploads.pushReply({.body = R"({"retcode":0})"});
    EXPECT_EQ(post(testsupport::bombs::png(3840, 2160, 8, 2)), "0");
    EXPECT_EQ(g::sniffImageType(sentPicture()), g::ImageType::Jpeg);
}

TEST_F(WebShareTest, BrowserHandOffOfTheOlderPage) {
    auto news = [] { return LumoApiNewsObject::objectWithURL(std::string("http://n.test/a"), "t", "d", Bytes{}); };
    auto kit = LumoWebViewKit::instance();
    // Nothing that opens web pages: result 1.
    EXPECT_EQ(kit->openWebLumoShare(message(news())), 1);
    // The maker's browser takes "url=" and the page address as it stands.
    installPeer("com.lumo.browser", {"radiridureva"});
    EXPECT_EQ(LumoApiInterface::sendReq(SendMessageToLumoReq::reqWithContent(news())), 0);  // messenger missing
    run();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_THAT(opened[0].second, ::testing::StartsWith("radiridureva://url=" + server.url() + "/api/check?"));
    EXPECT_THAT(opened[0].second, ::testing::HasSubstr("page=shareindex.html"));
    EXPECT_THAT(opened[0].second, ::testing::Not(::testing::HasSubstr(kToken)));
    // Brisa shares use the second page; no multitasking: nothing opens.
    EXPECT_EQ(kit->openWebLumoShare(message(news(), 7)), 0);
    run();
    EXPECT_THAT(opened.back().second, ::testing::HasSubstr(server.url() + "/api/check2?"));
    auto settings = LumoShareSettings::current();
    settings.multitasking = false;
    LumoShareSettings::set(settings);
    EXPECT_EQ(kit->openWebLumoShare(message(news())), 1);
    EXPECT_EQ(kit->openWebLumoShare(message(LumoApiTextObject::objectWithText(std::string("x")))), 1);
    auto untitled = news();
    untitled->title = std::string();
    EXPECT_EQ(kit->openWebLumoShare(message(untitled)), 5);
}

TEST_F(WebShareTest, DataLineErrorPageOpensInTheWindow) {
    installMessenger({.capabilities = {"mlumoapi"}});
    for (auto [flag, path] : std::vector<std::pair<uint64_t, const char*>>{{16, "/favorite/share_error.html"},
                                                                            {8, "/favorite/favorite_error.html"}}) {
        auto news = LumoApiNewsObject::objectWithURL(std::string("http://n.test/"), "t", "d", Bytes{});
        news->setCflag(flag);
        EXPECT_EQ(LumoApi::sendMessage(message(news)), 8);
        auto kit = LumoApi::errorPageKitForTesting();
        ASSERT_TRUE(kit && kit->window());
        EXPECT_EQ(kit->requestUrl(), server.url() + path);
        EXPECT_EQ(kit->webTitle(), "出错提示");
        // The server's page is in place, with its way out through the window's command.
        auto view = kit->webViewController()->webview();
        ASSERT_TRUE(settle([&] { return view->pageBody().find("VQWebViewKit://doClose") != std::string::npos; }));
        EXPECT_EQ(server.requestsFor(path).size(), 1u);
        kit->doClose();
        run(0.31);
    }
}

}  // namespace
}  // namespace lumotest
