// The platform pieces the SDK stands on: URL connections on loopback and exceptions with their
// return addresses.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/core/Exception.h"
#include "platform/net/UrlConnection.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sim/scripted/HostileReplies.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/PeakMemory.h"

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
        http.Get("/headers", [this](const httplib::Request&, httplib::Response& res) {
            simscripted::serveStall(res, {simscripted::Stall::EndlessHeaders}, [this] {
                std::lock_guard lock(mutex);
                return release;
            });
        });
        http.Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(20), [this] { return release; });
            res.status = 200;
        });
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::yield();
        previousSink = platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(consoleMutex);
            console.push_back(line);
        });
    }
    ~UrlConnectionTest() override {
        platform::Console::setSink(previousSink);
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

    bool logged(const std::string& line) {
        std::lock_guard lock(consoleMutex);
        return std::find(console.begin(), console.end(), line) != console.end();
    }

    platform::testing::TestEnvironment env;
    platform::Console::Sink previousSink;
    std::mutex consoleMutex;
    std::vector<std::string> console;
    httplib::Server http;
    int port = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
};

TEST_F(UrlConnectionTest, PostsOnLoopbackAndCallsBackOnTheGivenRunLoop) {
    auto r = post(url("/echo"));
    ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; }));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hi");
    EXPECT_TRUE(r->onMain);
    EXPECT_EQ(r->completions.load(), 1);
}

TEST_F(UrlConnectionTest, RedirectsAreTheDelegatesToFollowOrTake) {
    auto followed = post(url("/moved"));
    ASSERT_TRUE(env.runUntil([&] { return followed->completions > 0; }));
    EXPECT_EQ(followed->redirects.load(), 1);
    EXPECT_EQ(followed->body, "hi");

    auto recorder = std::make_shared<Recorder>();
    recorder->followRedirects = false;
    platform::UrlRequest request;
    request.url = url("/moved");
    UrlConnection::create(request, recorder, platform::RunLoop::main())->start();
    ASSERT_TRUE(env.runUntil([&] { return recorder->completions > 0; }));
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
        ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; })) << c.url;
        ASSERT_TRUE(r->error) << c.url;
        EXPECT_EQ(r->error->code(), c.code) << c.url;
        EXPECT_EQ(r->completions.load(), 1) << c.url;
    }
    auto refused = post("http://127.0.0.1:1/nothing");
    ASSERT_TRUE(env.runUntil([&] { return refused->completions > 0; }));
    EXPECT_EQ(refused->error->code(), UrlConnection::kErrorCannotConnectToHost);
}

TEST_F(UrlConnectionTest, TheTimeOutRunsOnThePlatformClock) {
    auto r = post(url("/slow"), 30);
    env.advance(29.9);
    env.runUntil([&] { return r->completions > 0; }, 0.3);
    EXPECT_EQ(r->completions.load(), 0);
    env.advance(0.1);
    ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; }));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code(), UrlConnection::kErrorTimedOut);
    EXPECT_TRUE(logged("UrlConnection: the request to " + url("/slow") + " timed out after 30 s"));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    env.runUntil([] { return false; }, 0.2);
    EXPECT_EQ(r->completions.load(), 1);
}

// A body longer than the request's bound is not taken: the transfer stops there while the bytes
// arrive, so an endless body costs the process no more than the bound. The delegate hears the
// response, the bytes up to the bound and the failure; a bound of 0 is the default one.
TEST_F(UrlConnectionTest, AnEndlessBodyStopsAtTheRequestsBound) {
    testsupport::EndlessHttpServer endless(testsupport::EndlessHttpServer::Mode::Chunked);
    for (const size_t bound : {size_t(1) << 20, size_t(0)}) {
        const size_t expected = bound ? bound : platform::UrlRequest::kDefaultMaxBodyBytes;
        testsupport::PeakMemory memory;
        auto r = std::make_shared<Recorder>();
        platform::UrlRequest request;
        request.url = endless.url("/feed?token=secret");
        request.method = "GET";
        request.maxBodyBytes = bound;
        UrlConnection::create(request, r, platform::RunLoop::main())->start();
        ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; }, 60)) << bound;
        EXPECT_EQ(r->status, 200) << bound;
        EXPECT_EQ(r->body.size(), expected) << bound;
        ASSERT_TRUE(r->error) << bound;
        EXPECT_EQ(r->error->code(), UrlConnection::kErrorDataLengthExceedsMaximum) << bound;
        EXPECT_TRUE(logged("UrlConnection: the reply of " + endless.url("/feed") + " is longer than " +
                           std::to_string(expected) + " bytes; the transfer is stopped"))
            << bound;
        // The body is held twice at most (the connection's and the recorder's copy).
        if (bound) EXPECT_LT(memory.growth(), 2 * expected + testsupport::PeakMemory::kSlack);
    }
    EXPECT_LT(endless.bytesSent(), size_t(64) << 20);  // the server saw its client go
}

