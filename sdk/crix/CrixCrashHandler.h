// The crash handler: turns the current crash record into an upload record, stores it (merging
// repeats in merge mode), calls the application's callback and tells the crash listeners. It also
// keeps the marks telling whether the last run ended in a crash, and the record filters.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crix/CrixRecords.h"

namespace crixsdk {

class CrixCrashListener {
public:
    virtual ~CrixCrashListener() = default;
    virtual void onCrashHappened(std::shared_ptr<CrixExpObj> exp) = 0;
};

using CrixExceptionCallback = int (*)();
// The application's crash callback; it reads the crash through the facade's getters.
extern std::atomic<CrixExceptionCallback> crixExceptionCallback;

class CrixCrashHandler {
public:
    static std::shared_ptr<CrixCrashHandler> sharedInstance();
    static void resetShared();

    // The fatal-signal handlers, then the uncaught-exception hook; removed in the reverse order.
    void installHandler();
    void uninstallHandler();
    bool handlersInstalled() const { return handlersInstalled_.load(); }

    void registCrashListerner(std::shared_ptr<CrixCrashListener> listener);
    void setExpMergeUpload(bool value);
    void setExpMergeStrategy(bool value);
    bool isExpMergeUpload() const;
    void setUserMachHandler(bool value) { userMachHandler_ = value; }
    bool userMachHandler() const { return userMachHandler_; }

    bool isLastCloseByCrash();
    bool hasLastCrashNeedReport();
    void persistLastCrashNeedReport(bool value);
    void persistLastCrashTime(int64_t time);
    int64_t getLastCrashTime();

    bool crashHapped();
    std::shared_ptr<CrixExpObj> saveCrashData();
    std::shared_ptr<CrixExpObj> generateExpUploadObj();
    bool persistCrashToFile(std::shared_ptr<CrixExpObj>& exp);
    std::shared_ptr<CrixExpObj> getCurrExpObj();

    void setAttachLog(std::optional<std::string> log);
    void setExcludeShortNames(std::vector<std::string> names);
    void setIncludeShortNames(std::vector<std::string> names);
    void setEnableLastCloseRecord(bool value) { enableLastCloseRecord_ = value; }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CrixCrashListener>> listeners_;
    std::atomic<bool> mergeSetByFacade_{false};
    std::atomic<bool> mergeFacade_{false};
    std::atomic<bool> mergeStrategy_{false};
    std::atomic<bool> userMachHandler_{false};
    std::atomic<bool> handlersInstalled_{false};
    std::atomic<bool> enableLastCloseRecord_{true};
    std::optional<bool> lastClose_;
    std::shared_ptr<CrixExpObj> currExp_;
    std::optional<std::string> attachLog_;
    std::vector<std::string> excludeShortNames_;
    std::vector<std::string> includeShortNames_;
};

}  // namespace crixsdk
