/*
 * Keeps the one shared crash record and formats its stacks as text. The record has two kinds of
 * state: session events, user data and scene data, which build up under mutex_ while the program
 * runs, and the plain capture fields, which a report fills without that lock and clearCapture()
 * empties. crashStack() then picks the stack that represents the report.
 */
#include "sdk/crix/CrixCrashData.h"

#include <cstdio>

#include "platform/core/NeverDestroyed.h"
#include "platform/text/Unicode.h"
#include "sdk/crix/CrixLog.h"

namespace crixsdk {

namespace {
// Guards only the shared pointer gData, not the contents of the record it points to.
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixCrashData>> gDataHeld;
std::shared_ptr<CrixCrashData>& gData = gDataHeld.value;

// The unsigned char matters: std::isalnum is undefined for negative values, which a plain char may
// hold. An empty key is refused, and so is "a_1".
bool alphanumeric(const std::string& key) {
    if (key.empty()) return false;
    for (unsigned char c : key)
        if (!std::isalnum(c)) return false;
    return true;
}

// Limits are counted in UTF-16 units, so a character outside the basic plane, such as an emoji,
// counts as two.
size_t length(const std::string& text) { return platform::utf16Length(text); }
}  // namespace

// Index 3, module "libc.so" and address 0x1f40 give "3 ", a space, the name padded to 30, then "
// 0x0000000000001f40 " and lineStr. Longer names are not cut and push the address to the right.
std::string CrixCrashAddrInfo::getFullStackLine() const {
    char head[16];
    std::snprintf(head, sizeof head, "%-2d", index);
    std::string line = head;
    if (!moduleName.empty()) {
        std::string name = moduleName;
        if (name.size() < 30) name.append(30 - name.size(), ' ');
        line += " " + name;
    } else {
        line.append(30, ' ');
    }
    char address[40];
    std::snprintf(address, sizeof address, " %#018llx ", static_cast<unsigned long long>(addr));
    return line + address + lineStr;
}

// Unlike the full stack line, this prints the address in decimal. Only the head is bound by the
// buffer; lineStr is appended whole.
std::string CrixCrashAddrInfo::description() const {
    char text[128];
    std::snprintf(text, sizeof text, "%-2d %-37s %llu ", index, moduleName.c_str(),
                  static_cast<unsigned long long>(addr));
    return text + lineStr;
}

// Names keep the order of their first frame; frames without a module add one empty name.
std::vector<std::string> CrixThreadInfo::getAllShortNames() const {
    std::vector<std::string> out;
    for (const auto& frame : threadStacks)
        if (std::find(out.begin(), out.end(), frame.moduleName) == out.end()) out.push_back(frame.moduleName);
    return out;
}

// Not a UUID but the frames' offsets written in decimal one after another: 16 and 32 give "1632",
// and no frames give an empty text.
std::string CrixThreadInfo::getCurrThreadUUID() const {
    std::string out;
    for (const auto& frame : threadStacks) out += std::to_string(frame.offset);
    return out;
}

std::string CrixThreadInfo::getCurrThreadStackLines() const {
    std::string out;
    for (const auto& frame : threadStacks) out += frame.getFullStackLine() + "\n";
    return out;
}

std::string CrixThreadInfo::description() const {
    return "Thread " + std::to_string(threadIndex) + " name: " + threadName;
}

std::string CrixThreadInfo::debugDescription() const {
    std::string frames;
    for (size_t i = 0; i < threadStacks.size(); ++i)
        frames += (i ? "\n" : "") + threadStacks[i].description();
    return "\n" + description() + "\nThread " + std::to_string(threadIndex) + ":\n" + frames;
}

// Creates the record on first use and again after resetShared(). Callers that still hold the old
// pointer keep the old record alive.
std::shared_ptr<CrixCrashData> CrixCrashData::expData() {
    std::lock_guard lock(gMutex);
    if (!gData) gData = std::make_shared<CrixCrashData>();
    return gData;
}

void CrixCrashData::resetShared() {
    std::lock_guard lock(gMutex);
    gData.reset();
}

// Empty or overlong events are dropped silently; 200 units still pass. At the maximum the oldest
// event makes room, so the latest ones are kept.
void CrixCrashData::appendSessionEvent(const std::string& event) {
    if (event.empty() || length(event) > 200) return;
    std::lock_guard lock(mutex_);
    if (sessionEvents_.size() >= kMaxSessionEvents) sessionEvents_.erase(sessionEvents_.begin());
    sessionEvents_.push_back(event);
}

void CrixCrashData::addUserMapData(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    userMaps_[key] = value;
}

void CrixCrashData::setScene(unsigned long scene) {
    std::lock_guard lock(mutex_);
    sceneData_["C01"] = std::to_string(scene);
}

void CrixCrashData::setSdkScene(unsigned long scene) {
    std::lock_guard lock(mutex_);
    sceneData_["C02"] = std::to_string(scene);
}

void CrixCrashData::addSceneValue(const std::string& value, const std::string& key) {
    if (length(key) > 50 || length(value) > 200) {
        crixWarn("string out of limit length for [%@: %@@]", key, value);
        return;
    }
    if (!alphanumeric(key)) return;
    std::lock_guard lock(mutex_);
    // The size covers the whole map, so the C01, C02 and C04_ entries use up room as well.
    if (sceneData_.size() >= kMaxSceneEntries) {
        crixWarn("scene key-value data size[%lu] out of limit count [15]",
                 static_cast<unsigned long>(sceneData_.size()));
        return;
    }
    // The prefix keeps these keys apart from the SDK's own: "level" is stored as "C03_level" here
    // and as "C04_level" by addSdkSceneValue(), which checks neither length nor count.
    sceneData_["C03_" + key] = value;
}

void CrixCrashData::addSdkSceneValue(const std::string& value, const std::string& key) {
    if (!alphanumeric(key)) return;
    std::lock_guard lock(mutex_);
    sceneData_["C04_" + key] = value;
}

// Never waits for the lock, since a holder stopped at crash time would not release it. The result
// is a copy, usable after the lock is gone. The deduced return type requires this definition to
// stand above the getters that use it.
template <class F>
auto CrixCrashData::readForCrash(F&& read) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    // Without the lock the holder may be the crashed thread itself: read what is there.
    return read();
}

