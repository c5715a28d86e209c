/*
 * Draws its random numbers from one process-wide 64-bit Mersenne Twister, created on first use and
 * guarded by its own mutex. next64 is the one place that draws, and the other forms cut their
 * results from it. They therefore share one sequence, and reseeding affects later draws on every
 * thread.
 */
#include "platform/core/Random.h"

#include <mutex>
#include <random>

namespace platform {

namespace {

struct Generator {
    std::mutex m;
    std::mt19937_64 engine{std::random_device{}()};
};

Generator& generator() {
    static Generator g;
    return g;
}

}  // namespace

uint64_t Random::next64() {
    auto& g = generator();
    std::lock_guard lk(g.m);
    return g.engine();
}

uint32_t Random::next32() {
    return static_cast<uint32_t>(next64() >> 32);
}

uint32_t Random::uniform(uint32_t upperBound) {
    if (upperBound < 2) return 0;
    // Rejection sampling: drop the low values that would make some results more likely.
    const uint32_t threshold = static_cast<uint32_t>(-upperBound) % upperBound;
    // For an upperBound of 10 the threshold is 2^32 mod 10 = 6; the 2^32 - 6 values left divide
    // evenly among the ten remainders.
    for (;;) {
        const uint32_t r = next32();
        if (r >= threshold) return r % upperBound;
    }
}

double Random::unit() {
    // 53 bits fit a double exactly, so the largest result is 1 - 2^-53.
    return static_cast<double>(next64() >> 11) * 0x1.0p-53;
}

void Random::fill(uint8_t* bytes, size_t count) {
    while (count > 0) {
        uint64_t r = next64();
        for (int i = 0; i < 8 && count > 0; ++i, --count) {
            *bytes++ = static_cast<uint8_t>(r);
            r >>= 8;
        }
    }
}

std::vector<uint8_t> Random::bytes(size_t count) {
    std::vector<uint8_t> out(count);
    fill(out.data(), count);
    return out;
}

void Random::seed(uint64_t seed) {
    auto& g = generator();
    std::lock_guard lk(g.m);
    g.engine.seed(seed);
}

void Random::unseed() {
    auto& g = generator();
    std::lock_guard lk(g.m);
    g.engine.seed(std::random_device{}());
}

}  // namespace platform
