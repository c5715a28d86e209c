/*
 * Turns the stacks of live threads into a report record, without a crash. liveThreadsRecord loads
 * the image list and process name into the shared collector, captures the threads as bare
 * addresses, and has each address turned into a frame through a cache. Both must be set before the
 * conversion, since frames are found by image and only the process's own image gets symbol names.
 * dumpMainThreadStack is a lighter path that passes the main thread's addresses to a callback.
 * mutex_ guards the image list, name, cache and symbolizer.
 */
#include "sdk/crix/CrixThreadCollector.h"

#include <unistd.h>

#include <cstdio>

#include "platform/core/NeverDestroyed.h"
#include "platform/diagnostics/Symbolizer.h"
#include "platform/diagnostics/ThreadDump.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"

namespace crixsdk {

namespace diag = platform::diagnostics;

namespace {

std::mutex gSharedMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixThreadCollector>> gSharedHeld;
std::shared_ptr<CrixThreadCollector>& gShared = gSharedHeld.value;

// Six decimals: 0.5 gives "0.500000".
std::string floatText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

std::shared_ptr<CrixThreadCollector> CrixThreadCollector::sharedInstance() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_shared<CrixThreadCollector>();
    return gShared;
}

void CrixThreadCollector::resetShared() {
    std::lock_guard lock(gSharedMutex);
    // Drops just this reference: a caller that still holds the collector keeps it alive, and the
    // next sharedInstance call makes a new one.
    gShared.reset();
}

CrixThreadCollector::CrixThreadCollector() = default;
CrixThreadCollector::~CrixThreadCollector() = default;

std::vector<CrixMachImageInfo> CrixThreadCollector::binaryImageArray() const {
    std::lock_guard lock(mutex_);
    return binaryImageArray_;
}

void CrixThreadCollector::setBinaryImageArray(std::vector<CrixMachImageInfo> images) {
    std::lock_guard lock(mutex_);
    binaryImageArray_ = std::move(images);
}

std::string CrixThreadCollector::processName() const {
    std::lock_guard lock(mutex_);
    return processName_;
}

void CrixThreadCollector::setProcessName(const std::string& name) {
    std::lock_guard lock(mutex_);
    processName_ = name;
}

// Releases the symbolizer, which the next lookup that needs names makes again. The cached frames
// stay.
void CrixThreadCollector::endDump() {
    std::lock_guard lock(mutex_);
    symbolizer_.reset();
}

size_t CrixThreadCollector::cachedAddressCount() const {
    std::lock_guard lock(mutex_);
    return addressStackDict_.size();
}

std::optional<CrixMachImageInfo> CrixThreadCollector::searchImageByAddress(uint64_t address) const {
    std::lock_guard lock(mutex_);
    // The base is compared first, so the unsigned subtraction cannot wrap for an address below the
    // image.
    for (const auto& image : binaryImageArray_)
        if (image.base <= address && address - image.base <= image.size) return image;
    return std::nullopt;
}

std::optional<CrixCrashAddrInfo> CrixThreadCollector::searchStackForAddress(uint64_t address, int32_t index) {
    {
        // The lock is released after the cache lookup, because searchImageByAddress takes the same
        // mutex.
        std::lock_guard lock(mutex_);
        if (auto hit = addressStackDict_.find(address); hit != addressStackDict_.end()) {
            CrixCrashAddrInfo frame = hit->second;
            // The cached frame carries the index of the stack it was first seen in, so the copy
            // gets the position in this one.
            frame.index = index;
            return frame;
        }
    }
    // Clears the low four bits: 0x1237 becomes 0x1230. The image search, offset and symbol use
    // this value, while the frame and the cache key keep the full address.
    const uint64_t masked = address & ~uint64_t(15);
    const auto image = searchImageByAddress(masked);
    if (!image) return std::nullopt;
    CrixCrashAddrInfo frame;
    frame.index = index;
    frame.addr = address;
    frame.moduleName = image->sname;
    frame.offset = masked - image->base;
    std::lock_guard lock(mutex_);
    // Names only for the application's own image; other images are read by base and offset.
    if (!processName_.empty() && image->sname == processName_) {
        if (!symbolizer_) symbolizer_ = std::make_unique<diag::Symbolizer>();
        std::string symbol = crixSymbolicateAddress(*symbolizer_, masked);
        // A symbol that starts with the ten characters "<redacted>" counts as no name, and the
        // line falls back to base and offset.
        if (!symbol.empty() && symbol.compare(0, 10, "<redacted>") != 0) frame.lineStr = std::move(symbol);
    }
    if (frame.lineStr.empty()) frame.lineStr = crixImageOffsetLine(image->base, frame.offset);
    // If another thread has cached the address since the first lookup, emplace leaves that entry
    // alone. Addresses outside all images have returned earlier and are not cached.
    addressStackDict_.emplace(address, frame);
    return frame;
}

std::vector<CrixCrashAddrInfo> CrixThreadCollector::convertSymbolAddress(const std::vector<uint64_t>& addresses) {
    std::vector<CrixCrashAddrInfo> frames;
    // An address without an image is skipped but still uses up its index: if the second of three
    // is unknown, the frames are numbered 0 and 2.
    for (size_t i = 0; i < addresses.size(); ++i)
        if (auto frame = searchStackForAddress(addresses[i], static_cast<int32_t>(i)))
            frames.push_back(std::move(*frame));
    return frames;
}

std::shared_ptr<CrixAppInfo> CrixThreadCollector::createAppInfoFromMachImage(const CrixMachImageInfo* image) {
    if (!image) return nullptr;
    auto info = std::make_shared<CrixAppInfo>();
    info->processName = image->sname;
    info->processUUID = image->uuid;
    info->cpuArchVersion = image->cpu;
    info->processBaseAddr = crixHex018(image->base);
    info->endAddress = crixHex018(image->base + image->size);
    info->path = image->name;
    return info;
}

StringMap CrixThreadCollector::packetExtraValues() {
    auto model = CrixModelBase::getDefualtAnaModel();
    StringMap values;
    values["A8"] = floatText(CrixDeviceUtil::getCpuUsage());
    values["A9"] = floatText(CrixDeviceUtil::getFreeMemory());
    values["A11"] = floatText(CrixDeviceUtil::getFreeSpace());
    values["A10"] = floatText(CrixDeviceUtil::getFreeSDCard());
    values["A2"] = std::to_string(static_cast<long long>(model->diskSize));
    values["A1"] = std::to_string(static_cast<long long>(model->memSize));
    values["A5"] = model->cpuArch;
    values["A13"] = CrixDeviceUtil::isReet() ? "true" : "false";
    values["A24"] = model->osVer;
    values["A23"] = model->appVersion;
    values["A33"] = std::to_string(static_cast<long>(model->processId));
    values["A31"] = std::to_string(static_cast<long>(model->parentProcId));
    values["A34"] = model->processName;
    values["A32"] = model->parentProcName;
    // A36 is "true" for a process in the background: resume 100 and background 200 give "true",
    // the reverse gives "false". With both at 0 it is "false" as well.
    const bool foreground = model->resumeTime > model->backGroundTime && model->resumeTime > 0;
    values["A36"] = (!foreground && model->backGroundTime != 0) ? "true" : "false";
    if (!model->pIdentity.empty()) values["productIdentify"] = model->pIdentity;
    if (!model->zorid.empty()) values["zorid"] = model->zorid;
    // Added last, so a scene value replaces a built-in one with the same key.
    for (const auto& [key, value] : CrixCrashData::expData()->sceneData()) values[key] = value;
    return values;
}

bool CrixThreadCollector::dumpMainThreadStack(StackCallback callback, void* context, double* stoppedSeconds) {
    // On Linux the main thread's id equals the process id. A call from that thread itself is
    // turned away.
    const pid_t mainThread = ::getpid();
    if (diag::currentThreadId() == mainThread) {
        crixInfo("thread is not the main thread");
        return false;
    }
    diag::ThreadDumpOptions options;
    options.only = {mainThread};
    options.holdUntilAllAnswered = false;  // one thread: it goes on as soon as it has answered
    options.symbolise = false;
    options.maxFrames = kMaxFrames;
    const auto dump = diag::captureAllThreads(options);
    // Stored before the checks, so the caller learns the stop time even when the main thread did
    // not answer.
    if (stoppedSeconds) *stoppedSeconds = dump.stoppedSeconds;
    if (dump.threads.empty() || !dump.threads[0].answered) return false;
    size_t n = 0;
    for (const auto& frame : dump.threads[0].frames) {
        // A zero address ends the stack, and at most kMaxFrames addresses reach the callback.
        if (frame.address == 0 || n++ == kMaxFrames) break;
        callback(context, crixFrameAddress(frame.address));
    }
    return true;
}

std::shared_ptr<CrixExpObj> CrixThreadCollector::liveThreadsRecord() {
    auto model = CrixModelBase::getDefualtAnaModel();
    auto collector = sharedInstance();
    auto record = std::make_shared<CrixExpObj>();
    record->time = CrixDeviceUtil::nowMillis();
    record->cashTime = record->time;
    record->appInfo = std::make_shared<CrixAppInfo>();
    record->appInfo->processName = model->processName;

    auto images = CrixBinaryImageCollector::sharedInstance()->collectBinaryImages();
    for (const auto& image : images) {
        auto info = createAppInfoFromMachImage(&image);
        // The image named like the process supplies the main app entry's UUID, CPU and base
        // address; with no match these stay unset.
        if (info->processName == record->appInfo->processName) {
            record->appInfo->processUUID = info->processUUID;
            record->appInfo->cpuArchVersion = info->cpuArchVersion;
            record->appInfo->processBaseAddr = info->processBaseAddr;
        }
        record->appInfoList.push_back(std::move(info));
    }
    // Moved only after the loop above has read the images.
    collector->setBinaryImageArray(std::move(images));
    collector->setProcessName(model->processName);

    diag::ThreadDumpOptions options;
    options.symbolise = false;
    options.maxFrames = kMaxFrames;
    const auto dump = diag::captureAllThreads(options);
    for (size_t i = 0; i < dump.threads.size(); ++i) {
        const auto& snapshot = dump.threads[i];
        CrixThreadInfo info;
        info.threadIndex = static_cast<int32_t>(i);
        info.threadName = snapshot.name;
        std::vector<uint64_t> addresses;
        for (const auto& frame : snapshot.frames) {
            if (frame.address == 0) break;
            addresses.push_back(crixFrameAddress(frame.address));
        }
        info.threadStacks = collector->convertSymbolAddress(addresses);
        std::string lines = info.getCurrThreadStackLines();
        if (i == 0) record->callStack = lines;
        // The index keeps keys apart when threads share a name, as in "0|main". The text is moved
        // here, so the copy for callStack has to come first.
        record->allStacks[std::to_string(i) + "|" + info.threadName] = std::move(lines);
    }
    // After the last conversion, as the symbolizer is shared by all threads of the dump.
    collector->endDump();

    record->causedBy = kCausedBy;
    record->crashType = kCrashType;
    record->exceptionType = kExceptionType;
    record->expUid = CrixDeviceUtil::generateUUID();
    record->userId = model->userid;
    record->deviceId = model->openudid();
    record->sessionInfo = std::make_shared<CrixAppSession>();
    record->sessionInfo->sessionId = model->sessionId;
    record->sessionInfo->events = CrixCrashData::expData()->sessionEvents();
    record->valueMap = packetExtraValues();
    return record;
}

platform::Data CrixThreadCollector::dumpLiveThreads() { return liveThreadsRecord()->encodeData(); }

}  // namespace crixsdk
