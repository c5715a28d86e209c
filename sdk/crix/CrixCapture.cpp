/*
 * Fills the shared crash record with loaded images, thread stacks and register data, then has the
 * log built from it. crixCollectCrashContext() drives this, and its order matters: the image list
 * must exist before addresses can be turned into frames, and the stacks must be done before the
 * images seen in them are picked out. The image collector hands out an immutable snapshot of its
 * list, and the stack collector caches each resolved address under its own lock.
 */
#include "sdk/crix/CrixCapture.h"

#include <algorithm>
#include <cstdio>

#include "platform/diagnostics/ImageList.h"
#include "platform/diagnostics/Symbolizer.h"
#include "platform/diagnostics/ThreadDump.h"
#include "sdk/crix/CrixCrashLog.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"

namespace crixsdk {

namespace diag = platform::diagnostics;

// The width of 18 counts the 0x prefix, so 0x1000 gives 0x0000000000001000. Zero gets no prefix
// from %# and comes out as 18 zeros.
std::string crixHex018(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%#018llx", static_cast<unsigned long long>(value));
    return text;
}

// Returns an empty string when no symbol is found. A hit in foo at offset 24 gives "foo + 24", at
// offset 0 plain "foo". The text is cut at 99 bytes, which can remove part or all of the offset
// after a long name.
std::string crixSymbolicateAddress(const diag::Symbolizer& symbolizer, uint64_t address) {
    diag::StackFrame frame;
    frame.address = static_cast<uintptr_t>(address);
    symbolizer.symbolise(frame, false);
    if (frame.symbol.empty()) return {};
    std::string text = frame.symbol;
    if (frame.symbolOffset != 0) text += " + " + std::to_string(static_cast<int32_t>(frame.symbolOffset));
    if (text.size() > 99) text.resize(99);
    return text;
}

std::string crixImageOffsetLine(uint64_t base, uint64_t offset) {
    char text[64];
    std::snprintf(text, sizeof text, "%#018llx + %lu", static_cast<unsigned long long>(base),
                  static_cast<unsigned long>(offset));
    return text;
}

// ------------------------------------------------------------------------------------- images

std::string CrixMachImageInfo::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "%llu - %llu ", static_cast<unsigned long long>(base),
                  static_cast<unsigned long long>(base + size));
    return text + sname + " " + cpu + " <" + uuid + "> " + name;
}

std::string CrixMachImageInfo::debugDescription() const { return "Image Info: [" + description() + "]"; }

std::shared_ptr<CrixBinaryImageCollector> CrixBinaryImageCollector::sharedInstance() {
    static const auto shared = std::make_shared<CrixBinaryImageCollector>();
    return shared;
}

std::string CrixBinaryImageCollector::crix_encode16(const uint8_t* bytes, size_t size) {
    return diag::hexText(bytes, size);
}

std::string CrixBinaryImageCollector::getcpu(uint16_t machine) { return diag::cpuText(machine); }

std::vector<CrixMachImageInfo> CrixBinaryImageCollector::collectBinaryImages() const {
    std::vector<CrixMachImageInfo> list;
    for (const auto& image : diag::loadedImages()) {
        CrixMachImageInfo info;
        info.index = image.index;
        info.name = image.path;
        info.sname = image.shortName;
        info.base = image.base;
        info.size = image.size;
        // An image without a build-id keeps its place (and its frames) with an all-zero UUID.
        info.uuid = crix_encode16(image.uuid, sizeof image.uuid);
        info.cpu = getcpu(image.machine);
        list.push_back(std::move(info));
    }
    return list;
}

void CrixBinaryImageCollector::loadBinarys() {
    std::lock_guard lock(mutex_);
    // An existing list is kept, so repeated captures skip the scan; images loaded since then
    // appear after reloadBinarys().
    if (images_) return;
    images_ = std::make_shared<const std::vector<CrixMachImageInfo>>(collectBinaryImages());
}

void CrixBinaryImageCollector::reloadBinarys() {
    // The scan runs outside the lock and just the swap is inside. Readers that already hold the
    // old list keep it alive through their shared pointer.
    auto fresh = std::make_shared<const std::vector<CrixMachImageInfo>>(collectBinaryImages());
    std::lock_guard lock(mutex_);
    images_ = std::move(fresh);
}

std::shared_ptr<const std::vector<CrixMachImageInfo>> CrixBinaryImageCollector::getAllBinarys() const {
    std::lock_guard lock(mutex_);
    return images_;
}

