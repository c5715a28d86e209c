// The record store's statements and repairs, and the tables of the event value, the merge
// counters, sampling and the strategy comparison.
#include <filesystem>

#include "FenwixFixture.h"
#include "platform/core/Random.h"
#include "platform/device/Device.h"
#include "platform/device/ProcessUsage.h"
#include "platform/device/Telephony.h"
#include "platform/storage/FileManager.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixStrategy.h"
#include "tests/support/FileFaults.h"

namespace fenwixtest {
namespace {

using namespace fenwix;

// Tests call store() anew for each step instead of keeping the pointer, so a call made after
// reopen() reaches the new handler and not the one that was dropped.
class StoreTest : public FenwixTest {
protected:
    // A type number must have its class registered before records of that type can be saved: a
    // batch stops with error 5 at a type without one. 210 is the number under which the tests look
    // the strategy up later.
    StoreTest() {
        registerEventRecordTypes();
        FenwixPersistObjectRegister::sharedInstance()->registPersisteObjectType(
            [] { return std::make_shared<FenwixLocalStrategy>(); }, 210);
    }
    std::shared_ptr<FenwixSqlitePersistHandler> store() { return FenwixSqlitePersistHandler::getDefaultHandler(); }
    // The trailing arguments are the time in milliseconds, an elapse of 3, a size of 4 and a
    // failed outcome. The round trip test checks for some of these very values, so change both
    // together.
    std::shared_ptr<FenwixEventRecord> event(const std::string& name) {
        return FenwixEventRecord::initWithEName(name, "v=1&", "wifi", "127.0.0.1", 1445324645000, 3, 4, false);
    }
    // Read errors are dropped here, so a test that cares about them must call the store itself.
    // Callers index the result in the order the rows were saved.
    PersistList all() { return store()->getObjectsWithCountOfTypes({2, 210}, 1000, nullptr); }
    // Both shared objects go, because the check for a changed version on opening compares what the
    // key store holds, and a model left in memory would hide what is on disk. Nothing is opened
    // here: the next call to store() does that.
    void reopen() {
        FenwixSqlitePersistHandler::resetShared();
        FenwixAnaModel::resetShared();
    }
};

TEST_F(StoreTest, RecordsRoundTripThroughTheEncipheredArchive) {
    // The name is two characters of three UTF-8 bytes each, so the trip covers text outside ASCII
    // as well as the plain name of the second record.
    auto original = event("\xE7\x99\xBB\xE5\xBD\x95");
    original->params = platform::Value::Dictionary{{"crixEC", platform::Value(2)}};
    ASSERT_TRUE(store()->saveObjects({original, event("b")}, nullptr));
    const auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    auto back = std::dynamic_pointer_cast<FenwixEventRecord>(rows[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->eventName, original->eventName);
    EXPECT_EQ(back->eventValue, "v=1&");
    EXPECT_FALSE(back->isSuccess);
    EXPECT_EQ(back->elapse, 3);
    EXPECT_EQ(back->params->at("crixEC").asInt64(), 2);
    // The type, the enciphered length and the row id are not set by this test, so these lines
    // check what the record gains on its way through the store.
    EXPECT_EQ(back->type, 2);
    EXPECT_GT(back->encLength, 0);
    EXPECT_GE(back->dbid, 1);
}

TEST_F(StoreTest, IdsAboveThirtyTwoBitsAreBoundWhole) {
    auto big = event("big");
    // 2^31 + 5 is 2147483653, just above the largest signed 32-bit number. Cut to 32 bits it would
    // turn into -2147483643, and the row would be filed under, or looked for under, the wrong id.
    big->dbid = (int64_t{1} << 31) + 5;
    // No row has this id yet, so the update has to write a new one. The next plain save then gets
    // the highest id plus one, which is 2^31 + 6, so an id the database chose itself is covered
    // too.
    ASSERT_TRUE(store()->updateObject(big, nullptr));
    ASSERT_TRUE(store()->saveObjects({event("small")}, nullptr));
    auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->dbid, (int64_t{1} << 31) + 5);
    EXPECT_EQ(rows[1]->dbid, (int64_t{1} << 31) + 6);
    // One row goes by its bare id and the other through a list of one, since each way binds the id
    // on its own and either could cut it short.
    ASSERT_TRUE(store()->deleteObjectById((int64_t{1} << 31) + 5, nullptr));
    ASSERT_TRUE(store()->deleteObjects({rows[1]}, nullptr));
    EXPECT_TRUE(all().empty());
}

TEST_F(StoreTest, DeletesTakeOneOrSeveralIdsAndRefuseAnEmptyList) {
    ASSERT_TRUE(store()->saveObjects({event("a"), event("b"), event("c"), event("d")}, nullptr));
    auto rows = all();
    // The ids come from the rows just read, not from the objects that were saved. Taking the
    // first, third and fourth leaves a gap around "b", so a delete by range would be noticed.
    ASSERT_TRUE(store()->deleteObjects({rows[0], rows[2], rows[3]}, nullptr));
    rows = all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<FenwixEventRecord>(rows[0])->eventName, "b");
    platform::Error error;
    // An empty list is an error and not a success with nothing to do, so callers must check for it
    // first. The same goes for a count of zero, which gives an empty result and overwrites the
    // error left by the line before.
    EXPECT_FALSE(store()->deleteObjects({}, &error));
    EXPECT_EQ(error.code(), 5);
    EXPECT_TRUE(store()->getObjectsWithCountOfTypes({2}, 0, &error).empty());
    EXPECT_EQ(error.localizedDescription(), "count must > 0");
}

TEST_F(StoreTest, RowsUnderAnotherKeyAreReportedAndDeleted) {
    ASSERT_TRUE(store()->saveObjects({event("old")}, nullptr));
    auto settings = FenwixSettings::current();
    // The key changes while the store is open, so the first row was written under the old key and
    // the second under the new one, both in the same table.
    settings.storeKey = "Other123";
    FenwixSettings::set(settings);
    ASSERT_TRUE(store()->saveObjects({event("new")}, nullptr));
    platform::Error error;
    // The read does the repair: it leaves out the row it cannot decipher, deletes it and still
    // returns the good one. A filled error therefore does not mean an empty result, and the count
    // below is 1 only because this read came first.
    auto rows = store()->getObjectsWithCountOfTypes({2}, 10, &error);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<FenwixEventRecord>(rows[0])->eventName, "new");
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(store()->getObjectCount(nullptr), 1);
}

