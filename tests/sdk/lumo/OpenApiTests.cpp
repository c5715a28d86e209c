// The session's web API against the simulated open platform: the fourteen operations in token and
// cookie form, their replies and usage reports, the bookkeeping of calls in flight, request
// objects, free-form requests, the dialog log-in's open id and the head picture's checks and upload.
#include <gmock/gmock.h>

#include <random>

#include "LumoFixture.h"
#include "platform/core/Clock.h"
#include "platform/core/Object.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sim/lumoserver/OpenApiRoutes.h"

namespace lumotest {
namespace {

using lumo::KavrinOAuth;
using platform::Value;
using Reply = std::shared_ptr<lumo::APIResponse>;

// Sends calls through a session to a simulated server and checks the request that arrived, the
// callback that fired and the session's list of calls in flight. The delegate files each reply
// under its operation's name, and the table of operations uses the same names, which ties a call
// to its path, method and callback. The fixture waits for the launch configuration and clears the
// recorded requests, so counts concern only the test. Calls need credentials first, then the loop
// has to run until their replies are in, which may happen in any order.
struct ApiDelegate : lumo::KavrinSessionDelegate {
    std::vector<std::pair<std::string, Reply>> replies;
    std::vector<std::string> events;
    // Unset means the delegate does not handle updates at all; a value turns the handling on and
    // is also the answer to the permission question.
    std::optional<bool> allowMissingPermission;
    int64_t uploaded = 0;
    bool record(const char* name, const Reply& r) {
        replies.emplace_back(name, r);
        return true;
    }
    bool getUserInfoResponse(const Reply& r) override { return record("getUserInfo", r); }
    bool getListAlbumResponse(const Reply& r) override { return record("getListAlbum", r); }
    bool getListPhotoResponse(const Reply& r) override { return record("getListPhoto", r); }
    bool checkPageFansResponse(const Reply& r) override { return record("checkPageFans", r); }
    bool addShareResponse(const Reply& r) override { return record("addShare", r); }
    bool addAlbumResponse(const Reply& r) override { return record("addAlbum", r); }
    bool uploadPicResponse(const Reply& r) override { return record("uploadPic", r); }
    bool addOneBlogResponse(const Reply& r) override { return record("addOneBlog", r); }
    bool addTopicResponse(const Reply& r) override { return record("addTopic", r); }
    bool setUserHeadpicResponse(const Reply& r) override { return record("setUserHeadpic", r); }
    bool getVipInfoResponse(const Reply& r) override { return record("getVipInfo", r); }
    bool getVipRichInfoResponse(const Reply& r) override { return record("getVipRichInfo", r); }
    bool matchNickTipsResponse(const Reply& r) override { return record("matchNickTips", r); }
    bool getIntimateFriendsResponse(const Reply& r) override { return record("getIntimateFriends", r); }
    void kavrinDidLogin() override { events.push_back("login"); }
    void kavrinDidNotLogin(bool) override { events.push_back("not login"); }
    bool handlesUpdates() const override { return allowMissingPermission.has_value(); }
    // Logs only the first permission named, then lets the test decide: false drops the reply, true
    // lets it through.
    std::optional<bool> kavrinNeedPerformIncrAuth(KavrinOAuth&, const std::vector<std::string>& p) override {
        events.push_back("incr " + p.at(0));
        return allowMissingPermission;
    }
    bool didSendBodyData(KavrinOAuth&, int64_t, int64_t total, int64_t, const Value&) override {
        uploaded = total;
        return true;
    }
};

// Takes the place of the analytics component and keeps the first argument of each custom event,
// which is the path of the reported operation. The other calls do nothing.
struct ApiCounter : lumo::LumoAnalyticsComponent {
    std::vector<std::string> apis;
    void setSendPeriodMinutes(int) override {}
    void setReportStrategy(int) override {}
    void setChannel(const std::string&) override {}
    void startWithAppkey(const std::string&) override {}
    void setStatEnable(bool) override {}
    void trackCustomEvent(const std::string&, const std::vector<std::string>& args) override {
        apis.push_back(args.at(0));
    }
    void reportLumo(const std::string&) override {}
};

// Has no content to compare, so two tags can be told apart only by identity.
struct Tag : platform::Object {};

class OpenApiTest : public LumoTest {
protected:
    OpenApiTest() {
        lumo::VQDataReport::setAnalyticsComponent(counter);
        session = KavrinOAuth::initWithAppId(std::string(kAppId), delegate);
        // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed wait is noted and construction goes on. The clearing has to follow the wait, or a
        // late launch request would be counted as the test's own.
        EXPECT_TRUE(waitForLaunchConfiguration());
        server.clearRequests();
    }
    // Puts a log-in in place without running one. All three values are needed: the first
    // operations test shows calls refused with no credentials, and again with token and expiry but
    // no open id.
    void logIn() {
        session->setAccessToken(std::string("TOK"));
        session->setExpirationDate(platform::Date{platform::Clock::now().secondsSince1970 + 3600});
        session->setOpenId(std::string("OID"));
    }
    void settle() { env.runUntil([] { return false; }, 0.05); }
    // Returns as soon as the count is reached, not when traffic ends; a test that expects nothing
    // further has to call settle() as well.
    bool waitForReplies(size_t count) {
        return env.runUntil([&] { return delegate->replies.size() >= count; }, 10.0);
    }
    // Every parameter of a recorded request, from its query or its form body.
    static std::map<std::string, std::string> paramsOf(const lumoserver::Request& r) {
        auto out = r.query;
        for (const auto& [name, part] : r.parts) out[name] = part.content;
        if (r.method == "POST" && r.parts.empty()) {
            auto body = lumoserver::LumoServer::parseQuery(r.body);
            // insert keeps an existing key, while the loop over the parts overwrites it: with a=1
            // in the query, a=2 in the body gives 1 as a form field and 2 as a multipart part.
            out.insert(body.begin(), body.end());
        }
        return out;
    }

