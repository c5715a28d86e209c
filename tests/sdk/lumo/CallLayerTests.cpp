// The API call layer: attempts and retries against the recording server, the answer it builds,
// the incremental-authorisation hook, the request object's state machine and the mapping tables.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "sdk/lumo/KavrinOpenApi/APIBase.h"

namespace lumotest {
namespace {

using lumo::APIBase;
using lumo::APIResponse;
using lumo::VQOpenSDKErrorUtil;
using platform::Value;

// Stands in for the session that owns the requests. Setting session makes it report itself as a
// KavrinOAuth, allowIncr is its reply when asked to extend the permissions, and the two lists
// record what the call layer asked for and which requests it dropped.
struct Target : lumo::APIBaseTarget {
    bool session = false;
    bool allowIncr = true;
    std::vector<std::vector<std::string>> incr;
    std::vector<std::string> deleted;
    bool isKavrinOAuth() const override { return session; }
    bool kavrinNeedPerformIncrAuth(const std::vector<std::string>& p) override {
        incr.push_back(p);
        return allowIncr;
    }
    void deleteAPIRequestBySeq(const std::string& seq) override { deleted.push_back(seq); }
};

class CallLayerTest : public LumoTest {
protected:
    // Sends one request to the recording server and runs the loop until it is answered or the
    // target is told to delete it. The second condition matters because a request can end without
    // its answer callback; the result is then null.
    std::shared_ptr<APIResponse> call(int32_t attempts, Value::Dictionary params = {}, const std::string& path = "/api",
                                      bool withAnswer = true) {
        answer.reset();
        auto base = APIBase::create(
            target, withAnswer ? APIBase::Answer([this](const std::shared_ptr<APIResponse>& r) { answer = r; })
                               : APIBase::Answer(),
            "GET");
        base->setNeedTriedCounts(attempts);
        base->openUrl(server.url() + path, std::string("TOKEN"), std::nullopt, std::string("42"), std::move(params));
        env.runUntil([&] { return answer != nullptr || !target->deleted.empty(); });
        last = base;
        return answer;
    }
    std::shared_ptr<Target> target = std::make_shared<Target>();
    std::shared_ptr<APIResponse> answer;
    // Keeps the most recent request object alive after call() returns.
    std::shared_ptr<APIBase> last;
};

TEST_F(CallLayerTest, AnArrayIsRetriedUpToTheAllowedAttemptsThenFails) {
    // "[1]" is valid JSON but not an object, so it counts as a failed attempt. All three allowed
    // attempts are spent before the failure is reported.
    server.setDefaultReply("/api", {200, "[1]"});
    auto r = call(3);
    ASSERT_TRUE(r);
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(r->retCode, 1);
    EXPECT_EQ(r->errorMsg, std::string("服务器返回内容不正确"));
}

TEST_F(CallLayerTest, AnEmptyObjectFailsAtOnceAndTwoFailuresThenSuccessAnswers) {
    // An empty object also ends in retCode 1, but it isn't retried: one request goes out although
    // three were allowed.
    server.setDefaultReply("/api", {200, "{}"});
    auto r = call(3);
    ASSERT_TRUE(r);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(r->retCode, 1);

    // Drops the first call's request so that the count below covers the second call alone.
    server.clearRequests();
    // Pushed replies are served before the default one. The first attempt meets a closed
    // connection, the second gets text that isn't JSON, and the third falls through to this good
    // reply.
    server.setDefaultReply("/api", {200, R"({"ret":0,"v":1})"});
    server.pushReply("/api", {.failure = lumoserver::Failure::Close});
    server.pushReply("/api", {200, "garbage", "text/plain"});
    r = call(3);
    ASSERT_TRUE(r);
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(r->retCode, 0);
    EXPECT_EQ(r->jsonResponse["v"], Value(1));
    EXPECT_EQ(r->message, std::string(R"({"ret":0,"v":1})"));
}

TEST_F(CallLayerTest, AttemptCountsAreCappedAndUserDataNeverTravels) {
    auto base = APIBase::create(target, {}, "GET");
    // Asking for 5 attempts is cut to 3.
    base->setNeedTriedCounts(5);
    EXPECT_EQ(base->needTriedCounts(), 3);
    server.setDefaultReply("/api", {200, "[]"});
    // Zero allowed attempts still send one request. userData is the caller's own value: it is
    // taken out of the query and handed back on the answer.
    auto r = call(0, {{"userData", "mine"}, {"q", "1"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(r->userData, Value("mine"));
    const auto query = server.requests()[0].query;
    EXPECT_EQ(query.count("userData"), 0u);
    for (const char* key : {"q", "format", "access_token", "oauth_consumer_key", "sdkv", "sdkp", "status_os",
                            "status_machine", "status_version"})
        EXPECT_EQ(query.count(key), 1u) << key;
    EXPECT_EQ(query.at("format"), "json");
}

TEST_F(CallLayerTest, Ret100030AsksTheSessionForTheOperationsPermission) {
    // A target that reports itself as a session is asked for the missing permission when the
    // server returns 100030. Here it refuses, so the request is dropped.
    target->session = true;
    target->allowIncr = false;
    server.setDefaultReply("/user/get_info/", {200, R"({"ret":100030})"});
    call(1, {}, "/user/get_info/");
    // The deletion is the sign that the request has ended. The answer callback isn't called in
    // this case, so answer stays null.
    ASSERT_TRUE(env.runUntil([&] { return !target->deleted.empty(); }));
    EXPECT_FALSE(answer);
    ASSERT_EQ(target->incr.size(), 1u);
    // The permission asked for is the last part of the request's path, with the closing slash
    // ignored: /user/get_info/ gives get_info.
    EXPECT_THAT(target->incr[0], ::testing::ElementsAre("get_info"));
    // Spaces and slashes at both ends are dropped before the last part is taken. For "//" nothing
    // is left, so there is no permission.
    EXPECT_EQ(APIBase::parsePermissionFromURL(" /a/b/ "), std::string("b"));
    EXPECT_FALSE(APIBase::parsePermissionFromURL("//"));
}

TEST(CallLayerTables, ServerAndUrlErrorMapping) {
    // Three server codes share the SDK code 3 and 100031 has its own, 4. The other non-zero codes
    // tried here, including a negative one, give 8.
    const std::vector<std::pair<int64_t, int32_t>> server = {{0, 0},      {100014, 3}, {100027, 3}, {100030, 3},
                                                             {100031, 4}, {100000, 8}, {100200, 8}, {-5, 8}};
    for (auto [code, sdk] : server) EXPECT_EQ(VQOpenSDKErrorUtil::commonServerCode(code), sdk) << code;
    // The keys are NSURLError numbers, grouped by kind: a timeout (-1001) has its own code 9,
    // while an unknown host (-1003) and a missing connection (-1009) share 5. A cancelled load
    // (-999) gives 1.
    const std::vector<std::pair<int64_t, int32_t>> url = {
        {-1000, 6}, {-1002, 6}, {-1001, 9},  {-1003, 5},  {-1009, 5},  {-1020, 5}, {-1011, 12}, {-1014, 12},
        {-1021, 11}, {-3007, 11}, {-1205, 10}, {-2000, 10}, {-1016, 7}, {-999, 1},  {-1022, 1}};
    for (auto [code, sdk] : url) EXPECT_EQ(VQOpenSDKErrorUtil::filterURLErrorCode(code), sdk) << code;
    auto unknown = VQOpenSDKErrorUtil::openSDKErrorWithCode(99);
    EXPECT_EQ(unknown["ret"], Value(1));
    EXPECT_EQ(unknown["msg"], Value("未知错误"));
    APIResponse response;
    // Conversion puts the mapped code in detailRetCode, 100031 becoming 4, while retCode still
    // reads 0.
    response.jsonResponse = Value::Dictionary{{"ret", 100031}};
    VQOpenSDKErrorUtil::apiResponseConvert(response);
    EXPECT_EQ(response.detailRetCode, 4);
    EXPECT_EQ(response.retCode, 0);
}

TEST(CallLayerTables, RequestObjectStatesAndClassNames) {
    lumo::VQAPIRequest request("http://127.0.0.1/x", "GET");
    // A request object loads once; the second tryLoad is refused.
    EXPECT_TRUE(request.tryLoad());
    EXPECT_FALSE(request.tryLoad());
    auto first = std::make_shared<APIResponse>();
    first->jsonResponse = Value::Dictionary{{"a", 1}};
    request.apiBaseDidResponse(first);
    EXPECT_EQ(request.state(), lumo::VQAPIRequest::Answered);
    // Answered is a final state, so a late cancel doesn't change it.
    request.cancel();
    EXPECT_EQ(request.state(), lumo::VQAPIRequest::Answered);
    // A second response after the answer is ignored: the stored one still holds "a" from the
    // first. The body is wrapped under a "jsonResponse" key, which explains the doubled lookup
    // below.
    auto second = std::make_shared<APIResponse>();
    second->jsonResponse = Value::Dictionary{{"b", 2}};
    request.responseProcess(second);
    EXPECT_EQ(request.response()->jsonResponse["jsonResponse"]["a"], Value(1));

    // The method is the part after the last underscore and the path is everything between it and
    // the VQ_ prefix, so user_info keeps its own underscore.
    auto route = lumo::VQAPIRequest::routeOfClassName("VQ_Base", "VQ_user_info_GET");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->path, "user_info");
    EXPECT_EQ(route->method, "GET");
    std::string problem;
    // PUT isn't an accepted ending, so no route comes back and the reason is written to the
    // optional problem string.
    EXPECT_FALSE(lumo::VQAPIRequest::routeOfClassName("VQ_Base", "VQ_user_info_PUT", &problem));
    EXPECT_EQ(problem, "Class name[VQ_user_info_PUT] isn't compatible with format: VQ_(cgi path)_(POST|GET)");
    // Just the first letter is raised, the rest stays as it is and a colon follows, as in an
    // Objective-C setter.
    EXPECT_EQ(lumo::VQAPIRequest::setterNameOfProperty("param_word"), "setParam_word:");
}

}  // namespace
}  // namespace lumotest