TEST_F(StoreTest, ASecondStrategyRowIsReportedAndRemoved) {
    auto first = std::make_shared<FenwixLocalStrategy>();
    // The two intervals differ only so that the test can tell which row was kept: the one saved
    // first, with 60.
    first->queryInterval = 60;
    auto second = std::make_shared<FenwixLocalStrategy>();
    second->queryInterval = 120;
    ASSERT_TRUE(store()->saveObjects({first, second}, nullptr));
    platform::Error error;
    // Looking up a single object by type is what finds the surplus row and deletes it. The call
    // still returns a strategy although it also fills the error with code 4.
    auto kept = std::dynamic_pointer_cast<FenwixLocalStrategy>(store()->getObjectByType(210, &error));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->queryInterval, 60);
    EXPECT_EQ(error.code(), 4);
    EXPECT_EQ(store()->getObjectCount(nullptr), 1);
}

TEST_F(StoreTest, AForeignRecordStopsABatchAfterTheRowsBeforeIt) {
    auto foreign = event("foreign");
    foreign->type = 77;  // no class registered
    platform::Error error;
    // The batch is not undone as a whole: "a" and "b" are already stored when the third record
    // fails, and "d" is not reached, which makes two rows. A false result does not mean that
    // nothing was written.
    EXPECT_FALSE(store()->saveObjects({event("a"), event("b"), foreign, event("d")}, &error));
    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(store()->getObjectCount(nullptr), 2);
}

TEST_F(StoreTest, AVersionChangeDropsEveryRow) {
    ASSERT_TRUE(store()->saveObjects({event("a"), std::make_shared<FenwixLocalStrategy>()}, nullptr));
    // Any text other than the running version would do. The stored one now differs, so the next
    // opening takes it for an update.
    FenwixAnaModel::getDefualtFenwixAnaModel()->saveVersionHash("0.9(1)");
    reopen();
    // This call opens the store, so the rows are dropped here, the strategy along with the event.
    // The running version must also be saved by now, or the next opening would drop the rows
    // again.
    EXPECT_EQ(store()->getObjectCount(nullptr), 0);
    reopen();  // same version now: rows stay
    ASSERT_TRUE(store()->saveObjects({event("b")}, nullptr));
    reopen();
    EXPECT_EQ(store()->getObjectCount(nullptr), 1);
}

