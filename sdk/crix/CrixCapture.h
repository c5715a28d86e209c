// Capture of threads, stacks and loaded images into the current crash record.
//
// The image list is read once, when the fatal handlers are installed (the loader's lock may be
// held by a stopped thread at crash time), and used afterwards. Threads come from the platform's
// thread dump: every thread is stopped by a real-time signal and unwinds itself; the crashed
// thread, which unwound itself in its fault handler and waits there, is handed in as it is.
// Symbols are looked up after the threads were released, outside any signal handler.
#pragma once

#include <sys/types.h>
#include <ucontext.h>

#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crix/CrixCrashData.h"

namespace platform::diagnostics {
class Symbolizer;
}

namespace crixsdk {

class CrixMachImageInfo {
public:
    std::string name;   // full path
    std::string sname;  // short name (after the last "/")
    uint64_t base = 0;
    uint64_t size = 0;
    std::string uuid;   // 32 lowercase hex digits; all zero for an image without a build-id
    std::string cpu;
    int32_t index = 0;

    // "%llu - %llu %@ %@ <%@> %@": base, base + size, short name, cpu, uuid, path.
    std::string description() const;
    std::string debugDescription() const;
};

class CrixBinaryImageCollector {
public:
    static std::shared_ptr<CrixBinaryImageCollector> sharedInstance();

    // Reads the loader's list once (nothing when it is already read).
    void loadBinarys();
    void reloadBinarys();
    std::vector<CrixMachImageInfo> collectBinaryImages() const;
    std::shared_ptr<const std::vector<CrixMachImageInfo>> getAllBinarys() const;
    std::optional<CrixMachImageInfo> getImageByAddr(uint64_t address) const;
    // Fills the record's process identity and the images that occur in its stacks.
    void collectBinaryInfos(const std::string& processName);

    static std::string crix_encode16(const uint8_t* bytes, size_t size);
    static std::string getcpu(uint16_t machine);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<CrixMachImageInfo>> images_;
};

// The crashed thread as its fault handler left it.
struct CrixCrashedThread {
    pid_t tid = 0;
    const ucontext_t* context = nullptr;
    const uintptr_t* frames = nullptr;
    size_t frameCount = 0;
};

class CrixStackCollector {
public:
    static constexpr size_t kMaxFrames = 256;

    static std::shared_ptr<CrixStackCollector> sharedInstance();

    std::string procName() const;
    void setProcName(const std::string& name);
    bool needSymbol() const { return needSymbol_; }
    void setNeedSymbol(bool value) { needSymbol_ = value; }

    // Rebuilds the record's thread list; the crashed thread's entry is marked and kept as the
    // record's crash thread. `leaveOut`: a thread not listed (the capture's own worker).
    void collectThreads(const CrixCrashedThread& crashed, pid_t leaveOut);
    // All threads without a fault context; the list replaces the record's (caught errors).
    void collectAllThreadsWithCrashThread(pid_t crashThread);

    std::vector<CrixCrashAddrInfo> createAddrInfos(const std::vector<uint64_t>& addresses);
    std::optional<CrixCrashAddrInfo> createAddrInfo(uint64_t address, int32_t index);
    // Forgets the symbol tables read for the last capture (the address cache stays).
    void endCapture();
    size_t cachedAddressCount() const;

private:
    void collect(const CrixCrashedThread* crashed, pid_t crashTid, pid_t leaveOut);
    std::string symbolicate(uint64_t address);

    mutable std::mutex mutex_;
    std::string procName_;
    std::atomic<bool> needSymbol_{false};
    std::map<uint64_t, CrixCrashAddrInfo> cache_;
    std::unique_ptr<platform::diagnostics::Symbolizer> symbolizer_;
};

// Fills the current record from a fault: the exception's own stack, every thread, module names,
// the images, the register text and the crash log.
bool crixCollectCrashContext(const CrixCrashedThread& crashed, pid_t leaveOut);

// "%#018llx" of a value (image bases and ends).
std::string crixHex018(uint64_t value);
// "name + distance", or the name alone at distance 0; empty without a symbol (at most 99 bytes).
std::string crixSymbolicateAddress(const platform::diagnostics::Symbolizer& symbolizer, uint64_t address);
// A frame's line without a symbol: "%#018llx + %lu" of the image base and the offset.
std::string crixImageOffsetLine(uint64_t base, uint64_t offset);

// The frame rule for captured addresses: odd addresses (return addresses) less 1.
inline uint64_t crixFrameAddress(uint64_t address) { return (address & 1) ? address - 1 : address; }

}  // namespace crixsdk
