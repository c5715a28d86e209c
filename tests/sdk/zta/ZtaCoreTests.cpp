// The module as the SDK drives it: start, sessions on the virtual clock, strategies, submission.
#include <sqlite3.h>

#include <thread>

#include "ZtaFixture.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"

namespace ztatest {
namespace {

using namespace chirra::zta;
using platform::Value;

// The tests drive the module through its static calls and posted application notifications, then
// look for each event in two places: rows() for what stays in the store and server for what
// arrived. Work runs on queues, so a test calls drain() or waits for requests before it reads
// either. The config member is the shared singleton, so a setting changed here changes the running
// module at once.
class CoreTest : public ZtaTest {
protected:
    std::shared_ptr<ZQOZTAConfig> config = ZQOZTAConfig::getInstance();
    void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }
    // Keeps every event in the store (store-only strategy, no smart reporting).
    void storeOnly() {
        // Strategy 6 stores even on WiFi, as its row in StrategyTable shows. Smart reporting goes
        // off too, since with it on the same table has strategy 3 sending over WiFi.
        config->setReportStrategy(6);
        config->setSmartReporting(false);
    }
    size_t countType(int type) {
        size_t n = 0;
        // Each comparison adds 0 or 1. The rows are read at the moment of the call, so drain first
        // or late writes are not counted.
        for (const auto& r : rows()) n += r.event["et"] == Value(type);
        return n;
    }
};

TEST_F(CoreTest, StartOpensASessionAndSendsTheCache) {
    // Two events wait from an earlier run.
    auto store = ZQOZTAStore::getInstance();
    store->storeEvent(custom("old1", 100), false, nullptr);
    store->storeEvent(custom("old2", 101), false, nullptr);
    // Both events must be in the store before the start, which is what looks for a cache to send.
    store->drain();
    ZQOZTA::startWithAppkey(std::string("k1"));
    EXPECT_NE(ZQOZTA::currentSessionId(), 0u);
    // The wait is for two requests although three events are expected, because one request can
    // carry several events.
    ASSERT_TRUE(waitForRequests(2));
    drain();
    auto events = server.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["ei"], Value("old1"));
    EXPECT_EQ(events[1]["ei"], Value("old2"));
    EXPECT_EQ(events[2]["et"], Value(2));
    EXPECT_EQ(events[2]["si"], Value(ZQOZTA::currentSessionId()));
    EXPECT_EQ(events[2]["ky"], Value("k1"));
    // Events that were delivered are removed from the store, the cached ones included.
    EXPECT_TRUE(rows().empty());
    // A second start with another key does not replace the first: the keys are joined with a bar
    // in the order they came.
    ZQOZTA::startWithAppkey(std::string("k2"));
    EXPECT_EQ(config->appkey(), "k1|k2");
}

// A stored configuration that does not read as JSON is reported by where and why it fails; its
// text (which may be long, or hold what the server put there) is not copied into the report.
TEST_F(CoreTest, AnUnreadableConfigurationIsReportedByItsParseError) {
    storeOnly();
    ZQOZTA::startWithAppkey(std::string("k1"));
    drain();
    auto holder = ZQOZTADataConfigHolder::getInstance();
    ASSERT_TRUE(holder);
    ZQOZTADataConfig bad;
    bad.type = 1;
    bad.version = 9;
    // The content carries a valid looking rs of 4 ahead of the break, so the test can also tell
    // whether part of a broken text is applied.
    bad.content = "{\"rs\":4,\"note\":\"SECRET-" + std::string(300, 'x');  // the string never ends
    holder->setConfig(bad);
    drain();
    std::vector<std::string> reports;
    // The report is itself an event and may be in the store or already at the server, so both are
    // searched. The total must be one, which also rules out a report found in both places.
    for (const auto& r : rows())
        if (auto text = r.event.toJSON(); text && text->find("Decode response config JSON error :") != std::string::npos)
            reports.push_back(*text);
    for (const auto& e : server.events())
        if (auto text = e.toJSON(); text && text->find("Decode response config JSON error :") != std::string::npos)
            reports.push_back(*text);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("parse error"), std::string::npos) << reports[0];
    EXPECT_EQ(reports[0].find("SECRET"), std::string::npos) << reports[0];
    // Still the 6 set by storeOnly(), not the 4 from the text: content that fails to parse changes
    // no setting.
    EXPECT_EQ(config->reportStrategy(), 6);
}

