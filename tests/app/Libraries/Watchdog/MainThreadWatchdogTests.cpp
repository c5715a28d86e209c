// The main-thread watchdog on the virtual clock with a scaled period: the main thread held inside
// one main-queue block for 3.2 periods makes one report (naming every thread, with the stacks of
// the stalled main thread and of a helper parked in a known function), 6.2 periods make two, a
// main run loop asleep waiting for events makes none; a second start keeps the first handler and
// the one observer. The report's log line goes through the application's log sink.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Watchdog/MainThreadWatchdog.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"

namespace quendle {
namespace {

constexpr double kPeriod = 0.05;

// A thread (outside the platform's pool) parked in a function of a known name until the test ends.
class ParkedHelper {
public:
    ParkedHelper() {
        if (::pipe(fds_) != 0) std::abort();
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "stall-helper");
            parkedWhileTheMainThreadStalls(fds_[0], ready_);
        });
        while (!ready_.load()) std::this_thread::yield();
    }
    ~ParkedHelper() {
        (void)!::write(fds_[1], "q", 1);
        thread_.join();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }

private:
    __attribute__((noinline)) static void parkedWhileTheMainThreadStalls(int fd, std::atomic<bool>& ready) {
        ready = true;
        char c;
        (void)!::read(fd, &c, 1);
        asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
    }
    int fds_[2] = {-1, -1};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

std::set<pid_t> taskIds() {
    std::set<pid_t> ids;
    for (const auto& t : platform::diagnostics::captureAllThreads({.answerTimeoutSeconds = 0, .symbolise = false}).threads)
        ids.insert(t.tid);
    return ids;
}

struct MainThreadWatchdogTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    MainThreadWatchdog watchdog{MainThreadWatchdog::Options{kPeriod, 3}};
    std::atomic<int> reports{0};

    // Holds the main thread inside one main-queue block (the run loop's "before sources" phase)
    // for `periods`; the virtual clock moves while it waits.
    void holdMainThread(double periods) {
        platform::DispatchQueue::main()->async([periods] { platform::Thread::sleepFor(periods * kPeriod); });
        env.runPending();
    }
    MainThreadWatchdog::Handler counting() {
        return [this] { ++reports; };
    }
};

TEST_F(MainThreadWatchdogTest, ReportsOnceEveryThreeBusyPeriods) {
    struct Case {
        double heldPeriods;
        int reports;
    };
    watchdog.startWithHandler(counting());
    env.runPending();
    int expected = 0;
    for (const Case c : {Case{3.2, 1}, Case{6.2, 2}, Case{2.9, 0}}) {
        holdMainThread(c.heldPeriods);
        expected += c.reports;
        EXPECT_EQ(reports.load(), expected) << c.heldPeriods << " periods";
        // Back in the run loop and then idle: nothing more, however long.
        env.advance(10 * kPeriod);
        EXPECT_EQ(reports.load(), expected) << "after " << c.heldPeriods << " periods";
    }
}

TEST_F(MainThreadWatchdogTest, MainRunLoopAsleepWaitingForEventsIsNoStall) {
    watchdog.startWithHandler(counting());
    env.runPending();
    platform::RunLoop::main()->runUntil(platform::Clock::dateAfter(20 * kPeriod));
    EXPECT_EQ(watchdog.activity(), static_cast<uint64_t>(platform::RunLoopActivity::Exit));
    env.advance(20 * kPeriod);
    EXPECT_EQ(reports.load(), 0);
    EXPECT_EQ(watchdog.timeoutCount(), 0u);
}

TEST_F(MainThreadWatchdogTest, StartedTwiceKeepsTheFirstHandlerAndOneObserver) {
    std::atomic<int> second{0};
    watchdog.startWithHandler(counting());
    const auto observer = watchdog.observer();
    watchdog.startWithHandler([&] { ++second; });
    EXPECT_EQ(watchdog.observer(), observer);
    env.runPending();
    holdMainThread(3.2);
    EXPECT_EQ(reports.load(), 1);  // one loop: a second one would have reported too
    EXPECT_EQ(second.load(), 0);

    // Stopped, the observer is gone; started again, a new one watches with the new handler.
    watchdog.stop();
    EXPECT_FALSE(watchdog.isStarted());
    EXPECT_FALSE(observer->isValid());
    watchdog.startWithHandler([&] { ++second; });
    EXPECT_NE(watchdog.observer(), observer);
}

TEST_F(MainThreadWatchdogTest, ReportNamesEveryThreadWithItsStack) {
    ParkedHelper helper;
    std::string report;
    std::set<pid_t> before, after;
    watchdog.startWithHandler([&] {
        before = taskIds();
        report = MainThreadWatchdog::stallReportMessage();
        after = taskIds();
        ++reports;
    });
    env.runPending();
    holdMainThread(3.2);
    ASSERT_EQ(reports.load(), 1);

    EXPECT_EQ(report.rfind("Watchdog:\n------------\nThread 0 name:  ", 0), 0u) << report;
    EXPECT_EQ(report.substr(report.size() - 13), "\n------------");
    // Every thread that lived through the report is in it, by name, each with its stack.
    for (const pid_t tid : before) {
        if (!after.count(tid)) continue;
        const std::string name = platform::diagnostics::threadName(tid);
        EXPECT_NE(report.find(" name:  " + name + "\nThread "), std::string::npos) << name << "\n" << report;
    }
    EXPECT_EQ(report.find("did not answer"), std::string::npos) << report;
    EXPECT_NE(report.find("stall-helper"), std::string::npos);
    EXPECT_NE(report.find("parkedWhileTheMainThreadStalls"), std::string::npos) << report;
    // The main thread comes first and is caught in the block that holds it.
    const std::string mainBlock = report.substr(0, report.find("\n\nThread 1 name:"));
    EXPECT_NE(mainBlock.find("platform::Thread::sleepFor"), std::string::npos) << mainBlock;
}

TEST_F(MainThreadWatchdogTest, StallReportHandlerLogsThroughTheSink) {
    platform::TemporaryAppContainer container;
    std::mutex m;
    std::vector<std::string> lines;
    platform::Console::setSink([&](const std::string& line) {
        std::lock_guard lk(m);
        lines.push_back(line);
    });
    auto client = LoggingClient::create({container.container().documentsPath(), "Watchdog"});
    client->setType(LoggingClient::kConsole);
    MainThreadWatchdog::stallReportHandler(client)();
    ASSERT_TRUE(env.runUntil([&] {
        std::lock_guard lk(m);
        return !lines.empty();
    }));
    platform::Console::setSink(nullptr);
    const std::string prefix = std::string(MainThreadWatchdog::kReportFunction) + " [LINE ";
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("] Watchdog:\n------------\nThread 0 name:  "), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace quendle
