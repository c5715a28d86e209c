// The process's peak resident memory, for tests that show a hostile input cannot make the process
// grow: `PeakMemory` resets the kernel's high-water mark and `growth()` tells how far the peak rose
// above the resident size at that moment. A mark that cannot be reset fails the test: counted from
// an older, higher peak, growth below it would go unseen. Linux only (/proc/self).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/Sanitizer.h"

namespace testsupport {

class PeakMemory {
public:
    PeakMemory() {
        if (const std::string why = resetMark(); !why.empty())
            ADD_FAILURE() << "the peak resident size cannot be reset (" << why << "): growth cannot be measured";
        start_ = read("VmRSS:");
        const size_t peak = read("VmHWM:");
        if (peak > start_) start_ = peak;  // what other threads touched since the reset
    }
    // Bytes the peak resident size rose since construction.
    size_t growth() const {
        const size_t peak = read("VmHWM:");
        return peak > start_ ? peak - start_ : 0;
    }

    // Sanitizer runtimes keep shadow memory and freed blocks for a while: a looser allowance.
    // ThreadSanitizer's shadow is several times the memory it watches (a 4 MiB page read in
    // three copies raised the peak by 88 MiB).
    static constexpr size_t kSlack = kSanitizer == Sanitizer::Thread    ? size_t(256) << 20
                                     : kSanitizer == Sanitizer::Address ? size_t(64) << 20
                                                                        : size_t(16) << 20;

private:
    // Sets the high-water mark to the resident size now (clear_refs "5"); the reason when it cannot.
    static std::string resetMark() {
        const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        if (fd < 0) return std::string("/proc/self/clear_refs: ") + std::strerror(errno);
        const bool written = ::write(fd, "5", 1) == 1;
        const int err = errno;
        ::close(fd);
        return written ? std::string() : std::string("/proc/self/clear_refs: ") + std::strerror(err);
    }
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
