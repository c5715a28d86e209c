// The main-thread stall monitor.
//
// An observer on the main run loop stamps the time of every activity and notes whether the loop is
// working or about to sleep (two atomics, the only state the main thread writes). A thread named
// "BlockMonitorThread" wakes at least once a second on the platform clock and asks whether the main
// loop has been working without a new activity for longer than the time-out ("B3", 3 s by default).
// On a stall it takes the main thread's return addresses and, unless they equal those of the last
// stall it dumped (the same-stack filter), writes a stall file with every thread's stack. While the
// same stall goes on the checks back off 1, 2, 3, 5, 8, ... s. Nothing is checked while the
// application is in the background; the monitor runs only when the application's switch and the
// server's ("B1") are both on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/NotificationCenter.h"

namespace platform {
class DispatchSemaphore;
class RunLoop;
class RunLoopObserver;
class Thread;
}  // namespace platform

namespace crixsdk {

class CrixBlockMonitorConfigManager;

class CrixBlockMonitorManager : public std::enable_shared_from_this<CrixBlockMonitorManager> {
public:
    static constexpr const char* kThreadName = "BlockMonitorThread";
    static constexpr size_t kStackBufferSize = 256;

    static std::shared_ptr<CrixBlockMonitorManager> sharedManager();
    // Stops a running monitor (waiting for its thread) and forgets the shared instance.
    static void resetShared();
    // Sets the application's switches; starts and stops nothing.
    static void enableMonitor(bool monitor, bool autoReporter, bool sameFrameFilter);
    static bool checkLocalDataAndReport();

    CrixBlockMonitorManager();
    ~CrixBlockMonitorManager();

    void toggleBlockMonitor(bool enable);
    bool isEnable() const;
    // On the main thread: the observer goes on the calling thread's run loop.
    void start();
    // Waits for the monitor thread to end (it is woken at once).
    void stop();
    bool isRunning() const { return monitorRuning_.load(); }

    bool monitor() const { return monitor_.load(); }
    void setMonitor(bool value) { monitor_ = value; }
    bool needFilterRepeat() const { return needFilterRepeat_.load(); }
    void setNeedFilterRepeat(bool value) { needFilterRepeat_ = value; }
    // The wait after the current check, in seconds.
    uint64_t monitorIntervalTime() const { return monitorIntervalTime_.load(); }

    void observeAppWillTerminate(const platform::Notification&);
    void observeAppDidEnterBackground(const platform::Notification&);
    void observeAppDidBecomeActive(const platform::Notification&);

    // Steps of the monitor thread (public for tests).
    bool checkRunLoopTimeout();
    bool checkBlockEqualed();
    void dumpThreads();
    // now - then in microseconds.
    static int64_t diffTimeval(int64_t nowMicros, int64_t thenMicros) { return nowMicros - thenMicros; }

    // The stamps the observer keeps (microseconds since 1970; 0 before the first stamp).
    static bool runloopBusy();
    static int64_t runloopActivityTime();
    // Forgets the stamps (a new process).
    static void resetStamps();

private:
    void addNotificationObservers();
    void addRunloopObserver();
    void removeRunloopObserver();
    void startMonitorThread();
    void stopMonitorThread(bool wait);
    bool isMonitorThreadCancelled() const;
    void onThreadMonitor();

    std::atomic<bool> monitor_{true};
    std::atomic<bool> needFilterRepeat_{true};
    bool notificationObserved_ = false;
    std::atomic<bool> needMonitorInLifecycle_{true};
    std::atomic<bool> monitorRuning_{false};

    std::mutex threadMutex_;
    std::shared_ptr<platform::Thread> monitorThread_;
    std::shared_ptr<platform::DispatchSemaphore> wake_;
    std::shared_ptr<platform::RunLoopObserver> runloopObserver_;
    std::shared_ptr<platform::RunLoop> observedLoop_;

    // The settings the running monitor reads (taken at each start: a check costs no lookup).
    std::shared_ptr<CrixBlockMonitorConfigManager> config_;
    // The monitor thread's own (atomic so that tests and the log may read them).
    std::atomic<uint64_t> monitorIntervalTime_{1};
    std::atomic<uint64_t> blockLastTimeInterval_{1};
    std::vector<uint64_t> blockLastMainThreadStackPCArray_;
    uint64_t blockFrameSum_ = 0;
};

}  // namespace crixsdk
