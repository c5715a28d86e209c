// Symbolizer: images and function names of addresses in the running process, from the process's
// own memory map and the images' symbol tables (libdw). Made fresh for each use, so that images
// loaded since the last one are known; never used inside a signal handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/diagnostics/ThreadDump.h"

namespace platform::diagnostics {

class Symbolizer {
public:
    Symbolizer();
    ~Symbolizer();
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    // False when the process's map could not be read (every lookup then finds nothing).
    bool isReady() const;

    // Fills image, imageBase, symbol and symbolOffset of `frame`. `isReturnAddress`: the address
    // is a return address (every frame above the first), so the lookup uses the call instruction
    // before it, which may belong to a different function when the call was the last instruction.
    void symbolise(StackFrame& frame, bool isReturnAddress) const;
    void symbolise(ThreadDump& dump) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A C++ symbol's readable form (the input when it is not a mangled name).
std::string demangle(const char* symbol);

}  // namespace platform::diagnostics
