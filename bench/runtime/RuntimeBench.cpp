// Posting and running empty blocks: a serial dispatch queue and the main queue (served by the main
// run loop on its own thread) against a bare std::mutex + condition-variable hand-off to one
// consumer thread. Each iteration times the reference and the queue on the same work, one after the
// other; the counters give nanoseconds per block for both (medians over the iterations) and their
// ratio (queue / reference; the goal is at most 2).
//
//   Batch:     1000 blocks posted, then the caller waits for the last one
//   RoundTrip: one block posted, the caller waits for it (a full wake-up each way)
//   IdleSerialQueueWake: one block posted to a queue whose thread has been asleep, until it starts
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The same completion signal for every contender.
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

// The reference: one consumer thread, a deque of std::function under a mutex, a condition variable.
class MutexCvWorker {
public:
    MutexCvWorker() : thread_([this] { run(); }) {}
    ~MutexCvWorker() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> block) {
        {
            std::lock_guard lk(m_);
            items_.push_back(std::move(block));
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return !items_.empty(); });
            auto block = std::move(items_.front());
            items_.pop_front();
            if (!block) return;
            lk.unlock();
            block();
            lk.lock();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> items_;
    std::thread thread_;
};

// A thread that holds the main role and runs the main run loop until told to stop.
class MainThreadHost {
public:
    MainThreadHost() {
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
    ~MainThreadHost() {
        platform::DispatchQueue::main()->async([this] { loop_->stop(); });
        thread_.join();
    }

private:
    std::thread thread_;
    std::shared_ptr<platform::RunLoop> loop_;
};

template <class Post>
double timeBatch(int blocks, Completion& done, Post&& post) {
    const auto t0 = SteadyClock::now();
    for (int i = 0; i < blocks - 1; ++i) post([] {});
    post([&done] { done.signal(); });
    done.wait();
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

double median(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Batches: time per block over the whole run against the reference's. Round trips: the median of
// single round trips, each queue round trip right after a reference one, so that a loaded machine
// (a preempted thread costs milliseconds) moves both sides alike and outliers do not decide.
void compare(benchmark::State& state, const std::shared_ptr<platform::DispatchQueue>& queue, double goalMax) {
    const int blocks = static_cast<int>(state.range(0));
    MutexCvWorker reference;
    Completion done;
    std::vector<double> referenceSamples, queueSamples;
    for (auto _ : state) {
        referenceSamples.push_back(
            timeBatch(blocks, done, [&](std::function<void()> b) { reference.post(std::move(b)); }) / blocks);
        const double q = timeBatch(blocks, done, [&](std::function<void()> b) { queue->async(std::move(b)); });
        queueSamples.push_back(q / blocks);
        state.SetIterationTime(q);
    }
    const double referenceNs = median(referenceSamples) * 1e9, queueNs = median(queueSamples) * 1e9;
    state.counters["ref_ns_per_block"] = referenceNs;
    state.counters["queue_ns_per_block"] = queueNs;
    state.counters["figure"] = queueNs;
    state.counters["reference"] = referenceNs;
    state.counters["ratio"] = queueNs / referenceNs;
    state.counters["goal_max"] = goalMax;
    state.SetLabel("ns (median)");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * blocks);
}

void BM_SerialQueueVsMutexCv(benchmark::State& state) {
    compare(state, platform::DispatchQueue::create("bench.serial"), 2.0);
}

void BM_MainQueueVsMutexCv(benchmark::State& state) {
    MainThreadHost host;
    compare(state, platform::DispatchQueue::main(), 2.0);
}

// Wake-up of a sleeping thread: one block posted after the consumer has been idle for a while
// (as work arrives in the application: a reply, a tick), timed from the post to the moment the
// block starts. The queue's worker and the reference's thread are both asleep when it comes.
void BM_IdleSerialQueueWakeVsMutexCv(benchmark::State& state) {
    auto queue = platform::DispatchQueue::create("bench.idle");
    MutexCvWorker reference;
    Completion done;
    std::vector<double> referenceSamples, queueSamples;
    auto wakeLatency = [&](auto&& post) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        SteadyClock::time_point started;
        const auto t0 = SteadyClock::now();
        post([&] {
            started = SteadyClock::now();
            done.signal();
        });
        done.wait();
        return std::chrono::duration<double>(started - t0).count();
    };
    for (auto _ : state) {
        referenceSamples.push_back(wakeLatency([&](std::function<void()> b) { reference.post(std::move(b)); }));
        const double q = wakeLatency([&](std::function<void()> b) { queue->async(std::move(b)); });
        queueSamples.push_back(q);
        state.SetIterationTime(q);
    }
    const double referenceNs = median(referenceSamples) * 1e9, queueNs = median(queueSamples) * 1e9;
    state.counters["figure"] = queueNs;
    state.counters["reference"] = referenceNs;
    state.counters["ratio"] = queueNs / referenceNs;
    state.counters["goal_max"] = 2.0;
    state.SetLabel("ns to start (median)");
}

BENCHMARK(BM_SerialQueueVsMutexCv)->Arg(1000)->ArgName("Batch")->UseManualTime()->Iterations(300);
BENCHMARK(BM_SerialQueueVsMutexCv)->Arg(1)->ArgName("RoundTrip")->UseManualTime()->Iterations(20000);
BENCHMARK(BM_MainQueueVsMutexCv)->Arg(1000)->ArgName("Batch")->UseManualTime()->Iterations(300);
BENCHMARK(BM_MainQueueVsMutexCv)->Arg(1)->ArgName("RoundTrip")->UseManualTime()->Iterations(20000);
BENCHMARK(BM_IdleSerialQueueWakeVsMutexCv)->UseManualTime()->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
