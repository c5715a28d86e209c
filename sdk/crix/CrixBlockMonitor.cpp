/*
 * Detects stalls of the main run loop and saves thread stacks when one is found. Run loop
 * callbacks write two shared atomics, a busy flag and a time, and a separate monitor thread polls
 * them and compares the age of the time with the configured limit. A stall then passes through the
 * repeated-stack filter, which also sets how long the thread waits, before the dump is written.
 * start() puts the wake semaphore and the settings in place before the thread runs, and stop()
 * undoes this by cancelling, removing the observer and joining, in that order.
 */
#include "sdk/crix/CrixBlockMonitor.h"

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Thread.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixBlockReport.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixThreadCollector.h"

namespace crixsdk {

namespace {

std::mutex gSharedMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixBlockMonitorManager>> gSharedHeld;
std::shared_ptr<CrixBlockMonitorManager>& gShared = gSharedHeld.value;

// Written by the observer on the main thread, read by the monitor thread. The time is one word
// (microseconds since 1970), so a reader never pairs the seconds of one stamp with the
// microseconds of another; 0 means "never stamped".
std::atomic<uint8_t> gRunloopBusy{0};
std::atomic<int64_t> gRunloopActivityTime{0};

// The main thread's addresses of the check in progress (monitor thread only), made once.
struct PCBuffer {
    uint64_t addresses[CrixBlockMonitorManager::kStackBufferSize];
    size_t count = 0;
};
PCBuffer& mainThreadPCBuffer() {
    static auto* buffer = new PCBuffer{};
    return *buffer;
}

// Receives one return address per call. Addresses past the 256th are dropped, so two deeper stacks
// count as equal when the first 256 entries match.
void storeAddress(void* context, uint64_t address) {
    auto* buffer = static_cast<PCBuffer*>(context);
    if (buffer->count < CrixBlockMonitorManager::kStackBufferSize) buffer->addresses[buffer->count++] = address;
}

void stamp(bool busy, bool withTime) {
    if (withTime) gRunloopActivityTime.store(platform::Clock::wallMicros(), std::memory_order_relaxed);
    gRunloopBusy.store(busy ? 1 : 0, std::memory_order_relaxed);
}

void onRunLoopActivity(platform::RunLoopObserver&, platform::RunLoopActivity activity) {
    using A = platform::RunLoopActivity;
    switch (activity) {
        case A::Entry: stamp(true, false); break;
        case A::BeforeTimers:
        case A::BeforeSources:
        case A::AfterWaiting: stamp(true, true); break;
        // About to sleep: clearing the flag keeps a long idle wait from being taken for a stall,
        // however old the time grows.
        case A::BeforeWaiting: stamp(false, true); break;
        case A::Exit: stamp(false, false); break;
        default: break;
    }
}

std::string threadText() { return platform::Thread::current()->description(); }

}  // namespace

bool CrixBlockMonitorManager::runloopBusy() { return gRunloopBusy.load(std::memory_order_relaxed) == 1; }
int64_t CrixBlockMonitorManager::runloopActivityTime() {
    return gRunloopActivityTime.load(std::memory_order_relaxed);
}
void CrixBlockMonitorManager::resetStamps() {
    gRunloopBusy.store(0);
    gRunloopActivityTime.store(0);
}

std::shared_ptr<CrixBlockMonitorManager> CrixBlockMonitorManager::sharedManager() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_shared<CrixBlockMonitorManager>();
    return gShared;
}

void CrixBlockMonitorManager::resetShared() {
    std::shared_ptr<CrixBlockMonitorManager> old;
    {
        std::lock_guard lock(gSharedMutex);
        old = std::move(gShared);
    }
    if (old) {
        old->stopMonitorThread(true);
        old->removeRunloopObserver();
        old->monitorRuning_ = false;
        platform::NotificationCenter::defaultCenter().removeObserver(old.get());
    }
    resetStamps();
}

void CrixBlockMonitorManager::enableMonitor(bool monitor, bool autoReporter, bool sameFrameFilter) {
    auto shared = sharedManager();
    shared->setMonitor(monitor);
    shared->setNeedFilterRepeat(sameFrameFilter);
    CrixBlockReportManager::sharedManager()->enableReporter(autoReporter);
}

bool CrixBlockMonitorManager::checkLocalDataAndReport() {
    return CrixBlockReportManager::sharedManager()->checkLocalDataAndReport();
}

CrixBlockMonitorManager::CrixBlockMonitorManager() = default;

CrixBlockMonitorManager::~CrixBlockMonitorManager() {
    stopMonitorThread(true);
    removeRunloopObserver();
}

