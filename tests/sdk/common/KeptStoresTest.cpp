// Every file the SDKs keep between runs, under the kept-file rule: a read fault (no free descriptor;
// an I/O error, injected through the read seam of the one read function and, for the SQLite stores,
// through a VFS whose reads fail) is no damage: the call fails or waits, the files and their data stay
// as they are and read back afterwards. True damage (zeroed, truncated, random, a folder, a link to a
// huge file) is moved aside once with its line, and the store works afresh.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/console/Console.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixTesting.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixPersist.h"
#include "sdk/fenwix/FenwixTesting.h"
#include "tests/support/FaultySqlite.h"
#include "tests/support/FileFaults.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// SQLite's reads fail through this VFS while a test asks (the default VFS for the whole binary).
FaultySqlite& sqliteFaults() {
    // Built on the first call and kept until the program ends, since SQLite holds on to a
    // registered VFS by address. The fixture's constructor makes that first call, ahead of any
    // store opening a database.
    static FaultySqlite vfs;
    return vfs;
}

// A file that cannot be opened reads as an empty string, so an equal result before and after also
// needs the path to be a real one; the test checks that it is not empty.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Asked for anew at each call, because every round of the tests runs in a container of its own and
// a remembered path would point into an earlier one.
std::string documents() { return platform::AppContainer::current().documentsPath(); }
std::string crixFolder() { return documents() + "/.crix"; }

// A new process on the same container, as far as the SDKs' shared objects go.
void newProcess() {
    // Without these resets a store could answer from memory, and a test would learn nothing about
    // the file.
    crixsdk::testing::resetSharedState();
    fenwix::testing::resetSharedState();
    chirra::zta::ZQOZTAStore::resetForTesting();
}

// Crashes made here share one fixed time and differ by hash, which also serves as their expUid. A
// caller that needs a distinct time changes it afterwards.
std::shared_ptr<crixsdk::CrixExpObj> crash(const std::string& hash) {
    auto e = std::make_shared<crixsdk::CrixExpObj>();
    e->crashType = "100";
    e->hash = hash;
    e->time = e->cashTime = 1445324645000;
    e->expUid = hash;
    e->callStack = "main + 12";
    return e;
}

// Loads before it looks, so it works both right after a reset and on objects whose earlier load
// failed.
bool hasCrash(const std::string& hash) {
    auto files = crixsdk::CrixFilePersistHandler::sharedInstance();
    files->loadAllDatas();
    for (const auto& e : files->getAllCrashed(10))
        if (e->hash == hash) return true;
    return false;
}

// A negative count means that the database could not be read, which callers must keep apart from
// 0, an empty store.
int analyticsRows() {
    return fenwix::FenwixSqlitePersistHandler::getDefaultHandler()->getObjectCountOfTypes({2}, nullptr);
}

// Here an unreadable database and an empty one both count as 0, so the fault test relies on the
// unchanged bytes and the later read to tell them apart.
int ztaRows() { return static_cast<int>(chirra::zta::ZQOZTAStore::getInstance()->getStoredEventsNum()); }
void ztaKeep(const char* content) {
    // The row is inserted by plain SQL, without going through event reporting; the four values
    // follow the order of the columns named in the statement.
    auto store = chirra::zta::ZQOZTAStore::getInstance();
    store->updateDatabase("insert into events(content, status, send_count, ts) values(?, ?, ?, ?)",
                          {std::string(content), 1, 0, 1445324645});
}

// One kept file of an SDK: how its store keeps something, reads it back in a new process, answers
// while the file cannot be read, and works after damage.
struct Kept {
    const char* name;
    // A function, since the path depends on the current container and, for the crash record, on a
    // file that exists only once something has been kept.
    std::function<std::string()> path;
    // An ASSERT within one of these functions leaves that function alone, not the test that called
    // it; the test goes on and fails at its later checks.
    std::function<void()> keep;
    std::function<bool()> readsBack;
    // A call while the file cannot be read: true when it finds nothing (it may not pretend to) and
    // the store writes nothing over the file.
    std::function<bool()> callDuringFault;
    // Stores something new, starts a new process and reads it back, so that success means the new
    // file was written and is readable.
    std::function<bool()> worksAfresh;
    // Whether what was kept survives the file's damage (made again from other files).
    bool keptSurvivesDamage = false;
};

// Rises through the whole run, so a value made for one round cannot be mistaken for one left by
// another.
int gCount = 0;
std::string fresh(const char* stem) { return stem + std::to_string(++gCount); }

