// Problems that did not end the process, recorded and uploaded like crashes: an exception the host
// caught or an error given as texts (`CaughtError`), and a game engine's script exception whose
// stack arrives as text (`UnityUncaughtException`), with the engine's bridge object (`Unity`).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Exception.h"

namespace crixsdk {

class CrixCrashData;

class CaughtError : public platform::Exception, public std::enable_shared_from_this<CaughtError> {
public:
    static std::shared_ptr<CaughtError> errorWithNSException(std::shared_ptr<platform::Exception> exception,
                                                             const std::string& message);
    static std::shared_ptr<CaughtError> errorWithName(const std::string& name, const std::string& reason,
                                                      const std::string& callStack,
                                                      const std::optional<std::string>& threads);
    explicit CaughtError(const std::string& message);

    std::shared_ptr<platform::Exception> exception;
    std::string message;
    std::string errorName;
    std::string stacks;
    std::optional<std::string> threads;

    // Fills the current record and saves and uploads it; nothing is raised.
    void throwException();
    bool uploadCrash();
    bool packetCrashData(CrixCrashData& record);
    bool packetNSException(CrixCrashData& record);
    bool packetErrorMessage(CrixCrashData& record);
    std::string getErrorStack();

private:
    std::optional<std::string> errorStack_;
};

struct UnityFrame {
    std::string method;
    std::string file;
    int64_t lineNumber = 0;
};

class UnityUncaughtException : public platform::Exception,
                               public std::enable_shared_from_this<UnityUncaughtException> {
public:
    static std::shared_ptr<UnityUncaughtException> exceptionWithName(const std::string& name,
                                                                     const std::string& reason,
                                                                     const std::string& callStack);
    static std::vector<UnityFrame> parseStackTrace(const std::string& text);
    UnityUncaughtException(const std::string& name, const std::string& reason);

    std::string category = "UnityUncaughtException";
    std::string orignalStacks;
    std::vector<UnityFrame> frames;

    std::string printCallStack();
    std::string printException();
    std::vector<std::string> callStackArray() const;
    // Hands the record on; ends the process with SIGABRT when the bridge's crashAutoThrow is on.
    void throwException();
    bool uploadCrash();

private:
    std::optional<std::string> callStack_;
};

class Unity {
public:
    static std::shared_ptr<Unity> sharedInstance();

    void initSDK(const std::string& appKey);
    void addCallback(const std::optional<std::string>& function, const std::optional<std::string>& object,
                     const std::optional<std::string>& key);
    // {game object, callback function}; nullopt without an entry.
    std::optional<std::vector<std::string>> callbackForKey(const std::string& key) const;
    bool crashAutoThrow() const;
    void setCrashAutoThrow(bool value);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> dictCallback_;
    bool crashAutoThrow_ = false;
};

}  // namespace crixsdk
