// The current crash record: what the application attaches to a future crash (session events,
// user data, scene values) and what a capture fills in at the crash. The application's calls take
// the record's mutex; the crash path only tries it (`tryLockForCrash`) and reads on without it
// when another thread holds it, so a crash never waits on a thread that may be the crashed one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Exception.h"

namespace crixsdk {

class CrixCrashAddrInfo {
public:
    int32_t index = 0;
    uint64_t addr = 0;
    std::string moduleName;
    std::string lineStr;
    uint64_t offset = 0;

    std::string getFullStackLine() const;
    std::string description() const;
};

class CrixThreadInfo {
public:
    bool isCrashThread = false;
    int32_t threadIndex = 0;
    std::string threadName;
    std::vector<CrixCrashAddrInfo> threadStacks;

    std::vector<std::string> getAllShortNames() const;
    std::string getCurrThreadUUID() const;
    std::string getCurrThreadStackLines() const;
    std::string description() const;
    std::string debugDescription() const;
};

struct CrashBinInfo {
    std::string processName, processUUID, processArch, processAddr;
};

class CrixCrashData {
public:
    static constexpr size_t kMaxSessionEvents = 100;
    static constexpr size_t kMaxSceneEntries = 15;

    static std::shared_ptr<CrixCrashData> expData();
    static void resetShared();

    CrixCrashData() = default;

    // Filled by a capture (on the crashing thread) or the caught-error path.
    int64_t time = 0;
    std::string type;
    std::string error;
    std::string address;
    std::string errorStack;
    int32_t crashThread = 0;
    std::string processName, processUUID, processArch, processAddr;
    std::vector<CrashBinInfo> crashBinInfos;
    bool hasCrashBinInfos = false;
    std::vector<std::string> crashStackShortNames;
    bool hasCrashStackShortNames = false;
    std::vector<std::string> allStackShortNames;
    std::shared_ptr<platform::Exception> exp;
    bool expIsUnity = false;
    std::string crashlog;
    std::string handler;
    std::vector<CrixThreadInfo> allThreadInfos;
    std::shared_ptr<CrixThreadInfo> crashThreadInfo;
    std::shared_ptr<CrixThreadInfo> ocThreadInfo;
    std::string registerDatas;
    std::string objcMsgData;
    bool crashOnceMore = false;
    std::string lastExceptionInfo;
    bool caughtError = false;

    // The application's side (any thread).
    void appendSessionEvent(const std::string& event);
    void addUserMapData(const std::string& key, const std::string& value);
    void setScene(unsigned long scene);
    void addSceneValue(const std::string& value, const std::string& key);
    void setSdkScene(unsigned long scene);
    void addSdkSceneValue(const std::string& value, const std::string& key);

    // Snapshots for the crash path: taken under the mutex when it is free, else read as they are.
    std::vector<std::string> sessionEvents();
    std::map<std::string, std::string> userMaps();
    std::map<std::string, std::string> sceneData();

    bool isUnityException() const { return exp && expIsUnity; }
    // Forgets what a capture or report filled in (the application's attachments stay), so that a
    // reported error does not colour the next report or crash.
    void clearCapture();
    void addLastExceptionInfo(const std::string& text);
    std::string crashStack() const;
    bool needCheckFirstLineOcMsg() const;

private:
    template <class F>
    auto readForCrash(F&& read);

    std::mutex mutex_;
    std::vector<std::string> sessionEvents_;
    std::map<std::string, std::string> userMaps_;
    std::map<std::string, std::string> sceneData_;
};

}  // namespace crixsdk