    std::shared_ptr<ApiCounter> counter = std::make_shared<ApiCounter>();
    std::shared_ptr<ApiDelegate> delegate = std::make_shared<ApiDelegate>();
    std::shared_ptr<KavrinOAuth> session;
};

// One row per operation. The name has to equal the one the delegate records, the path has no
// leading slash, and reported marks the operations that produce a usage report.
struct OperationCase {
    const char* name;
    std::function<bool(KavrinOAuth&)> call;
    const char* path;
    const char* method;
    bool reported;
};

const std::vector<OperationCase>& operations() {
    // Static storage lets the lambdas below use p without capturing it and keeps it alive as long
    // as the table.
    static const Value::Dictionary p{{"albumid", "7"}};
    // Thirteen rows: the fourteenth callback, setUserHeadpic, belongs to the head picture tests
    // further down.
    static const std::vector<OperationCase> table = {
        {"getUserInfo", [](KavrinOAuth& s) { return s.getUserInfo(); }, "user/get_simple_userinfo", "GET", false},
        {"getListAlbum", [](KavrinOAuth& s) { return s.getListAlbum(); }, "photo/list_album", "GET", false},
        {"getListPhoto", [](KavrinOAuth& s) { return s.getListPhotoWithParams(p); }, "photo/list_photo", "GET", false},
        {"addShare", [](KavrinOAuth& s) { return s.addShareWithParams(p); }, "share/add_share", "POST", true},
        {"uploadPic", [](KavrinOAuth& s) { return s.uploadPicWithParams(p); }, "photo/upload_pic", "POST", true},
        {"addAlbum", [](KavrinOAuth& s) { return s.addAlbumWithParams(p); }, "photo/add_album", "POST", false},
        {"addOneBlog", [](KavrinOAuth& s) { return s.addOneBlogWithParams(p); }, "blog/add_one_blog", "POST", false},
        {"checkPageFans", [](KavrinOAuth& s) { return s.checkPageFansWithParams(p); }, "user/check_page_fans", "GET",
         false},
        {"addTopic", [](KavrinOAuth& s) { return s.addTopicWithParams(p); }, "vellovel/add_topic", "POST", true},
        {"getVipInfo", [](KavrinOAuth& s) { return s.getVipInfo(); }, "user/get_vip_info", "GET", false},
        {"getVipRichInfo", [](KavrinOAuth& s) { return s.getVipRichInfo(); }, "user/get_vip_rich_info", "GET", false},
        {"matchNickTips", [](KavrinOAuth& s) { return s.matchNickTips(p); }, "friends/match_nick_tips_murmo", "GET",
         false},
        {"getIntimateFriends", [](KavrinOAuth& s) { return s.getIntimateFriends(p); },
         "friends/get_intimate_friends_murmo", "GET", false},
    };
    return table;
}

TEST_F(OpenApiTest, OperationsInTokenFormReachTheirPathsAndCallbacks) {
    for (const auto& op : operations()) EXPECT_FALSE(op.call(*session)) << op.name << " without a log-in";
    session->setAccessToken(std::string("TOK"));
    session->setExpirationDate(platform::Date{platform::Clock::now().secondsSince1970 + 3600});
    // Token and expiry alone are not enough. The count of zero after settle() shows that refused
    // calls are stopped before anything is sent.
    EXPECT_FALSE(session->getUserInfo()) << "no open id";
    settle();
    EXPECT_EQ(server.requestCount(), 0u);

    session->setOpenId(std::string("OID"));
    for (const auto& op : operations()) EXPECT_TRUE(op.call(*session)) << op.name;
    // The loop has not run since the calls, so all of them are still listed; each entry is gone
    // once its reply is in.
    EXPECT_EQ(session->apiRequests().size(), operations().size());
    ASSERT_TRUE(waitForReplies(operations().size()));
    EXPECT_TRUE(session->apiRequests().empty());

    std::vector<std::string> reported;
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        auto requests = server.requestsFor(std::string("/") + op.path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, op.method);
        auto params = paramsOf(requests[0]);
        EXPECT_EQ(params["access_token"], "TOK");
        EXPECT_EQ(params["openid"], "OID");
        EXPECT_EQ(params["oauth_consumer_key"], kAppId);
        EXPECT_EQ(params["format"], "json");
        EXPECT_EQ(requests[0].header("Cookie"), "");
        auto it = std::find_if(delegate->replies.begin(), delegate->replies.end(),
                               [&](auto& r) { return r.first == op.name; });
        ASSERT_NE(it, delegate->replies.end());
        EXPECT_EQ(it->second->retCode, 0);
        if (op.reported) reported.push_back(op.path);
    }
    // Three paths are expected: share/add_share, photo/upload_pic and vellovel/add_topic. The
    // order of the reports is left open.
    EXPECT_THAT(counter->apis, ::testing::UnorderedElementsAreArray(reported));
    // Parameters the caller gave travel; the nickname is kept with its escapes replaced.
    EXPECT_EQ(paramsOf(server.requestsFor("/photo/list_photo")[0])["albumid"], "7");
    EXPECT_EQ(session->userNick(), std::string("Kit's <den> \"one\""));
}

// No token is set here: a user number and session key are enough on their own, move the call under
// /api and travel as a cookie, each value under two names, with no access_token in the query.
TEST_F(OpenApiTest, UserNumberAndSessionKeyUseThePlainBaseWithTheCookie) {
    session->setUin(std::string("1234"));
    session->setSkey(std::string("SK"));
    ASSERT_TRUE(session->getUserInfo());
    ASSERT_TRUE(waitForReplies(1));
    auto requests = server.requestsFor("/api/user/get_simple_userinfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Cookie"), "_uin=1234;_oskey=SK;uin=1234;skey=SK;");
    EXPECT_EQ(requests[0].query.count("access_token"), 0u);
    EXPECT_EQ(delegate->replies[0].second->retCode, 0);
    EXPECT_EQ(delegate->replies[0].second->jsonResponse["ret"], Value(0));

