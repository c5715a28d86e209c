// Fuzz target over the game engine's stack-text parser and the printed stack it feeds: any text
// gives frames with a method and a line number of zero or more, and prints without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/crix/CrixCaughtError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto exception = crixsdk::UnityUncaughtException::exceptionWithName("E", "r", text);
    for (const auto& frame : exception->frames)
        if (frame.method.empty() || frame.lineNumber < 0) std::abort();
    (void)exception->printCallStack();
    (void)exception->callStackArray();
    return 0;
}
