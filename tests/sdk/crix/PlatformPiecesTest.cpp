// The platform pieces the SDK stands on: URL connections on loopback and exceptions with their
// return addresses.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/Clock.h"
#include "platform/core/Exception.h"
#include "platform/net/UrlConnection.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace {

using platform::UrlConnection;

struct Recorder : platform::UrlConnectionDelegate {
    std::atomic<int> completions{0};
    std::atomic<int> redirects{0};
    std::atomic<bool> onMain{false};
    bool followRedirects = true;
    long status = 0;
    std::string body;
    std::optional<platform::Error> error;

    std::optional<platform::UrlRequest> willSendRequest(UrlConnection&, platform::UrlRequest next,
                                                        const platform::UrlResponse&) override {
        ++redirects;
        if (!followRedirects) return std::nullopt;
        return next;
    }
    void didReceiveResponse(UrlConnection&, const platform::UrlResponse& response) override {
        status = response.statusCode;
    }
    void didReceiveData(UrlConnection&, std::span<const uint8_t> data) override {
        body.append(data.begin(), data.end());
    }
    void didFinishLoading(UrlConnection&) override {
        onMain = platform::DispatchQueue::isMainThread();
        ++completions;
    }
    void didFailWithError(UrlConnection&, const platform::Error& e) override {
        error = e;
        ++completions;
    }
};

class UrlConnectionTest : public ::testing::Test {
protected:
    UrlConnectionTest() {
        http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "text/plain");
        });
        http.Post("/moved",
                  [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
        http.Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(20), [this] { return release; });
            res.status = 200;
        });
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::yield();
    }
    ~UrlConnectionTest() override {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        http.stop();
        thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::shared_ptr<Recorder> post(const std::string& target, double timeout = 120) {
        auto recorder = std::make_shared<Recorder>();
        platform::UrlRequest request;
        request.url = target;
        request.body = {'h', 'i'};
        request.timeoutSeconds = timeout;
        UrlConnection::create(request, recorder, platform::RunLoop::main())->start();
        return recorder;
    }

    platform::testing::TestEnvironment env;
    httplib::Server http;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
};

TEST_F(UrlConnectionTest, PostsOnLoopbackAndCallsBackOnTheGivenRunLoop) {
    auto r = post(url("/echo"));
    ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; }, 10));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hi");
    EXPECT_TRUE(r->onMain);
    EXPECT_EQ(r->completions.load(), 1);
}

TEST_F(UrlConnectionTest, RedirectsAreTheDelegatesToFollowOrTake) {
    auto followed = post(url("/moved"));
    ASSERT_TRUE(env.runUntil([&] { return followed->completions > 0; }, 10));
    EXPECT_EQ(followed->redirects.load(), 1);
    EXPECT_EQ(followed->body, "hi");

    auto recorder = std::make_shared<Recorder>();
    recorder->followRedirects = false;
    platform::UrlRequest request;
    request.url = url("/moved");
    UrlConnection::create(request, recorder, platform::RunLoop::main())->start();
    ASSERT_TRUE(env.runUntil([&] { return recorder->completions > 0; }, 10));
    EXPECT_EQ(recorder->status, 307);
}

TEST_F(UrlConnectionTest, RefusedTargetsFailOnceWithoutTraffic) {
    struct Case {
        std::string url;
        long long code;
    };
    for (const Case& c : {Case{"http://192.0.2.7/analytics", UrlConnection::kErrorNotAllowed},
                          Case{"ftp://127.0.0.1/file", UrlConnection::kErrorUnsupportedURL},
                          Case{"not a url", UrlConnection::kErrorBadURL}}) {
        auto r = post(c.url);
        ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; }, 10)) << c.url;
        ASSERT_TRUE(r->error) << c.url;
        EXPECT_EQ(r->error->code(), c.code) << c.url;
        EXPECT_EQ(r->completions.load(), 1) << c.url;
    }
    auto refused = post("http://127.0.0.1:1/nothing");
    ASSERT_TRUE(env.runUntil([&] { return refused->completions > 0; }, 10));
    EXPECT_EQ(refused->error->code(), UrlConnection::kErrorCannotConnectToHost);
}

TEST_F(UrlConnectionTest, TheTimeOutRunsOnThePlatformClock) {
    auto r = post(url("/slow"), 30);
    env.advance(29.9);
    env.runUntil([&] { return r->completions > 0; }, 0.3);
    EXPECT_EQ(r->completions.load(), 0);
    env.advance(0.1);
    ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; }, 10));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code(), UrlConnection::kErrorTimedOut);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(r->completions.load(), 1);
}

// A delegate that keeps its connection (as page views and request layers do) and cancels it: the
// connection lets go of the delegate and its time-out once the transfer stops, so neither outlives
// the cancel, whether it came before the start or during the transfer.
TEST_F(UrlConnectionTest, ACancelledConnectionLetsGoOfItsDelegateAndItsTimeOut) {
    struct Holder : Recorder {
        std::shared_ptr<UrlConnection> connection;
    };
    const size_t deadlinesBefore = platform::Clock::pendingDeadlines();
    for (const bool started : {true, false}) {
        std::weak_ptr<Holder> watched;
        {
            auto holder = std::make_shared<Holder>();
            platform::UrlRequest request;
            request.url = url("/slow");
            request.body = {'h', 'i'};
            holder->connection = UrlConnection::create(request, holder, platform::RunLoop::main());
            if (started) holder->connection->start();
            holder->connection->cancel();
            watched = holder;
        }
        ASSERT_TRUE(env.runUntil([&] { return watched.expired(); }, 10)) << "started " << started;
        EXPECT_EQ(platform::Clock::pendingDeadlines(), deadlinesBefore) << "started " << started;
    }
}

TEST(PlatformException, CarriesNameReasonAndTheStackThatMadeIt) {
    platform::Exception e(platform::Exception::kRangeException, "index 3 beyond bounds",
                          {{"index", platform::Value(3)}});
    EXPECT_EQ(e.name(), "NSRangeException");
    EXPECT_STREQ(e.what(), "index 3 beyond bounds");
    EXPECT_EQ(e.userInfo().at("index"), platform::Value(3));
    ASSERT_GE(e.callStackReturnAddresses().size(), 2u);
    EXPECT_EQ(e.callStackSymbols().size(), e.callStackReturnAddresses().size());
}

}  // namespace