    // The server refuses a call whose credentials are missing; the reply still reaches the caller.
    server.pushReply("/api/user/get_vip_info", {200, R"({"ret":100016,"msg":"login state check failed"})"});
    ASSERT_TRUE(session->getVipInfo());
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(delegate->replies[1].second->jsonResponse["ret"], Value(100016));
}

TEST(OpenApiNick, HtmlEscapesAreReplacedInOrder) {
    // The ampersand escape is not among the replacements, so &amp;lt; comes out as it went in and
    // does not collapse into a less-than sign.
    const std::pair<const char*, const char*> cases[] = {
        {"a\\nb", "a\nb"},
        {"&#92;n", "\\n"},  // the backslash comes after the line feed: no line feed here
        {"&#39;&quot;&lt;&gt;", "'\"<>"},
        {"&amp;lt;", "&amp;lt;"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(KavrinOAuth::unescapeNick(in), out) << in;
}

TEST_F(OpenApiTest, CancelMatchesUserDataByIdentityAndDeliversNothing) {
    logIn();
    lumoserver::Reply hang;
    hang.failure = lumoserver::Failure::Hang;
    server.setDefaultReply("/photo/list_photo", hang);
    auto tag = std::make_shared<Tag>();
    ASSERT_TRUE(session->getListPhotoWithParams({{"userData", Value(tag)}}));
    ASSERT_TRUE(session->getListPhotoWithParams({{"userData", "text"}}));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_FALSE(server.requests()[0].target.find("userData") != std::string::npos);
    // A different Tag matches nothing, while the value text, built anew for the last cancel, does
    // match. Cancelling the same tag twice fails the second time, as its entry is gone.
    EXPECT_FALSE(session->cancel(Value(std::make_shared<Tag>())));
    EXPECT_TRUE(session->cancel(Value(tag)));
    EXPECT_EQ(session->apiRequests().size(), 1u);
    EXPECT_FALSE(session->cancel(Value(tag)));
    EXPECT_TRUE(session->cancel(Value("text")));
    EXPECT_TRUE(session->apiRequests().empty());
    // Lets the held answers go and gives them time, so that a reply to a cancelled call would show
    // up in the list.
    server.releaseHanging();
    settle();
    EXPECT_TRUE(delegate->replies.empty());
}

TEST_F(OpenApiTest, AMissingPermissionAsksTheDelegateWhoseNoDropsTheReply) {
    logIn();
    // ret 100030 is what raises the permission question; the permission is named after the last
    // part of the path, get_vip_info.
    server.setDefaultReply("/user/get_vip_info", {200, R"({"ret":100030,"msg":"no permission"})"});
    delegate->allowMissingPermission = false;
    ASSERT_TRUE(session->getVipInfo());
    ASSERT_TRUE(env.runUntil([&] { return !delegate->events.empty(); }));
    settle();
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("incr get_vip_info"));
    EXPECT_TRUE(delegate->replies.empty());
    // A dropped reply still ends the call: its entry leaves the list.
    EXPECT_TRUE(session->apiRequests().empty());
    delegate->allowMissingPermission = true;
    ASSERT_TRUE(session->getVipInfo());
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(delegate->replies[0].second->jsonResponse["ret"], Value(100030));
}

struct CgiCallback : lumo::VQAPIRequestDelegate {
    std::vector<Reply> replies;
    void cgiRequestDidResponse(lumo::VQAPIRequest&, const Reply& r) override { replies.push_back(r); }
};

TEST_F(OpenApiTest, RequestObjectsAndFreeFormRequests) {
    auto callback = std::make_shared<CgiCallback>();
    EXPECT_FALSE(session->cgiRequestWithURL(server.url() + "/cgi/x", "get", {}, callback)) << "not logged in";
    logIn();
    EXPECT_FALSE(session->cgiRequestWithURL(server.url() + "/cgi/x", "PUT", {}, callback));
    EXPECT_FALSE(session->cgiRequestWithURL("", "GET", {}, callback));
    // The method is accepted in lower case and sent as POST, whereas PUT and an empty address
    // above give no request object.
    auto request = session->cgiRequestWithURL(server.url() + "/cgi/x", "post", {{"k", "v"}}, callback);
    ASSERT_TRUE(request);
    // Sending a request that is still loading is refused and must not add a second entry, hence
    // the count of 1 after it.
    EXPECT_FALSE(session->sendAPIRequest(request, callback)) << "already loading";
    EXPECT_EQ(session->apiRequests().size(), 1u);
    ASSERT_TRUE(env.runUntil([&] { return !callback->replies.empty(); }));
    EXPECT_TRUE(session->apiRequests().empty());
    EXPECT_EQ(request->state(), lumo::VQAPIRequest::Answered);
    auto sent = server.requestsFor("/cgi/x");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(paramsOf(sent[0])["k"], "v");

    // A request object cancelled while it waits leaves no entry and gets no answer.
    lumoserver::Reply hang;
    hang.failure = lumoserver::Failure::Hang;
    server.setDefaultReply("/cgi/y", hang);
    auto waiting = session->cgiRequestWithURL(server.url() + "/cgi/y", "GET", {}, callback);
    ASSERT_TRUE(waiting);
    waiting->cancel();
    EXPECT_TRUE(session->apiRequests().empty());
    server.releaseHanging();

    struct Raw : lumo::KavrinRequestDelegate {
        std::optional<Value> result;
        void didLoad(lumo::KavrinRequest&, const Value& v, const platform::Data&) override { result = v; }
    };
    auto raw = std::make_shared<Raw>();
    // Without a method parameter no request is made. When given, method becomes the path and is
    // left out of the query, and the call goes out as GET with the session's token added.
    EXPECT_FALSE(session->requestWithParams({{"k", "v"}}, raw));
    auto free = session->requestWithParams({{"method", "user/get_vip_info"}, {"k", "v"}}, raw);
    ASSERT_TRUE(free);
    // The session hands back the latest free-form request here, although such requests stay out of
    // apiRequests().
    EXPECT_EQ(session->request(), free);
    ASSERT_TRUE(env.runUntil([&] { return raw->result.has_value(); }));
    auto vip = server.requestsFor("/user/get_vip_info");
    ASSERT_EQ(vip.size(), 1u);
    EXPECT_EQ(vip[0].method, "GET");
    EXPECT_EQ(vip[0].query.count("method"), 0u);
    EXPECT_EQ(vip[0].query["access_token"], "TOK");
    EXPECT_TRUE(session->apiRequests().empty()) << "raw requests are not kept";
}

// The result is a dictionary in each case, and an empty one stands for no usable object: a bare
// array gives a count of 0 just as an empty body does.
TEST(OpenIdBody, WrapperAndShapes) {
    EXPECT_EQ(KavrinOAuth::parseOpenIdBody(R"(callback( {"openid":"A"} );)")["openid"], Value("A"));
    EXPECT_EQ(KavrinOAuth::parseOpenIdBody(R"({"openid":"B"})")["openid"], Value("B"));
    EXPECT_EQ(KavrinOAuth::parseOpenIdBody("callback({})").count(), 0u);  // 12 characters: parsed as is
    EXPECT_EQ(KavrinOAuth::parseOpenIdBody("[1,2]").count(), 0u);
    EXPECT_EQ(KavrinOAuth::parseOpenIdBody("").count(), 0u);
}

TEST_F(OpenApiTest, DialogLogInFetchesTheOpenIdOfTheToken) {
    // The login event waits for a second step: the token is sent to /oauth2.0/m_me, and the open
    // id in the answer completes the log-in.
    session->kavrinDialogLogin(std::string("TKN"), platform::Date{platform::Clock::now().secondsSince1970 + 60});
    ASSERT_TRUE(env.runUntil([&] { return !delegate->events.empty(); }));
    EXPECT_THAT(delegate->events, ::testing::ElementsAre("login"));
    EXPECT_EQ(session->openId(), std::string(lumoserver::kOpenIdPrefix) + "TKN");
    auto requests = server.requestsFor("/oauth2.0/m_me");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query["access_token"], "TKN");
    for (const auto& line : log) EXPECT_EQ(line.find("TKN"), std::string::npos) << line;

    // The wrapper is well formed but the object inside has no openid, so the log-in fails although
    // a token was given.
    server.pushReply("/oauth2.0/m_me", {200, "callback( {} );"});
    session->kavrinDialogLogin(std::string("T2"), platform::Date{platform::Clock::now().secondsSince1970 + 60});
    ASSERT_TRUE(env.runUntil([&] { return delegate->events.size() == 2; }));
    EXPECT_EQ(delegate->events[1], "not login");
}