// An SDK's key store, through its model's getter and setter.
Kept keyStore(const char* name, std::function<std::string()> path,
              std::function<std::optional<platform::Value>(const std::string&)> get,
              std::function<void(const std::string&, platform::Value)> persist) {
    // The values follow the order of the fields in Kept, and keptSurvivesDamage stays false. The
    // accessors are captured by copy because the parameters are gone by the time the functions
    // run.
    return {name,
            std::move(path),
            [persist] { persist("kept.identifier", platform::Value("ID-1")); },
            [get] { return get("kept.identifier") == platform::Value("ID-1"); },
            [get, persist] {
                // The lookup comes before the write, so it reports what the faulty read gave. The
                // write then tempts the store to save a list holding just "day", which would wipe
                // out the identifier.
                const bool nothing = !get("kept.identifier");
                persist("day", platform::Value("2015-10-20"));
                return nothing;
            },
            [get, persist] {
                const std::string value = fresh("v");
                persist("k", platform::Value(value));
                newProcess();
                return get("k") == platform::Value(value);
            }};
}

const std::vector<Kept>& keptFiles() {
    using crixsdk::CrixFilePersistHandler;
    using crixsdk::CrixModelBase;
    using fenwix::FenwixAnaModel;
    // Built once and shared by both tests. That works because the entries hold functions that
    // fetch paths and shared objects when called, and no state of a particular container.
    static const std::vector<Kept> files = {
        keyStore(
            "crash key store", [] { return crixFolder() + "/.crixios.plist"; },
            [](const std::string& key) { return CrixModelBase::getDefualtAnaModel()->getKey(key); },
            [](const std::string& key, platform::Value v) { CrixModelBase::getDefualtAnaModel()->persistKey(key, v); }),
        keyStore(
            "analytics key store", [] { return documents() + "/.crix.plist"; },
            [](const std::string& key) { return FenwixAnaModel::getDefualtFenwixAnaModel()->getKey(key); },
            [](const std::string& key, platform::Value v) {
                FenwixAnaModel::getDefualtFenwixAnaModel()->persistKey(key, v);
            }),
        {"crash index", [] { return crixFolder() + "/.crash_meta.data"; },
         [] { ASSERT_TRUE(CrixFilePersistHandler::sharedInstance()->saveOneCrash(crash("UNSENT"))); },
         [] { return hasCrash("UNSENT"); },
         [] {
             // With nothing loaded, persisting would write an empty index over the good one. The
             // store has to hold back, which the test sees from the file's unchanged bytes.
             auto files = CrixFilePersistHandler::sharedInstance();
             files->loadAllDatas();
             files->persistAllCrashMetaDatas();
             return !files->hasCrash();
         },
         [] {
             const std::string hash = fresh("NEW");
             CrixFilePersistHandler::sharedInstance()->saveOneCrash(crash(hash));
             newProcess();
             return hasCrash(hash);
         },
         true},  // the index is made again from the record file
        {"crash record",
         [] {
             // The record's name is not fixed, so it is found by its prefix. Copies moved aside
             // begin the same way and are skipped; an empty string means that no record exists.
             const auto names = platform::contentsOfDirectoryAtPath(crixFolder()).value_or(std::vector<std::string>{});
             for (const auto& name : names)
                 if (name.rfind(".crash_2", 0) == 0 && !platform::isDamagedCopyName(name))
                     return crixFolder() + "/" + name;
             return std::string();
         },
         [] { ASSERT_TRUE(CrixFilePersistHandler::sharedInstance()->saveOneCrash(crash("UNSENT"))); },
         [] { return hasCrash("UNSENT"); },
         [] {
             auto files = CrixFilePersistHandler::sharedInstance();
             files->loadAllDatas();
             // The answer is taken before the cleanup. A record that could not be read must not be
             // counted as invalid, or deleteAllInvalidCrashes would remove an unsent crash.
             const bool none = files->getAllCrashed(10).empty();
             files->deleteAllInvalidCrashes();
             return none;
         },
         [] {
             const std::string hash = fresh("NEW");
             auto e = crash(hash);
             // fresh() has just raised the counter, so the shift is at least 1000: with a count of
             // 3 the time becomes 1445324648000. The new crash thus differs in time from the one
             // kept earlier.
             e->cashTime += gCount * 1000;
             CrixFilePersistHandler::sharedInstance()->saveOneCrash(e);
             newProcess();
             return hasCrash(hash);
         }},
        {"session summaries", [] { return crixFolder() + "/.user_info.data"; },
         [] {
             // Saving puts the summary into the loaded list, and the persist call after it writes
             // the list out. Loading first keeps summaries already on disk in that list.
             auto files = CrixFilePersistHandler::sharedInstance();
             files->loadAllDatas();
             auto info = std::make_shared<crixsdk::CrixSummaryInfo>();
             info->sessionId = "SESSION-1";
             files->saveOneData(info);
             files->persistAllUserInfoDatas();
         },
         [] {
             auto files = CrixFilePersistHandler::sharedInstance();
             files->loadAllDatas();
             for (const auto& info : files->getAllDatas())
                 if (info->sessionId == "SESSION-1") return true;
             return false;
         },
         [] {
             auto files = CrixFilePersistHandler::sharedInstance();
             files->loadAllDatas();
             // The size is read before a summary is added, since it would be 1 afterwards.
             // Persisting that one-entry list would replace the kept sessions if the store took
             // the failed load for an empty file.
             const bool none = files->getCurrSize() == 0;
             files->saveOneData(std::make_shared<crixsdk::CrixSummaryInfo>());
             files->persistAllUserInfoDatas();
             return none;
         },
         [] {
             auto files = CrixFilePersistHandler::sharedInstance();
             files->loadAllDatas();
             auto info = std::make_shared<crixsdk::CrixSummaryInfo>();
             info->sessionId = fresh("S");
             files->saveOneData(info);
             files->persistAllUserInfoDatas();
             newProcess();
             // The handler is fetched again, as the reset has replaced the shared one. The summary
             // made above stays alive through its own pointer and supplies the id to look for.
             auto next = CrixFilePersistHandler::sharedInstance();
             next->loadAllDatas();
             for (const auto& i : next->getAllDatas())
                 if (i->sessionId == info->sessionId) return true;
             return false;
         }},
        {"crash strategy", [] { return crixFolder() + "/.new_strategy.data"; },
         [] {
             auto s = std::make_shared<crixsdk::CrixLocalStrategy>();
             s->url = "http://127.0.0.1:1/kept";
             CrixFilePersistHandler::sharedInstance()->saveCommonStrategy(s);
         },
         [] {
             // A missing or unreadable strategy comes back as null, so the pointer is tested
             // before its address is compared.
             auto s = CrixFilePersistHandler::sharedInstance()->loadCommonStrategyFile();
             return s && s->url == "http://127.0.0.1:1/kept";
         },
         [] { return !CrixFilePersistHandler::sharedInstance()->loadCommonStrategyFile(); },
         [] {
             auto s = std::make_shared<crixsdk::CrixLocalStrategy>();
             s->url = "http://127.0.0.1:1/" + fresh("s");
             CrixFilePersistHandler::sharedInstance()->saveCommonStrategy(s);
             newProcess();
             auto read = CrixFilePersistHandler::sharedInstance()->loadCommonStrategyFile();
             return read && read->url == s->url;
         }},
        {"analytics store", [] { return documents() + "/.analytics.db"; },
         [] {
             // The record types are registered before the save, here and again when the store is
             // tried after damage.
             fenwix::registerEventRecordTypes();
             auto r = fenwix::FenwixEventRecord::initWithEName("kept", "", "wifi", "", 1, 0, 0, true);
             ASSERT_TRUE(fenwix::FenwixSqlitePersistHandler::getDefaultHandler()->saveObjects({r}, nullptr));
         },
         [] { return analyticsRows() == 1; },
         [] { return analyticsRows() < 0; },
         [] {
             // A negative count is raised to 0, so that the one row added below leads to a total
             // of 1 and not to a comparison with -1.
             const int before = std::max(0, analyticsRows());
             fenwix::registerEventRecordTypes();
             auto r = fenwix::FenwixEventRecord::initWithEName(fresh("e"), "", "wifi", "", 1, 0, 0, true);
             fenwix::FenwixSqlitePersistHandler::getDefaultHandler()->saveObjects({r}, nullptr);
             newProcess();
             return analyticsRows() == before + 1;
         }},
        {"ZTA store", [] { return chirra::zta::ZQOZTAStore::databasePath(); }, [] { ztaKeep("{\"ei\":\"kept\"}"); },
         [] { return ztaRows() == 1; },
         [] {
             // Dropping the store first makes it open its database while the fault is on, instead
             // of using a connection that was opened earlier.
             chirra::zta::ZQOZTAStore::resetForTesting();
             return ztaRows() == 0;
         },
         [] {
             // Judged by the difference, so it holds whether or not the store starts out empty.
             const int before = ztaRows();
             ztaKeep("{\"ei\":\"new\"}");
             newProcess();
             return ztaRows() == before + 1;
         }},
    };
    return files;
}

