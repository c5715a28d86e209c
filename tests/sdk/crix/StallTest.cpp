// The main-thread stall monitor: settings and counters, stall files, real stalls of the main run
// loop on the virtual clock (the main thread held inside a run-loop iteration while a helper
// thread moves time), and stall uploads to the simulated server.
#include <gtest/gtest.h>

#include <gnu/libc-version.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixBlockMonitor.h"
#include "sdk/crix/CrixBlockReport.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"
#include "sdk/crix/CrixThreadCollector.h"
#include "tests/sdk/crix/CrixFixture.h"

namespace {

using namespace crixsdk;

// Waits (at most 2 s) until a thread sleeps in the kernel: from then on its stack stays the same.
void waitUntilAsleep(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(path);
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'S' || stat[end + 2] == 'D')) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Holds the calling (main) thread while a helper thread moves the virtual clock. The monitor sees
// this function on the main thread's stack. The clock moves only once the main thread sleeps in
// its wait, so that every check finds it at the same place.
__attribute__((noinline)) void stallInsideTheRunLoop(platform::VirtualClock& clock, double seconds) {
    auto done = platform::DispatchSemaphore::create(0);
    std::thread helper([&, waiting = static_cast<pid_t>(::gettid())] {
        waitUntilAsleep(waiting);
        clock.advance(seconds);
        done->signal();
    });
    done->wait();
    helper.join();
}

__attribute__((noinline)) void stallSomewhereElse(platform::VirtualClock& clock, double seconds) {
    stallInsideTheRunLoop(clock, seconds);
    asm volatile("");  // not a tail call: this frame stays on the stack
}

class StallTest : public crixtest::CrixTest {
protected:
    StallTest() {
        platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back({platform::Clock::uptime(), line});
            if (std::getenv("STALL_TEST_LOG")) std::fprintf(stderr, "%.3f %s\n", platform::Clock::uptime(), line.c_str());
        });
        char path[4096];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0) CrixModelBase::getDefualtAnaModel()->processName = platform::lastPathComponent(std::string(path, n));
    }

    ~StallTest() override {
        // The log sink writes into this object: the shared state logs while it is taken down.
        newProcess();
        platform::Console::setSink(nullptr);
    }

    void strategy(StringMap map) { CrixBlockMonitorConfigManager::sharedManager()->updateStrategy(map, false); }

    // One iteration of the main run loop that stays inside its before-sources step for `seconds`.
    void holdMainRunLoop(double seconds, bool elsewhere = false) {
        auto loop = platform::RunLoop::main();
        auto port = platform::RunLoopSource::port();
        loop->addSource(port, platform::RunLoop::kDefaultMode);
        bool armed = true;
        auto observer = platform::RunLoopObserver::create(
            platform::RunLoopActivity::BeforeSources, true, 1, [&](platform::RunLoopObserver&, platform::RunLoopActivity) {
                if (!std::exchange(armed, false)) return;
                if (elsewhere)
                    stallSomewhereElse(env.clock(), seconds);
                else
                    stallInsideTheRunLoop(env.clock(), seconds);
            });
        loop->addObserver(observer, platform::RunLoop::kDefaultMode);
        loop->poll();
        loop->removeObserver(observer, platform::RunLoop::kDefaultMode);
        loop->removeSource(port, platform::RunLoop::kDefaultMode);
    }

    std::shared_ptr<CrixBlockMonitorManager> startMonitor(StringMap map) {
        strategy(std::move(map));
        auto monitor = CrixBlockMonitorManager::sharedManager();
        monitor->start();
        env.runPending();
        return monitor;
    }

    std::vector<std::string> stallFiles() { return CrixSandboxManager::sharedManager()->searchBlockDumpDataFile(); }

    std::vector<double> timesOf(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::vector<double> times;
        for (const auto& [at, line] : lines_)
            if (line.find(text) != std::string::npos) times.push_back(at);
        return times;
    }
    bool said(const std::string& text) { return !timesOf(text).empty(); }

    void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }

private:
    std::mutex mutex_;
    std::vector<std::pair<double, std::string>> lines_;
};

// ------------------------------------------------------------------------------- settings

