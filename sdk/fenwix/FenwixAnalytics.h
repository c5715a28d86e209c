// The analytics core: run state, the module list and the strategy in force; the start-up work off
// the caller's thread; the application's life (start, foreground, background) handed to the
// modules. The event module switches event recording by the strategy, collects the device facts
// that events carry and records the launch and exit events.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Timer.h"

namespace fenwix {

class FenwixLocalStrategy;
class FenwixModuleStrategy;

class AnalyticsModule {
public:
    virtual ~AnalyticsModule() = default;
    virtual int moduleKey() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void appStarted() {}
    virtual void appResumed() {}
    virtual void appEnterBack() {}
    virtual bool checkAndEnable() { return false; }
    virtual void executeFunction() {}
    virtual bool uploadModuleHistoryData() { return false; }
    virtual void setModuleStrategy(std::shared_ptr<FenwixModuleStrategy> /*strategy*/) {}
    virtual std::shared_ptr<FenwixModuleStrategy> moduleStrategy() const { return nullptr; }
    virtual std::vector<int> getModuleUploadPersistTypes() const { return {}; }
};

// The switch rule of every module: it is wanted while the SDK runs, the application allows it and
// the server's strategy for it has it on; enables or disables it to match. True when it changed.
bool followModuleSwitch(const AnalyticsModule& module, bool userEnabled, const std::function<void()>& enable,
                        const std::function<void()>& disable);

class FenwixAnalytics : public std::enable_shared_from_this<FenwixAnalytics> {
public:
    static std::shared_ptr<FenwixAnalytics> getDefualtAnalytics();
    static void resetShared();

    FenwixAnalytics();
    ~FenwixAnalytics();

    bool enableAnlytics(int workType, const std::optional<std::string>& uin,
                        const std::optional<std::string>& gatewayIP);
    bool initLocalService();
    bool fetchCommonStrategyFormDB();
    void registObserver();
    void appResumed();
    void appEnterBackground();

    std::shared_ptr<FenwixLocalStrategy> localStrategy() const;
    void setLocalStrategy(std::shared_ptr<FenwixLocalStrategy> strategy);
    std::vector<std::shared_ptr<AnalyticsModule>> anaModules() const;
    // Appends the modules when the list is empty (the first start decides them).
    void addModulesIfEmpty(std::vector<std::shared_ptr<AnalyticsModule>> modules);
    std::optional<std::string> testServerUrl() const;
    void setTestServerUrl(std::string url);
    std::function<bool()> uploadConfirmer() const;
    void setUploadConfirmer(std::function<bool()> confirmer);

    std::atomic<bool> analyticsEnabled{false};
    std::atomic<int> workType{0};
    std::atomic<int> status{0};
    std::atomic<bool> enableBeforeServerStrategy{true};
    std::atomic<bool> hasLocalDB{false};
    std::atomic<bool> hasSyncServer{false};
    std::atomic<int> serverSyncDelay{5};
    std::atomic<bool> sdkMonitorEnabled{false};

private:
    // Held through the life-cycle handlers only; the fields below have their own small lock, so
    // that the paths reading the strategy never wait on a handler that waits on them.
    mutable std::recursive_mutex mutex_;
    mutable std::mutex dataMutex_;
    std::shared_ptr<FenwixLocalStrategy> localStrategy_;
    std::vector<std::shared_ptr<AnalyticsModule>> anaModules_;
    std::optional<std::string> testServerUrl_;
    std::function<bool()> uploadConfirmer_;
    std::vector<std::shared_ptr<platform::NotificationObserver>> observers_;
    bool modulesToldOfStart_ = false;
    int64_t lastForeground_ = 0;
};

class FenwixEventModule : public AnalyticsModule, public std::enable_shared_from_this<FenwixEventModule> {
public:
    static std::shared_ptr<FenwixEventModule> sharedInstance();
    static void resetShared();
    // The module-enabled flag, read from any thread.
    static bool isModuleEnabled();

    FenwixEventModule();

    int moduleKey() const override { return 1; }
    bool isEnabled() const override { return isModuleEnabled(); }
    void appStarted() override;
    void appResumed() override;
    void appEnterBack() override;
    bool checkAndEnable() override;
    bool uploadModuleHistoryData() override;
    void setModuleStrategy(std::shared_ptr<FenwixModuleStrategy> strategy) override;
    std::shared_ptr<FenwixModuleStrategy> moduleStrategy() const override;
    std::vector<int> getModuleUploadPersistTypes() const override;

    void enableModule();
    void disableModule();
    bool isFirstUsage();
    void initFenwixProperties();
    void startRefreshNetfnfoTimer();
    void stopRefreshNetInfoTimer();
    bool isCpuReport() const;
    bool isNeedNewZorid() const;

    std::atomic<bool> userEnabled{true};
    std::atomic<bool> fenwixStatisReportEnabled{true};
    std::atomic<bool> apnRefresh{true};

private:
    // With the module off and a strategy known (stored or received), the server switched events off.
    bool closedByServer() const;

    mutable std::recursive_mutex mutex_;
    mutable std::mutex strategyMutex_;  // the strategy pointer alone (read from every path)
    std::shared_ptr<FenwixModuleStrategy> moduleStrategy_;
    std::shared_ptr<platform::Timer> refreshTimer_;
    std::atomic<bool> refreshing_{false};
    bool propertiesInited_ = false;
    bool zoridAsked_ = false;
};

class FenwixAppLaunchEventHandler {
public:
    static void recordAppLaunchEvent(bool cold);
    static platform::Value::Dictionary createAppLaunchEventParam(bool cold);
};

}  // namespace fenwix