// A key store that is no property list, or none at all, has lost the version it held: that is no
// update, so the stored rows stay. A damaged one is set aside and written anew, with one line, once.
TEST_F(StoreTest, ADamagedOrMissingKeyStoreKeepsTheRows) {
    ASSERT_TRUE(store()->saveObjects({event("kept")}, nullptr));
    const std::string keys =
        platform::stringByAppendingPathComponent(container.container().documentsPath(), ".crix.plist");
    // The text starts like a property list but breaks off inside a key, so it can only be told
    // from a good one by parsing it.
    ASSERT_TRUE(platform::writeFileAtomically(keys, std::string_view("<?xml version=\"1.0\"?><plist><dict><key>")));
    // The level is set before reopening because the line is written while the model and the store
    // are being built.
    fenwixLogLevel = 0;
    reopen();
    EXPECT_EQ(store()->getObjectCount(nullptr), 1);
    EXPECT_EQ(loggedCount("ERROR: analytics key store: " + keys + " is not a property list; moved aside to " + keys +
                          ".damaged"),
              1);
    EXPECT_TRUE(platform::fileExistsAtPath(keys + ".damaged"));
    // By now a sound key store has taken the damaged one's place, so this opening finds nothing to
    // move and the number of lines stays at one.
    reopen();
    EXPECT_EQ(store()->getObjectCount(nullptr), 1);
    EXPECT_EQ(loggedCount("moved aside"), 1);

    // With the file gone there is no old version to compare with. That must count as unchanged, or
    // every lost key store would also cost the events not yet sent.
    ASSERT_TRUE(platform::removeItemAtPath(keys));
    reopen();
    EXPECT_EQ(store()->getObjectCount(nullptr), 1);
    EXPECT_FALSE(FenwixAnaModel::getDefualtFenwixAnaModel()->isVersionChanged());
}

