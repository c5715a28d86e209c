// The event store on real SQLite.
#include <sqlite3.h>

#include <fstream>

#include "ZtaFixture.h"
#include "platform/console/Console.h"
#include "platform/storage/FileManager.h"
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"

namespace ztatest {
namespace {

using namespace chirra::zta;

class StoreTest : public ZtaTest {
protected:
    std::shared_ptr<ZQOZTAStore> store = ZQOZTAStore::getInstance();
    void put(int n, uint32_t ts = 1000, const std::string& prefix = "e") {
        for (int i = 0; i < n; ++i) store->storeEvent(custom(prefix + std::to_string(i), ts + i), false, nullptr);
        store->drain();
    }
};

TEST_F(StoreTest, SchemaAndFileName) {
    EXPECT_TRUE(platform::fileExistsAtPath(container.container().documentsPath() + "/.kavrin_analysis_ZQOZTAStore"));
    const struct {
        const char* table;
        std::vector<std::string> columns;
    } tables[] = {{"events", {"event_id", "content", "status", "send_count", "ts"}},
                  {"user", {"uid", "user_type", "app_ver", "ts"}},
                  {"config", {"type", "content", "md5sum", "version"}}};
    for (const auto& t : tables) {
        std::vector<std::vector<std::string>> rows;
        ASSERT_EQ(store->query(std::string("PRAGMA table_info(") + t.table + ")", rows), SQLITE_OK);
        std::vector<std::string> names;
        for (const auto& r : rows) names.push_back(r[1]);
        EXPECT_EQ(names, t.columns) << t.table;
    }
}

TEST_F(StoreTest, LegacyFileIsMovedIntoPlace) {
    ZQOZTAStore::resetForTesting();
    const std::string docs = container.container().documentsPath();
    platform::writeFileAtomically(docs + "/kavrin_analysis.db", std::string_view("old"));
    platform::writeFileAtomically(docs + "/.kavrin_analysis.db", std::string_view("older"));
    ZQOZTAStore::getInstance();
    EXPECT_FALSE(platform::fileExistsAtPath(docs + "/kavrin_analysis.db"));
    auto moved = platform::readFile(docs + "/.kavrin_analysis.db");
    ASSERT_TRUE(moved);
    EXPECT_EQ(std::string(moved->begin(), moved->end()), "old");
}

TEST_F(StoreTest, EvictionDropsTheOldestTsGroupAndRecounts) {
    ZQOZTAConfig::getInstance()->setMaxStoreEventCount(4);
    put(4, 500);  // ts 500..503
    store->storeEvent(custom("same-a", 400), false, nullptr);
    store->drain();
    ASSERT_EQ(rows().size(), 4u);  // 500 evicted
    // Equal ts: the whole group goes.
    store->updateDatabase("delete from events");
    store->launch();
    for (int i = 0; i < 4; ++i) store->storeEvent(custom("g", 600), false, nullptr);
    store->storeEvent(custom("next", 700), false, nullptr);
    store->drain();
    auto left = rows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].event["ei"], platform::Value("next"));
    // The count was refreshed: the next insert does not evict again.
    store->storeEvent(custom("after", 701), false, nullptr);
    store->drain();
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(store->storedEventCount(), 2u);
}

TEST_F(StoreTest, OversizedAndUnwritableEvents) {
    auto big = custom("big");
    big->kvs = platform::Value::Dictionary{{"x", std::string(5000, 'x')}};
    store->storeEvent(big, false, nullptr);
    auto bad = custom("bad");
    bad->args = platform::Value::Array{platform::Value(platform::Data{1})};
    store->storeEvent(bad, false, nullptr);
    auto error = std::make_shared<ZQOZTAErrorEvent>();
    error->error = std::string(5000, 'e');
    bool called = false;
    store->storeEvent(error, false, [&] { called = true; });
    store->drain();
    EXPECT_TRUE(called);
    auto left = rows();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].event["et"], platform::Value(3));
}

TEST_F(StoreTest, BatchesSendThirtyAtATime) {
    server.setDefaultReply({});
    put(75);
    store->sendCachedEvents(30);
    ASSERT_TRUE(waitForRequests(2));
    drain();
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(rows().size(), 15u);
    EXPECT_EQ(store->storedEventCount(), 15u);
    // The server's array is the stored events, oldest first.
    EXPECT_EQ(server.requests()[0].events.size(), 30u);
    EXPECT_EQ(server.requests()[0].events[0]["ei"], platform::Value("e0"));
    store->sendCachedEvents(-1);
    ASSERT_TRUE(waitForRequests(3));
    drain();
    EXPECT_TRUE(rows().empty());
}

TEST_F(StoreTest, ThreeFailuresRemoveABatch) {
    server.setDefaultReply({.status = 500});
    put(3);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        store->sendCachedEvents(-1);
        ASSERT_TRUE(waitForRequests(attempt));
        drain();
        auto left = rows();
        if (attempt < 3) {
            ASSERT_EQ(left.size(), 3u);
            EXPECT_EQ(left[0].status, 1);
            EXPECT_EQ(left[0].sendCount, attempt);
        } else {
            EXPECT_TRUE(left.empty());
        }
    }
}

