#pragma once
// Most-significant-bit-first bit writer with the Exp-Golomb codes both syntaxes use.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvcenc {

class BitWriter {
public:
    // Appends the low `bits` bits of `value` (0 to 32 bits).
    void put(uint32_t value, int bits);
    void ue(uint32_t value);
    void se(int32_t value);
    // Whole bytes; the writer must be at a byte boundary.
    void putBytes(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
    // Zero bits up to the next byte boundary.
    void alignZero();
    bool aligned() const { return fill_ == 0; }
    uint64_t bitCount() const { return bytes_.size() * 8 + fill_; }
    // Pads with zero bits to a byte boundary and hands the bytes over; the writer is empty after.
    std::vector<uint8_t> finish();

private:
    std::vector<uint8_t> bytes_;
    uint64_t acc_ = 0;   // pending bits, right-aligned
    int fill_ = 0;       // number of pending bits, below 8 between calls
};

// Bits that ue(v) / se(v) take.
int ueBits(uint32_t value);
int seBits(int32_t value);

} // namespace zvcenc
