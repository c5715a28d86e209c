// Throughput of the main run loop for posted empty work, with the main-thread watchdog's observer
// against without it, in the same run. Each iteration times both on the same work, the watchdog
// started (default 0.5 s period, empty handler) for one and shut down for the other, alternating
// which goes first. `ratio` = blocks per second with the observer / without (goal: at least 0.95).
//
//   Batch:     1000 blocks posted to the main run loop, then the caller waits for the last one
//   RoundTrip: 1000 times one block posted and waited for (the loop sleeps and wakes every time,
//              so every activity of every iteration reaches the observer)
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/Libraries/Watchdog/MainThreadWatchdog.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Completion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    void signal() {
        std::lock_guard lk(m);
        done = true;
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return done; });
        done = false;
    }
};

// A thread that holds the main role and runs the main run loop until the benchmark ends.
class MainLoopThread {
public:
    MainLoopThread() {
        Completion ready;
        thread_ = std::thread([&] {
            platform::Thread::adoptMainRole();
            loop_ = platform::RunLoop::main();
            ready.signal();
            loop_->run();
            platform::Thread::releaseMainRole();
        });
        ready.wait();
    }
    ~MainLoopThread() {
        loop_->perform([loop = loop_] { loop->stop(); });
        thread_.join();
    }
    const std::shared_ptr<platform::RunLoop>& loop() const { return loop_; }

private:
    std::thread thread_;
    std::shared_ptr<platform::RunLoop> loop_;
};

constexpr int kBlocks = 1000;

// `batch` blocks posted and the last one waited for, kBlocks / batch times.
double timePosted(platform::RunLoop& loop, int batch, Completion& done) {
    const auto t0 = SteadyClock::now();
    for (int round = 0; round < kBlocks / batch; ++round) {
        for (int i = 0; i < batch - 1; ++i) loop.perform([] {});
        loop.perform([&done] { done.signal(); });
        done.wait();
    }
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

void BM_MainRunLoopWithWatchdog(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    MainLoopThread host;
    Completion done;
    quendle::MainThreadWatchdog watchdog;
    double bare = 0, watched = 0;
    bool watchedFirst = false;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool withWatchdog = (turn == 0) == watchedFirst;
            if (withWatchdog) watchdog.startWithHandler([] {});
            const double seconds = timePosted(*host.loop(), batch, done);
            if (withWatchdog) {
                watchdog.shutdown();
                watched += seconds;
                state.SetIterationTime(seconds);
            } else {
                bare += seconds;
            }
        }
        watchedFirst = !watchedFirst;
    }
    const double n = static_cast<double>(state.iterations()) * kBlocks;
    state.counters["figure"] = n / watched;     // blocks per second with the observer
    state.counters["reference"] = n / bare;    // without
    state.counters["ratio"] = bare / watched;  // throughput with / without
    state.counters["goal"] = 0.95;
    state.SetLabel("posted blocks per second");
    state.SetItemsProcessed(static_cast<int64_t>(n));
}

BENCHMARK(BM_MainRunLoopWithWatchdog)->Arg(1000)->ArgName("Batch")->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_MainRunLoopWithWatchdog)->Arg(1)->ArgName("RoundTrip")->UseManualTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
