// Speed of the ZTA module's store and report framing, each against a reference in the same run:
//   - 1024 events stored (the store's queue and lock, its prepared insert), one more evicting the
//     oldest, then loaded, marked in flight and deleted in batches of 30 through the store, against
//     the same statements on a bare SQLite connection doing the same work (JSON texts included);
//     goal: at most 1.5x.
//   - a batch of 30 events of 4 KiB framed for the wire (gzip behind the length, RC4), against zlib
//     and Nettle called directly; goal: at most 1.1x.
// Counters: figure and reference in milliseconds (medians), ratio, goal_max.
#include <benchmark/benchmark.h>
#include <nettle/arcfour.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "sdk/chirra/ZTA/ZQOZTA.h"
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"

namespace {

using namespace chirra::zta;
using Clock = std::chrono::steady_clock;

// Sorts the caller's vector in place and takes the element at size / 2, so the vector must not be
// empty. With 5 samples that is the third smallest; with 100 it is the 51st, the upper of the two
// middle ones.
double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Timestamps rise by one from 1000, so no two events share one and event 0 is the single oldest.
// The eviction by min(ts) in bare() relies on this to remove exactly one row.
std::vector<std::shared_ptr<ZQOZTACustomEvent>> makeEvents(size_t n) {
    std::vector<std::shared_ptr<ZQOZTACustomEvent>> events;
    for (size_t i = 0; i < n; ++i) {
        auto e = std::make_shared<ZQOZTACustomEvent>();
        e->eventID = "bench" + std::to_string(i);
        e->ts = static_cast<uint32_t>(1000 + i);
        events.push_back(e);
    }
    return events;
}

// Only the work between start and end is timed. The container is declared first and so outlives
// the last reset, which drops the store before the container goes.
double throughStore(const std::vector<std::shared_ptr<ZQOZTACustomEvent>>& events) {
    platform::TemporaryAppContainer container;
    ZQOZTAStore::resetForTesting();
    auto store = ZQOZTAStore::getInstance();
    const auto start = Clock::now();
    for (const auto& e : events) store->storeEvent(e, false, nullptr);
    store->drain();
    // Each round's deletes must lower the stored count, since that count is the loop's only way
    // out.
    while (store->storedEventCount() > 0) {
        StoreEvents batch;
        // The load runs on the store's queue, and sync returns once it has run, so batch is filled
        // before updateEvents reads it.
        store->queue()->sync([&] { store->loadCachedEvents(batch); });
        store->updateEvents(batch, 2);
        store->deleteEvents(batch, nullptr);
        store->drain();
    }
    const auto end = Clock::now();
    ZQOZTAStore::resetForTesting();
    return ms(start, end);
}

// Opening the database and creating the table stay outside the timed span, as does closing it.
double bare(const std::vector<std::shared_ptr<ZQOZTACustomEvent>>& events) {
    platform::TemporaryAppContainer container;
    sqlite3* db = nullptr;
    sqlite3_open((container.root() + "/bare.db").c_str(), &db);
    sqlite3_exec(db,
                 "create table events(event_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, content TEXT, status "
                 "INTEGER, send_count INTEGER, ts INTEGER)",
                 nullptr, nullptr, nullptr);
    // Compiles, steps once and finalizes on every call, so each update and delete pays for its own
    // prepare, unlike the insert below. Parameters are numbered from 1 in SQLite. A single step
    // completes a statement that returns no rows.
    auto run = [&](const char* sql, std::initializer_list<int64_t> values) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        int i = 1;
        for (int64_t v : values) sqlite3_bind_int64(s, i++, v);
        sqlite3_step(s);
        sqlite3_finalize(s);
    };
    const auto start = Clock::now();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsertEventSql, -1, &insert, nullptr);
    for (size_t i = 0; i < events.size(); ++i) {
        // With 1025 events this fires once, before the last insert: 1024 rows are present, the one
        // with ts 1000 goes, and the insert brings the count back to 1024.
        if (i == 1024) run("delete from events where ts in (select min(ts) from events)", {});
        const std::string text = events[i]->toJsonString();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, and that copy is part of
        // the measured cost.
        sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, 1);
        sqlite3_bind_int64(insert, 3, 0);
        sqlite3_bind_int64(insert, 4, events[i]->ts);
        sqlite3_step(insert);
        sqlite3_clear_bindings(insert);
        // A stepped statement must be reset before it can be bound again for the next event.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // 1024 rows in batches of 30 make 34 full rounds and one of 4; the select after that finds
    // nothing and ends the loop.
    for (;;) {
        std::vector<int64_t> ids;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "select event_id, content, status, send_count, ts from events where status = ? order by ts limit ?",
                           -1, &s, nullptr);
        sqlite3_bind_int64(s, 1, 1);
        sqlite3_bind_int64(s, 2, 30);
        while (sqlite3_step(s) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        if (ids.empty()) break;
        // One transaction per batch gives a single commit for up to 30 updates; without it each
        // update would commit by itself.
        run("BEGIN TRANSACTION", {});
        for (auto id : ids) run("update events set status = ? where event_id = ?", {2, id});
        run("END TRANSACTION", {});
        run("BEGIN TRANSACTION", {});
        for (auto id : ids) run("delete from events where event_id = ?", {id});
        run("END TRANSACTION", {});
        // Stands beside the count that throughStore asks for each round; the result is dropped.
        run("select count(*) from events where status = ?", {1});
    }
    const auto end = Clock::now();
    sqlite3_close(db);
    return ms(start, end);
}