// Attempts that met no server (an outage) do not count against the events; only answered
// refusals (above) do.
TEST_F(StoreTest, AnOutageDeletesNothing) {
    put(5);
    const uint16_t port = server.port();
    server.stop();
    for (int attempt = 0; attempt < 4; ++attempt) {  // one batch per move to the background
        store->sendCachedEvents(-1);
        drain();
    }
    auto left = rows();
    ASSERT_EQ(left.size(), 5u);
    for (const auto& row : left) {
        EXPECT_EQ(row.status, 1);
        EXPECT_EQ(row.sendCount, 0);
    }
    ASSERT_TRUE(server.start(port));
    store->sendCachedEvents(-1);
    ASSERT_TRUE(waitForRequests(1));
    drain();
    EXPECT_EQ(server.events().size(), 5u);
    EXPECT_TRUE(rows().empty());
}

TEST_F(StoreTest, InFlightEventsReturnAtLaunch) {
    put(2);
    StoreEvents inFlight(2);
    inFlight[0].eventId = 1;
    inFlight[1].eventId = 2;
    store->updateEvents(inFlight, 2);
    store->drain();
    EXPECT_EQ(store->getStoredEventsNum(), 0u);
    ZQOZTAStore::resetForTesting();
    auto again = ZQOZTAStore::getInstance();
    again->launch();
    again->drain();
    EXPECT_EQ(again->storedEventCount(), 2u);
}

TEST_F(StoreTest, ADamagedFileIsReplacedByAFreshStore) {
    // A file that is no database at all and a store whose events table's root page is garbage are
    // found when the store opens them; damage done while the store is open, by the next statement.
    // Either way the file is set aside once, with one line.
    std::vector<std::string> lines;
    platform::Console::setSink([&](const std::string& line) {
        if (line.find("is damaged") != std::string::npos) lines.push_back(line);
    });
    const struct {
        const char* name;
        size_t from, to;  // the bytes written over (to 0: to the end)
        bool whileOpen;
    } cases[] = {{"no database", 0, 0, false}, {"damaged page", 4096, 8192, false}, {"while open", 0, 0, true}};
    int copies = 0;
    for (const auto& c : cases) {
        lines.clear();
        put(50, 1000, std::string(200, 'x'));
        if (!c.whileOpen) ZQOZTAStore::resetForTesting();
        const std::string path = ZQOZTAStore::databasePath();
        auto bytes = platform::readFile(path);
        ASSERT_TRUE(bytes && bytes->size() > 8192) << c.name;
        std::fill(bytes->begin() + c.from, c.to ? bytes->begin() + c.to : bytes->end(), uint8_t{'g'});
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);  // in place: the same file
            file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        }
        store = ZQOZTAStore::getInstance();
        const int rc = store->updateDatabase("update events set status = ? where status = ?", {1, 2});
        EXPECT_EQ(rc == SQLITE_OK, !c.whileOpen) << c.name << ": " << rc;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // Each damage goes to a copy of its own: none is written over.
        const std::string copy = ++copies == 1 ? path + ".damaged" : path + ".damaged." + std::to_string(copies);
        EXPECT_EQ(lines[0].rfind("[ERROR]ZTA store: " + path + " is damaged (", 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("; moved aside to " + copy + ", starting afresh")) << lines[0];
        EXPECT_TRUE(platform::fileExistsAtPath(copy)) << c.name;
        EXPECT_TRUE(platform::fileExistsAtPath(path + ".damaged")) << c.name;
        // The waiting events are lost with the file; the fresh store takes new ones.
        EXPECT_EQ(store->getStoredEventsNum(), 0u) << c.name;
        store->storeEvent(custom("after"), false, nullptr);
        store->drain();
        ASSERT_EQ(rows().size(), 1u) << c.name;
        EXPECT_EQ(rows()[0].event["ei"], platform::Value("after")) << c.name;
        store->updateDatabase("delete from events");
        // The next start opens the new file without a word.
        ZQOZTAStore::resetForTesting();
        store = ZQOZTAStore::getInstance();
        store->updateDatabase("update events set status = ? where status = ?", {1, 2});
        EXPECT_EQ(lines.size(), 1u) << c.name;
    }
    platform::Console::setSink(nullptr);
}

TEST_F(StoreTest, UserRecordIsMadeOnceAndItsTypeFollowsTheVersion) {
    auto user = ZQOZTAHelper::getInstance()->getUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userType, 0);
    EXPECT_EQ(user->appVer, "2.1.0");
    EXPECT_EQ(ZQOZTA::getZtaUDID(), *user->uid);
    // A day later the user type becomes 1 and is saved.
    env.advance(86400);
    EXPECT_EQ(ZQOZTAHelper::getInstance()->getUser()->userType, 1);
    store->drain();
    EXPECT_EQ(store->loadUser().userType, 1);
}

}  // namespace
}  // namespace ztatest
