// Random: the platform's random numbers (arc4random family). Thread-safe.
// Production draws from a generator seeded by the operating system; a test may call `seed` to
// make every later draw of the process reproducible (and `unseed` to go back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class Random {
public:
    // A uniformly distributed 32-bit number.
    static uint32_t next32();
    static uint64_t next64();
    // Uniform in [0, upperBound) without modulo bias; 0 when upperBound is 0.
    static uint32_t uniform(uint32_t upperBound);
    // Uniform in [0, 1).
    static double unit();
    static void fill(uint8_t* bytes, size_t count);
    static std::vector<uint8_t> bytes(size_t count);

    static void seed(uint64_t seed);
    static void unseed();
};

}  // namespace platform
