// The request layer against the simulated server: one at a time with priority 2 jumping the
// queue, one outcome per request, the server's clock and gateway kept.
#include <algorithm>
#include <atomic>

#include "CrixFixture.h"
#include "platform/device/WiFi.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixNetRequest.h"
#include "sdk/crix/CrixSettings.h"
#include "tests/support/EndlessHttpServer.h"

namespace crixtest {
namespace {

using namespace crixsdk;

// Runs requests through the shared default queue and checks what their delegate hears and what
// reaches the server. A test first scripts replies with pushReply, starts requests built by
// request(), then drives the environment with runUntil until Outcomes has counted enough
// callbacks. Outcomes stores each result under its mutex, in order of arrival, so a duplicate
// outcome shows up as a count that is too high. Requests without a scripted reply get the server's
// ordinary answer.
struct Outcomes : CrixNetRequestDelegatge {
    std::mutex mutex;
    std::vector<std::string> order;
    // Gets an entry for failures only, so its index counts failures and not requests. An entry
    // without a value is a failure that came with no error object.
    std::vector<std::optional<platform::Error>> failures;
    // Set on success only: it stays null until a request succeeds and then holds the latest
    // response.
    std::shared_ptr<CrixResponsePackage> last;
    void finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                            std::shared_ptr<CrixRequestPackage> request) override {
        std::lock_guard lock(mutex);
        order.push_back("ok " + std::to_string(request->cmd));
        last = response;
    }
    void failWithResponse(std::optional<platform::Error> error,
                          std::shared_ptr<CrixRequestPackage> request) override {
        std::lock_guard lock(mutex);
        order.push_back("fail " + std::to_string(request->cmd));
        failures.push_back(error);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return order.size();
    }
};

class RequestLayerTest : public CrixTest {
protected:
    // The module supplies the reader for 510 replies, so it has to exist before the first such
    // reply is parsed.
    RequestLayerTest() { CrixCrashModule::sharedInstance(); }
    // Builds a request with a header but no body, aimed at the simulated server unless a URL is
    // given. It is not started here, so a caller can still change settings such as checkNetStatus
    // before startAsync.
    std::shared_ptr<CrixNetRequest> request(int cmd, const std::shared_ptr<Outcomes>& outcomes,
                                            int priority = 1, const std::string& url = {}) {
        auto header = CrixRequestPackage::initWithData(*CrixModelBase::getDefualtAnaModel(), cmd, nullptr);
        auto r = CrixNetRequest::initWithUrl(url.empty() ? server.url() : url, header, outcomes);
        r->priority = priority;
        return r;
    }
};

// The slow 510 holds the queue while 520 and 540 wait. 530 has priority 2 and starts beside it;
// its end lets 520 start, and the end of 520 lets 540 start, though 510 is still out. The server
// therefore sees 510, 530, 520, 540.
TEST_F(RequestLayerTest, OneAtATimeFirstInFirstOutWhilePriorityTwoGoesAtOnce) {
    auto outcomes = std::make_shared<Outcomes>();
    crixserver::Reply slow;
    slow.failure = crixserver::Failure::Slow;
    server.pushReply(slow);
    auto queue = CrixNetRequestQueue::defaultQueue();
    request(510, outcomes)->startAsync();
    // The server must have taken 510 before anything else is started, so that the scripted slow
    // reply goes to it and not to a later request.
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() == 1; }));
    request(520, outcomes)->startAsync();
    request(540, outcomes)->startAsync();
    EXPECT_EQ(queue->waitingCount(), 2u);
    EXPECT_EQ(server.requestCount(), 1u);
    // The crash upload does not wait; when it ends, the first waiting request starts as well.
    request(530, outcomes, 2)->startAsync();
    const bool ended = env.runUntil([&] { return outcomes->count() >= 2; }, 10);
    // If the wait ran out, the captured log is added to the test's output before the assertion
    // below ends the test.
    if (!ended)
        for (const auto& line : log()) ADD_FAILURE() << "DEBUG " << line;
    ASSERT_TRUE(ended) << server.requestCount();
    EXPECT_EQ(outcomes->order[0], "ok 530");
    EXPECT_EQ(outcomes->order[1], "ok 520");
    server.releaseSlow();
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 4; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header.cmd, 530);
    EXPECT_EQ(requests[2].header.cmd, 520);
    EXPECT_EQ(requests[3].header.cmd, 540);
    // Releasing the slow reply ends 510 as a failure. Its place relative to the outcome of 540 is
    // not fixed, so it is searched for instead of being read at an index.
    EXPECT_NE(std::find(outcomes->order.begin(), outcomes->order.end(), "fail 510"), outcomes->order.end());
}

