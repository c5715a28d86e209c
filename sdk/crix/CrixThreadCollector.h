// Stall dumps: the live process turned into a stall record ("NotSmoothFrameException", crash
// type "103"), encoded as a keyed archive for a stall file, and the main thread's raw return
// addresses for the monitor's same-stack check.
//
// Threads come from the platform's thread dump (each stopped in turn by the dump signal, unwound in
// place, released); frames are resolved against the loaded images afterwards, on the monitor
// thread, with a cache that lives as long as the process. Only frames of the application's own
// image get a function name; every other frame reads "<image base> + <offset>".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crix/CrixCapture.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixRecords.h"

namespace platform::diagnostics {
class Symbolizer;
}

namespace crixsdk {

class CrixThreadCollector {
public:
    static constexpr size_t kMaxFrames = 256;
    static constexpr const char* kExceptionType = "NotSmoothFrameException";
    static constexpr const char* kCrashType = "103";
    static constexpr const char* kCausedBy = "There are some notsmooth frames in the main thread";

    // Receives one return address; called after the main thread was released, so it may do
    // anything, but the monitor's own callback only stores into a preallocated buffer.
    using StackCallback = void (*)(void* context, uint64_t address);

    static std::shared_ptr<CrixThreadCollector> sharedInstance();
    static void resetShared();
    CrixThreadCollector();
    ~CrixThreadCollector();

    // The stall record of the live process, and the same encoded for a stall file.
    static std::shared_ptr<CrixExpObj> liveThreadsRecord();
    static platform::Data dumpLiveThreads();
    // The main thread's program counter and return addresses, innermost first, at most 256.
    // False (nothing called) on the main thread itself or when its stack could not be taken.
    // `stoppedSeconds`: how long the main thread was held.
    static bool dumpMainThreadStack(StackCallback callback, void* context, double* stoppedSeconds = nullptr);
    static StringMap packetExtraValues();
    static std::shared_ptr<CrixAppInfo> createAppInfoFromMachImage(const CrixMachImageInfo* image);

    // Frames of `addresses`, each with the index of its place; addresses outside every image are
    // left out without renumbering the others.
    std::vector<CrixCrashAddrInfo> convertSymbolAddress(const std::vector<uint64_t>& addresses);
    std::optional<CrixCrashAddrInfo> searchStackForAddress(uint64_t address, int32_t index);
    std::optional<CrixMachImageInfo> searchImageByAddress(uint64_t address) const;

    std::vector<CrixMachImageInfo> binaryImageArray() const;
    void setBinaryImageArray(std::vector<CrixMachImageInfo> images);
    std::string processName() const;
    void setProcessName(const std::string& name);
    // Forgets the symbol tables of the last dump (the address cache stays).
    void endDump();
    size_t cachedAddressCount() const;

private:
    mutable std::mutex mutex_;
    std::vector<CrixMachImageInfo> binaryImageArray_;
    std::string processName_;
    std::map<uint64_t, CrixCrashAddrInfo> addressStackDict_;
    std::unique_ptr<platform::diagnostics::Symbolizer> symbolizer_;
};

}  // namespace crixsdk
