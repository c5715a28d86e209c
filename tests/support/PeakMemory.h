// The process's peak resident memory, for tests that show a hostile input cannot make the process
// grow: `PeakMemory` resets the kernel's high-water mark where it may (else it starts from the
// mark as it stands) and `growth()` tells how far the peak rose above the resident size at that
// moment. Linux only (/proc/self).
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace testsupport {

class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = read("VmRSS:");
        const size_t peak = read("VmHWM:");
        if (peak > start_) start_ = peak;  // the mark could not be reset: growth counts from it
    }
    // Bytes the peak resident size rose since construction.
    size_t growth() const {
        const size_t peak = read("VmHWM:");
        return peak > start_ ? peak - start_ : 0;
    }

    // Sanitizer runtimes keep shadow memory and freed blocks for a while: a looser allowance.
    // ThreadSanitizer's shadow is several times the memory it watches (a 4 MiB page read in
    // three copies raised the peak by 88 MiB).
#if defined(__SANITIZE_THREAD__)
    static constexpr size_t kSlack = size_t(256) << 20;
#elif defined(__SANITIZE_ADDRESS__)
    static constexpr size_t kSlack = size_t(64) << 20;
#else
    static constexpr size_t kSlack = size_t(16) << 20;
#endif

private:
    static size_t read(const std::string& field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
        return 0;
    }
    size_t start_ = 0;
};

}  // namespace testsupport
