// The SDK's HTTP request against the recording server: the request's shape on the wire, the reply
// decoding table, cancel, and the URL helpers.
#include <gmock/gmock.h>

#include "LumoFixture.h"
#include "platform/text/StringEncoding.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "tests/support/ClockSteps.h"
#include "tests/support/ConsoleLines.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/PeakMemory.h"

namespace lumotest {
namespace {

using lumo::KavrinRequest;
using platform::Data;
using platform::Value;

// Collects what a request tells its delegate, in call order, so a test can compare the whole
// sequence with ElementsAre. A callback that comes twice or out of turn therefore fails the
// comparison.
struct Recorder : lumo::KavrinRequestDelegate {
    std::vector<std::string> events;
    std::optional<Value> result;
    std::optional<platform::Error> error;
    // Starts true so that a run in which the raw reply never arrives cannot pass the check for
    // false.
    bool loadingAtFinish = true;
    int64_t uploaded = 0;
    // Each call overwrites the last, so the value left after a run is the total from the final
    // progress report.
    void didSendBodyData(KavrinRequest&, int64_t, int64_t total, int64_t) override { uploaded = total; }
    void requestLoading(KavrinRequest&) override { events.push_back("loading"); }
    void didReceiveResponse(KavrinRequest&, const platform::UrlResponse&) override { events.push_back("response"); }
    void didLoadRawResponse(KavrinRequest& r, const Data&) override {
        events.push_back("raw");
        // Sampled inside the callback: the request must already have stopped loading when it hands
        // over the body, not some time later.
        loadingAtFinish = r.loading();
    }
    void didLoad(KavrinRequest&, const Value& v, const Data&) override {
        events.push_back("load");
        result = v;
    }
    void didFailWithError(KavrinRequest&, const platform::Error& e) override {
        events.push_back("fail");
        error = e;
    }
    // Tests whether the optionals are filled, not what they hold, so a load that carries a
    // non-dictionary value ends the wait too.
    bool finished() const { return result || error; }
};

Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

class KavrinRequestTest : public LumoTest {
protected:
    std::vector<int64_t> uploads;  // the upload progress each request reported last
    // Runs one request to its end and returns what its delegate heard. It returns a value, so it
    // cannot use ASSERT: a request that never finishes is recorded as a failure and the caller
    // still gets a recorder with neither result nor error. Callers that dereference the result
    // should assert it first.
    std::shared_ptr<Recorder> run(const Value::Dictionary& params, const std::string& method,
                                  const std::string& path = "/api", std::map<std::string, std::string> headers = {}) {
        auto recorder = std::make_shared<Recorder>();
        auto request = KavrinRequest::getRequestWithParams(params, method, recorder, server.url() + path);
        // Replaces the request's whole header map, and has to come before connect() to reach the
        // wire.
        request->httpHeaders() = std::move(headers);
        request->connect();
        EXPECT_TRUE(env.runUntil([&] { return recorder->finished(); }));
        uploads.push_back(recorder->uploaded);
        return recorder;
    }
};

// The parameters are given as b, pic, a and go out as a, b: the query is in key order and the
// binary value is dropped without failing the request.
TEST_F(KavrinRequestTest, GetSerialisesStringsIntoTheQueryAndLeavesDataOut) {
    auto r = run({{"b", "a'@b c~"}, {"pic", Data{1, 2}}, {"a", "1"}}, "GET", "/api");
    EXPECT_THAT(r->events, ::testing::ElementsAre("loading", "response", "raw", "load"));
    EXPECT_FALSE(r->loadingAtFinish);
    // With no parameters the separator is still added, so a URL that already has a query ends in
    // "&".
    run({}, "GET", "/api?x=1");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // In "a'@b c~" the apostrophe becomes %27, the at sign %40 and the space %20, while the tilde
    // stays as it is.
    EXPECT_EQ(requests[0].target, "/api?a=1&b=a%27%40b%20c~");
    EXPECT_EQ(requests[0].header("User-Agent"), "KavrinConnect");
    EXPECT_EQ(requests[0].header("Cookie"), "");
    EXPECT_EQ(requests[1].target, "/api?x=1&");
}

// The three runs match requests[0] to requests[2]: both credentials, an empty uin, and a binary
// value with the caller's own Cookie header.
TEST_F(KavrinRequestTest, PostSendsAFormBodyOrMultipartAndTheCookieOnlyWithBothCredentials) {
    run({{"skey", "S"}, {"uin", "U"}, {"filename", "f.jpg"}}, "POST");
    run({{"skey", "S"}, {"uin", ""}}, "POST");
    run({{"name", "v"}, {"pic", Data{0xFF, 0xD8}}}, "POST", "/api", {{"Cookie", "mine"}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Without a binary value, filename is an ordinary form field. In a multipart body it names the
    // data part instead, as the golden test shows.
    EXPECT_EQ(requests[0].body, "filename=f.jpg&skey=S&uin=U");
    EXPECT_EQ(uploads.at(0), static_cast<int64_t>(requests[0].body.size()));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The cookie is built from the uin and skey parameters, which also stay in the body; each
    // value is written under two names.
    EXPECT_EQ(requests[0].header("Cookie"), "_uin=U;_oskey=S;uin=U;skey=S;");
    EXPECT_EQ(requests[1].header("Cookie"), "");
    EXPECT_EQ(requests[2].header("Content-Type"),
              std::string("multipart/form-data; boundary=") + KavrinRequest::kBoundary);
    EXPECT_EQ(requests[2].header("Cookie"), "mine");
}

// Calls generatePostBody() directly and never connects, so the URL is a placeholder and no
// delegate is needed. The text is compared byte for byte, including the CRLFs and the closing
// boundary.
TEST_F(KavrinRequestTest, MultipartBodyGolden) {
    const std::string b = KavrinRequest::kBoundary;
    auto onlyData = KavrinRequest::getRequestWithParams({{"pic", Data{'J', 'P'}}}, "POST", {}, "http://127.0.0.1/");
    const Data body = onlyData->generatePostBody();
    EXPECT_EQ(std::string(body.begin(), body.end()),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"picture\"\r\n" +
                  "Content-Type: image/jpeg\r\n\r\nJP\r\n--" + b + "--\r\n");
    // Text parts come before data parts: the order is a, t, p although p sorts before t. The
    // filename value "x.png" goes into the data part's header and gets no part of its own; the
    // case above, without it, falls back to "picture".
    auto mixed = KavrinRequest::getRequestWithParams({{"a", "1"}, {"filename", "x.png"}, {"p", Data{'Z'}}, {"t", "2"}},
                                                     "POST", {}, "http://127.0.0.1/");
    const Data body2 = mixed->generatePostBody();
    EXPECT_EQ(std::string(body2.begin(), body2.end()),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n2\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"p\"; filename=\"x.png\"\r\n" +
                  "Content-Type: image/jpeg\r\n\r\nZ\r\n--" + b + "--\r\n");
}

// The result and the error are checked separately because they are not opposites: a body with
// error_msg yields both, and one that is not JSON yields neither.
TEST(KavrinRequestDecoding, Table) {
    struct Case {
        Data body;
        bool hasResult;
        long long errorCode;  // 0: no error
    };
    // The GB18030 bytes of one Chinese character. JSON decoding gives nothing for them, yet
    // textOfBody() below must turn them back into the same UTF-8 text.
    const Data gbTrue = *platform::utf8ToGB18030("\xE4\xB8\xAD");  // not UTF-8
    // A bare false is an error with code 10000. An error_code given as the string "42" is read as
    // the number 42, but beside an "error" key the code 7 is not used and 10000 is reported.
    const std::vector<Case> cases = {
        {bytes("true"), true, 0},
        {bytes("false"), false, 10000},
        {bytes(R"({"error":"x","error_code":7})"), false, 10000},
        {bytes(R"({"error_code":"42"})"), false, 42},
        {bytes(R"({"error_msg":"m","ret":0})"), true, 10000},
        {bytes(R"([1,2])"), true, 0},
        {bytes("not json"), false, 0},
        {gbTrue, false, 0},
        {bytes(R"({"ret":0})"), true, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh error for each row, since an empty domain is what marks "no error" below and a
        // leftover from the previous row would spoil it.
        platform::Error error;
        auto result = KavrinRequest::parseJsonResponse(cases[i].body, &error);
        EXPECT_EQ(result.has_value(), cases[i].hasResult) << i;
        EXPECT_EQ(error.domain().empty() ? 0 : error.code(), cases[i].errorCode) << i;
        if (cases[i].errorCode) { EXPECT_EQ(error.domain(), "kavrinErrDomain") << i; }
    }
    platform::Error error;
    // A bare true is wrapped in a dictionary under "result", as the string "true" and not as a
    // boolean.
    EXPECT_EQ((*KavrinRequest::parseJsonResponse(bytes("true"), &error))["result"], Value("true"));
    EXPECT_EQ(KavrinRequest::textOfBody(gbTrue), "\xE4\xB8\xAD");
}

TEST_F(KavrinRequestTest, AServerErrorIsDecodedLikeASuccessAndAnErrorMessageFails) {
    server.pushReply("/api", {500, R"({"ret":3})"});
    auto r = run({}, "GET");
    ASSERT_TRUE(r->result);
    EXPECT_EQ((*r->result)["ret"], Value(3));
    server.pushReply("/api", {200, R"({"error_msg":"no"})"});
    r = run({}, "GET");
    // The parser returns a value as well as an error for such a body, but the delegate must hear
    // the failure alone, with no "load" before it.
    EXPECT_THAT(r->events, ::testing::ElementsAre("loading", "response", "raw", "fail"));
}

// A bounded request refuses a longer reply while it is read: the delegate hears a failure, never
// the body; a reply of exactly the bound is delivered.
TEST_F(KavrinRequestTest, AReplyPastTheBoundIsRefusedWhileItIsRead) {
    constexpr size_t kBound = 1 << 20;
    // Exactly 1048576 bytes must pass and 1048577 must fail, which pins the comparison; 8 MiB is a
    // reply far past the bound.
    for (size_t size : {kBound, kBound + 1, size_t(8) << 20}) {
        server.pushReply("/big", {.status = 200, .body = std::string(size, 'x'), .contentType = "application/octet-stream"});
        auto recorder = std::make_shared<Recorder>();
        auto request = KavrinRequest::getRequestWithParams({}, "GET", recorder, server.url() + "/big");
        request->setMaxResponseBytes(kBound);
        request->connect();
        ASSERT_TRUE(env.runUntil([&] { return recorder->finished(); })) << size;
        if (size == kBound) {
            // The body is a run of x, not JSON, so this checks that the raw bytes were handed over
            // and leaves their decoding to the table test.
            EXPECT_THAT(recorder->events, ::testing::Contains("raw"));
            continue;
        }
        // The response is announced before its body is read, so "response" is still heard; the
        // missing "raw" shows that no partial body was delivered.
        EXPECT_THAT(recorder->events, ::testing::ElementsAre("loading", "response", "fail")) << size;
        EXPECT_EQ(recorder->error->code(), KavrinRequest::kResponseTooLargeCode);
        EXPECT_LE(request->responseText().size(), kBound);
        EXPECT_FALSE(request->loading());
    }
    // A request that names no bound has the default one: a reply that never ends stops there.
    testsupport::EndlessHttpServer endless(testsupport::EndlessHttpServer::Mode::Chunked, "application/json");
    auto recorder = std::make_shared<Recorder>();
    auto request = KavrinRequest::getRequestWithParams({}, "GET", recorder, endless.url("/api"));
    request->connect();
    ASSERT_TRUE(env.runUntil([&] { return recorder->finished(); }, 60));
    EXPECT_THAT(recorder->events, ::testing::ElementsAre("loading", "response", "fail"));
    EXPECT_EQ(recorder->error->code(), KavrinRequest::kResponseTooLargeCode);
    // Counted on the server's side, so it shows that the client stopped taking data, not merely
    // that it reported an error.
    EXPECT_LT(endless.bytesSent(), size_t(64) << 20);
}

TEST_F(KavrinRequestTest, CancelDeliversNothingAndStaysLoading) {
    server.pushReply("/api", {.failure = lumoserver::Failure::Hang});
    auto recorder = std::make_shared<Recorder>();
    auto request = KavrinRequest::getRequestWithParams({}, "GET", recorder, server.url() + "/api");
    request->connect();
    // Cancelling before the request has reached the server would test a request that was never in
    // flight.
    ASSERT_TRUE(waitForRequests(1));
    request->cancel();
    server.releaseHanging();
    // The predicate is never true, so the loop runs its full time and a late callback from the
    // released reply would be recorded.
    env.runUntil([] { return false; }, 0.2);
    EXPECT_THAT(recorder->events, ::testing::ElementsAre("loading"));
    // Cancel does not clear the flag, so loading() cannot be used to tell whether a cancelled
    // request is still at work.
    EXPECT_TRUE(request->loading());
}

// A server that never answers holds a request for the idle window (30 s), not its whole time-out
// (60 s, for a transfer that keeps moving), and says so.
TEST_F(KavrinRequestTest, ASilentServerEndsTheRequestAtTheIdleWindow) {
    testsupport::ConsoleLines console;
    server.pushReply("/api", {.failure = lumoserver::Failure::Hang});
    auto recorder = std::make_shared<Recorder>();
    // The returned pointer is dropped at once, so the request has to stay alive by itself until it
    // has reported its end.
    KavrinRequest::getRequestWithParams({}, "GET", recorder, server.url() + "/api")->connect();
    ASSERT_TRUE(waitForRequests(1));
    // With a 30 s window the clock first stands at 29.9 s, where no error may have come, and the
    // next step takes it to 30.1 s.
    env.advance(KavrinRequest::kStallSeconds - 0.1);
    env.runUntil([] { return false; }, 0.1);
    EXPECT_FALSE(recorder->error);
    env.advance(0.2);
    ASSERT_TRUE(env.runUntil([&] { return recorder->error.has_value(); }));
    EXPECT_EQ(recorder->error->code(), -1001);
    EXPECT_TRUE(console.contains({"UrlConnection: the transfer of " + server.url() + "/api moved 0 bytes in the last 30 s"}));
    server.releaseHanging();
}

// A hostile server: a reply marked gzip that would inflate to 32 MiB (no reply is inflated), one
// that drips a byte a second, one that goes silent after its first bytes, one whose headers never
// end. Each request ends (the stalls with their line), the process grows by a few MB at most, and
// the next request works.
TEST_F(KavrinRequestTest, HostileServersFailTheRequestWithALineAndTheNextWorks) {
    testsupport::ConsoleLines console;
    const std::string url = server.url() + "/api";
    // The log line is matched in two pieces because the byte count between them differs from case
    // to case.
    const std::string idle = "in the last 30 s (fewer than 1024); it is stopped as idle";
    const struct {
        const char* script;
        std::vector<std::string> line;
    } cases[] = {
        {"/api bomb", {}},
        {"/api drip", {"UrlConnection: the transfer of " + url + " moved ", idle}},
        {"/api silent", {"UrlConnection: the transfer of " + url + " moved ", idle}},
        {"/api headers", {"UrlConnection: the headers of " + url + " are longer than 65536 bytes"}},
    };
    for (const auto& c : cases) {
        auto line = lumoserver::parseScriptLine(c.script);
        ASSERT_TRUE(line) << c.script;
        server.pushReply("/api", line->reply);
        // The server's count already includes earlier cases and their follow-up requests, so the
        // wait below looks for growth and not for a fixed number.
        const size_t before = server.requestCount();
        testsupport::PeakMemory memory;
        auto recorder = std::make_shared<Recorder>();
        KavrinRequest::getRequestWithParams({}, "GET", recorder, url)->connect();
        // The clock moves once the server has the request; moved earlier, the idle window could
        // pass before there was a transfer to time.
        if (simscripted::needsClock(line->reply.stall)) {
            ASSERT_TRUE(env.runUntil([&] { return server.requestCount() > before; })) << c.script;
            testsupport::advanceInSteps(env, KavrinRequest::kStallSeconds);
        }
        ASSERT_TRUE(env.runUntil([&] { return recorder->finished(); })) << c.script;
        // The bomb's bytes are taken as they came: no JSON, so no result and no error.
        EXPECT_EQ(recorder->error.has_value(), line->reply.stall.has_value()) << c.script;
        // finished() held without an error for the bomb, so a load did arrive; its value must not
        // be a decoded dictionary.
        EXPECT_FALSE(recorder->result && recorder->result->isDictionary()) << c.script;
        for (const auto& piece : c.line) EXPECT_TRUE(console.contains({piece})) << c.script << ": " << piece;
        EXPECT_LT(memory.growth(), testsupport::PeakMemory::kSlack / 4) << c.script;
        // The scripted reply has been used up by now, so this request gets the server's ordinary
        // answer on the same path.
        auto next = run({}, "GET");
        EXPECT_TRUE(next->result) << c.script;
    }
}

TEST(KavrinUrlHelpers, SerialiserAndBuilderDifferOnApostropheAndAt) {
    // The serialiser escapes the apostrophe and the at sign; the builder below leaves both alone
    // but turns a slash in a value into %2F.
    EXPECT_EQ(KavrinRequest::serializeURL("http://h/p", {{"k", "a'@b c~"}}), "http://h/p?k=a%27%40b%20c~");
    EXPECT_EQ(*lumo::GetURLWithParam(std::string("http://h/p?q=1"), {{"k", "a'@b c~"}, {"z", "/"}}),
              "http://h/p?q=1?k=a'@b%20c~&z=%2F");
    EXPECT_FALSE(lumo::GetURLWithParam(std::nullopt, {}));
    // The %20 already present is kept and not escaped again to %2520, while the bare space is
    // encoded.
    EXPECT_EQ(lumo::stringByEncodeUrl("a%20b c"), "a%20b%20c");
    EXPECT_EQ(lumo::trim(" \n x y\t"), "x y");
}

TEST(KavrinUrlHelpers, QueryParserKeepsOnlyWellFormedPairs) {
    const std::map<std::string, std::string> expected{{"a", "1 2"}};
    // Only a survives, decoded to "1 2". The others fall out: b has a second equals sign, "=3" has
    // no key, c has no equals sign, and %E0 alone is not valid UTF-8.
    EXPECT_EQ(lumo::dictionaryByParseUrlFromSeparator("x#a=1%202&b=Zm9v=&=3&c&d=%E0", "#"), expected);
    EXPECT_TRUE(lumo::dictionaryByParseUrlFromSeparator("a=1", "?").empty());
    const std::map<std::string, std::string> later{{"k", "2"}};
    // For a repeated key the later value wins.
    EXPECT_EQ(lumo::dictionaryByParseUrlFromSeparator("u?k=1&k=2", "?"), later);
}

}  // namespace
}  // namespace lumotest
