/*
 * Packs bit fields into bytes, highest bit first. The codes and the padding go through put, which
 * keeps fewer than eight bits pending between calls.
 */
#include "tools/zvcenc/BitWriter.h"

#include <bit>

namespace zvcenc {

void BitWriter::put(uint32_t value, int bits) {
    if (bits <= 0) return;
    // The mask shift is undefined for 32 bits, hence the separate case.
    uint64_t v = bits == 32 ? value : (value & ((1u << bits) - 1));
    acc_ = (acc_ << bits) | v;
    fill_ += bits;
    while (fill_ >= 8) {
        fill_ -= 8;
        bytes_.push_back(static_cast<uint8_t>(acc_ >> fill_));
    }
    acc_ &= (uint64_t{1} << fill_) - 1;
}

void BitWriter::ue(uint32_t value) {
    // Widened first: 4294967295 + 1 needs 33 bits, sent in two parts. Value 5 gives code 6,
    // written 00110.
    uint64_t code = uint64_t{value} + 1;
    int n = std::bit_width(code);
    put(0, n - 1);
    if (n > 32) {
        put(static_cast<uint32_t>(code >> 32), n - 32);
        put(static_cast<uint32_t>(code), 32);
    } else {
        put(static_cast<uint32_t>(code), n);
    }
}

void BitWriter::se(int32_t value) {
    // Values 1, -1, 2, -2 map to 1, 2, 3, 4; zero stays 0.
    uint32_t code = value > 0 ? 2u * static_cast<uint32_t>(value) - 1
                              : 2u * static_cast<uint32_t>(-static_cast<int64_t>(value));
    ue(code);
}

void BitWriter::alignZero() {
    if (fill_ != 0) put(0, 8 - fill_);
}

std::vector<uint8_t> BitWriter::finish() {
    alignZero();
    std::vector<uint8_t> out;
    out.swap(bytes_);
    acc_ = 0;
    fill_ = 0;
    return out;
}

int ueBits(uint32_t value) { return 2 * std::bit_width(uint64_t{value} + 1) - 1; }

// Must keep the same mapping as se.
int seBits(int32_t value) {
    uint32_t code = value > 0 ? 2u * static_cast<uint32_t>(value) - 1
                              : 2u * static_cast<uint32_t>(-static_cast<int64_t>(value));
    return ueBits(code);
}

} // namespace zvcenc