// What SQLite would meet in place of the store or beside it: a device where the database belongs
// (it would read as an empty store that swallows every write), a folder or a huge file where its
// journal belongs (no store could be opened). Each is moved aside once with its line; the rows of a
// sound database stay, and events are stored again.
TEST_F(StoreTest, ADeviceOrABrokenJournalIsSetAsideAndTheStoreOpens) {
    namespace fs = std::filesystem;
    const std::string db = store()->dbFile();
    const std::string scratch = container.container().root() + "/scratch";
    // Only the first case loses rows, because there the database itself is replaced. In the other
    // two the rows already sit in the main file when its journal is spoiled.
    const struct {
        const char* name;
        std::string path;
        bool rowsStay;
    } cases[] = {{"a link to /dev/zero as the database", db, false},
                 {"a folder as the journal", db + "-wal", true},
                 {"a huge file as the journal", db + "-wal", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round leaves rows behind, and the counts below are absolute, so every round has to
        // start from an empty table.
        store()->deleteObjects(all(), nullptr);
        ASSERT_TRUE(store()->saveObjects({event("kept")}, nullptr));
        reopen();  // the last connection closes: everything is in the file
        std::error_code ec;
        // SQLite normally removes its journal when the last connection closes, so there may be
        // nothing to delete here. The error code keeps that from throwing.
        fs::remove_all(c.path, ec);
        if (c.path == db)
            fs::create_symlink("/dev/zero", db);
        else if (std::string(c.name).find("folder") != std::string::npos)
            fs::create_directories(c.path + "/inside");
        else
            testsupport::damageFile(c.path, testsupport::Damage::HugeLink, scratch);
        // The two journal cases share one path and so the same line of text. The folder has
        // already logged it once when the huge file's round begins, so only the increase can be
        // checked.
        const int before = loggedCount("moved aside to " + c.path + ".damaged");
        EXPECT_EQ(store()->getObjectCount(nullptr), c.rowsStay ? 1 : 0);
        EXPECT_EQ(loggedCount("moved aside to " + c.path + ".damaged"), before + 1);
        ASSERT_TRUE(store()->saveObjects({event("after")}, nullptr));
        // Counting again through a fresh connection proves that the new event reached a real file
        // and was not merely accepted. The kept row and the new one make 2, or 1 where the
        // database was replaced.
        reopen();
        EXPECT_EQ(store()->getObjectCount(nullptr), c.rowsStay ? 2 : 1);
        EXPECT_EQ(loggedCount("moved aside to " + c.path + ".damaged"), before + 1);
    }
}

// A store whose pages are damaged, or a folder where its file belongs, is set aside when the
// store opens, with one line; the new store takes rows. (A file that is no database at all:
// EventPathsTest, end to end.)
TEST_F(StoreTest, ADamagedStoreFileIsSetAsideWhenItOpens) {
    const std::string db = store()->dbFile();
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "damaged page");
        PersistList many;
        // Fifty events make the file longer than 8192 bytes, which the damage below needs in order
        // to hit a whole block behind the first.
        for (int i = 0; i < 50; ++i) many.push_back(event("e" + std::to_string(i)));
        ASSERT_TRUE(store()->saveObjects(many, nullptr));
        reopen();  // the last connection closes: everything is in the file
        if (folder) {
            // The folder holds a file so that its contents can be looked for in the copy that was
            // set aside: the data must be moved, not deleted.
            ASSERT_TRUE(platform::removeItemAtPath(db));
            ASSERT_TRUE(platform::createDirectoryAtPath(db, false));
            ASSERT_TRUE(platform::writeFileAtomically(db + "/inside", std::string_view("kept")));
        } else {
            auto bytes = platform::readFile(db);
            ASSERT_TRUE(bytes && bytes->size() > 8192);
            // The first 4096 bytes, with the SQLite header, stay whole. The file still looks like
            // a database, so the fault shows only when the pages behind the header are checked.
            std::fill(bytes->begin() + 4096, bytes->begin() + 8192, uint8_t{0xAB});
            ASSERT_TRUE(platform::writeFileAtomically(db, *bytes));
        }
        // The space after the path keeps lines about longer names that begin with it, such as the
        // journal's, out of the count.
        const int before = loggedCount("ERROR: analytics store: " + db + " ");
        EXPECT_EQ(store()->getObjectCount(nullptr), 0);
        ASSERT_TRUE(store()->saveObjects({event("after")}, nullptr));
        EXPECT_EQ(store()->getObjectCount(nullptr), 1);
        EXPECT_EQ(loggedCount("ERROR: analytics store: " + db + " "), before + 1);
        // The second damage goes to a copy of its own beside the first.
        if (folder) {
            EXPECT_TRUE(platform::fileExistsAtPath(db + ".damaged.2/inside"));
        }
        reopen();
        EXPECT_EQ(store()->getObjectCount(nullptr), 1);
        EXPECT_EQ(loggedCount("moved aside"), before + 1);
        reopen();
    }
}

class TablesTest : public FenwixTest {};

TEST_F(TablesTest, EventValueText) {
    auto handler = FenwixEventRecordHandler::getDefaultHandler();
    // The version and the vendor id depend on where the test runs, so the expected texts are built
    // from the model. A missing vendor id still leaves "A50=&" in the text.
    const std::string version = FenwixAnaModel::getDefualtFenwixAnaModel()->fields().appVersion;
    const std::string vendor = "A50=" + FenwixAnaModel::getDefualtFenwixAnaModel()->fields().udidVendor.value_or("") + "&";
    using Params = platform::Value::Dictionary;
    struct Case {
        const char* name;
        std::optional<std::string> userId;
        std::optional<Params> params;
        std::string expected;
    };
    // The order is A8, A50, Lumo, the caller's values, then prod_ver. The user id is escaped,
    // though its "&" stays, while the caller's values go in as they are. A caller's own A8 or
    // prod_ver replaces the default, which is then left out of its usual place, so no name appears
    // twice.
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, "A8=10000&" + vendor + "Lumo=&prod_ver=" + version + "&"},
        {"user id escaped", "a b&c", std::nullopt, "A8=a%20b&c&" + vendor + "Lumo=&prod_ver=" + version + "&"},
        {"caller values unescaped", std::nullopt, Params{{"k", platform::Value("a b")}},
         "A8=10000&" + vendor + "Lumo=&k=a b&prod_ver=" + version + "&"},
        {"overrides", std::nullopt, Params{{"A8", platform::Value("me")}, {"prod_ver", platform::Value("9")}},
         vendor + "Lumo=&A8=me&prod_ver=9&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsInterface::setUserId(c.userId);
        EXPECT_EQ(handler->createEventResultFromParam(c.params ? std::optional<platform::Value>(*c.params) : std::nullopt),
                  c.expected);
    }
    AnalyticsInterface::setUserId(std::nullopt);
    AnalyticsInterface::setChannelId(std::string("Xov"));
    AnalyticsInterface::setLumo(std::string("lumo1"));
    AnalyticsInterface::setAdditionalInfo(platform::Value(Params{{"x", platform::Value(1)}}));
    // The channel adds A23 only once it is set. The additional info takes the place that the
    // caller's values have in the table above.
    EXPECT_EQ(handler->createEventResultFromParam(std::nullopt),
              "A8=10000&A23=Xov&" + vendor + "Lumo=lumo1&x=1&prod_ver=" + version + "&");
}

