// CrashReporter: the crash SDK's one public entry. The application installs it once at launch
// (enableLog NO, installWithAppkey, then sets `crixExceptionCallback`) and reads the crash being
// handled through the getters from its callback.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Exception.h"

namespace crixsdk {

// A thin object whose one data member is a lock. The installed state and the settings live
// elsewhere, so a second instance would act on the same SDK.
class CrashReporter {
public:
    // Created at the first call and the same object afterwards; it is safe to keep the pointer,
    // since the process never drops its own reference.
    static std::shared_ptr<CrashReporter> sharedInstance();

    // True for the call that installs; false without a key or when already installed.
    bool installWithAppkey(const std::optional<std::string>& appkey);
    void uninstall();
    void enableLog(bool enable);
    std::string sdkVersion() const;
    std::string deviceIdentifier() const;
    // May load and delete stored records, so it is not a cheap test to repeat.
    bool expExist();
    bool checkAndUpload();
    bool isInstalled() const;

    // The crash being handled (read from the application's callback).
    std::shared_ptr<platform::Exception> getCurrentException() const;
    std::string getCrashType() const;
    std::string getCrashStack() const;
    std::string getCrashLog() const;

    void setBundleId(const std::string& value);
    void setBundleVer(const std::string& value);
    void setChannel(const std::string& value);
    // Ignores an empty or unchanged id, as setDeviceId does.
    void setUserId(const std::string& value);
    void setDeviceId(const std::string& value);
    bool resetDBPath(const std::string& path);

    void setExpMergeUpload(bool value);
    void setUserMachHandler(bool value);
    bool isLastCloseByCrash();
    bool setExcludeShortName(std::vector<std::string> names);
    bool setIncludeShortName(std::vector<std::string> names);
    bool setLastCloseByIncludExclued(bool value);
    void setAttachLog(const std::optional<std::string>& log);
    void addSessionEvent(const std::string& event);
    void setUserData(const std::string& key, const std::string& value);
    void setScene(unsigned long scene);
    // Value before key, unlike setUserData.
    void addSceneValue(const std::string& value, const std::string& key);

    // Capture switches and checks, and the stall monitor's forwards.
    void setEnableSymbolicateInProcess(bool value);
    bool checkSignalHandler();
    bool checkNSExceptionHandler();
    bool enableSignalHandlerCheckable(bool value);
    void enableNSExceptionReporter(bool value);
    void enableSignalErrorReporter(bool value);
    void enableBlockMonitor(bool enable, bool autoReport);
    bool checkBlockDataExistAndReport();
    void startBlockMonitor();
    void stopBlockMonitor();
    void reportUnityExceptionWithName(const std::optional<std::string>& name, const std::string& reason,
                                      const std::string& stack);
    void reportException(const std::shared_ptr<platform::Exception>& exception, const std::string& message);
    // Three texts select this overload, because `threads` has a default; two texts select the one
    // below.
    void reportError(const std::string& name, const std::string& reason, const std::string& callStack,
                     const std::optional<std::string>& threads = std::nullopt);
    void reportError(const std::string& error, const std::string& log);

private:
    // Held by install and uninstall for the module's switch. Install calls expExist() under it, so
    // expExist() must not lock it: a std::mutex is not recursive.
    std::mutex mutex_;
};

}  // namespace crixsdk
