// Speed of the stall monitor, each against a reference measured in the same run:
//   - one stall check of a busy, freshly stamped main run loop against a wall-clock read plus an
//     atomic load (goal <= 1.5);
//   - how long the main thread is held while its return addresses are taken for the same-stack
//     check, against a bare signal round trip to it (tgkill, the handler answers through a futex
//     word, the sender waits for the answer) (goal <= 3).
// Counters: figure and reference in nanoseconds or microseconds (medians), ratio, goal_max.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixBlockMonitor.h"
#include "sdk/crix/CrixThreadCollector.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(benchmark::State& state, std::vector<double>& figures, std::vector<double>& references,
            double goalMax, const char* label) {
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = goalMax;
    state.SetLabel(label);
}

std::atomic<int64_t> gStamp{0};

// Nanoseconds per call of `work`, over a batch.
template <class F>
double perCall(int batch, F&& work) {
    const auto start = SteadyClock::now();
    for (int i = 0; i < batch; ++i) work();
    return std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count() / batch;
}

void BM_StallCheck(benchmark::State& state) {
    platform::Thread::adoptMainRole();
    crixsdk::CrixBlockMonitorConfigManager::sharedManager()->updateStrategy(crixsdk::StringMap{{"B1", "1"}}, false);
    auto monitor = crixsdk::CrixBlockMonitorManager::sharedManager();
    monitor->start();
    // Measured inside one iteration of the main run loop, just after its before-sources stamp:
    // the check finds the loop busy and stamped and computes the whole comparison.
    auto loop = platform::RunLoop::main();
    auto port = platform::RunLoopSource::port();
    loop->addSource(port, platform::RunLoop::kDefaultMode);
    std::vector<double> figures, references;
    constexpr int kBatch = 20000;
    auto observer = platform::RunLoopObserver::create(
        platform::RunLoopActivity::BeforeSources, true, 1, [&](platform::RunLoopObserver&, platform::RunLoopActivity) {
            gStamp = platform::Clock::wallMicros();
            for (auto _ : state) {
                references.push_back(perCall(kBatch, [] {
                    const int64_t now = platform::Clock::wallMicros();
                    benchmark::DoNotOptimize(now - gStamp.load(std::memory_order_relaxed) > 3000000);
                }));
                figures.push_back(perCall(kBatch, [&] { benchmark::DoNotOptimize(monitor->checkRunLoopTimeout()); }));
            }
        });
    loop->addObserver(observer, platform::RunLoop::kDefaultMode);
    loop->poll();
    loop->removeObserver(observer, platform::RunLoop::kDefaultMode);
    loop->removeSource(port, platform::RunLoop::kDefaultMode);
    monitor->stop();
    if (!crixsdk::CrixBlockMonitorManager::runloopBusy() && figures.empty()) state.SkipWithError("not measured");
    report(state, figures, references, 1.5, "stall check vs clock read + atomic load (ns)");
}

// The bare round trip: the handler answers, the sender waits for the answer.
std::atomic<uint32_t> gAnswer{0};
void onPing(int) {
    gAnswer.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&gAnswer), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void BM_MainThreadPause(benchmark::State& state) {
    struct sigaction action {};
    action.sa_handler = onPing;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int ping = SIGRTMIN + 7;
    sigaction(ping, &action, nullptr);

    // The benchmark runs on the process's initial thread, which the stall code treats as the main
    // thread: a helper does the measuring while this thread waits in a join, as a stalled main
    // thread waits in a blocking call.
    std::vector<double> figures, references;
    bool answered = true;
    const pid_t pid = ::getpid();
    for (auto _ : state) {
        std::thread helper([&] {
            for (int i = 0; i < 50; ++i) {
                const uint32_t before = gAnswer.load(std::memory_order_acquire);
                const auto start = SteadyClock::now();
                syscall(SYS_tgkill, pid, pid, ping);
                while (gAnswer.load(std::memory_order_acquire) == before)
                    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&gAnswer), FUTEX_WAIT_PRIVATE, before, nullptr,
                            nullptr, 0);
                references.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());

                size_t frames = 0;
                double stopped = 0;
                answered &= crixsdk::CrixThreadCollector::dumpMainThreadStack(
                    [](void* context, uint64_t) { ++*static_cast<size_t*>(context); }, &frames, &stopped);
                figures.push_back(stopped * 1e6);
            }
        });
        helper.join();
    }
    if (!answered) state.SkipWithError("the main thread's stack was not taken");
    report(state, figures, references, 3.0, "main thread held for its stack vs bare signal round trip (us)");
}

}  // namespace

BENCHMARK(BM_StallCheck)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainThreadPause)->Iterations(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
