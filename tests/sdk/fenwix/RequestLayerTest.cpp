// The HTTP layer against the simulated server: redirects, refusals, the server clock, the queue
// and the quality events.
#include <algorithm>
#include <atomic>

#include "FenwixFixture.h"
#include "sim/crixserver/CrixServer.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/PeakMemory.h"

namespace fenwixtest {
namespace {

using namespace fenwix;

// Collects the outcome of requests for the test to examine. The callbacks may run while the test
// is waiting, so the vectors are filled under the lock. `done` is raised after the push, so a test
// that sees `done` reach n also finds n outcomes, responses and failures taken together.
struct Recorder : FenwixNetRequestDelegate {
    std::mutex mutex;
    std::vector<std::shared_ptr<FenwixResponsePackage>> responses;
    std::vector<std::optional<platform::Error>> failures;
    std::atomic<int> done{0};
    void finishWithResponse(std::shared_ptr<FenwixResponsePackage> r, std::shared_ptr<FenwixRequestPackage>) override {
        std::lock_guard lock(mutex);
        responses.push_back(r);
        ++done;
    }
    void failWithResponse(std::optional<platform::Error> e, std::shared_ptr<FenwixRequestPackage>) override {
        std::lock_guard lock(mutex);
        failures.push_back(e);
        ++done;
    }
};

class RequestLayerTest : public FenwixTest {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    // Starts a request with a single event, whose name lets a test recognise it at the server, and
    // returns without waiting. The priority is set before `startAsync`, because the queue decides
    // at the start: 1 waits its turn, 2 goes at once.
    std::shared_ptr<FenwixAnaNetRequest> send(const std::string& url, const std::string& eventName = "e",
                                              int priority = 1) {
        auto body = std::make_shared<FenwixEventRecordPackage>();
        body->list = {FenwixEventRecord::initWithEName(eventName, "", "wifi", "", 1, 0, 0, true)};
        auto r = FenwixAnaNetRequest::initWithUrl(url, FenwixRequestPackage::initWithData(2, body), recorder);
        r->priority = priority;
        r->startAsync();
        return r;
    }
    // `count` is the total for the whole test and not the number since the last call. The settle
    // afterwards lets the queue start and finish whatever the last outcome released.
    bool waitDone(int count) {
        const bool ok = env.runUntil([&] { return recorder->done >= count; });
        settle();
        return ok;
    }
};

TEST_F(RequestLayerTest, ARedirectPostsTheSameBodyToTheNewAddress) {
    analyticsserver::AnalyticsServer second(kRequestKey, kReplyKey);
    // Port 0 asks the system for a free port, so the address is known only after the start.
    ASSERT_TRUE(second.start(0));
    analyticsserver::Reply redirect;
    redirect.failure = analyticsserver::Failure::Redirect;
    redirect.redirectTo = second.url();
    server.pushReply(redirect);
    auto request = send(server.url(), "moved");
    ASSERT_TRUE(waitDone(1));
    ASSERT_EQ(recorder->responses.size(), 1u);
    ASSERT_EQ(second.requestCount(), 1u);
    const auto first = server.requests().at(0);
    const auto moved = second.requests().at(0);
    // The same id and the same body show that the bytes are posted again as they were. A newly
    // built request would have taken the next id.
    EXPECT_EQ(moved.requestId, first.requestId);
    EXPECT_EQ(moved.body, first.body);
    ASSERT_EQ(moved.events.size(), 1u);
    EXPECT_EQ(moved.events[0].eventName, "moved");
    EXPECT_EQ(moved.headers.at("sdk_platform"), "2");
    EXPECT_EQ(request->currentUrl(), second.url());
}

TEST_F(RequestLayerTest, RedirectsToOtherSchemesOrBeyondFiveHopsFail) {
    analyticsserver::Reply other;
    other.failure = analyticsserver::Failure::Redirect;
    other.redirectTo = "ftp://127.0.0.1/x";
    server.pushReply(other);
    send(server.url());
    ASSERT_TRUE(waitDone(1));
    ASSERT_EQ(recorder->failures.size(), 1u);
    ASSERT_TRUE(recorder->failures[0]);
    EXPECT_EQ(recorder->failures[0]->code(), platform::UrlConnection::kErrorUnsupportedURL);

    // The server's count starts again from zero, but the recorder keeps its earlier failure. The
    // next wait is therefore for two outcomes.
    server.clearRequests();
    analyticsserver::Reply loop;
    loop.failure = analyticsserver::Failure::Redirect;
    loop.redirectTo = server.url();
    // Six redirects are needed: one for the first post and one for each of the five hops. With
    // fewer, the last post would get the default reply and succeed.
    for (int i = 0; i < 6; ++i) server.pushReply(loop);
    send(server.url());
    ASSERT_TRUE(waitDone(2));
    EXPECT_EQ(server.requestCount(), 6u);  // the first post and five hops
    ASSERT_EQ(recorder->failures.size(), 2u);
    EXPECT_EQ(recorder->failures[1]->code(), platform::UrlConnection::kErrorHTTPTooManyRedirects);
}

TEST_F(RequestLayerTest, ServerTimeSetsTheOffsetInWholeSecondsAndTheGatewayIsTaken) {
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    const int64_t now = FenwixDeviceUtil::nowMillis();
    // The milliseconds are divided with truncation towards zero: 9500 gives 9, and -9500 gives -9
    // and not -10.
    for (const auto& [shift, expected] : {std::pair<int64_t, int64_t>{9500, 9}, {-9500, -9}}) {
        analyticsserver::Reply reply;
        reply.serverTimeMs = now + shift;
        reply.gateway = "127.0.0.9";
        server.pushReply(reply);
        // The target is taken relative to the current count, since each pass adds one outcome to
        // the same recorder.
        const int before = recorder->done;
        send(server.url());
        ASSERT_TRUE(waitDone(before + 1));
        EXPECT_EQ(model->serverTimeDelta.load(), expected) << shift;
    }
    EXPECT_EQ(model->fields().gatewayIP, "127.0.0.9");
}

TEST_F(RequestLayerTest, WithoutANetworkNothingIsSent) {
    setOffline();
    send(server.url());
    ASSERT_TRUE(waitDone(1));
    ASSERT_EQ(recorder->failures.size(), 1u);
    // The code comes from the SDK itself and not from the connection: the request ends before any
    // is opened, and the server sees nothing.
    EXPECT_EQ(recorder->failures[0]->code(), 15);
    EXPECT_EQ(recorder->failures[0]->localizedDescription(), "error request network not avalibale");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RequestLayerTest, OneOrdinaryRequestAtATimeWhileThePriorityOneStartsAtOnce) {
    analyticsserver::Reply slow;
    // The server holds this reply back until `releaseSlow`, which keeps the first request running
    // for as long as the test needs.
    slow.failure = analyticsserver::Failure::Slow;
    server.pushReply(slow);
    send(server.url(), "first");
    // The first request has to be at the server before the others start; only then is it certain
    // which one holds the queue.
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() == 1; }));
    send(server.url(), "second");
    send(server.url(), "third");
    // The running request is not part of the waiting count.
    EXPECT_EQ(FenwixNetRequestQueue::defaultQueue()->waitingCount(), 2u);
    // The urgent one passes the stalled first; when it ends it starts the first waiting one.
    send(server.url(), "urgent", 2);
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() >= 2; }));
    server.releaseSlow();
    ASSERT_TRUE(waitDone(4));
    std::vector<std::string> order;
    for (const auto& r : server.requests()) order.push_back(r.events.empty() ? "?" : r.events[0].eventName);
    // The urgent one's end started "second" beside the stalled first, whose end then started
    // "third": the last two may arrive in either order.
    ASSERT_EQ(order.size(), 4u);
    // Only the first two positions are fixed. The last two are sorted before they are compared, as
    // their order is left open.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 2),
              (std::vector<std::string>{"first", "urgent"}));
    std::sort(order.begin() + 2, order.end());
    EXPECT_EQ(order[2], "second");
    EXPECT_EQ(order[3], "third");
}

