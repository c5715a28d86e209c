#include "app/Libraries/Watchdog/MainThreadWatchdog.h"

#include <algorithm>
#include <thread>

#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/RunLoop.h"

namespace quendle {

// One waiting loop and what the observer of the start that made it tells it: how many activities
// there were and the up-time of the last one. `wake` is signalled only to end the loop.
struct MainThreadWatchdog::Loop {
    std::atomic<uint64_t> activities{0};
    std::atomic<double> lastActivityUptime{0};
    platform::DispatchSemaphore wake{0};
    std::atomic<bool> end{false};
    std::atomic<std::thread::id> thread{};
    platform::DispatchSemaphore finished{0};
};

std::shared_ptr<MainThreadWatchdog> MainThreadWatchdog::sharedWatchdog() {
    // Never destroyed: its loop runs until the process ends (or shutdown at exit).
    static const auto* watchdog = new std::shared_ptr<MainThreadWatchdog>(std::make_shared<MainThreadWatchdog>());
    return *watchdog;
}

MainThreadWatchdog::MainThreadWatchdog() : MainThreadWatchdog(Options{}) {}

MainThreadWatchdog::MainThreadWatchdog(Options options) : options_(options) {}

MainThreadWatchdog::~MainThreadWatchdog() {
    shutdown();
}

void MainThreadWatchdog::startWithHandler(Handler handler) {
    std::lock_guard lk(mutex_);
    if (observer_) return;
    auto loop = std::make_shared<Loop>();
    auto shared = shared_;
    observer_ = platform::RunLoopObserver::create(
        platform::RunLoopActivity::AllActivities, true, 0,
        [shared, loop](platform::RunLoopObserver&, platform::RunLoopActivity activity) {
            // Runs at every activity of the main run loop: a few plain stores, no lock, no wake-up.
            // Only the main thread writes these, so the count needs no read-modify-write.
            shared->activity.store(static_cast<uint64_t>(activity), std::memory_order_relaxed);
            loop->lastActivityUptime.store(platform::Clock::uptime(), std::memory_order_relaxed);
            loop->activities.store(loop->activities.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        });
    platform::RunLoop::main()->addObserver(observer_, platform::RunLoop::kCommonModes);
    loops_.push_back(loop);
    platform::DispatchQueue::global(platform::DispatchQueue::Priority::Default)
        ->async([shared, loop, options = options_, handler = std::move(handler)] {
            runLoop(shared, loop, options, handler);
        });
}

void MainThreadWatchdog::runLoop(std::shared_ptr<Shared> shared, std::shared_ptr<Loop> loop, Options options,
                                 Handler handler) {
    loop->thread.store(std::this_thread::get_id());
    constexpr auto kBeforeSources = static_cast<uint64_t>(platform::RunLoopActivity::BeforeSources);
    constexpr auto kAfterWaiting = static_cast<uint64_t>(platform::RunLoopActivity::AfterWaiting);
    // A wait of one period that an activity ends early restarts at that activity, so a time-out
    // comes one period after the last activity. The observer does not wake this loop: the loop
    // sleeps until the end of its wait, sees the activities since, and waits on from the last one.
    uint64_t seen = loop->activities.load(std::memory_order_acquire);
    double waitStart = platform::Clock::uptime();
    for (;;) {
        loop->wake.waitUntil(waitStart + options.period);
        if (loop->end.load(std::memory_order_acquire)) break;
        const uint64_t activities = loop->activities.load(std::memory_order_acquire);
        if (activities != seen) {
            // The main thread moved within the period.
            seen = activities;
            shared->timeoutCount.store(0, std::memory_order_relaxed);
            waitStart = std::max(waitStart, loop->lastActivityUptime.load(std::memory_order_relaxed));
            continue;
        }
        const uint64_t activity = shared->activity.load(std::memory_order_relaxed);
        if (activity == kBeforeSources || activity == kAfterWaiting) {
            const uint64_t count = shared->timeoutCount.load(std::memory_order_relaxed) + 1;
            shared->timeoutCount.store(count, std::memory_order_relaxed);
            if (count >= options.timeoutsPerReport) {
                if (handler) handler();
                shared->timeoutCount.store(0, std::memory_order_relaxed);
            }
        } else {
            // Asleep waiting for events, or between phases: not a stall.
            shared->timeoutCount.store(0, std::memory_order_relaxed);
        }
        waitStart = platform::Clock::uptime();
    }
    loop->finished.signal();
}

void MainThreadWatchdog::stop() {
    std::shared_ptr<platform::RunLoopObserver> observer;
    {
        std::lock_guard lk(mutex_);
        observer = std::move(observer_);
    }
    if (!observer) return;
    platform::RunLoop::main()->removeObserver(observer, platform::RunLoop::kCommonModes);
    observer->invalidate();
}

void MainThreadWatchdog::shutdown() {
    stop();
    std::vector<std::shared_ptr<Loop>> loops;
    {
        std::lock_guard lk(mutex_);
        loops.swap(loops_);
    }
    for (const auto& loop : loops) {
        loop->end.store(true, std::memory_order_release);
        loop->wake.signal();
    }
    for (const auto& loop : loops) {
        // A handler that shuts its own watchdog down cannot wait for itself.
        if (loop->thread.load() == std::this_thread::get_id()) continue;
        loop->finished.wait();
    }
}

bool MainThreadWatchdog::isStarted() const {
    std::lock_guard lk(mutex_);
    return observer_ != nullptr;
}

std::shared_ptr<platform::RunLoopObserver> MainThreadWatchdog::observer() const {
    std::lock_guard lk(mutex_);
    return observer_;
}

std::string MainThreadWatchdog::stallReportMessage(const platform::diagnostics::ThreadDumpOptions& options) {
    const auto dump = platform::diagnostics::captureAllThreads(options);
    std::string message = "Watchdog:\n";
    if (!dump.error.empty()) return message.append(dump.error);
    std::string threads = platform::diagnostics::formatThreadDump(dump);
    if (!threads.empty() && threads.back() == '\n') threads.pop_back();
    return message.append("------------\n").append(threads).append("\n------------");
}

MainThreadWatchdog::Handler MainThreadWatchdog::stallReportHandler(std::shared_ptr<LoggingClient> client,
                                                                   platform::diagnostics::ThreadDumpOptions options) {
    return [client = std::move(client), options] {
        const auto sink = client ? client : LoggingClient::sharedClient();
        sink->print(stallReportMessage(options), kReportFunction, __LINE__);
    };
}

}  // namespace quendle
