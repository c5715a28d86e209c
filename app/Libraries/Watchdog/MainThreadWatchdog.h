// MainThreadWatchdog: notices a main thread that stays busy and reports it.
//
//     MainThreadWatchdog::sharedWatchdog()->startWithHandler(MainThreadWatchdog::stallReportHandler());
//
// A run-loop observer on the main run loop (common modes, all activities, order 0) stores each
// activity in `activity`, with its up-time and a count of activities; nothing else, since it runs
// at every activity (no lock, no wake-up of another thread). A loop on the default-priority global
// queue waits one period (0.5 s) at a time; a wait restarts from the last activity, so it times
// out only after a whole period without any:
//   - an activity within the period: the main thread is moving; `timeoutCount` := 0;
//   - timed out while the last activity is neither "before sources" (4) nor "after waiting" (64):
//     the main thread sleeps waiting for events or is between phases; `timeoutCount` := 0;
//   - timed out in one of those two busy phases: `timeoutCount` + 1; at 3 the handler runs on the
//     loop's thread and the count starts again.
// So a main thread held in one handler reports after about 1.5 s, and again every further 1.5 s
// while it stays there.
//
// `stop` removes the observer (the loop keeps waiting, as it always has). `shutdown` also ends
// the loop and waits for it: at the process's exit and in tests, never otherwise.
//
// Thread-safety: `activity` is written by the observer on the main thread and `timeoutCount` by
// the loop; both are atomics, read from anywhere. start/stop/shutdown may be called from any
// thread; the observer is added to and removed from the main run loop (which allows that).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/diagnostics/ThreadDump.h"

namespace platform {
class RunLoopObserver;
}

namespace quendle {

class LoggingClient;

class MainThreadWatchdog {
public:
    using Handler = std::function<void()>;

    struct Options {
        // Length of one wait, in Clock seconds (virtual in tests).
        double period = 0.5;
        // Consecutive busy time-outs that make a report.
        uint64_t timeoutsPerReport = 3;
    };

    // The process-wide watchdog (made once, never destroyed).
    static std::shared_ptr<MainThreadWatchdog> sharedWatchdog();

    MainThreadWatchdog();
    explicit MainThreadWatchdog(Options options);
    // Ends the loop (shutdown).
    ~MainThreadWatchdog();
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

    // Starts watching with `handler` (may be empty). While started, a further call does nothing:
    // the first handler stays.
    void startWithHandler(Handler handler);
    // Removes the observer from the main run loop and drops it; the waiting loop keeps running.
    void stop();
    // Stops, ends every waiting loop and waits until they have returned (a report being written
    // finishes first). For the process's exit and for tests.
    void shutdown();

    bool isStarted() const;
    std::shared_ptr<platform::RunLoopObserver> observer() const;
    uint64_t activity() const { return shared_->activity.load(std::memory_order_relaxed); }
    uint64_t timeoutCount() const { return shared_->timeoutCount.load(std::memory_order_relaxed); }
    const Options& options() const { return options_; }

    // --- The stall report ---

    // The function name the report's log lines carry.
    static constexpr const char* kReportFunction = "-[AppDelegate application:didFinishLaunchingWithOptions:]_block_invoke";
    // The report's log message: "Watchdog:\n------------\n<all threads>\n------------", or
    // "Watchdog:\n<error>" when the threads could not be captured.
    static std::string stallReportMessage(const platform::diagnostics::ThreadDumpOptions& options = {});
    // The handler the launch gives the watchdog: a fresh capture of all threads per report, logged
    // through `client` (default: LoggingClient::sharedClient(), looked up at each report).
    static Handler stallReportHandler(std::shared_ptr<LoggingClient> client = nullptr,
                                      platform::diagnostics::ThreadDumpOptions options = {});

private:
    struct Shared {
        std::atomic<uint64_t> activity{0};
        std::atomic<uint64_t> timeoutCount{0};
    };
    struct Loop;
    static void runLoop(std::shared_ptr<Shared> shared, std::shared_ptr<Loop> loop, Options options,
                        Handler handler);

    Options options_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    mutable std::mutex mutex_;
    std::shared_ptr<platform::RunLoopObserver> observer_;  // guarded by mutex_
    std::vector<std::shared_ptr<Loop>> loops_;             // guarded by mutex_
};

}  // namespace quendle
