// What a caller pays to log one line: LoggingClient::print(message, function, line) against a bare
// fwrite of the same finished line to a buffered file, each from 8 producer threads at once.
//
// Each producer times every call; p50 and p99 (nanoseconds, averaged over the producers) are
// reported as counters, and the sink's run reports them as ratios to the fwrite run that precedes
// it in the same process ("p50_vs_fwrite", "p99_vs_fwrite"; the summary row is the p99 ratio, goal at
// most 2). Before the reference runs, its file is warmed (a quarter of the run's lines written and
// flushed through the same 64 KiB buffer) and the sink's writer is running with its file open, so
// neither side pays for a first touch. The sink formats on the caller's thread and queues to its
// writer thread; the disk is never in the caller's path.
//
//   build-rel/bench/foundation/foundation_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/AppContainer.h"
#include "platform/text/Format.h"

namespace {

constexpr int kProducers = 8;
constexpr int kCallsPerProducer = 20000;
constexpr const char* kFunction = "-[LinkManager sendHeartbeatToQuendle:]";
constexpr long kLine = 412;
const std::string kMessage = "heartbeat sent to 127.0.0.1:19901, state 3, players 2, elapsed 0.998 s";

struct Shared {
    platform::TemporaryAppContainer container;
    std::shared_ptr<quendle::LoggingClient> client;
    FILE* file = nullptr;
    std::vector<char> buffer = std::vector<char>(1 << 16);
    std::atomic<double> fwriteP50{0}, fwriteP99{0};

    Shared() {
        client = quendle::LoggingClient::create({container.container().documentsPath(), "Bench"});
        client->setType(quendle::LoggingClient::kFile);  // keep the console quiet
        file = std::fopen((container.container().documentsPath() + "/reference.log").c_str(), "a");
        std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    }
    // Both sides start steady: the reference file has its buffer in use and pages behind it, and
    // the sink has its writer thread running and its file open.
    void warm(const std::string& line) {
        fwriteP50 = 0;
        fwriteP99 = 0;
        for (int i = 0; i < kProducers * kCallsPerProducer / 4; ++i) std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
        for (int i = 0; i < 1000; ++i) client->print(kMessage, kFunction, kLine);
        drain();
    }
    ~Shared() {
        drain();
        std::fclose(file);
    }
    void drain() { client->flush(10.0); }
};

Shared& shared() {
    static Shared s;
    return s;
}

struct Percentiles {
    double p50, p99;
};

Percentiles percentiles(std::vector<int64_t>& samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return static_cast<double>(samples[static_cast<size_t>(q * (samples.size() - 1))]); };
    return {at(0.50), at(0.99)};
}

template <class Call>
Percentiles timeCalls(benchmark::State& state, Call call) {
    std::vector<int64_t> samples;
    samples.reserve(kCallsPerProducer);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    const Percentiles p = percentiles(samples);
    state.counters["p50_ns"] = benchmark::Counter(p.p50, benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(p.p99, benchmark::Counter::kAvgThreads);
    return p;
}

// The reference: the finished file line, as the sink would write it, straight into a buffered file.
void BM_FwriteBufferedLine(benchmark::State& state) {
    auto& s = shared();
    const std::string line = "2015-10-20 03:04:05.123 " + platform::stringWithFormat("%s [LINE %ld] %@", kFunction, kLine, kMessage) + "\n";
    if (state.thread_index() == 0) s.warm(line);
    const Percentiles p = timeCalls(state, [&] { std::fwrite(line.data(), 1, line.size(), s.file); });
    // The reference is the producers' average, as the sink's counters are.
    s.fwriteP50.fetch_add(p.p50 / kProducers);
    s.fwriteP99.fetch_add(p.p99 / kProducers);
}

void BM_LoggingClientPrint(benchmark::State& state) {
    auto& s = shared();
    if (state.thread_index() == 0) shared().drain();  // start with the writer idle
    const Percentiles p = timeCalls(state, [&] { s.client->print(kMessage, kFunction, kLine); });
    if (s.fwriteP50 > 0) {
        state.counters["p50_vs_fwrite"] = benchmark::Counter(p.p50 / s.fwriteP50, benchmark::Counter::kAvgThreads);
        state.counters["p99_vs_fwrite"] = benchmark::Counter(p.p99 / s.fwriteP99, benchmark::Counter::kAvgThreads);
        // The summary's row: the caller's p99 against the buffered fwrite's (goal: at most 2x).
        state.counters["figure"] = benchmark::Counter(p.p99, benchmark::Counter::kAvgThreads);
        state.counters["reference"] = benchmark::Counter(s.fwriteP99, benchmark::Counter::kAvgThreads);
        state.counters["ratio"] = benchmark::Counter(p.p99 / s.fwriteP99, benchmark::Counter::kAvgThreads);
        state.counters["goal_max"] = benchmark::Counter(2.0, benchmark::Counter::kAvgThreads);
        state.SetLabel("ns p99");
    }
}

BENCHMARK(BM_FwriteBufferedLine)->Threads(kProducers)->Iterations(kCallsPerProducer)->UseRealTime();
BENCHMARK(BM_LoggingClientPrint)->Threads(kProducers)->Iterations(kCallsPerProducer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