TEST_F(CoreTest, StrategyTable) {
    enum Net { WiFi, Cell, Off };
    const struct {
        int strategy;
        bool smart;
        Net net;
        bool realTime;
        // Requests expected at the server and rows expected in the store for one event. Both are 0
        // where the event is dropped, as with strategy 7 away from WiFi or the unknown strategy 9.
        // A real-time event passes over the strategy: with strategy 3 on cellular it is sent, and
        // offline it is stored.
        size_t sent, stored;
    } cases[] = {
        {1, false, Cell, false, 1, 0}, {2, false, Cell, false, 0, 1}, {3, false, Cell, false, 0, 1},
        {3, true, WiFi, false, 1, 0},  {3, true, Cell, false, 0, 1},  {3, true, Off, false, 0, 1},
        {4, false, WiFi, false, 1, 0}, {4, false, Cell, false, 0, 1}, {5, false, Cell, false, 0, 1},
        {6, false, WiFi, false, 0, 1}, {7, false, WiFi, false, 1, 0}, {7, false, Off, false, 0, 0},
        {7, false, Cell, false, 0, 0}, {3, false, Cell, true, 1, 0},  {3, false, Off, true, 0, 1},
        {9, false, WiFi, false, 0, 0},
    };
    storeOnly();
    ZQOZTA::startWithAppkey(std::string("k"));
    drain();
    auto store = ZQOZTAStore::getInstance();
    for (const auto& c : cases) {
        // Every case begins with an empty table and no recorded requests, so the counts below
        // belong to its single event, not to the session event or an earlier case.
        store->updateDatabase("delete from events");
        store->launch();
        server.clearRequests();
        config->setReportStrategy(c.strategy);
        config->setSmartReporting(c.smart);
        // The network is set before the event is tracked, because the choice between sending and
        // storing depends on it.
        c.net == WiFi ? online() : c.net == Cell ? cellular() : offline();
        ZQOZTA::trackCustomKeyValueEvent(std::string("ev"), {}, std::nullopt, c.realTime);
        if (c.sent) {
            // Only an expected request can be waited for. Where none is expected, the drain and
            // the exact counts below show that nothing went out.
            ASSERT_TRUE(waitForRequests(c.sent)) << c.strategy;
        }
        drain();
        EXPECT_EQ(server.requestCount(), c.sent) << "strategy " << c.strategy << " net " << c.net;
        EXPECT_EQ(rows().size(), c.stored) << "strategy " << c.strategy << " net " << c.net;
    }
}

TEST_F(CoreTest, BatchAndPeriodStrategies) {
    storeOnly();
    ZQOZTA::startWithAppkey(std::string("k"));
    drain();
    cellular();
    config->setReportStrategy(2);
    // The batch counts every stored event, the session event included: session and "a" make 2 and
    // stay, "b" makes 3 and all three leave in one request.
    config->setMinBatchReportCount(3);
    ZQOZTA::trackCustomKeyValueEvent(std::string("a"), {});  // 2 waiting with the session event
    drain();
    EXPECT_EQ(server.requestCount(), 0u);
    ZQOZTA::trackCustomKeyValueEvent(std::string("b"), {});
    ASSERT_TRUE(waitForRequests(1));
    drain();
    EXPECT_EQ(server.events().size(), 3u);

    server.clearRequests();
    config->setReportStrategy(5);
    // One minute is 60 s on the virtual clock. "c" starts the period, "d" at 59 s is held, and "e"
    // at 59 + 1 = 60 s sends all three.
    config->setSendPeriodMinutes(1);
    auto defaults = platform::UserDefaults::standardUserDefaults();
    ZQOZTA::trackCustomKeyValueEvent(std::string("c"), {});
    drain();
    EXPECT_EQ(server.requestCount(), 0u);
    // The time stamp is set although nothing has been sent yet. The first event under this
    // strategy only starts the period, otherwise there would be nothing to measure 60 s from.
    EXPECT_NE(defaults->integerForKey("ZTA_SDK_DATA_SENT_TS"), 0);
    env.advance(59);
    ZQOZTA::trackCustomKeyValueEvent(std::string("d"), {});
    drain();
    EXPECT_EQ(server.requestCount(), 0u);
    env.advance(1);
    ZQOZTA::trackCustomKeyValueEvent(std::string("e"), {});
    ASSERT_TRUE(waitForRequests(1));
    drain();
    EXPECT_EQ(server.events().size(), 3u);
}