TEST_F(TablesTest, MergeCountersFollowSuccessAndFailure) {
    auto handler = FenwixEventRecordHandler::getDefaultHandler();
    auto older = FenwixEventRecord::initWithEName("m", "", "", "", 100, 10, 20, true);
    // This seeds the counters from the older event itself: one event, an elapse of 10 and a size
    // of 20. Merging comes after it and adds to these numbers.
    ASSERT_TRUE(handler->initMergeEvent(older));
    struct Step {
        bool success;
        int64_t elapse, size;
        std::map<std::string, int64_t> expected;
    };
    // The event count rises with each merge, but a failure adds its elapse and size to the crixF
    // counters only. So the totals stay at 10 and 20 after the first step and become 11 and 22
    // after the second.
    const Step steps[] = {
        {false, 3, 4, {{"crixEC", 2}, {"crixTE", 10}, {"crixTS", 20}, {"crixFC", 1}, {"crixFE", 3}, {"crixFS", 4}}},
        {true, 1, 2, {{"crixEC", 3}, {"crixTE", 11}, {"crixTS", 22}, {"crixFC", 1}, {"crixFE", 3}, {"crixFS", 4}}},
    };
    int64_t time = 100;
    for (const auto& step : steps) {
        auto newer = FenwixEventRecord::initWithEName("m", "", "", "", ++time, step.elapse, step.size, step.success);
        newer->params = platform::Value::Dictionary{{"n", platform::Value(2)}};
        ASSERT_TRUE(handler->mergeEvent(older, newer));
        for (const auto& [key, value] : step.expected) EXPECT_EQ(older->params->at(key).asInt64(), value) << key;
        EXPECT_EQ(older->params->at("crixUT").asInt64(), time);
    }
    // Numeric values of the caller are added up under their own key, here 2 + 2. The record's own
    // elapse takes in every event, failed or not: 10 + 3 + 1 = 14.
    EXPECT_EQ(older->params->at("n").asDouble(), 4.0);
    EXPECT_EQ(older->elapse, 14);
    EXPECT_FALSE(handler->mergeEvent(older, FenwixEventRecord::initWithEName("other", "", "", "", 1, 0, 0, true)));
}

TEST_F(TablesTest, SamplingBySeededDraws) {
    auto part = std::make_shared<FenwixModuleStrategy>();
    part->moduleKey = 1;
    part->onOff = true;
    // "tenth" lets about one draw in ten through. A zero as the last part is not divided by: it
    // comes out at about one half.
    part->sampleEvent = std::vector<std::string>{"tenth,1,10", "never,0,10", "half,1,0", "bad,1"};
    FenwixEventModule::sharedInstance()->setModuleStrategy(part);
    // The seed makes the draws repeatable. The names share one sequence, so adding a name to the
    // loop shifts the numbers of the others, though the tolerances are wide enough for that.
    platform::Random::seed(7);
    std::map<std::string, int> passed;
    for (int i = 0; i < 2000; ++i)
        for (const char* name : {"tenth", "never", "half", "bad", "free"})
            passed[name] += FenwixEventManager::isUploadBySampleEvent(name) ? 1 : 0;
    EXPECT_NEAR(passed["tenth"], 200, 60);
    EXPECT_EQ(passed["never"], 0);
    EXPECT_NEAR(passed["half"], 1000, 100);
    EXPECT_EQ(passed["bad"], 2000);  // a rule of two parts is not a rule
    EXPECT_EQ(passed["free"], 2000);
    // Failed actions are never sampled out.
    EXPECT_TRUE(AnalyticsInterface::onDirectUserAction(std::string("never"), true, 0, 0));
    EXPECT_EQ(FenwixRealTimeEventHandler::bufferedCount(), 0u);
    AnalyticsInterface::onDirectUserAction(std::string("never"), false, 0, 0);
    EXPECT_EQ(FenwixRealTimeEventHandler::bufferedCount(), 1u);
}