TEST_F(StallTest, StrategyKeysAndTheirDefaults) {
    auto config = CrixBlockMonitorConfigManager::sharedManager();
    EXPECT_FALSE(config->isMonitorEnable());
    EXPECT_FALSE(config->isReporterEnable());
    EXPECT_EQ(config->isLimitToReport(), 0u);
    EXPECT_EQ(config->description(), "{0, 0, {3000, 80}, {[0, 0], [0, 0], [0, 0]}}");

    struct Case {
        StringMap map;
        bool monitor, reporter;
        double timeoutMicros;
        const char* description;
    };
    const Case cases[] = {
        {{{"B1", "1"}}, true, false, 3000000, "{1, 0, {3000, 80}, {[0, 0], [0, 0], [0, 0]}}"},
        {{{"B1", "true"}, {"B3", "1000"}}, false, false, 3000000, "{0, 0, {3000, 80}, {[0, 0], [0, 0], [0, 0]}}"},
        {{{"B1", "1"}, {"B3", "1500ms"}, {"B4", "x"}}, true, false, 1500000, "{1, 0, {1500, 0}, {[0, 0], [0, 0], [0, 0]}}"},
        // Limits only with the upload switch on; absent keys keep what they had.
        {{{"B2", "1"}, {"B5", "1"}, {"B6", "2"}, {"B7", "3"}, {"B8", "4"}, {"B9", " 5"}, {"B10", "6"}}, false, true,
         1500000, "{0, 1, {1500, 0}, {[1, 2], [3, 4], [5, 6]}}"},
        {{{"B2", "0"}, {"B9", "99"}}, false, false, 1500000, "{0, 0, {1500, 0}, {[1, 2], [3, 4], [5, 6]}}"},
    };
    for (const auto& c : cases) {
        strategy(c.map);
        EXPECT_EQ(config->isMonitorEnable(), c.monitor) << c.description;
        EXPECT_EQ(config->isReporterEnable(), c.reporter) << c.description;
        EXPECT_EQ(config->runloopTimeout(), c.timeoutMicros) << c.description;
        EXPECT_EQ(config->description(), c.description);
    }
}

TEST_F(StallTest, TodaysAllowanceAndCounters) {
    auto config = CrixBlockMonitorConfigManager::sharedManager();
    strategy({{"B2", "1"}, {"B9", "3"}, {"B10", "100"}, {"B7", "1"}, {"B8", "10"}});
    EXPECT_EQ(config->isLimitToReport(), 102400u);
    for (int i = 0; i < 3; ++i) config->updateTodayConfig(40 * 1024, 0);
    EXPECT_EQ(config->configValueForKey("B9"), 3);
    EXPECT_EQ(config->configValueForKey("B10"), 120);
    // Past the day's count the kilobytes still left (300 - 120) allow more.
    EXPECT_EQ(config->isLimitToReport(), 102400u);
    config->updateTodayConfig(180 * 1024, 0);
    EXPECT_EQ(config->isLimitToReport(), 0u);
    config->updateTodayConfig(1023, 0);
    EXPECT_EQ(config->configValueForKey("B9"), 5);
    EXPECT_EQ(config->configValueForKey("B10"), 300);
    config->updateTodayConfig(0, 0);
    config->updateTodayConfig(2048, -1);
    EXPECT_EQ(config->configValueForKey("B9"), 5);

    // The test override counts everything as mobile.
    config->testNetworkType(2);
    config->updateTodayConfig(4096, 0);
    EXPECT_EQ(config->configValueForKey("B7"), 1);
    EXPECT_EQ(config->configValueForKey("B8"), 4);

    // A new process reads today's counters back; yesterday's are dropped.
    const std::string path = CrixSandboxManager::sharedManager()->filePathOfTodayConfig();
    auto plist = platform::PropertyList::propertyListWithContentsOfFile(path);
    ASSERT_TRUE(plist);
    EXPECT_EQ((*plist)["block_today_config"].stringOr(""), CrixBlockMonitorConfigManager::keyOfToday());
    EXPECT_EQ(CrixBlockMonitorConfigManager::keyOfToday(), "1445299200");
    CrixBlockMonitorConfigManager::resetShared();
    CrixBlockMonitorConfigManager::sharedManager()->loadTodayConfig();
    EXPECT_EQ(CrixBlockMonitorConfigManager::sharedManager()->configValueForKey("B10"), 300);
    env.advance(86400);
    CrixBlockMonitorConfigManager::resetShared();
    CrixBlockMonitorConfigManager::sharedManager()->loadTodayConfig();
    EXPECT_EQ(CrixBlockMonitorConfigManager::sharedManager()->configValueForKey("B10"), 0);
    EXPECT_EQ(CrixBlockMonitorConfigManager::sharedManager()->configValueForKey("block_today_config"), 1445385600);

    // An unreadable counters file starts a new day.
    ASSERT_TRUE(platform::writeFileAtomically(path, std::string_view("<plist>garbage")));
    CrixBlockMonitorConfigManager::resetShared();
    CrixBlockMonitorConfigManager::sharedManager()->loadTodayConfig();
    EXPECT_EQ(CrixBlockMonitorConfigManager::sharedManager()->configValueForKey("B9"), 0);
}