TEST_F(CoreTest, SessionsFollowTheBackgroundTimeAndMidnight) {
    storeOnly();
    ZQOZTA::startWithAppkey(std::string("k"));
    const uint32_t first = ZQOZTA::currentSessionId();
    post("UIApplicationDidEnterBackgroundNotification");
    // The limit is 30 s in the background and it is inclusive: 29 s keeps the session, exactly 30
    // s opens a new one.
    env.advance(29);
    post("UIApplicationWillEnterForegroundNotification");
    EXPECT_EQ(ZQOZTA::currentSessionId(), first);
    post("UIApplicationDidEnterBackgroundNotification");
    env.advance(30);
    post("UIApplicationWillEnterForegroundNotification");
    const uint32_t second = ZQOZTA::currentSessionId();
    EXPECT_NE(second, first);
    // The clock starts at 07:04:05 GMT: local midnight opens a session without the time-out.
    env.advance(86400 - (7 * 3600 + 4 * 60 + 5) - 59 - 1);
    // The start is 25445 s into the day, 59 s passed above and 60895 s just now, which makes
    // 86399: one second before midnight, so the session still holds.
    post("UIApplicationDidEnterBackgroundNotification");
    EXPECT_EQ(ZQOZTA::currentSessionId(), second);
    env.advance(1);
    post("UIApplicationDidEnterBackgroundNotification");
    const uint32_t third = ZQOZTA::currentSessionId();
    EXPECT_NE(third, second);
    // Stopping and starting gives a new id without any movement of the clock.
    ZQOZTA::stopSession();
    ZQOZTA::startNewSession();
    EXPECT_NE(ZQOZTA::currentSessionId(), third);
    drain();
    // One event for each session: the start, the time-out, midnight and the explicit restart.
    EXPECT_EQ(countType(2), 4u);
}

TEST_F(CoreTest, EarlyEventsWaitForTheStartUpToOneHundredTwentyEight) {
    storeOnly();
    // One call more than the 128 that are kept, so that the limit is really reached.
    for (int i = 0; i < 129; ++i) {
        ZQOZTA::startNewSession();
        env.advance(30);
    }
    ZQOZTA::startWithAppkey(std::string("k"));
    drain();
    auto all = rows();
    // Without the limit there would be 130 rows: 129 early events and the one from the start.
    ASSERT_EQ(all.size(), 129u);  // 128 early ones, then the start's own
    EXPECT_EQ(all.back().event["si"], Value(ZQOZTA::currentSessionId()));
    EXPECT_LT(all[0].event["idx"].asInt64(), all[127].event["idx"].asInt64());
}

TEST_F(CoreTest, PerSessionLimitAndPageViews) {
    storeOnly();
    // The session event counts towards the limit: with it and four custom events the 5 are used
    // up, and the fifth custom event is dropped.
    config->setMaxSessionStatReportCount(5);
    ZQOZTA::startWithAppkey(std::string("k"));
    for (int i = 0; i < 5; ++i) ZQOZTA::trackCustomEvent(std::string("c"), {});
    drain();
    EXPECT_EQ(rows().size(), 5u);  // the session event and four
    // The page events below belong to the same session, whose limit is already used up, so it has
    // to be lifted with -1 first.
    config->setMaxSessionStatReportCount(-1);

    ZQOZTA::trackPageViewEnd(std::string("Nowhere"));  // no begin: nothing
    ZQOZTA::trackPageViewBegin(std::string("Home"));
    env.advance(3);
    ZQOZTA::trackPageViewBegin(std::string("Home"));  // already open: ignored
    ZQOZTA::trackPageViewEnd(std::string("Home"));
    ZQOZTA::trackPageViewBegin(std::string("Home"));
    ZQOZTA::trackPageViewEnd(std::string("Home"));
    drain();
    std::vector<Value> pages;
    for (const auto& r : rows())
        if (r.event["et"] == Value(1)) pages.push_back(r.event);
    ASSERT_EQ(pages.size(), 2u);
    // The 3 s run from the first begin. Had the repeated begin at 3 s restarted the page, the
    // duration would not be 3.
    EXPECT_EQ(pages[0]["du"], Value(3));
    EXPECT_TRUE(pages[0]["rf"].isNull());
    // The second page was opened and closed at the same clock time, yet it reports 1: a page view
    // has a duration of at least one second.
    EXPECT_EQ(pages[1]["du"], Value(1));
    EXPECT_EQ(pages[1]["rf"], Value("-"));
}

