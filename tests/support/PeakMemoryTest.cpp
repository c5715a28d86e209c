// The peak-memory helper that the hostile-input tests lean on: growth after it was made counts in
// full, even when the process had a higher peak before (the kernel's mark must be reset for that).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "tests/support/PeakMemory.h"

namespace {

// Anonymous memory, touched page by page (resident), given back on destruction.
struct Touched {
    explicit Touched(size_t bytes) : size(bytes) {
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data != MAP_FAILED) std::memset(data, 1, size);
    }
    ~Touched() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
    size_t size;
    void* data;
};

TEST(PeakMemoryTest, GrowthBelowAnEarlierHigherPeakIsCounted) {
    constexpr size_t kEarlier = size_t(192) << 20, kLater = size_t(48) << 20;
    { const Touched earlier(kEarlier); ASSERT_NE(earlier.data, MAP_FAILED); }
    testsupport::PeakMemory memory;
    const Touched later(kLater);
    ASSERT_NE(later.data, MAP_FAILED);
    EXPECT_GE(memory.growth(), kLater - (size_t(4) << 20));
    EXPECT_LT(memory.growth(), kLater + testsupport::PeakMemory::kSlack);
}

}  // namespace