// ------------------------------------------------------------------------------------ files

TEST_F(StallTest, StallFilesAreUniqueCappedAndNewestFirst) {
    auto settings = CrixSettings::current();
    settings.blockFileCap = 3;
    CrixSettings::set(settings);
    auto sandbox = CrixSandboxManager::sharedManager();
    std::vector<std::string> written;
    for (int i = 0; i < 5; ++i) {
        auto path = sandbox->saveBlockDumpData(platform::Data{uint8_t(i)});
        ASSERT_TRUE(path);
        written.push_back(*path);
        if (i == 2) env.advance(0.001);
    }
    // Same millisecond, distinct files; the time in the name is local time with "-" for " " and ":".
    EXPECT_EQ(platform::lastPathComponent(written[0]), "BlockDump_2015-10-20-07-04-05.000");
    EXPECT_EQ(platform::lastPathComponent(written[1]), "BlockDump_2015-10-20-07-04-05.000-001");
    EXPECT_EQ(platform::lastPathComponent(written[3]), "BlockDump_2015-10-20-07-04-05.001");
    // Only the three newest stay, newest first.
    EXPECT_EQ(stallFiles(), (std::vector<std::string>{written[4], written[3], written[2]}));
    EXPECT_EQ(*platform::readFile(written[2]), platform::Data{2});
}

TEST_F(StallTest, ExpiredStallFilesGoByCreationDate) {
    auto sandbox = CrixSandboxManager::sharedManager();
    const std::string dir = sandbox->directoryBlockData();
    ASSERT_TRUE(sandbox->saveBlockDumpData(platform::Data{1}));
    const std::string other = platform::stringByAppendingPathComponent(dir, "other");
    ASSERT_TRUE(platform::writeFileAtomically(other, std::string_view("x")));
    // The files were made at the machine's real time: move the virtual clock three days past it.
    const double real = static_cast<double>(std::time(nullptr));
    env.advance(real - platform::Clock::now().secondsSince1970 + CrixSandboxManager::kMaxAgeSeconds - 600);
    EXPECT_EQ(stallFiles().size(), 1u);
    EXPECT_EQ(sandbox->deleteBlockData()->size(), 0u);
    env.advance(1200);
    EXPECT_TRUE(stallFiles().empty());
    EXPECT_FALSE(said("fail to remove"));
    // The background clean-up removes any old entry, whatever its name.
    auto removed = sandbox->deleteBlockData();
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, std::vector<std::string>{other});
}

// ------------------------------------------------------------------------------ stall frames

