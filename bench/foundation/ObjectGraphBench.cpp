// The object-graph store against raw SQLite on the same file, in the same run.
//
//   Fetch: 10,000 of 20,000 objects by a predicate on an indexed attribute through a fresh context
//          (objects made and registered) against the same SELECT stepped on its own connection,
//          each row read into a plain struct. Letting go of the results is timed apart
//          (`ratio_with_release`).
//   Save:  saving 10,000 inserted objects (one transaction) against the same rows inserted with
//          one prepared statement inside BEGIN/COMMIT. Inserting the objects is not timed.
//
// `ratio` = context time / raw time (goal_max 2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/PersistentStoreCoordinator.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"

namespace {

using namespace platform;
using SteadyClock = std::chrono::steady_clock;
// Half of the 20,000 rows that the fetch benchmark stores, and the number of objects that one save
// writes. The label in report() and the count in the fetch check depend on it.
constexpr int kObjects = 10000;

// The entity and attribute names here are also spelled out in the raw SQL below, so a rename has
// to be made in both places. Only serial is indexed, which is why the fetch predicate compares
// that attribute.
std::shared_ptr<ManagedObjectModel> recordModel() {
    Value::Array attributes{Value::Dictionary{{"name", "name"}, {"type", 700}},
                            Value::Dictionary{{"name", "serial"}, {"type", 300}, {"indexed", true}},
                            Value::Dictionary{{"name", "amount"}, {"type", 500}}};
    Value::Array entities{Value::Dictionary{{"name", "Record"}, {"attributes", Value(attributes)}}};
    return ManagedObjectModel::modelWithDescription(Value(Value::Dictionary{{"entities", Value(entities)}}));
}

// One database file reached in two ways: through the coordinator, which the contexts share, and
// through raw, a plain SQLite connection. The raw statements create no table themselves; they
// count on the Record table being there once the store has been added. Members are initialised in
// declaration order, so folder has to stay ahead of url.
struct Store {
    std::string folder = makeTemporaryDirectory("objectgraph-bench");
    std::string url = folder + "/bench.sqlite";
    std::shared_ptr<PersistentStoreCoordinator> coordinator =
        std::make_shared<PersistentStoreCoordinator>(recordModel());
    sqlite3* raw = nullptr;