TEST_F(RequestLayerTest, QualityEventsAtTheFifthRequestThenEveryTenth) {
    FenwixSDKQuaEventHandler::enable(true);
    for (int i = 0; i < 4; ++i) send(server.url());
    ASSERT_TRUE(waitDone(4));
    // Four requests are one short of the first report.
    EXPECT_FALSE(FenwixRealTimeEventHandler::sharedInstance()->findObjectByName("crix_up_qua"));
    send(server.url());
    ASSERT_TRUE(waitDone(5));
    auto first = FenwixRealTimeEventHandler::sharedInstance()->findObjectByName("crix_up_qua");
    ASSERT_TRUE(first);
    // B1 is the number of requests since the last report: 5 here, and 10 in the second event.
    EXPECT_NE(first->eventValue.find("B1=5&"), std::string::npos) << first->eventValue;
    EXPECT_NE(first->eventValue.find("B2=2,5,0;&"), std::string::npos) << first->eventValue;
    // Moves the first event out of memory. Otherwise the lookup after the next nine requests would
    // find it again and take it for a new one.
    FenwixRealTimeEventHandler::sharedInstance()->flushObjectsToDB();
    // Nine more make fourteen, one short of the second report; the request after them is the
    // fifteenth, ten after the fifth.
    for (int i = 0; i < 9; ++i) send(server.url());
    ASSERT_TRUE(waitDone(14));
    EXPECT_FALSE(FenwixRealTimeEventHandler::sharedInstance()->findObjectByName("crix_up_qua"));
    send(server.url());
    ASSERT_TRUE(waitDone(15));
    auto second = FenwixRealTimeEventHandler::sharedInstance()->findObjectByName("crix_up_qua");
    ASSERT_TRUE(second);
    EXPECT_NE(second->eventValue.find("B1=10&"), std::string::npos);
}

