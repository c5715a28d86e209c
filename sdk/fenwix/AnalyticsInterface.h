// AnalyticsInterface: the analytics SDK's one public entry. Class methods only; each checks or
// trims its arguments and hands on to the core, the model, the record handler or the upload
// policy. The application calls setAppKey, enableAnalytics, setChannelId and, for each user
// action, onDirectUserAction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace fenwix {

class AnaUplaodNotifier;
class FenwixMixDataUploader;
class FenwixRealTimeEventUploader;
class FenwixTouchWindow;
struct FenwixIPSource;
struct FenwixDomainSource;
struct FenwixHostSource;

// One user action as the facade received it (kept only for tests that ask).
struct UserActionEvent {
    std::string name;
    bool isSucceed = false;
    int64_t elapse = 0;
    int64_t size = 0;
    std::optional<platform::Value> params;
};

class AnalyticsInterface {
public:
    // Start, status and switches.
    static void setLogLevel(int level);
    static int getSDKStatus();
    static std::string getSDKVersion();
    static bool enableAnalytics(const std::optional<std::string>& userId, const std::optional<std::string>& gatewayIP);
    static bool enableAnalyticsWithoutNetwork(const std::optional<std::string>& userId,
                                              const std::optional<std::string>& gatewayIP);
    static void setSynchServerTimerDelay(int seconds);
    static bool enableModuleFunctionBeforeSeverStrategy(bool enable);
    static bool enableEventRecord(bool enable);
    static bool setEnableFenwixReport(bool enable);
    static bool setRefresAPN(bool enable);
    static bool setAnalyticsServer(const std::string& url);
    static void enableSDKQuaUpload(bool enable);

    // Identity and context.
    static void setAppKey(const std::optional<std::string>& appKey);
    static void setChannelId(const std::optional<std::string>& channelId);
    static void setUserId(const std::optional<std::string>& userId);
    static void setGUID(const std::optional<std::string>& guid);
    static void setAppId(const std::optional<std::string>& appId);
    static void setBundleId(const std::optional<std::string>& bundleId);
    static void setBundleVersion(const std::optional<std::string>& version);
    static void setGatewayIp(const std::optional<std::string>& gatewayIp);
    static void setZORID(const std::optional<std::string>& zorid);
    static std::optional<std::string> getZORID();
    static void setSessionid(const std::optional<std::string>& sessionId);
    static std::optional<std::string> getSessionid();
    static void setLumo(const std::optional<std::string>& lumo);
    static std::optional<std::string> getLumo();
    static void setAdditionalInfo(const std::optional<platform::Value>& params);

    // Events. A nullopt name is refused.
    static bool onUserAction(const std::optional<std::string>& name, bool isSucceed, int64_t elapse, int64_t size,
                             std::optional<platform::Value> params = std::nullopt, bool isOnlyWifiUpload = false);
    static bool onDirectUserAction(const std::optional<std::string>& name, bool isSucceed, int64_t elapse,
                                   int64_t size, std::optional<platform::Value> params = std::nullopt,
                                   bool isOnlyWifiUpload = false);
    static bool onDirectUserActionImmediately(const std::optional<std::string>& name, bool isImmediately,
                                              bool isSucceed, int64_t elapse, int64_t size,
                                              std::optional<platform::Value> params = std::nullopt);
    static bool onMergeUserAction(const std::optional<std::string>& name, bool isSucceed, int64_t elapse,
                                  int64_t size, std::optional<platform::Value> params = std::nullopt);
    static bool onMergeRealTimeUserAction(const std::optional<std::string>& name, bool isSucceed, int64_t elapse,
                                          int64_t size, std::optional<platform::Value> params = std::nullopt);
    static bool onLogin(bool isSucceed, int64_t elapse, int64_t size, std::optional<platform::Value> params = {});
    static bool onStart(bool isSucceed, int64_t elapse, int64_t size, std::optional<platform::Value> params = {});

    // Upload policy.
    static bool setRealTimeEventUploaMaxCount(int count);
    static bool setRealTimeEventUploadDuration(int minutes);
    static void setUserRealEventDurationSecond(int seconds);
    static void isOnlyWifiUpload(bool only);
    static void onlyWifiUploadEvents(std::vector<std::string> names);
    static void setEventUploadClose(bool closed);
    static bool setStrategyForMaxPkgSize(int maxPkgSize, int dbMaxSize);
    static bool registAnaUploadConfirmer(std::function<bool()> confirmer);

    // Work type 1: the host takes the packages through the uploaders and sends them itself.
    static std::shared_ptr<FenwixMixDataUploader> getMixDataUploader();
    static std::shared_ptr<FenwixRealTimeEventUploader> getRealTimeEventDataUploader();
    static bool registMixDataUploadNotifier(std::weak_ptr<AnaUplaodNotifier> notifier);
    static bool registRealTimeEventDataUploadNotifier(std::weak_ptr<AnaUplaodNotifier> notifier);

    // Daily heartbeat: sent 10 s later whatever the day.
    static void heartEventUpload();

    // Speed tests and traffic.
    static bool enableSpeedTrack(bool enable);
    static bool setDayMaxSpeedTrackCount(int count);
    // One speed test of the given target while the server has the speed module on; the result is
    // stored and leaves with the next mixed upload. False for a nullptr target or when refused.
    static bool testSpeedIp(const FenwixIPSource* source);
    static bool testSpeedDomain(const FenwixDomainSource* source);
    static bool testSpeedHost(const FenwixHostSource* source);
    static bool enableNetFlowRecord(bool enable);
    static long long getCurrentMonthTotalNetFlow();
    static long long getToDayUsedNetFlow();
    static bool cleanNetFlowData();
    static bool setDayMaxUpFlow(long long bytes);

    // Application log.
    static void setAppLogUserId(const std::optional<std::string>& userId);
    static void doUploadAppLogRecords();
    static void doUploadAppLogRecordsWithResult(std::function<void(bool, int)> result);
    static bool onAppLogUploadAction(const std::optional<std::string>& text, bool isRealTime = false);
    static void setAppLogMaxSaveDay(int days);
    static void setAppLogMaxFileNum(int count);
    static void setAppLogMaxFileSize(int kib);
    static void setAppLogMaxDayFlow(int mib);

    // Heat map (the touch window is the gesture-event stand-in; nothing installs it).
    static void setPageKey(const std::optional<std::string>& key);
    static std::shared_ptr<FenwixTouchWindow> initHeatMapWindow();

    // Record store.
    static bool setDBPath(const std::string& path);
    static bool setDBPathAndReBuild(const std::string& path, platform::Error* error);

    // What the launch set (tests).
    static std::string appKey();
    static std::string channelId();
    static bool isEnabled();
    // Forgets every shared state of the SDK, as a new process would (tests).
    static void resetSetUp();
    // A test hook: the user actions handed to the facade since the last
    // `clearRecordedUserActions`, in order. Nothing is kept until a test clears the record, and
    // nothing after `stopRecordingUserActions` (or `resetSetUp`).
    static std::vector<UserActionEvent> recordedUserActions();
    static void clearRecordedUserActions();
    static void stopRecordingUserActions();
};

}  // namespace fenwix