TEST_F(CoreTest, BackgroundEventGoesOutAtOnceOrWaitsOffline) {
    ZQOZTA::startWithAppkey(std::string("QDLZQid"));
    ASSERT_TRUE(waitForRequests(1));
    drain();
    // Removes the request made by the start, so that the first event read below is the background
    // event.
    server.clearRequests();
    ZQOZTA::trackCustomKeyValueEvent(std::string("onBackground_ZQ"), {}, std::string("QDLZQid"), true);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(server.events()[0]["ei"], Value("onBackground_ZQ"));
    offline();
    // The same real-time call with no network: the event is not lost but stays as the one row in
    // the store.
    ZQOZTA::trackCustomKeyValueEvent(std::string("onBackground_ZQ"), {}, std::string("QDLZQid"), true);
    drain();
    EXPECT_EQ(rows().size(), 1u);
}

// The application quits right after the notification: what is not in the file by then is lost.
TEST_F(CoreTest, EveryOfflineQuitLeavesItsBackgroundEventInTheStore) {
    server.stop();  // nothing reaches a server either
    std::vector<int64_t> indexes;
    for (int quit = 1; quit <= 6; ++quit) {
        // The module's state in memory is dropped while the database file stays, which is why the
        // count of stored events can grow from pass to pass.
        ZQOZTA::resetForTesting();  // a new process
        offline();
        ZQOZTA::startWithAppkey(std::string("QDLZQid"));
        // These put work in front of the background event, so it is not simply the first thing
        // written.
        for (int i = 0; i < 5; ++i) ZQOZTA::trackCustomEvent(std::string("busy"), {});
        ZQOZTA::trackCustomKeyValueEvent(std::string("onBackground_ZQ"), {}, std::string("QDLZQid"), true);
        // No drain follows, so the handling of this notification has to get the waiting writes
        // into the file before post() returns.
        post("UIApplicationWillTerminateNotification");
        // Read as the next process would, through a connection of its own, with nothing drained.
        sqlite3* db = ZQOZTAStore::openDatabaseFile();
        ASSERT_TRUE(db);
        std::vector<int64_t> found;
        sqlite3_stmt* statement = nullptr;
        // The order by event_id puts the newest event last, and found.back() below relies on that.
        ASSERT_EQ(sqlite3_prepare_v2(db, "select content from events order by event_id", -1, &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // SQLite returns a null pointer for a NULL column, and a string must not be built from
            // one.
            auto event = Value::fromJSON(text ? text : "");
            if (event && (*event)["ei"] == Value("onBackground_ZQ")) found.push_back((*event)["idx"].asInt64().value_or(0));
        }
        // The statement has to be finalized before the close, since sqlite3_close refuses to close
        // a connection that still has statements.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        // Nothing is ever sent, so the events of earlier passes remain: after the third quit there
        // are three.
        ASSERT_EQ(found.size(), static_cast<size_t>(quit)) << "quit " << quit;
        indexes.push_back(found.back());
    }
    // The index keeps growing over a restart, so it cannot be a counter that lives only in memory.
    for (size_t i = 1; i < indexes.size(); ++i) EXPECT_GT(indexes[i], indexes[i - 1]);
}

TEST_F(CoreTest, CallsFromSeveralThreadsWhileSessionsOpen) {
    storeOnly();
    ZQOZTA::startWithAppkey(std::string("k"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                ZQOZTA::trackCustomEvent(std::string("t") + std::to_string(t), {});
                // True for i = 0, 5, 10, 15 and 20, so the four threads make 20 restarts in the
                // middle of each other's events.
                if (i % 5 == 0) {
                    ZQOZTA::stopSession();
                    ZQOZTA::startNewSession();
                }
            }
        });
    // All threads must be finished before the drain, or events tracked after it would be missing
    // from the counts.
    for (auto& th : threads) th.join();
    drain();
    // 4 threads with 25 events each: a restart by one thread must not lose an event of another.
    EXPECT_EQ(countType(1000), 100u);
    // Every index is distinct.
    std::set<int64_t> indexes;
    // The set drops duplicates, so a repeated index makes it smaller than the number of rows. Rows
    // without an index would all become 0 and show up in the same way.
    for (const auto& r : rows()) indexes.insert(r.event["idx"].asInt64().value_or(0));
    EXPECT_EQ(indexes.size(), rows().size());
}

}  // namespace
}  // namespace ztatest