std::vector<std::string> CrixCrashData::sessionEvents() {
    return readForCrash([&] { return sessionEvents_; });
}
std::map<std::string, std::string> CrixCrashData::userMaps() {
    return readForCrash([&] { return userMaps_; });
}
std::map<std::string, std::string> CrixCrashData::sceneData() {
    return readForCrash([&] { return sceneData_; });
}

// Session events, user data and scene data survive, so they also reach the next report. A new
// capture field must be reset here too, or its value carries over.
void CrixCrashData::clearCapture() {
    time = 0;
    type.clear();
    error.clear();
    address.clear();
    errorStack.clear();
    crashThread = 0;
    processName.clear();
    processUUID.clear();
    processArch.clear();
    processAddr.clear();
    crashBinInfos.clear();
    hasCrashBinInfos = false;
    crashStackShortNames.clear();
    hasCrashStackShortNames = false;
    allStackShortNames.clear();
    exp.reset();
    expIsUnity = false;
    crashlog.clear();
    handler.clear();
    allThreadInfos.clear();
    crashThreadInfo.reset();
    ocThreadInfo.reset();
    registerDatas.clear();
    objcMsgData.clear();
    crashOnceMore = false;
    lastExceptionInfo.clear();
    caughtError = false;
}

// Once crashOnceMore is set the collected text stays as it is, until clearCapture() resets both.
void CrixCrashData::addLastExceptionInfo(const std::string& text) {
    if (crashOnceMore) return;
    lastExceptionInfo += text + "\n";
}

// For unity and caught errors a non-empty errorStack wins. Otherwise the exception's own frames
// come before the crashed thread's, because they show where it was raised.
std::string CrixCrashData::crashStack() const {
    if (isUnityException() || caughtError) {
        if (!errorStack.empty()) return errorStack;
    }
    if (ocThreadInfo) return ocThreadInfo->getCurrThreadStackLines();
    if (crashThreadInfo) return crashThreadInfo->getCurrThreadStackLines();
    return "empty stack";
}

bool CrixCrashData::needCheckFirstLineOcMsg() const {
    if (!crashThreadInfo || crashThreadInfo->threadStacks.empty()) return false;
    const auto& first = crashThreadInfo->threadStacks.front();
    // rfind with position 0 tests for a prefix: "libobjc.A.dylib" passes, "mylibobjc.so" does not.
    return first.index == 0 && first.moduleName.rfind("libobjc.", 0) == 0;
}

}  // namespace crixsdk
