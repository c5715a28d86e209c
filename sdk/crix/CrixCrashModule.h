// The crash module: switches capture on and off, holds the server's strategy, runs the start work
// (stored strategy, strategy query, start summary, observers, file clean-up), the daily summary
// timer and the session summaries, and chooses the URL of crash reports.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/NotificationCenter.h"
#include "sdk/crix/CrixRecords.h"

namespace platform {
class Timer;
}

namespace crixsdk {

class CrixCrashModule : public std::enable_shared_from_this<CrixCrashModule> {
public:
    static constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";
    static constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
    static constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";
    static constexpr const char* kWillTerminate = "UIApplicationWillTerminateNotification";

    static std::shared_ptr<CrixCrashModule> sharedInstance();
    static void resetShared();
    CrixCrashModule();
    ~CrixCrashModule();

    bool userEnabled = true;
    std::shared_ptr<CrixLocalStrategy> localStrategy() const;
    bool hasLocalDB() const { return hasLocalDB_.load(); }
    bool hasSyncServer() const { return hasSyncServer_.load(); }
    void setHasSyncServer(bool value) { hasSyncServer_ = value; }
    bool isEnabled() const { return enabled_.load(); }
    bool isStarted() const { return started_.load(); }
    size_t observerCount() const;

    void enableModule();
    void disableModule();
    bool checkAndEnable();
    bool fetchCrashStrategyFormDB();
    bool processStrategy(const std::shared_ptr<CrixLocalStrategy>& strategy);
    void registObserver();
    void unregistObserver();
    void appResumed();
    void appEnterBackground();
    void initCrashProperties();
    void appCRIXStarted();
    void appCRIXResumed();
    void initDailySummaryInfoTimer();
    void closeDailySummaryInfodTimer();
    void insertDailySummaryInfo();
    void insertUserChangeSm();
    std::shared_ptr<CrixSummaryInfo> creatSummaryInfo(int startType, int64_t ms);
    void checkAndUploadUserInfo();
    std::string targetUrl() const;
    // Seconds from now until the daily timer fires; negative when none is armed.
    double dailyTimerDelay() const;

private:
    void startWork();
    // The query interval and the merge switch of a strategy's value map.
    void applyValueMap(const StringMap& map);

    mutable std::recursive_mutex mutex_;
    std::mutex fetchMutex_;  // one load of the stored strategy
    mutable std::mutex strategyMutex_;
    std::shared_ptr<CrixLocalStrategy> localStrategy_;
    std::atomic<bool> hasLocalDB_{false};
    std::atomic<bool> hasSyncServer_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> startWorkDone_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> propertiesCollected_{false};
    int64_t lastResume_ = 0;
    std::shared_ptr<platform::Timer> dailyTimer_;
    double dailyFireUptime_ = -1;
    std::vector<std::shared_ptr<platform::NotificationObserver>> observers_;
};

}  // namespace crixsdk