TEST_F(StallTest, FramesResolveAgainstTheImagesWithTheirOwnIndex) {
    auto collector = CrixThreadCollector::sharedInstance();
    auto images = CrixBinaryImageCollector::sharedInstance()->collectBinaryImages();
    CrixMachImageInfo fake;
    fake.sname = "fake";
    fake.base = 0x1000;
    fake.size = 0x100;
    images.push_back(fake);
    collector->setBinaryImageArray(images);
    collector->setProcessName(CrixModelBase::getDefualtAnaModel()->processName);

    const auto own = reinterpret_cast<uint64_t>(&stallInsideTheRunLoop) + 20;
    // A C library function that no sanitizer intercepts (an intercepted one lives in the executable).
    const auto system = reinterpret_cast<uint64_t>(&::gnu_get_libc_version) + 3;
    // The end of an image is inside it; past it and far below every image, nothing.
    const std::vector<uint64_t> addresses{own, 0x10, system, 0x1100, 0x1110, own};
    const auto frames = collector->convertSymbolAddress(addresses);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].index, 0);
    EXPECT_EQ(frames[0].moduleName, CrixModelBase::getDefualtAnaModel()->processName);
    EXPECT_EQ(frames[0].lineStr.rfind("(anonymous namespace)::stallInsideTheRunLoop", 0), 0u) << frames[0].lineStr;
    EXPECT_EQ(frames[1].index, 2);
    EXPECT_EQ(frames[1].moduleName.rfind("libc.so", 0), 0u);
    const auto libc = collector->searchImageByAddress(system);
    ASSERT_TRUE(libc);
    EXPECT_EQ(frames[1].lineStr, crixImageOffsetLine(libc->base, (system & ~uint64_t(15)) - libc->base));
    EXPECT_EQ(frames[2].index, 3);
    EXPECT_EQ(frames[2].lineStr, "0x0000000000001000 + 256");
    // The same address again: from the cache, with the index of its own place.
    EXPECT_EQ(frames[3].index, 5);
    EXPECT_EQ(frames[3].lineStr, frames[0].lineStr);
    EXPECT_EQ(collector->cachedAddressCount(), 3u);
    collector->endDump();
}

// --------------------------------------------------------------------------------- monitor

#if defined(__SANITIZE_THREAD__)
#define STALL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STALL_UNDER_TSAN 1
#endif
#endif

// The tests that compare the main thread's stack at two checks of one stall. Under the thread
// sanitizer a signal to a sleeping thread runs its handler at the next call the sanitizer
// intercepts, and the compiler's copies of the wait loop give that call more than one place, so
// two checks of one stall need not see one stack (the capture itself works: the other tests here).
#if defined(STALL_UNDER_TSAN)
#define SKIP_WHERE_STACKS_ARE_COMPARED() GTEST_SKIP() << "stacks of one stall are compared; not under the thread sanitizer"
#else
#define SKIP_WHERE_STACKS_ARE_COMPARED() (void)0
#endif

TEST_F(StallTest, ARealStallIsDumpedOncePerPlace) {
    SKIP_WHERE_STACKS_ARE_COMPARED();
    auto monitor = startMonitor({{"B1", "1"}, {"B3", "1000"}});
    ASSERT_TRUE(monitor->isRunning());
    volatile int repeats = 2;  // one call site, whatever the optimiser does with the loop
    for (int i = 0; i < repeats; ++i) {
        holdMainRunLoop(3);  // the same place twice: one file
        env.advance(10);
    }
    auto files = stallFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(timesOf("check the block is different").size(), 1u);

    auto data = platform::readFile(files[0]);
    ASSERT_TRUE(data);
    CrixExpObj record;
    ASSERT_TRUE(record.setEncodeData(*data));
    EXPECT_EQ(record.crashType, "103");
    EXPECT_EQ(record.exceptionType, "NotSmoothFrameException");
    EXPECT_EQ(record.causedBy, "There are some notsmooth frames in the main thread");
    EXPECT_NE(record.callStack.find("stallInsideTheRunLoop"), std::string::npos) << record.callStack;
    // Other images are read by base and offset, never by name.
    EXPECT_EQ(record.callStack.find("pthread_cond_wait"), std::string::npos);
    EXPECT_EQ(record.allStacks.begin()->second, record.callStack);
    // Walked addresses follow the crash capture's rule: an odd one (a return address) less one.
    static const std::regex address(" 0x[0-9a-f]{15}([0-9a-f]) ");
    size_t seen = 0;
    for (const auto& [key, lines] : record.allStacks)
        for (std::sregex_iterator it(lines.begin(), lines.end(), address), end; it != end; ++it, ++seen)
            EXPECT_EQ(std::stoi((*it)[1].str(), nullptr, 16) % 2, 0) << lines;
    EXPECT_GT(seen, 10u);
    bool monitorListed = false;
    for (const auto& [key, lines] : record.allStacks) monitorListed |= key.find("|BlockMonitorThr") != std::string::npos;
    EXPECT_TRUE(monitorListed);
    ASSERT_TRUE(record.appInfo);
    EXPECT_EQ(record.appInfo->processName, CrixModelBase::getDefualtAnaModel()->processName);
    EXPECT_EQ(record.appInfo->processUUID.size(), 32u);
    EXPECT_FALSE(record.appInfoList.empty());
    ASSERT_TRUE(record.valueMap);
    EXPECT_EQ(record.valueMap->count("A8"), 1u);

    // Another place: a second file.
    holdMainRunLoop(3, true);
    EXPECT_EQ(stallFiles().size(), 2u);
}