std::optional<CrixMachImageInfo> CrixBinaryImageCollector::getImageByAddr(uint64_t address) const {
    auto images = getAllBinarys();
    if (!images) return std::nullopt;
    // The first matching image wins. Testing the base first keeps the subtraction from wrapping,
    // and subtracting avoids an overflow in base + size.
    for (const auto& image : *images)
        if (image.base <= address && address - image.base <= image.size) return image;
    return std::nullopt;
}

void CrixBinaryImageCollector::collectBinaryInfos(const std::string& processName) {
    auto images = getAllBinarys();
    // Relies on allStackShortNames being filled already. The process's own image sets the process
    // fields and is not listed in bins; another image is listed just when its short name occurs in
    // the stacks.
    if (processName.empty() || !images) return;
    auto record = CrixCrashData::expData();
    std::vector<CrashBinInfo> bins;
    for (const auto& image : *images) {
        if (image.sname == processName) {
            record->processName = image.sname;
            record->processUUID = image.uuid;
            record->processArch = image.cpu;
            record->processAddr = crixHex018(image.base);
        } else if (std::find(record->allStackShortNames.begin(), record->allStackShortNames.end(), image.sname) !=
                   record->allStackShortNames.end()) {
            bins.push_back({image.sname, image.uuid, image.cpu, crixHex018(image.base)});
        }
    }
    record->crashBinInfos = std::move(bins);
    record->hasCrashBinInfos = true;
}

// ------------------------------------------------------------------------------------- stacks

std::shared_ptr<CrixStackCollector> CrixStackCollector::sharedInstance() {
    static const auto shared = std::make_shared<CrixStackCollector>();
    return shared;
}

std::string CrixStackCollector::procName() const {
    std::lock_guard lock(mutex_);
    return procName_;
}

void CrixStackCollector::setProcName(const std::string& name) {
    std::lock_guard lock(mutex_);
    procName_ = name;
}

size_t CrixStackCollector::cachedAddressCount() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

// Frees the symbolizer but keeps cache_, so resolved addresses stay available to the next capture.
void CrixStackCollector::endCapture() {
    std::lock_guard lock(mutex_);
    symbolizer_.reset();
}

// Expects the caller to hold mutex_, as createAddrInfo() does. The symbolizer is made on first
// use, so a capture answered from the cache makes none.
std::string CrixStackCollector::symbolicate(uint64_t address) {
    if (!symbolizer_) symbolizer_ = std::make_unique<diag::Symbolizer>();
    return crixSymbolicateAddress(*symbolizer_, address);
}