// A reply that never ends is taken only up to the reply bound: the request fails there, the process
// holds no more than that, and the request waiting behind it goes.
TEST_F(RequestLayerTest, AnEndlessReplyStopsAtTheBoundAndTheQueueMovesOn) {
    testsupport::EndlessHttpServer endless(testsupport::EndlessHttpServer::Mode::Chunked);
    // Measuring has to start before the request does, so that the growth includes the whole
    // transfer.
    testsupport::PeakMemory memory;
    send(endless.url(FenwixSettings::kServerPath), "endless");
    send(server.url(), "next");
    // Waits up to 60 s, more than the other tests need, because the transfer really has to run up
    // to the bound.
    ASSERT_TRUE(env.runUntil([&] { return recorder->done >= 2; }, 60.0));
    ASSERT_EQ(recorder->failures.size(), 1u);
    ASSERT_TRUE(recorder->failures[0]);
    EXPECT_EQ(recorder->failures[0]->code(), platform::UrlConnection::kErrorDataLengthExceedsMaximum);
    EXPECT_EQ(recorder->responses.size(), 1u);
    // Twice the bound leaves room for a second copy of the reply, and the slack for unrelated
    // allocations. An unbounded transfer would soon pass this sum.
    EXPECT_LT(memory.growth(), 2 * FenwixAnaNetRequest::kMaxReplyBytes + testsupport::PeakMemory::kSlack);
    EXPECT_TRUE(logged("UrlConnection: the reply of " + endless.url(FenwixSettings::kServerPath) + " is longer than " +
                       std::to_string(FenwixAnaNetRequest::kMaxReplyBytes) + " bytes; the transfer is stopped"));
}

// A server that announces a long reply and goes quiet holds the queue only until the stall limit,
// not the whole time-out, and says so; the waiting request then goes.
TEST_F(RequestLayerTest, AReplyThatGoesQuietEndsAtTheStallLimit) {
    testsupport::EndlessHttpServer quiet(testsupport::EndlessHttpServer::Mode::Silent);
    send(quiet.url(FenwixSettings::kServerPath), "quiet");
    send(server.url(), "next");
    // The clock may move only once the transfer is under way. If it moved earlier, the time would
    // pass before the reply had begun to stall.
    ASSERT_TRUE(env.runUntil([&] { return quiet.bytesSent() > 0; }));
    double waited = 0;
    // Moves virtual time in 5 s steps. Once the limit is reached, each step also waits up to 5 s
    // for the failure to arrive from the connection. The cap of 60 s ends the loop if the stall
    // limit never takes effect.
    while (recorder->done == 0 && waited < 60) {
        env.advance(5);
        waited += 5;
        if (waited >= FenwixAnaNetRequest::kStallSeconds) env.runUntil([&] { return recorder->done > 0; }, 5.0);
    }
    ASSERT_TRUE(waitDone(2));
    // Two steps of tolerance: with the 30 s limit named in the log line below, the failure has to
    // come by 40 s.
    EXPECT_LE(waited, FenwixAnaNetRequest::kStallSeconds + 10);
    ASSERT_EQ(recorder->failures.size(), 1u);
    ASSERT_TRUE(recorder->failures[0]);
    EXPECT_EQ(recorder->failures[0]->code(), platform::UrlConnection::kErrorTimedOut);
    EXPECT_TRUE(logged("UrlConnection: the transfer of " + quiet.url(FenwixSettings::kServerPath) + " moved "));
    EXPECT_TRUE(logged(" in the last 30 s (fewer than "));
    EXPECT_EQ(recorder->responses.size(), 1u);
}

// The simulated servers bind as ordinary servers do: a port in use is refused, not shared.
TEST_F(RequestLayerTest, ASecondSimulatedServerCannotTakeAPortInUse) {
    analyticsserver::AnalyticsServer second{kRequestKey, kReplyKey};
    EXPECT_FALSE(second.start(server.port()));
    crixserver::CrixServer crash{kRequestKey, kReplyKey};
    EXPECT_FALSE(crash.start(server.port()));
    // A refused start leaves the server object usable, so the same one can then start on a free
    // port.
    ASSERT_TRUE(crash.start(0));
    EXPECT_NE(crash.port(), server.port());
}

}  // namespace
}  // namespace fenwixtest