void CrixBlockMonitorManager::toggleBlockMonitor(bool enable) {
    // The switch has to be set first, because start() reads it through isEnable() and would
    // otherwise act on the old value.
    setMonitor(enable);
    if (enable)
        start();
    else
        stop();
}

bool CrixBlockMonitorManager::isEnable() const {
    return monitor_ && CrixBlockMonitorConfigManager::sharedManager()->isMonitorEnable();
}

void CrixBlockMonitorManager::start() {
    const bool enabled = isEnable();
    if (monitorRuning_) {
        crixInfo("BlockMonitor: monitor is running ...");
        // start() doubles as a re-check: a monitor that is already running is stopped here if
        // either switch has gone off since.
        if (!enabled) stop();
        return;
    }
    if (!enabled) {
        stop();
        return;
    }
    addNotificationObservers();
    addRunloopObserver();
    startMonitorThread();
    monitorRuning_ = true;
    crixInfo("BlockMonitor: start in the thread %@", threadText());
}

void CrixBlockMonitorManager::stop() {
    if (!monitorRuning_) {
        crixInfo("BlockMonitor: monitor is stop.");
        return;
    }
    // Cancels without waiting, so the thread can wind down while the observer is removed. The
    // handles stay in place for the second call below, which joins the thread and clears them.
    stopMonitorThread(false);
    removeRunloopObserver();
    stopMonitorThread(true);
    monitorRuning_ = false;
    crixInfo("BlockMonitor: stop monitor in the thread %@", threadText());
}

void CrixBlockMonitorManager::observeAppWillTerminate(const platform::Notification&) { stop(); }
void CrixBlockMonitorManager::observeAppDidEnterBackground(const platform::Notification&) {
    needMonitorInLifecycle_ = false;
}
void CrixBlockMonitorManager::observeAppDidBecomeActive(const platform::Notification&) {
    needMonitorInLifecycle_ = true;
}

void CrixBlockMonitorManager::addNotificationObservers() {
    // Registered once per manager. stop() leaves the registration in place, so a later start()
    // must not add the callbacks again.
    if (notificationObserved_) return;
    notificationObserved_ = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto self = shared_from_this();
    center.addObserver(self, &CrixBlockMonitorManager::observeAppWillTerminate,
                       CrixCrashModule::kWillTerminate);
    center.addObserver(self, &CrixBlockMonitorManager::observeAppDidEnterBackground,
                       CrixCrashModule::kDidEnterBackground);
    center.addObserver(self, &CrixBlockMonitorManager::observeAppDidBecomeActive,
                       CrixCrashModule::kDidBecomeActive);
}

void CrixBlockMonitorManager::addRunloopObserver() {
    auto observer = platform::RunLoopObserver::create(platform::RunLoopActivity::AllActivities, true, 0,
                                                      onRunLoopActivity);
    auto loop = platform::RunLoop::current();
    loop->addObserver(observer, platform::RunLoop::kDefaultMode);
    std::lock_guard lock(threadMutex_);
    runloopObserver_ = std::move(observer);
    // Remembered because removal may run on another thread, where RunLoop::current() would name a
    // different loop.
    observedLoop_ = std::move(loop);
}

// Moving both pointers out under the lock leaves the members null, so a second call, such as the
// destructor's after stop(), returns without doing anything.
void CrixBlockMonitorManager::removeRunloopObserver() {
    std::shared_ptr<platform::RunLoopObserver> observer;
    std::shared_ptr<platform::RunLoop> loop;
    {
        std::lock_guard lock(threadMutex_);
        observer = std::move(runloopObserver_);
        loop = std::move(observedLoop_);
    }
    if (!observer || !loop) return;
    loop->removeObserver(observer, platform::RunLoop::kDefaultMode);
    observer->invalidate();
}

void CrixBlockMonitorManager::startMonitorThread() {
    auto wake = platform::DispatchSemaphore::create(0);
    config_ = CrixBlockMonitorConfigManager::sharedManager();
    // The thread holds the manager only through `this`: stop() and the destructor wait for it.
    auto thread = platform::Thread::create([this] { onThreadMonitor(); }, kThreadName);
    {
        std::lock_guard lock(threadMutex_);
        // Must be set before thread->start(): onThreadMonitor() reads wake_ once on entry and
        // returns at once when it is null.
        wake_ = wake;
        monitorThread_ = thread;
    }
    thread->start();
    crixInfo("BlockMonitor: start the monitor thread");
}