TEST_F(TablesTest, StrategyRepairsAndComparison) {
    FenwixLocalStrategy s;
    s.zipAlg = 0;
    s.encAlg = 3;
    s.encKey.clear();
    s.dbMaxSize = 1000;
    // Values out of range are replaced in place and not refused: both algorithms fall back to -1,
    // an empty key to the request key, and a size of 1000 is cut to 400.
    s.checkSafe();
    EXPECT_EQ(s.zipAlg, -1);
    EXPECT_EQ(s.encAlg, -1);
    EXPECT_EQ(s.encKey, kRequestKey);
    EXPECT_EQ(s.dbMaxSize, 400);

    auto a = std::make_shared<FenwixLocalStrategy>();
    auto part = std::make_shared<FenwixModuleStrategy>();
    part->moduleKey = 1;
    part->onOff = true;
    part->uploadUrl = "http://127.0.0.1/analytics/upload";
    part->preventEventCode = std::vector<std::string>{"login"};
    a->addModuleStrategy(part);
    auto b = a->copy();
    EXPECT_TRUE(a->isEqual(*b));
    b->dbMaxSize = 100;  // not compared
    EXPECT_TRUE(a->isEqual(*b));
    // The copy must own its module parts. If both strategies shared this one, the change would
    // show in each of them and they would still compare as equal.
    b->getStrategyForKey(1)->onOff = false;
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_FALSE(part->isEventCanReport("login"));
    EXPECT_TRUE(part->isEventCanReport("logout"));
    EXPECT_FALSE(isHttpUrl("ftp://127.0.0.1/x"));
    EXPECT_TRUE(isHttpUrl("HTTPS://127.0.0.1/x"));
}

TEST_F(TablesTest, NetworkKindAndDeviceFacts) {
    using platform::Telephony::setCurrentRadioAccessTechnology;
    EXPECT_EQ(FenwixNetworkUtil::getAPN(), "wifi");
    EXPECT_EQ(FenwixNetworkUtil::getWifiMacAddress(), 0x020000000001LL);
    struct Case {
        std::optional<std::string> radio;
        const char* apn;
    };
    setCellular(true);
    for (const auto& c : {Case{std::nullopt, "XG"}, Case{"CTRadioAccessTechnologyLTE", "4G"},
                          Case{"CTRadioAccessTechnologyWCDMA", "3G"}, Case{"CTRadioAccessTechnologyEdge", "2G"}}) {
        setCurrentRadioAccessTechnology(c.radio);
        // The probe is reset after each change of radio so that the answer belongs to the new one
        // and cannot be left over from the round before.
        FenwixNetworkUtil::resetProbe();
        EXPECT_EQ(FenwixNetworkUtil::getAPN(), c.apn) << c.radio.value_or("none");
    }
    platform::Telephony::setSubscriberCellularProvider(platform::Telephony::Carrier{"Carrier", "460", "01"});
    // The identity is the country code followed by the network code, "460" and "01", with nothing
    // between them.
    EXPECT_EQ(FenwixNetworkUtil::getIMSI(), "46001");
    EXPECT_EQ(FenwixNetworkUtil::getMobileNetCarries(), "Carrier");
    // The radio and the carrier are still set, so this also shows that having no connection
    // outranks them.
    setOffline();
    EXPECT_EQ(FenwixNetworkUtil::getAPN(), "notreach");

    platform::ProcessUsage::cpuUsage();
    EXPECT_GE(platform::ProcessUsage::cpuUsage(), 0.0);
    EXPECT_GT(platform::ProcessUsage::residentBytes(), 0);
    // There is no space between the system's name and its version in this text.
    EXPECT_EQ(FenwixDeviceUtil::getOSVersion(), "iPhone OS" + platform::Device::identity().systemVersion);
}

}  // namespace
}  // namespace fenwixtest