TEST_F(StallTest, WithoutTheFilterEverySecondOfAStallIsDumped) {
    auto monitor = startMonitor({{"B1", "1"}, {"B3", "1000"}});
    monitor->setNeedFilterRepeat(false);
    holdMainRunLoop(4);  // checks at +1 (not yet), +2, +3, +4
    EXPECT_EQ(stallFiles().size(), 3u);

    // In the background nothing is checked; back in the foreground checks resume.
    post(CrixCrashModule::kDidEnterBackground);
    env.advance(5);
    holdMainRunLoop(4);
    EXPECT_EQ(stallFiles().size(), 3u);
    post(CrixCrashModule::kDidBecomeActive);
    env.advance(5);
    holdMainRunLoop(3);
    EXPECT_EQ(stallFiles().size(), 5u);

    // An idle main loop (asleep after before-waiting) is no stall, however long.
    platform::RunLoop::main()->runUntil(platform::Clock::dateAfter(60));
    EXPECT_EQ(stallFiles().size(), 5u);
}

TEST_F(StallTest, ALongStallBacksOffAndTheWaitComesBack) {
    SKIP_WHERE_STACKS_ARE_COMPARED();
    startMonitor({{"B1", "1"}});  // default time-out: 3 s
    holdMainRunLoop(25);
    env.advance(15);
    const auto checks = timesOf("check runloop timeout 3000000");
    ASSERT_EQ(checks.size(), 6u);
    std::vector<double> gaps;
    for (size_t i = 1; i < checks.size(); ++i) gaps.push_back(checks[i] - checks[i - 1]);
    EXPECT_EQ(gaps, (std::vector<double>{1, 2, 3, 5, 8}));
    EXPECT_EQ(stallFiles().size(), 1u);
    EXPECT_EQ(CrixBlockMonitorManager::sharedManager()->monitorIntervalTime(), 1u);
}

TEST_F(StallTest, StartAndStopFollowBothSwitches) {
    auto monitor = CrixBlockMonitorManager::sharedManager();
    monitor->start();  // the server's switch is off
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_TRUE(said("BlockMonitor: monitor is stop."));

    // A strategy with immediate effect starts it on the main queue; a second start only logs.
    CrixBlockMonitorConfigManager::sharedManager()->updateStrategy(StringMap{{"B1", "1"}}, true);
    env.runPending();
    EXPECT_TRUE(monitor->isRunning());
    monitor->start();
    EXPECT_TRUE(said("BlockMonitor: monitor is running ..."));

    // A stall during a crash being recorded is not dumped.
    CrixCrashData::expData()->type = "SIGSEGV";
    holdMainRunLoop(5);
    EXPECT_TRUE(said("there is an exception occur"));
    EXPECT_TRUE(stallFiles().empty());
    CrixCrashData::expData()->type.clear();

    // Will-terminate stops it and waits for the thread, without a second of virtual time.
    const double before = platform::Clock::uptime();
    post(CrixCrashModule::kWillTerminate);
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_EQ(platform::Clock::uptime(), before);
    EXPECT_TRUE(said("BlockMonitor: stop the monitor thread"));

    // The application's switch off: it stays stopped.
    monitor->toggleBlockMonitor(false);
    CrixBlockMonitorConfigManager::sharedManager()->updateStrategy(StringMap{{"B1", "1"}}, true);
    env.runPending();
    EXPECT_FALSE(monitor->isRunning());
}

// ---------------------------------------------------------------------------------- uploads