TEST_F(RequestLayerTest, TheServersClockAndGatewayAreKept) {
    auto outcomes = std::make_shared<Outcomes>();
    crixserver::Reply ahead;
    ahead.strategy = server.defaultStrategy();
    // The kept delta is server time less device time: with the device at T and the reply at T +
    // 1000, it is 1000. Moving the clock before the reply is parsed would change the result.
    ahead.serverTime = CrixDeviceUtil::nowMillis() + 1000;
    ahead.gateway = "127.0.0.9";
    server.pushReply(ahead);
    request(510, outcomes)->startAsync();
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 1; }));
    auto model = CrixModelBase::getDefualtAnaModel();
    EXPECT_EQ(model->serverTimeDelta.load(), 1000);  // the virtual clock stood still meanwhile
    EXPECT_EQ(model->gatewayIP(), "127.0.0.9");
    EXPECT_EQ(outcomes->last->networkType, 0u);  // Wi-Fi
}

TEST_F(RequestLayerTest, EachFailureIsReportedOnce) {
    auto outcomes = std::make_shared<Outcomes>();
    crixserver::Reply notFound;
    notFound.failure = crixserver::Failure::NotFound;
    server.pushReply(notFound);
    request(510, outcomes)->startAsync();
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 1; }));
    EXPECT_FALSE(outcomes->failures[0]);  // an HTTP status: no error object, the status text logged
    EXPECT_TRUE(logged("CRIX <ERROR>: response data parsing occur error: not found"));

    // Nothing reaches the simulated server here, which is why the wait further down expects a
    // request count of 2 and not 3: the not-found request and the slow one.
    request(510, outcomes, 1, "http://127.0.0.1:1/analytics/crixsync")->startAsync();  // refused
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 2; }));
    ASSERT_TRUE(outcomes->failures[1]);
    EXPECT_EQ(outcomes->failures[1]->domain(), "NSURLErrorDomain");

    crixserver::Reply slow;
    slow.failure = crixserver::Failure::Slow;
    server.pushReply(slow);
    request(510, outcomes)->startAsync();
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() == 2; }));
    // The clock moves only once the server holds the request. Moved earlier, it could pass before
    // the time-out had been set, and the request would then wait for a deadline still ahead.
    env.advance(120);
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 3; }));
    EXPECT_EQ(outcomes->failures[2]->code(), platform::UrlConnection::kErrorTimedOut);
    // Lets the server finish its held reply after the client has given up, so that a late answer
    // has its chance to cause a fourth outcome, which the final count rules out.
    server.releaseSlow();
    // The request leaves the running ones after its delegate has heard the outcome, on the same
    // thread: waited for. Then a while for an outcome that must not come.
    ASSERT_TRUE(env.runUntil([] { return CrixNetRequestQueue::defaultQueue()->runningCount() == 0; }));
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(outcomes->count(), 3u);
}

TEST_F(RequestLayerTest, NoNetworkFailsBeforeAnyTrafficUnlessTheCheckIsOff) {
    platform::WiFi::setProvider(std::make_shared<platform::StaticWiFiProvider>("en0", std::nullopt));
    // Done after the provider is swapped, so that the network check does not go by a result from
    // before the change.
    CrixNetworkUtil::resetProbe();
    auto outcomes = std::make_shared<Outcomes>();
    request(510, outcomes)->startAsync();
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 1; }));
    ASSERT_TRUE(outcomes->failures[0]);
    EXPECT_EQ(outcomes->failures[0]->code(), 15);
    // The failure with code 15 comes from the check itself, before a connection is made.
    EXPECT_EQ(server.requestCount(), 0u);
    auto unchecked = request(510, outcomes);
    unchecked->checkNetStatus = false;
    unchecked->startAsync();
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 2; }));
    // Only the traffic matters here, not whether the request succeeded: loopback still reaches the
    // server while the provider reports no network.
    EXPECT_EQ(server.requestCount(), 1u);
}

// A reply that never ends stops at the reply bound and the request fails there; the next one goes.
TEST_F(RequestLayerTest, AnEndlessReplyStopsAtTheBound) {
    testsupport::EndlessHttpServer endless(testsupport::EndlessHttpServer::Mode::Chunked);
    auto outcomes = std::make_shared<Outcomes>();
    request(510, outcomes, 1, endless.url(CrixSettings::kServerPath))->startAsync();
    // Queued behind the endless one, so it can start only when that request has ended. The order
    // checked below thus shows that stopping at the bound also frees the queue.
    request(510, outcomes)->startAsync();
    ASSERT_TRUE(env.runUntil([&] { return outcomes->count() == 2; }, 60));
    EXPECT_EQ(outcomes->order, (std::vector<std::string>{"fail 510", "ok 510"}));
    ASSERT_TRUE(outcomes->failures[0]);
    EXPECT_EQ(outcomes->failures[0]->code(), platform::UrlConnection::kErrorDataLengthExceedsMaximum);
    EXPECT_TRUE(logged("is longer than " + std::to_string(CrixNetRequest::kMaxReplyBytes) + " bytes"));
    // The server would go on sending for as long as its client reads, so a total below 64 MiB
    // shows that the connection was really dropped. The limit is far looser than an exact count,
    // as bytes may be sent that the client never takes.
    EXPECT_LT(endless.bytesSent(), size_t(64) << 20);
}

}  // namespace
}  // namespace crixtest