// ---------------------------------------------------------------- head picture

platform::graphics::Image picture(int width, int height, bool noise, double scale = 1.0) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0x80);
    std::mt19937 random(7);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (noise)
            for (int c = 0; c < 3; ++c) rgba[i + c] = static_cast<uint8_t>(random());
        // Set for each pixel, as the buffer starts out at 0x80 throughout, which would leave the
        // picture half transparent.
        rgba[i + 3] = 0xFF;
    }
    return platform::graphics::Image(*platform::graphics::Bitmap::fromStraightRgba(rgba.data(), width, height), scale);
}

TEST_F(OpenApiTest, HeadPictureSizeLimitInPointsEitherWay) {
    logIn();
    // With the nickname already known the checks send nothing, as the request count of 0 at the
    // end confirms.
    session->setUserNick(std::string("known"));
    // At scale 0.5 this is 3264 by 2448 points, and the next picture is the same turned on its
    // side; 3265 at scale 1 is one point too wide.
    EXPECT_TRUE(session->checkHeadPicture({picture(1632, 1224, false, 0.5), std::nullopt}));
    EXPECT_TRUE(session->checkHeadPicture({picture(1224, 1632, false, 0.5), std::nullopt}));
    EXPECT_TRUE(delegate->replies.empty());
    EXPECT_FALSE(session->checkHeadPicture({picture(3265, 2448, false), std::nullopt}));
    // No picture at all gets the same answer as one that is too large, even with a file name
    // given.
    EXPECT_FALSE(session->checkHeadPicture({std::nullopt, std::string("f")}));
    ASSERT_EQ(delegate->replies.size(), 2u);
    for (const auto& [name, reply] : delegate->replies) {
        EXPECT_EQ(name, "setUserHeadpic");
        EXPECT_EQ(reply->retCode, 1);
        EXPECT_EQ(reply->detailRetCode, KavrinOAuth::kHeadPictureTooLargeCode);
        EXPECT_EQ(reply->errorMsg, std::string(KavrinOAuth::kHeadPictureTooLarge));
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(OpenApiTest, TheEditorsNicknameGoesToTheWindowKitNotTheCaller) {
    logIn();
    std::vector<Value::Dictionary> kit;
    session->viewControllerData = [&](const Value::Dictionary& d) { kit.push_back(d); };
    EXPECT_TRUE(session->checkHeadPicture({picture(10, 10, false), std::nullopt}));
    // The user info asked for here goes to viewControllerData alone, while the getUserInfo() call
    // further down answers to the delegate alone, so kit stays at one entry.
    EXPECT_TRUE(session->userGetUserInfo());
    ASSERT_TRUE(env.runUntil([&] { return !kit.empty(); }));
    EXPECT_EQ(kit[0].at("nick"), Value("Kit's <den> \"one\""));
    settle();
    EXPECT_TRUE(delegate->replies.empty());
    EXPECT_TRUE(session->getUserInfo());
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(kit.size(), 1u);
}

TEST_F(OpenApiTest, UploadSendsSmallPngsAsPngAndLargerOnesAsJpeg) {
    EXPECT_EQ(session->didFinishedSetUserLocalPic({picture(8, 8, false), std::nullopt}), -1) << "not logged in";
    logIn();
    EXPECT_EQ(session->didFinishedSetUserLocalPic({std::nullopt, std::string("x")}), -1);
    std::vector<Reply> kit;
    session->viewControllerResponse = [&](const Reply& r) { kit.push_back(r); };
    // Noise does not compress: 150x150 gives a PNG under the limit, 200x200 one above it.
    const int32_t small = session->didFinishedSetUserLocalPic({picture(150, 150, true), std::string("")});
    // Three random bytes per pixel make 67500 for 150x150 and 120000 for 200x200, on either side
    // of the 102400 bytes that the small upload is checked against.
    const int32_t large = session->didFinishedSetUserLocalPic({picture(200, 200, true), std::string("me.png")});
    EXPECT_GT(small, 0);
    EXPECT_GT(large, small);
    ASSERT_TRUE(waitForReplies(2));
    ASSERT_EQ(kit.size(), 2u);
    // Indexed by the number each upload returned, since the two answers may come in either order;
    // both also went to viewControllerResponse, so kit has two.
    std::map<int32_t, Value> bySeq;
    for (auto& [name, reply] : delegate->replies) {
        EXPECT_EQ(name, "setUserHeadpic");
        bySeq[reply->seq] = reply->jsonResponse;
    }
    EXPECT_EQ(bySeq[small]["picture_type"], Value("png"));
    EXPECT_EQ(bySeq[small]["filename"], Value("lumoPic"));
    EXPECT_LE(bySeq[small]["picture_bytes"].asInt64().value_or(0), 102400);
    EXPECT_GT(bySeq[small]["picture_bytes"].asInt64().value_or(0), 60000);
    EXPECT_EQ(bySeq[large]["picture_type"], Value("jpeg"));
    EXPECT_EQ(bySeq[large]["filename"], Value("me.png"));
    EXPECT_GT(delegate->uploaded, 0);
    EXPECT_EQ(counter->apis, (std::vector<std::string>{"user/set_user_face", "user/set_user_face"}));
}

}  // namespace
}  // namespace lumotest