// The idle window slides with the clock: a transfer stays on while every window of 5 s moves at
// least the floor, however long it runs, and stops one window after the bytes that last met it.
// The server sends the headers at once and then body bytes only when the test lets them go; the
// clock moves only once the client has everything that was sent, so each byte is stamped at the
// time it went. A trickle above the floor runs past three idle windows and then finishes; one below
// the floor (a drip, also one fast enough to share records and behind a burst that met the floor),
// or nothing at all, stops at 5 s with a line.
TEST_F(UrlConnectionTest, TheIdleWindowSlidesAndATransferBelowItsFloorStops) {
    struct Case {
        const char* name;
        size_t floor;
        size_t burst;  // body bytes with the headers
        size_t drop;   // body bytes every `every` seconds
        double every;
        bool stops;  // at 5 s, having moved `moved` bytes in its last window
        size_t moved;
    };
    for (const Case c : {Case{"a byte every 3 s, no floor", 1, 0, 1, 3, false, 0},
                         Case{"4 bytes every 3 s, floor 4: above it", 4, 0, 4, 3, false, 0},
                         Case{"a byte every 3 s, floor 4: a drip", 4, 0, 1, 3, true, 1},
                         Case{"a burst, then a byte every 1/8 s, floor 100", 100, 200, 1, 0.125, true, 39},
                         Case{"nothing after the headers", 1, 0, 0, 3, true, 0}}) {
        constexpr size_t kBody = 400;
        testsupport::EndlessHttpServer server(testsupport::EndlessHttpServer::Mode::Paced,
                                              "application/octet-stream", kBody);
        auto r = std::make_shared<Recorder>();
        platform::UrlRequest request;
        request.url = server.url("/trickle");
        request.method = "GET";
        request.timeoutSeconds = 120;
        request.idleTimeoutSeconds = 5;
        request.minBytesPerIdleWindow = c.floor;
        auto connection = UrlConnection::create(request, r, platform::RunLoop::main());
        connection->start();
        size_t released = 0;
        auto let = [&](size_t bytes) {
            server.release(bytes);
            released += bytes;
        };
        // The server sent the headers and what was let go, and the client read all of it.
        auto caughtUp = [&] {
            return env.runUntil(
                [&] {
                    return server.bytesWritten() > 0 && server.bytesSent() >= released &&
                           connection->bytesReceived() >= server.bytesWritten();
                },
                10);
        };
        let(c.burst);
        ASSERT_TRUE(caughtUp()) << c.name << ": the headers";
        const int steps = static_cast<int>(15 / c.every);
        for (int step = 1; step <= steps; ++step) {
            env.advance(c.every);
            if (c.stops && step * c.every >= 5) break;
            if (step % 8 == 0 || c.every >= 1) {
                env.runUntil([&] { return r->completions > 0; }, 0.05);
                ASSERT_EQ(r->completions.load(), 0) << c.name << " at " << step * c.every << " s";
            }
            let(c.drop);
            ASSERT_TRUE(caughtUp()) << c.name << " at " << step * c.every << " s";
        }
        if (c.stops) {
            ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; })) << c.name;
            ASSERT_TRUE(r->error) << c.name;
            EXPECT_EQ(r->error->code(), UrlConnection::kErrorTimedOut) << c.name;
            const std::string moved = c.moved == 1 ? "1 byte" : std::to_string(c.moved) + " bytes";
            EXPECT_TRUE(logged("UrlConnection: the transfer of " + server.url("/trickle") + " moved " + moved +
                               " in the last 5 s (fewer than " + std::to_string(c.floor) + "); it is stopped as idle"))
                << c.name;
            continue;
        }
        let(kBody);
        ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; })) << c.name;
        EXPECT_FALSE(r->error) << c.name;
        EXPECT_EQ(r->status, 200) << c.name;
        EXPECT_EQ(r->body.size(), kBody) << c.name;
    }
}

// A header section without end stops at the request's bound (the default one, or its own) with a
// line, an interim answer's lines counted with the final one's.
TEST_F(UrlConnectionTest, EndlessHeadersStopAtTheBound) {
    for (const size_t bound : {size_t(0), size_t(2000)}) {
        const size_t expected = bound ? bound : platform::UrlRequest::kDefaultMaxHeaderBytes;
        auto r = std::make_shared<Recorder>();
        platform::UrlRequest request;
        request.url = url("/headers");
        request.method = "GET";
        request.maxHeaderBytes = bound;
        auto connection = UrlConnection::create(request, r, platform::RunLoop::main());
        connection->start();
        ASSERT_TRUE(env.runUntil([&] { return r->completions > 0; })) << bound;
        ASSERT_TRUE(r->error) << bound;
        EXPECT_EQ(r->error->code(), UrlConnection::kErrorBadServerResponse) << bound;
        EXPECT_LE(connection->bytesReceived(), expected + 100) << bound;
        EXPECT_TRUE(logged("UrlConnection: the headers of " + url("/headers") + " are longer than " +
                           std::to_string(expected) + " bytes; the transfer is stopped"))
            << bound;
    }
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
        ASSERT_TRUE(env.runUntil([&] { return watched.expired(); })) << "started " << started;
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