class KeptStoresTest : public ::testing::Test {
protected:
    // The failing VFS has to be in place before a store opens its database. The sink comes before
    // the reset, so lines printed by the reset are caught as well.
    KeptStoresTest() {
        sqliteFaults();
        platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
        newProcess();
    }
    // The stores are let go while the sink still works. The sink is then removed because it points
    // to this object, whose list and mutex are about to be destroyed.
    ~KeptStoresTest() override {
        newProcess();
        platform::Console::setSink(nullptr);
    }
    // Hands over the lines and leaves the list empty, so a call whose result is ignored serves to
    // forget what was printed so far. The lock covers lines arriving from other threads.
    std::vector<std::string> takeLines() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Counts lines and not occurrences: a line that holds the text twice still adds 1.
    static size_t holding(const std::vector<std::string>& lines, const std::string& text) {
        size_t n = 0;
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }

    platform::testing::TestEnvironment env;

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Each pair of file and fault is played from the start: keep something, start anew, make the read
// fail, then check the answer, the console, the bytes on disk and two later reads.
TEST_F(KeptStoresTest, AReadFaultLeavesEveryKeptFileAndItsDataInPlace) {
    for (const auto& kept : keptFiles())
        for (Fault fault : kFaults) {
            SCOPED_TRACE(std::string(kept.name) + ", " + faultName(fault));
            // A new container for each round, followed by a reset, so that no shared object still
            // works on the folder of the round before.
            platform::TemporaryAppContainer container;
            newProcess();
            kept.keep();
            // Forgets what was just kept, so that the call under the fault has to go to the file.
            newProcess();
            const std::string path = kept.path();
            ASSERT_FALSE(path.empty());
            const std::string before = bytesOf(path);
            takeLines();
            bool answered = false;
            {
                // The optional turns on failing SQLite reads for the I/O error alone; lack of
                // descriptors is left to whileFaulty. The block ends it before the checks, which
                // need to read again.
                std::optional<FaultySqlite::Failing> sqlite;
                if (fault == Fault::IOError) sqlite.emplace(sqliteFaults());
                whileFaulty(fault, [&] { answered = kept.callDuringFault(); });
            }
            EXPECT_TRUE(answered);
            const auto lines = takeLines();
            // Stores word their line in one of two ways, so either will do, but silence will not:
            // a fault has to be reported.
            EXPECT_GE(holding(lines, "could not be read") + holding(lines, "cannot be opened now"), 1u)
                << ::testing::PrintToString(lines);
            EXPECT_EQ(holding(lines, "moved aside"), 0u) << ::testing::PrintToString(lines);
            EXPECT_EQ(bytesOf(path), before);
            EXPECT_TRUE(damagedCopies(path).empty());
            // The same objects read it once the fault is over, and so does the next launch.
            EXPECT_TRUE(kept.readsBack());
            newProcess();
            EXPECT_TRUE(kept.readsBack());
        }
}

TEST_F(KeptStoresTest, DamageIsSetAsideOnceWithItsLineAndTheStoreWorksAfresh) {
    for (const auto& kept : keptFiles())
        for (Damage damage : kDamages) {
            SCOPED_TRACE(std::string(kept.name) + ", " + damageName(damage));
            platform::TemporaryAppContainer container;
            newProcess();
            kept.keep();
            newProcess();
            const std::string path = kept.path();
            // The scratch path lies inside the container but apart from the stores' own files, so
            // it vanishes with the round.
            damageFile(path, damage, container.root() + "/scratch");
            takeLines();
            // This read is the call that meets the damage. It finds nothing, except for the crash
            // index, which is rebuilt from the record file and so still gives the crash.
            EXPECT_EQ(kept.readsBack(), kept.keptSurvivesDamage);
            const auto lines = takeLines();
            // The space after the path excludes longer names that begin with it, such as the
            // damaged copy's. Exactly one line may name the file, and the next check wants that
            // line to say where it went.
            EXPECT_EQ(holding(lines, path + " "), 1u) << ::testing::PrintToString(lines);
            EXPECT_EQ(holding(lines, "moved aside to " + path + ".damaged"), 1u) << ::testing::PrintToString(lines);
            EXPECT_EQ(damagedCopies(path).size(), 1u);
            EXPECT_TRUE(kept.worksAfresh()) << ::testing::PrintToString(takeLines());
            newProcess();
            kept.readsBack();
            // The result of the read does not matter here, just its silence. As gtest builds a
            // failure message only on failure, lines printed by worksAfresh are still in the list
            // and are counted too.
            EXPECT_EQ(holding(takeLines(), "moved aside"), 0u) << "the damage is met once";
        }
}

}  // namespace