void BM_StoreAgainstBareSqlite(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    // One more than the 1024 at which bare() evicts, so the eviction is part of the run.
    const auto events = makeEvents(1025);
    std::vector<double> figures, references;
    for (auto _ : state) {
        figures.push_back(throughStore(events));
        references.push_back(bare(events));
    }
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    // A ratio of two medians, not the median of per-iteration ratios. The goal beside it is only
    // reported; nothing here fails when it is exceeded.
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = 1.5;
}
// The benchmark's own time column covers both sides together, so the comparison is in the
// counters.
BENCHMARK(BM_StoreAgainstBareSqlite)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FramingAgainstDirectCalls(benchmark::State& state) {
    std::string body = "[";
    for (int i = 0; i < 30; ++i) {
        std::string item = "{\"ei\":\"e" + std::to_string(i) + "\",\"kv\":{\"x\":\"";
        // Appends 0, 919, 838, 757 and so on until the item holds 4090 to 4092 bytes; the closing
        // three characters bring it just under 4 KiB. k restarts for each item, so items differ
        // only by their index.
        for (int k = 0; item.size() < 4090; ++k) item += std::to_string(k * 7919 % 1000);
        body += (i ? "," : "") + item + "\"}}";
    }
    body += "]";
    const std::string key = ZTASettings::current().rc4Key;
    std::vector<double> figures, references;
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round) {
            auto a = Clock::now();
            auto framed = ZQOZTADispatcher::frameBody(body);
            benchmark::DoNotOptimize(framed);
            auto b = Clock::now();
            z_stream zs{};
            // 15 is the largest window, and adding 16 makes zlib write a gzip wrapper instead of
            // its own.
            deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
            // Four bytes stay free in front for the length. deflateBound needs the initialised
            // stream, and its size lets the single Z_FINISH call complete.
            std::vector<uint8_t> out(4 + deflateBound(&zs, body.size()));
            zs.next_in = reinterpret_cast<Bytef*>(body.data());
            zs.avail_in = static_cast<uInt>(body.size());
            zs.next_out = out.data() + 4;
            zs.avail_out = static_cast<uInt>(out.size() - 4);
            deflate(&zs, Z_FINISH);
            out.resize(4 + zs.total_out);
            deflateEnd(&zs);
            arcfour_ctx ctx;
            arcfour_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
            // Encrypts in place, the four leading bytes included. It has to follow compression,
            // because RC4 output hardly compresses.
            arcfour_crypt(&ctx, out.size(), out.data(), out.data());
            benchmark::DoNotOptimize(out);
            auto c = Clock::now();
            // Five iterations of 20 rounds give 100 samples a side. Both buffers are freed at the
            // end of the round, after c, so neither figure includes that.
            figures.push_back(ms(a, b));
            references.push_back(ms(b, c));
        }
    }
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = 1.1;
}
BENCHMARK(BM_FramingAgainstDirectCalls)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
