/*
 * Turns caught errors and engine script exceptions into reports by filling the one shared record
 * from CrixCrashData::expData() and then calling the crash handler's crashHapped(). A CaughtError
 * clears the record, stamps it, has packetCrashData() fill it from a wrapped exception or from
 * plain texts, uploads it and clears it again. A UnityUncaughtException parses the engine's stack
 * text into frames, then either uploads or raises SIGABRT, as the Unity object's flag decides.
 * crashHapped() gets no argument, so the record must be complete before the upload.
 */
#include "sdk/crix/CrixCaughtError.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/text/RegularExpression.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCapture.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"

namespace crixsdk {

namespace {

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// All threads of the process into the record, none marked as crashed; then the module names, the
// process identity and the images on the stacks.
void collectProcess(CrixCrashData& record, bool withThreads) {
    auto images = CrixBinaryImageCollector::sharedInstance();
    auto stacks = CrixStackCollector::sharedInstance();
    // The image list has to be there before addresses are matched to images; a list that is
    // already loaded is kept.
    images->loadBinarys();
    // -1 is no thread's id, so it matches none of the captured threads. Without a capture the list
    // is emptied, so no thread of an earlier report can feed the names below.
    if (withThreads)
        stacks->collectAllThreadsWithCrashThread(-1);
    else
        record.allThreadInfos.clear();
    // Each module name once, in the order first seen: threads with [a, b] and [b, c] give [a, b,
    // c].
    std::vector<std::string> names;
    for (const auto& thread : record.allThreadInfos)
        for (const auto& name : thread.getAllShortNames())
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    record.allStackShortNames = names;
    record.processName = CrixModelBase::getDefualtAnaModel()->processName;
    // Needs the finished thread list, because it picks the images that occur in the record's
    // stacks.
    images->collectBinaryInfos(record.processName);
    // Last, as it drops the symbol tables. packetNSException() resolves its own frames before it
    // calls here, so this covers those too.
    stacks->endCapture();
}

}  // namespace

// ---------------------------------------------------------------------------------- CaughtError

CaughtError::CaughtError(const std::string& reason) : platform::Exception("CaughtError", reason), message(reason) {}

std::shared_ptr<CaughtError> CaughtError::errorWithNSException(std::shared_ptr<platform::Exception> exception,
                                                               const std::string& message) {
    // The text becomes both reason() and message of the new error. A non-null exception is what
    // later selects packetNSException(); with null the error is handled as plain texts.
    auto error = std::make_shared<CaughtError>(message);
    error->exception = std::move(exception);
    return error;
}

std::shared_ptr<CaughtError> CaughtError::errorWithName(const std::string& name, const std::string& reason,
                                                        const std::string& callStack,
                                                        const std::optional<std::string>& threads) {
    auto error = std::make_shared<CaughtError>(reason);
    error->errorName = name;
    error->stacks = callStack;
    error->threads = threads;
    return error;
}

// Needs an object owned by a shared_ptr, as the two factories return it; otherwise
// shared_from_this() throws std::bad_weak_ptr.
void CaughtError::throwException() {
    auto record = CrixCrashData::expData();
    // Must come before the fields below are set, since it also resets time, handler and
    // caughtError.
    record->clearCapture();
    record->time = static_cast<int64_t>(CrixDeviceUtil::nowMillis());
    record->handler = "Caught Error Handler";
    record->caughtError = true;
    // Stays only for an error given as texts; packetNSException() replaces it with the wrapped
    // exception.
    record->exp = std::static_pointer_cast<platform::Exception>(shared_from_this());
    if (packetCrashData(*record)) {
        // A wrapped exception leaves errorStack empty, so crashStack() falls through to the frames
        // in ocThreadInfo.
        if (!exception) record->errorStack = getErrorStack();
        uploadCrash();
    } else {
        crixWarn("Fail to packet customized crash data");
    }
    // The record serves the next report or crash afresh.
    record->clearCapture();
}

bool CaughtError::uploadCrash() { return CrixCrashHandler::sharedInstance()->crashHapped(); }

bool CaughtError::packetCrashData(CrixCrashData& record) {
    return exception ? packetNSException(record) : packetErrorMessage(record);
}

// Uses the stack stored in the wrapped exception, not the stack of this call, as the error's own
// stack; crashThread is the thread that reports it.
bool CaughtError::packetNSException(CrixCrashData& record) {
    if (!exception) return false;
    record.exp = exception;
    record.type = exception->name();
    // Reason "bad index" with message "load" gives "bad index", a tab, then "***[Message: load]";
    // an empty message leaves the reason alone.
    record.error = message.empty() ? exception->reason() : exception->reason() + "\t***[Message: " + message + "]";
    record.address = "";
    record.crashThread = currentTid();
    CrixBinaryImageCollector::sharedInstance()->loadBinarys();
    std::vector<uint64_t> addresses;
    // Applies the same frame rule as other captured addresses: 0x1001 becomes 0x1000, and an even
    // address stays as it is.
    for (uintptr_t address : exception->callStackReturnAddresses()) addresses.push_back(crixFrameAddress(address));
    auto info = std::make_shared<CrixThreadInfo>();
    info->threadStacks = CrixStackCollector::sharedInstance()->createAddrInfos(addresses);
    // Set before collectProcess(), so the record already holds this stack when its images are
    // gathered.
    record.ocThreadInfo = info;
    collectProcess(record, true);
    record.crashStackShortNames = info->getAllShortNames();
    // Marks the list as filled even when the exception had no frames and the list is empty.
    record.hasCrashStackShortNames = true;
    return true;
}

bool CaughtError::packetErrorMessage(CrixCrashData& record) {
    try {
        record.type = errorName;
        record.error = message;
        record.address = "";
        // The process's own threads are captured only if the caller gave no thread text; an empty
        // text still counts as given.
        collectProcess(record, !threads.has_value());
        return true;
    } catch (...) {
        // Any exception thrown while filling becomes false, upon which throwException() logs a
        // warning, skips the upload and clears the record.
        return false;
    }
}

// Looks first at the cached text, then at the wrapped exception's symbol lines joined by line
// breaks, then at the stack text given by the caller. An empty result is not cached, so a later
// call tries again.
std::string CaughtError::getErrorStack() {
    if (errorStack_) return *errorStack_;
    if (exception) {
        std::string text;
        for (const auto& line : exception->callStackSymbols()) text += (text.empty() ? "" : "\n") + line;
        if (text.empty()) return text;
        errorStack_ = text;
    } else if (!stacks.empty()) {
        errorStack_ = stacks;
    } else {
        return {};
    }
    return *errorStack_;
}

// ------------------------------------------------------------------------- UnityUncaughtException

UnityUncaughtException::UnityUncaughtException(const std::string& name, const std::string& reason)
    : platform::Exception(name, reason) {}

std::shared_ptr<UnityUncaughtException> UnityUncaughtException::exceptionWithName(const std::string& name,
                                                                                   const std::string& reason,
                                                                                   const std::string& callStack) {
    auto exception = std::make_shared<UnityUncaughtException>(name, reason);
    exception->frames = parseStackTrace(callStack);
    exception->orignalStacks = callStack;
    return exception;
}

std::vector<UnityFrame> UnityUncaughtException::parseStackTrace(const std::string& text) {
    std::vector<UnityFrame> frames;
    if (text.empty()) return frames;
    static const auto expression = platform::RegularExpression::regularExpressionWithPattern(
        "(\\S+)\\s*\\(.*?\\)\\s*(?:(?:\\[.*\\]\\s*in\\s|\\(at\\s*\\s*)(.*):(\\d+))?",
        platform::RegularExpression::CaseInsensitive);
    if (!expression) return frames;
    for (const auto& match : expression->matchesInString(text)) {
        UnityFrame frame;
        // Index 0 is the first capture group; a group that is absent or took no part in the match
        // reads as nullopt.
        const auto group = [&match](size_t i) -> std::optional<std::string> {
            return i < match.groupTexts.size() ? match.groupTexts[i] : std::nullopt;
        };
        frame.method = group(0).value_or("unknown method");
        const auto file = group(1);
        frame.file = (!file || *file == "<filename unknown>") ? "unknown file" : *file;
        if (auto line = group(2)) frame.lineNumber = std::strtoll(line->c_str(), nullptr, 10);
        // Without a usable file the whole matched text is kept as the method, so arguments are not
        // lost. The pattern's \s* can take in the line end, hence the removal of line breaks.
        if (frame.file == "unknown file") {
            frame.method = match.text;
            std::erase_if(frame.method, [](char c) { return c == '\n' || c == '\r'; });
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A non-empty result is cached, so changes to frames after the first print no longer show.
std::string UnityUncaughtException::printCallStack() {
    if (callStack_ && !callStack_->empty()) return *callStack_;
    std::string text;
    for (size_t i = 0; i < frames.size(); ++i) {
        char head[512];
        // With an index below 100 and a method of up to 30 characters the head is 53 characters
        // wide, so the files line up. A very long method is cut at the buffer's end; file and line
        // are appended outside it and stay whole.
        std::snprintf(head, sizeof head, "%-2lu %-30s %-18s ", static_cast<unsigned long>(i),
                      frames[i].method.c_str(), " ");
        text += head + frames[i].file + ":" + std::to_string(frames[i].lineNumber) + "\n";
    }
    callStack_ = text;
    return text;
}

std::string UnityUncaughtException::printException() { return name() + " : " + reason() + " \n" + printCallStack(); }

std::vector<std::string> UnityUncaughtException::callStackArray() const {
    std::vector<std::string> lines;
    for (const auto& frame : frames)
        lines.push_back(frame.method + " " + std::to_string(frame.lineNumber) + " " + frame.file);
    return lines;
}

void UnityUncaughtException::throwException() {
    auto record = CrixCrashData::expData();
    record->exp = std::static_pointer_cast<platform::Exception>(shared_from_this());
    record->expIsUnity = true;
    // Stamped like a caught error: without it the record is dated 1970.
    record->time = static_cast<int64_t>(CrixDeviceUtil::nowMillis());
    record->type = name();
    record->error = reason();
    // For a unity exception crashStack() returns this text ahead of any captured thread.
    record->errorStack = printCallStack();
    if (Unity::sharedInstance()->crashAutoThrow()) {
        // The fatal-signal capture records it, keeping the engine's type.
        ::raise(SIGABRT);
        // The record is left filled on this path, because the signal capture works on it.
        return;
    }
    uploadCrash();
    record->clearCapture();
}

bool UnityUncaughtException::uploadCrash() {
    crixInfo("upload the unity crash data");
    return CrixCrashHandler::sharedInstance()->crashHapped();
}

// ------------------------------------------------------------------------------------ Unity

std::shared_ptr<Unity> Unity::sharedInstance() {
    static const auto shared = std::make_shared<Unity>();
    return shared;
}

void Unity::initSDK(const std::string& appKey) { CrashReporter::sharedInstance()->installWithAppkey(appKey); }

// Ignored unless all three texts are present; a repeated key replaces the earlier entry. The pair
// is stored object first, the reverse of the argument order, and callbackForKey() returns it that
// way.
void Unity::addCallback(const std::optional<std::string>& function, const std::optional<std::string>& object,
                        const std::optional<std::string>& key) {
    if (!function || !object || !key) return;
    std::lock_guard lock(mutex_);
    dictCallback_[*key] = {*object, *function};
}

std::optional<std::vector<std::string>> Unity::callbackForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = dictCallback_.find(key);
    if (it == dictCallback_.end()) return std::nullopt;
    return std::vector<std::string>{it->second.first, it->second.second};
}

bool Unity::crashAutoThrow() const {
    std::lock_guard lock(mutex_);
    return crashAutoThrow_;
}

void Unity::setCrashAutoThrow(bool value) {
    std::lock_guard lock(mutex_);
    crashAutoThrow_ = value;
}

}  // namespace crixsdk
