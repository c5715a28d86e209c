// The main-thread watchdog on the virtual clock with a scaled period: the main thread held inside
// one main-queue block for 3.2 periods makes one report (naming every thread, with the stacks of
// the stalled main thread and of a helper parked in a known function), 6.2 periods make two, a
// main run loop asleep waiting for events makes none; a second start keeps the first handler and
// the one observer. The report's log line goes through the application's log sink.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <map>
#include <string>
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
#include "tests/support/ParkedThread.h"

namespace quendle {
namespace {

constexpr double kPeriod = 0.05;

// The process's threads and their names, now.
std::map<pid_t, std::string> threadNames() {
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        names[tid] = platform::diagnostics::threadName(tid);
    }
    return names;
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
    testsupport::ParkedThread helper("stall-helper");
    std::string report;
    std::map<pid_t, std::string> before, after;
    watchdog.startWithHandler([&] {
        before = threadNames();
        report = MainThreadWatchdog::stallReportMessage();
        after = threadNames();
        ++reports;
    });
    env.runPending();
    holdMainThread(3.2);
    ASSERT_EQ(reports.load(), 1);

    EXPECT_EQ(report.rfind("Watchdog:\n------------\nThread 0 name:  ", 0), 0u) << report;
    EXPECT_EQ(report.substr(report.size() - 13), "\n------------");
    // Every thread that lived through the report is in it, by name, each with its stack.
    for (const auto& [tid, name] : before) {
        if (after.count(tid) == 0 || after[tid] != name) continue;  // started, ended or renamed meanwhile
        EXPECT_NE(report.find(" name:  " + name + "\nThread "), std::string::npos) << name << "\n" << report;
    }
#if !defined(__SANITIZE_THREAD__)  // that sanitizer holds signals back from threads in some waits
    EXPECT_EQ(report.find("did not answer within"), std::string::npos) << report;
#endif
    EXPECT_NE(report.find("stall-helper"), std::string::npos);
    EXPECT_NE(report.find("parkedInKnownFunction"), std::string::npos) << report;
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