std::optional<CrixCrashAddrInfo> CrixStackCollector::createAddrInfo(uint64_t address, int32_t index) {
    if (address == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (auto hit = cache_.find(address); hit != cache_.end()) {
        CrixCrashAddrInfo frame = hit->second;
        // The cached frame carries the index of its first use, and the same address can sit at
        // another depth in this stack.
        frame.index = index;
        return frame;
    }
    // Clears the low four bits: 0x1238 becomes 0x1230, and with an image base of 0x1000 the offset
    // is 0x230. frame.addr and the cache key keep the full address.
    const uint64_t aligned = address & ~uint64_t(15);
    const auto image = CrixBinaryImageCollector::sharedInstance()->getImageByAddr(aligned);
    if (!image) return std::nullopt;
    CrixCrashAddrInfo frame;
    frame.index = index;
    frame.addr = address;
    frame.moduleName = image->sname;
    frame.offset = aligned - image->base;
    // The process's own image gets a symbol just when needSymbol_ is set; other images also get
    // one once procName_ is known. Otherwise, or when the symbol is empty or starts with
    // <redacted>, the image base and offset are written instead.
    if (needSymbol_ || (!procName_.empty() && procName_ != image->sname)) {
        std::string symbol = symbolicate(aligned);
        if (!symbol.empty() && symbol.rfind("<redacted>", 0) != 0) frame.lineStr = std::move(symbol);
    }
    if (frame.lineStr.empty()) frame.lineStr = crixImageOffsetLine(image->base, frame.offset);
    cache_[address] = frame;
    return frame;
}

std::vector<CrixCrashAddrInfo> CrixStackCollector::createAddrInfos(const std::vector<uint64_t>& addresses) {
    std::vector<CrixCrashAddrInfo> frames;
    // The index is the position in the input, so skipped addresses leave gaps: with A and B in
    // known images, A, 0, B gives frames numbered 0 and 2.
    for (size_t i = 0; i < addresses.size(); ++i)
        if (auto frame = createAddrInfo(addresses[i], static_cast<int32_t>(i))) frames.push_back(std::move(*frame));
    return frames;
}

void CrixStackCollector::collect(const CrixCrashedThread* crashed, pid_t crashTid,
                                 pid_t leaveOut) {
    diag::ThreadDumpOptions options;
    options.symbolise = false;
    options.maxFrames = kMaxFrames;
    if (leaveOut > 0) options.leaveOut.push_back(leaveOut);
    // Frames already captured for the crashed thread are handed to the dump, cut to kMaxFrames.
    // With a null pointer or a tid of 0 nothing is handed over.
    if (crashed && crashed->tid > 0) {
        diag::ThreadSnapshot snapshot;
        snapshot.tid = crashed->tid;
        for (size_t i = 0; i < crashed->frameCount && i < kMaxFrames; ++i) {
            diag::StackFrame frame;
            frame.address = crashed->frames[i];
            snapshot.frames.push_back(std::move(frame));
        }
        options.given.push_back(std::move(snapshot));
    }
    const diag::ThreadDump dump = diag::captureAllThreads(options);

    auto record = CrixCrashData::expData();
    std::vector<CrixThreadInfo> threads;
    std::shared_ptr<CrixThreadInfo> crashInfo;
    for (size_t i = 0; i < dump.threads.size(); ++i) {
        const auto& snapshot = dump.threads[i];
        CrixThreadInfo info;
        info.threadIndex = static_cast<int32_t>(i);
        info.threadName = snapshot.name;
        // Thread ids are compared whole: two threads differ in any bit.
        info.isCrashThread = snapshot.tid == crashTid;
        if (info.isCrashThread) record->addLastExceptionInfo("Highlighted Thread: " + std::to_string(i));
        std::vector<uint64_t> addresses;
        for (const auto& frame : snapshot.frames) {
            if (frame.address == 0) break;
            addresses.push_back(crixFrameAddress(frame.address));
        }
        info.threadStacks = createAddrInfos(addresses);
        // Copied before info is moved into threads below. If no thread has crashTid, crashInfo
        // stays null and the record keeps its earlier crashThreadInfo.
        if (info.isCrashThread) crashInfo = std::make_shared<CrixThreadInfo>(info);
        record->addLastExceptionInfo(info.debugDescription());
        threads.push_back(std::move(info));
    }
    record->allThreadInfos = std::move(threads);
    if (crashInfo) record->crashThreadInfo = crashInfo;
}

void CrixStackCollector::collectThreads(const CrixCrashedThread& crashed, pid_t leaveOut) {
    collect(&crashed, crashed.tid, leaveOut);
}

void CrixStackCollector::collectAllThreadsWithCrashThread(pid_t crashThread) {
    collect(nullptr, crashThread, 0);
}

// ------------------------------------------------------------------------------------ capture

bool crixCollectCrashContext(const CrixCrashedThread& crashed, pid_t leaveOut) {
    auto images = CrixBinaryImageCollector::sharedInstance();
    auto stacks = CrixStackCollector::sharedInstance();
    auto record = CrixCrashData::expData();
    auto model = CrixModelBase::getDefualtAnaModel();
    images->loadBinarys();
    // An exception without caughtError brings its own return addresses. They form a separate
    // stack, which is preferred over the crashed thread's when crashStackShortNames is chosen
    // below.
    if (record->exp && !record->caughtError) {
        std::vector<uint64_t> addresses;
        for (uintptr_t address : record->exp->callStackReturnAddresses())
            addresses.push_back(crixFrameAddress(address));
        auto info = std::make_shared<CrixThreadInfo>();
        info->threadStacks = stacks->createAddrInfos(addresses);
        record->ocThreadInfo = info;
    }
    stacks->collectThreads(crashed, leaveOut);
    // Collects each short name once, in order of first appearance; collectBinaryInfos() filters
    // the images by this list.
    std::vector<std::string> names;
    for (const auto& thread : record->allThreadInfos)
        for (const auto& name : thread.getAllShortNames())
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    record->allStackShortNames = names;
    images->collectBinaryInfos(model->processName);
    if (record->ocThreadInfo) {
        record->crashStackShortNames = record->ocThreadInfo->getAllShortNames();
        record->hasCrashStackShortNames = true;
    } else if (record->crashThreadInfo) {
        record->crashStackShortNames = record->crashThreadInfo->getAllShortNames();
        record->hasCrashStackShortNames = true;
    }
    // The register collector is given the thread's index in the dump, not its tid, so this step is
    // skipped when the record has no crash thread.
    if (record->crashThreadInfo)
        CrixRegisterDataCollector::sharedInstance()->collectAllRegisterInfos(
            static_cast<uint32_t>(record->crashThreadInfo->threadIndex), crashed.context,
            record->needCheckFirstLineOcMsg());
    crixBuildCrashLog();
    stacks->endCapture();
    return true;
}

}  // namespace crixsdk
