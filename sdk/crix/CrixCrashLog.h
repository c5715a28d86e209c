// The crashed thread's register text and the crash log of the current crash record.
#pragma once

#include <ucontext.h>

#include <cstdint>
#include <memory>
#include <string>

namespace crixsdk {

class CrixRegisterDataCollector {
public:
    static std::shared_ptr<CrixRegisterDataCollector> sharedInstance();

    // Sets the record's register text from the crashed thread's context (nothing without one).
    // Message-send detection has no runtime to look into here; the flag is accepted and left.
    void collectAllRegisterInfos(uint32_t threadIndex, const ucontext_t* context, bool needCheckFirstLineOcMsg);
    static std::string registerText(uint32_t threadIndex, const ucontext_t& context);
};

// The processor line of the crash log ("X86-64 (Native)", "ARM-64 (Native)").
const char* crixCodeType();

// Builds the record's crash log from the record, the SDK model and the image list.
bool crixBuildCrashLog();

}  // namespace crixsdk
