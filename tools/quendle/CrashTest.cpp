#include "tools/quendle/CrashTest.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/core/Exception.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Thread.h"
#include "platform/ui/Application.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixBlockMonitor.h"

namespace quendle::tool {

namespace {

// Read through a volatile pointer, so that the compiler cannot see the null store and drop it.
int* volatile gNowhere = nullptr;

__attribute__((noinline)) void crashTestNullWrite() { *gNowhere = 1; }

__attribute__((noinline)) int crashTestDivide(int divisor) {
    volatile int by = divisor;
    return 100 / by;
}

volatile int gRecursionLimit = 1 << 30;

__attribute__((noinline)) int crashTestRecurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth > gRecursionLimit) return 0;
    return crashTestRecurse(depth + 1) + pad[0];
}

void whenInstalled(std::function<void()> work) {
    if (crixsdk::CrashReporter::sharedInstance()->isInstalled()) {
        // A moment for the SDK's start work (strategy query, a pending record's upload).
        platform::DispatchQueue::main()->after(1.0, std::move(work));
        return;
    }
    platform::DispatchQueue::main()->after(0.1, [work = std::move(work)]() mutable { whenInstalled(std::move(work)); });
}

void announce(const std::string& what) {
    std::printf("quendle: %s\n", what.c_str());
    std::fflush(stdout);
}

}  // namespace

bool isCrashTestMode(const std::string& mode) {
    return mode == "segv" || mode == "abort" || mode == "exception" || mode == "fpe" || mode == "thread" ||
           mode == "overflow";
}

void scheduleCrashTest(const std::string& mode) {
    whenInstalled([mode] {
        announce("crash test " + mode);
        if (mode == "segv") {
            crashTestNullWrite();
        } else if (mode == "abort") {
            std::abort();
        } else if (mode == "exception") {
            throw platform::Exception("QuendleCrashTestException", "thrown by --crash-test exception");
        } else if (mode == "fpe") {
            announce(std::to_string(crashTestDivide(0)));
        } else if (mode == "thread") {
            std::thread([] { crashTestNullWrite(); }).join();
        } else if (mode == "overflow") {
            auto thread = platform::Thread::create([] { announce(std::to_string(crashTestRecurse(0))); },
                                                   "crash-test-overflow");
            thread->start();
            thread->join();
        }
    });
}

// Waits (bounded) for the stall monitor, which starts 5 s after the SDK once the server's strategy
// switched it on, holds the main run loop, then takes the application through the background and
// back, which sends the stall file.
void scheduleStallTest(double seconds, int waited) {
    if (!crixsdk::CrixBlockMonitorManager::sharedManager()->isRunning() && waited < 40) {
        platform::DispatchQueue::main()->after(0.5, [seconds, waited] { scheduleStallTest(seconds, waited + 1); });
        return;
    }
    if (waited >= 40) announce("stall test: the stall monitor is not running (the server's strategy has B1 off?)");
    announce("stall test: the main run loop is held for " + std::to_string(seconds) + " s");
    platform::Thread::sleepFor(seconds);
    announce("stall test over");
    platform::DispatchQueue::main()->after(1.0, [] {
        announce("stall test: " + std::to_string(crixsdk::CrixSandboxManager::sharedManager()->searchBlockDumpDataFile().size()) +
                 " stall file(s); a trip to the background sends them");
        platform::ui::Application::shared()->enterBackground();
        platform::DispatchQueue::main()->after(0.5, [] { platform::ui::Application::shared()->enterForeground(); });
    });
}

void scheduleStallTest(double seconds) {
    whenInstalled([seconds] { scheduleStallTest(seconds, 0); });
}

}  // namespace quendle::tool