class StallUploadTest : public StallTest {
protected:
    // A stall file of about `kilobytes` KB whose name sorts by `order` (higher is newer).
    std::string stallFile(int order, int kilobytes) {
        CrixExpObj record;
        record.crashType = "103";
        record.exceptionType = "NotSmoothFrameException";
        record.callStack = std::string(size_t(kilobytes) * 1024 - 600, 'a' + order);
        auto data = record.encodeData();
        const std::string path = platform::stringByAppendingPathComponent(
            CrixSandboxManager::sharedManager()->directoryBlockData(),
            "BlockDump_2015-10-20-07-04-0" + std::to_string(order) + ".000");
        EXPECT_TRUE(platform::writeFileAtomically(path, data));
        return path;
    }

    void tripToTheBackground() {
        post(CrixCrashModule::kDidEnterBackground);
        post(CrixCrashModule::kDidBecomeActive);
    }
};

TEST_F(StallUploadTest, NewestFilesWithinTheAllowanceGoAfterATripToTheBackground) {
    CrixBlockReportManager::sharedManager();
    strategy({{"B2", "1"}, {"B9", "5"}, {"B10", "100"}});
    const auto oldest = stallFile(1, 50), middle = stallFile(2, 30), newest = stallFile(3, 30);
    const std::string broken = platform::stringByAppendingPathComponent(
        CrixSandboxManager::sharedManager()->directoryBlockData(), "BlockDump_2015-10-20-07-04-04.000");
    ASSERT_TRUE(platform::writeFileAtomically(broken, std::string_view("not an archive")));

    // The first activation after launch sends nothing.
    post(CrixCrashModule::kDidBecomeActive);
    settle();
    EXPECT_EQ(server.requestCount(), 0u);

    tripToTheBackground();
    ASSERT_TRUE(waitForRequests(1));
    const auto request = server.requests()[0];
    EXPECT_EQ(request.header.cmd, 530);
    ASSERT_TRUE(request.crashes);
    ASSERT_EQ(request.crashes->list.size(), 2u);
    EXPECT_EQ(request.crashes->list[0].crashType, "103");
    EXPECT_EQ(request.crashes->list[0].callStack[0], 'a' + 3);
    EXPECT_EQ(request.crashes->list[1].callStack[0], 'a' + 2);
    // Sent files are gone, the undecodable one is set aside; the one over the allowance waits.
    EXPECT_EQ(stallFiles(), std::vector<std::string>{oldest});
    EXPECT_TRUE(platform::fileExistsAtPath(broken + ".damaged"));
    auto config = CrixBlockMonitorConfigManager::sharedManager();
    EXPECT_EQ(config->configValueForKey("B9"), 1);
    EXPECT_EQ(config->configValueForKey("B10"), 60);

    // A failed upload keeps its files and counts nothing; the next activation tries again.
    crixserver::Reply refused;
    refused.result = 1;
    server.pushReply(refused);
    tripToTheBackground();
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(stallFiles(), std::vector<std::string>{oldest});
    EXPECT_EQ(config->configValueForKey("B9"), 1);
    tripToTheBackground();
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_TRUE(stallFiles().empty());
    EXPECT_EQ(config->configValueForKey("B10"), 110);
}

TEST_F(StallUploadTest, OneFileOverTheAllowanceGoesAloneAndSwitchesHold) {
    auto reporter = CrixBlockReportManager::sharedManager();
    strategy({{"B2", "1"}, {"B9", "5"}, {"B10", "100"}});
    stallFile(1, 200);

    // The application's switch off: nothing.
    reporter->enableReporter(false);
    tripToTheBackground();
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    reporter->enableReporter(true);

    // A slow server: a second activation while the first upload runs is refused.
    crixserver::Reply slow;
    slow.failure = crixserver::Failure::Slow;
    server.pushReply(slow);
    tripToTheBackground();
    ASSERT_TRUE(env.runUntil([&] { return server.requestCount() == 1; }));
    EXPECT_TRUE(reporter->reportTask()->isRunning());
    tripToTheBackground();
    EXPECT_TRUE(said("BlockReporter: report task is running"));
    server.releaseSlow();
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_TRUE(server.requests()[0].crashes);
    EXPECT_EQ(server.requests()[0].crashes->list.size(), 1u);

    // The server's switch off: the facade's check says so and sends nothing.
    strategy({{"B2", "0"}});
    EXPECT_FALSE(CrixBlockMonitorManager::checkLocalDataAndReport());
    EXPECT_TRUE(said("BlockReporter: reporter is disable"));
}

}  // namespace