// Works on copies so that the lock is free during join(). The new thread takes threadMutex_ on
// entry, so joining while holding it could deadlock. Must not be called with wait set from the
// monitor thread, which would then join itself.
void CrixBlockMonitorManager::stopMonitorThread(bool wait) {
    std::shared_ptr<platform::Thread> thread;
    std::shared_ptr<platform::DispatchSemaphore> wake;
    {
        std::lock_guard lock(threadMutex_);
        thread = monitorThread_;
        wake = wake_;
        if (wait) {
            monitorThread_.reset();
            wake_.reset();
        }
    }
    if (!thread) return;
    thread->cancel();
    // The thread sleeps on a semaphore: cancelling wakes it instead of letting it finish its second.
    wake->signal();
    if (wait) thread->join();
    crixInfo("BlockMonitor: %@ the monitor thread", std::string(wait ? "stop" : "cancel"));
}

bool CrixBlockMonitorManager::isMonitorThreadCancelled() const {
    return platform::Thread::current()->isCancelled();
}

void CrixBlockMonitorManager::onThreadMonitor() {
    std::shared_ptr<platform::DispatchSemaphore> wake;
    {
        std::lock_guard lock(threadMutex_);
        wake = wake_;
    }
    if (!wake) return;
    while (!isMonitorThreadCancelled()) {
        if (needMonitorInLifecycle_) {
            if (!checkRunLoopTimeout()) {
                // A healthy loop resets the back-off, but the saved stack is kept, so a later
                // stall with that same stack is still filtered out.
                monitorIntervalTime_ = 1;
                blockLastTimeInterval_ = 1;
            } else if (!(needFilterRepeat_ && checkBlockEqualed())) {
                // With the filter off this runs on each check that finds a stall, and
                // checkBlockEqualed() is not called, so the interval does not grow.
                dumpThreads();
            }
        }
        const uint64_t waits = monitorIntervalTime_;
        // The wait is cut into one-second slices. An interval of 5 means up to five waits; a
        // cancel signals the semaphore, and the loop ends at the next test of the flag.
        for (uint64_t i = 0; i < waits && !isMonitorThreadCancelled(); ++i) wake->wait(1.0);
    }
}

bool CrixBlockMonitorManager::checkRunLoopTimeout() {
    const int64_t now = platform::Clock::wallMicros();
    const int64_t then = gRunloopActivityTime.load(std::memory_order_relaxed);
    // No stall is reported while idle, before the first stamp, or when the stamp is not older than
    // now. The last case covers a stamp written just after now was read and a wall clock set back,
    // and it keeps the difference positive for the unsigned cast below.
    if (gRunloopBusy.load(std::memory_order_relaxed) != 1 || then == 0 || then >= now) return false;
    if (!config_) config_ = CrixBlockMonitorConfigManager::sharedManager();
    const double timeout = config_->runloopTimeout();
    // Both sides are in microseconds. With a limit of 3000000, an age of exactly 3000000 is no
    // stall and 3000001 is one.
    if (static_cast<double>(static_cast<uint64_t>(diffTimeval(now, then))) <= timeout) return false;
    crixInfo("BlockMonitor: check runloop timeout %lu", static_cast<unsigned long>(timeout));
    return true;
}

bool CrixBlockMonitorManager::checkBlockEqualed() {
    PCBuffer& buffer = mainThreadPCBuffer();
    buffer.count = 0;
    CrixThreadCollector::dumpMainThreadStack(storeAddress, &buffer);
    // Lengths are compared first, which also keeps the index below inside the saved array, as
    // blockFrameSum_ is its size.
    bool same = buffer.count == blockFrameSum_;
    for (size_t i = 0; same && i < buffer.count; ++i) same = buffer.addresses[i] == blockLastMainThreadStackPCArray_[i];
    if (same) {
        // The next interval is the sum of the last two. Starting from 1 and 1, repeats give 2, 3,
        // 5 and 8 seconds; blockLastTimeInterval_ takes the current value before that is
        // overwritten.
        const uint64_t next = blockLastTimeInterval_ + monitorIntervalTime_;
        blockLastTimeInterval_ = monitorIntervalTime_.load();
        monitorIntervalTime_ = next;
    } else {
        monitorIntervalTime_ = 1;
        blockLastTimeInterval_ = 1;
        blockLastMainThreadStackPCArray_.assign(buffer.addresses, buffer.addresses + buffer.count);
        blockFrameSum_ = buffer.count;
    }
    crixInfo("BlockMonitor: check the block is %@, timeinterval = %lu in the thread %@",
             std::string(same ? "same" : "different"), static_cast<unsigned long>(monitorIntervalTime_.load()),
             threadText());
    return same;
}

void CrixBlockMonitorManager::dumpThreads() {
    // Once the shared crash record names an exception type, no stall file is written.
    if (!CrixCrashData::expData()->type.empty()) {
        crixInfo("there is an exception occur");
        return;
    }
    CrixSandboxManager::sharedManager()->saveBlockDumpData(CrixThreadCollector::dumpLiveThreads());
}

}  // namespace crixsdk
