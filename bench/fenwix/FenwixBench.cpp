// Speed of the analytics SDK's hot paths, each against a reference measured in the same run:
//   - `saveObjects` of batches of 20 event records against a bare loop of one prepared insert per
//     row inside one transaction, with the same pragmas, the same archive and DES per row
//     (goal: throughput at least 0.8 of the reference, i.e. time ratio at most 1.25);
//   - `onDirectUserAction` on the caller's thread against a mutex-guarded vector append
//     (goal <= 100; the caller does no I/O).
// Counters: figure and reference in microseconds or nanoseconds (medians), ratio, goal_max.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "sdk/fenwix/AnalyticsInterface.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixTesting.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the caller's vector in place and takes the upper middle element, so 300 samples give index
// 150. The vector must hold at least one sample, and its order by iteration is lost afterwards.
double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The ratio is the median figure over the median reference, not a median of per-iteration ratios,
// so one stalled iteration hardly moves it. Both vectors must be in the same unit.
void report(benchmark::State& state, std::vector<double>& figures, std::vector<double>& references,
            double goalMax, const char* label) {
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = goalMax;
    state.SetLabel(label);
}

// Each call builds new records that differ only in their time, 1445324645000 to 1445324645019, so
// two calls give equal but separate rows.
fenwix::PersistList batch() {
    fenwix::PersistList records;
    for (int i = 0; i < 20; ++i)
        records.push_back(fenwix::FenwixEventRecord::initWithEName(
            "enter_trackpad", "A8=10000&A23=Xov&Lumo=&prod_ver=1.0(1)&", "wifi", "127.0.0.1", 1445324645000 + i, 0,
            0, true));
    return records;
}

// The reference: the same rows through a bare prepared-insert loop in one transaction.
void bareInsert(sqlite3* db, sqlite3_stmt* stmt, const fenwix::PersistList& records, const std::string& key) {
    // Without the explicit transaction SQLite would commit each of the 20 inserts on its own, and
    // the reference would mostly measure commits.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& r : records) {
        const auto blob = *fenwix::FenwixEncryptUtil::enCryptDES(*r->encodeData(), key);
        // Parameter numbers start at 1 and follow the column list of the insert prepared in
        // BM_SaveObjectsBatchOf20; change the two together.
        sqlite3_bind_int(stmt, 1, r->type);
        sqlite3_bind_int(stmt, 2, r->priority);
        sqlite3_bind_int64(stmt, 3, r->time);
        // SQLITE_TRANSIENT has SQLite copy the bytes: the binding survives sqlite3_reset, while
        // blob is gone at the end of each pass.
        sqlite3_bind_blob(stmt, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 5, static_cast<int64_t>(blob.size()));
        sqlite3_bind_int(stmt, 6, 0);
        sqlite3_bind_int64(stmt, 7, 0);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Both sides write in the same iteration, the reference to its own bare.db in the temporary
// container, so the two grow by 20 rows each time and face similar machine load.
void BM_SaveObjectsBatchOf20(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    fenwix::testing::resetSharedState();
    fenwix::registerEventRecordTypes();
    auto store = fenwix::FenwixSqlitePersistHandler::getDefaultHandler();
    const std::string key = fenwix::FenwixSettings::current().storeKey;
    sqlite3* db = nullptr;
    sqlite3_open(platform::stringByAppendingPathComponent(container.container().documentsPath(), "bare.db").c_str(),
                 &db);
    // Encoding and auto_vacuum come first because SQLite fixes them once the database has content;
    // after the create table they would have no effect.
    sqlite3_exec(db, "PRAGMA encoding = \"UTF-8\"; PRAGMA auto_vacuum=1; PRAGMA journal_mode=WAL; create table "
                     "ana_persist (id integer primary key, type integer, priority integer,encLength integer,time "
                     "integer, count integer, md5 integer, encodeData blob)",
                 nullptr, nullptr, nullptr);
    // Prepared once outside the loop, so parsing the SQL is in no sample.
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into ana_persist (type, priority, time, encodeData, encLength, count, md5) values "
                       "(?,?,?,?,?,?,?)",
                       -1, &stmt, nullptr);
    std::vector<double> figures, references;
    for (auto _ : state) {
        // Both batches are built before t0, which keeps their construction out of the two timings.
        auto a = batch(), b = batch();
        auto t0 = Clock::now();
        store->saveObjects(a, nullptr);
        auto t1 = Clock::now();
        bareInsert(db, stmt, b, key);
        auto t2 = Clock::now();
        figures.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        references.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    // The statement has to be finalized first, since sqlite3_close refuses to close a connection
    // that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    report(state, figures, references, 1.25, "saveObjects(20) vs bare insert loop, us");
    fenwix::testing::resetSharedState();
}
// Without manual time, the library's own time column covers batch building and both sides; the
// counters hold the separate figures.
BENCHMARK(BM_SaveObjectsBatchOf20)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_OnDirectUserAction(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    fenwix::testing::resetSharedState();
    // Large batches so that the timing covers recording, not sending.
    fenwix::FenwixRealTimeEventHandler::setUserRealEventCount(50);
    // One call ahead of the loop keeps first-use costs out of the samples.
    fenwix::AnalyticsInterface::onDirectUserAction(std::string("warm"), true, 0, 0);
    std::mutex mutex;
    std::vector<std::string> reference;
    std::vector<double> figures, references;
    for (auto _ : state) {
        // Each sample is a single call, so the cost of reading the clock is part of both figures.
        auto t0 = Clock::now();
        fenwix::AnalyticsInterface::onDirectUserAction(std::string("enter_trackpad"), true, 0, 0);
        auto t1 = Clock::now();
        {
            std::lock_guard lock(mutex);
            // The vector grows to 2000 entries; the few appends that reallocate are outliers that
            // the median drops.
            reference.push_back("enter_trackpad");
        }
        // Read after the lock's scope ends, so unlocking counts towards the reference.
        auto t2 = Clock::now();
        figures.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        references.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        // Runs after t2 and so is in no sample. Acting at 40 keeps a margin of 10 below the count
        // of 50 set above.
        if (fenwix::FenwixRealTimeEventHandler::bufferedCount() >= 40) {
            fenwix::FenwixRealTimeEventHandler::sharedInstance()->getUploadPkg(0);
            fenwix::AnalyticsInterface::clearRecordedUserActions();
        }
    }
    report(state, figures, references, 100, "onDirectUserAction vs mutex vector append, ns");
    fenwix::testing::resetSharedState();
}
BENCHMARK(BM_OnDirectUserAction)->Iterations(2000)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