    Store() {
        Value::Dictionary options{{kSQLitePragmasOption, Value(Value::Dictionary{{"synchronous", "OFF"}})}};
        coordinator->addPersistentStoreWithType(kSQLiteStoreType, "", url, options);
        sqlite3_open(url.c_str(), &raw);
        sqlite3_exec(raw, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    }
    ~Store() {
        // Both users of the file let go of it before its folder is removed.
        sqlite3_close(raw);
        coordinator.reset();
        removeItemAtPath(folder);
    }
    // Each call gives a new context with no objects registered yet, so a pass cannot profit from
    // objects an earlier pass made.
    std::shared_ptr<ManagedObjectContext> context() {
        auto c = std::make_shared<ManagedObjectContext>(ConcurrencyType::PrivateQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }
    // Leaves the objects pending in the context; nothing is written until the caller saves. The
    // values follow the same formula as rawInsert(), so both sides store equal rows: first 0 and i
    // 3 give "record 3", 3 and 1.5.
    void insertObjects(ManagedObjectContext& c, int count, int first) {
        for (int i = 0; i < count; ++i) {
            auto o = c.insertNewObjectForEntityForName("Record");
            o->setValueForKey("name", "record " + std::to_string(first + i));
            o->setValueForKey("serial", first + i);
            o->setValueForKey("amount", (first + i) * 0.5);
        }
    }
    // Returns the seconds for the whole job, with preparing, BEGIN and COMMIT included. The single
    // transaction matters: without it SQLite would commit after every row and the reference would
    // be far slower.
    double rawInsert(int count, int first) {
        auto start = SteadyClock::now();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(raw, "INSERT INTO \"Record\" (\"name\", \"serial\", \"amount\") VALUES (?, ?, ?)",
                           -1, &stmt, nullptr);
        for (int i = 0; i < count; ++i) {
            std::string name = "record " + std::to_string(first + i);
            // SQLITE_TRANSIENT makes SQLite take its own copy, as name is destroyed at the end of
            // each turn while the binding outlives sqlite3_reset.
            sqlite3_bind_text(stmt, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 2, first + i);
            sqlite3_bind_double(stmt, 3, (first + i) * 0.5);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        return std::chrono::duration<double>(SteadyClock::now() - start).count();
    }
    // Removes the rows but keeps the table and its index, so the next insert starts from an empty
    // table without creating it again.
    void clear() { sqlite3_exec(raw, "DELETE FROM \"Record\"", nullptr, nullptr, nullptr); }
};

// Both arguments are totals over all iterations. Totals of 0.4 s and 0.25 s over 20 iterations
// give a figure of 0.02, a reference of 0.0125 and a ratio of 1.6.
void report(benchmark::State& state, double ours, double reference) {
    state.counters["figure"] = ours / static_cast<double>(state.iterations());
    state.counters["reference"] = reference / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / reference;
    state.counters["goal_max"] = 2.0;
    state.SetLabel("seconds per 10,000 objects");
}

void BM_FetchByIndexedPredicate(benchmark::State& state) {
    Store store;
    // Serials run from 0 to 19,999, so "less than 10,000" matches exactly kObjects rows.
    store.rawInsert(2 * kObjects, 0);
    FetchRequest request("Record");
    request.predicate = Predicate::compare("serial", Predicate::Op::LessThan, kObjects);
    struct Row {
        int64_t pk;
        std::string name;
        int64_t serial;
        double amount;
    };
    double ours = 0, reference = 0, oursReleased = 0, referenceReleased = 0;
    for (auto _ : state) {
        auto context = store.context();
        auto start = SteadyClock::now();
        auto objects = context->fetchObjects(request);
        // Read before anything is released. The clock is not restarted, so mineReleased below
        // covers the fetch plus the release, not the release alone.
        double mine = std::chrono::duration<double>(SteadyClock::now() - start).count();
        objects.clear();
        context.reset();
        double mineReleased = std::chrono::duration<double>(SteadyClock::now() - start).count();

        start = SteadyClock::now();
        std::vector<Row> rows;
        sqlite3_stmt* stmt = nullptr;
        // Preparing and finalizing the statement count towards the reference time, as the whole
        // fetchObjects() call counts on the other side.
        sqlite3_prepare_v2(store.raw,
                           "SELECT t.\"_pk\", t.\"name\", t.\"serial\", t.\"amount\" FROM \"Record\" t WHERE "
                           "t.\"serial\" < ?",
                           -1, &stmt, nullptr);
        sqlite3_bind_int64(stmt, 1, kObjects);
        // The text pointer is valid only until the next step, so each name is copied into its Row.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(stmt, 0),
                            std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                                        static_cast<size_t>(sqlite3_column_bytes(stmt, 1))),
                            sqlite3_column_int64(stmt, 2), sqlite3_column_double(stmt, 3)});
        sqlite3_finalize(stmt);
        double theirs = std::chrono::duration<double>(SteadyClock::now() - start).count();
        // Taken before rows is emptied, because the check below still needs the count.
        size_t n = rows.size();
        rows = {};
        double theirsReleased = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (mine <= 0 || n != kObjects) state.SkipWithError("wrong count");
        ours += mine;
        reference += theirs;
        oursReleased += mineReleased;
        referenceReleased += theirsReleased;
        // Manual time makes the benchmark report the context's fetch alone; the release and the
        // raw pass stay out of it.
        state.SetIterationTime(mine);
    }
    report(state, ours, reference);
    // The same with letting go of the objects (the context and its registered objects) timed too.
    state.counters["ratio_with_release"] = oursReleased / referenceReleased;
}
BENCHMARK(BM_FetchByIndexedPredicate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaveInsertedObjects(benchmark::State& state) {
    Store store;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto context = store.context();
        // Done before the clock starts, so only save() is measured.
        store.insertObjects(*context, kObjects, 0);
        auto start = SteadyClock::now();
        bool saved = context->save();
        double mine = std::chrono::duration<double>(SteadyClock::now() - start).count();
        // The context and its objects go before their rows are deleted behind its back through the
        // raw connection.
        context.reset();
        store.clear();
        double theirs = store.rawInsert(kObjects, 0);
        // The table is emptied after each side's turn, so both insert the same serials into an
        // empty table in every iteration.
        store.clear();
        if (!saved) state.SkipWithError("save failed");
        ours += mine;
        reference += theirs;
        state.SetIterationTime(mine);
    }
    report(state, ours, reference);
}
BENCHMARK(BM_SaveInsertedObjects)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
