/*
 * Walks the fields of an H.264 sequence parameter set in stream order and accepts it only if each
 * checked field is in range and the data ends exactly with the stop bit and zero padding. Bits
 * strips the emulation prevention bytes and supplies fixed-length and Exp-Golomb fields. Running
 * out of data sets a sticky flag and yields zeros, so most reads go unchecked and the flag is
 * tested in loops and at the end. Fields whose value does not matter must still be read, since
 * each one fixes where the next begins.
 */
#include "platform/media/video/SequenceParameterSet.h"

#include <vector>

namespace platform::media::video_detail {

namespace {

// Reads bits of an RBSP; any read past the end marks the reader as overrun.
class Bits {
public:
    Bits(const uint8_t* data, size_t size) {
        // Drop the emulation prevention bytes (00 00 03).
        rbsp_.reserve(size);
        int zeros = 0;
        for (size_t i = 0; i < size; ++i) {
            // The bytes 00 00 03 01 become 00 00 01. The count restarts after a dropped byte, so
            // the zeros before it do not count towards the next match.
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            rbsp_.push_back(data[i]);
        }
    }
    uint32_t u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Unsigned Exp-Golomb: count the zeros before the first 1, then read that many bits. For 00101
    // there are two zeros and the remaining bits are 01, giving 3 + 1 = 4. More than 31 zeros
    // would not fit in 32 bits and counts as an overrun.
    uint32_t ue() {
        int zeros = 0;
        while (!overrun_ && bit() == 0) {
            if (++zeros > 31) {
                overrun_ = true;
                return 0;
            }
        }
        if (zeros == 0) return 0;
        return ((1u << zeros) - 1) + u(zeros);
    }
    // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2.
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool overrun() const { return overrun_; }
    // The stop bit, then only zero bits to the end.
    bool trailingBits() {
        if (overrun_ || bit() != 1) return false;
        while (position_ < rbsp_.size() * 8)
            if (bit() != 0) return false;
        return !overrun_;
    }

private:
    uint32_t bit() {
        if (position_ >= rbsp_.size() * 8) {
            overrun_ = true;
            return 0;
        }
        const uint32_t b = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return b;
    }
    std::vector<uint8_t> rbsp_;
    size_t position_ = 0;
    bool overrun_ = false;
};

void skipScalingList(Bits& b, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !b.overrun(); ++j) {
        // Once next is 0, the list holds no further deltas and the rest repeats last. With last at
        // 8, a delta of -8 gives 256 % 256 = 0 and ends the reading.
        if (next != 0) next = (last + b.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool hrd(Bits& b) {
    // The count is stored minus one. Its limit of 32 also bounds the loop below.
    const uint32_t cpbCount = b.ue() + 1;
    if (cpbCount > 32) return false;
    b.u(4);
    b.u(4);
    for (uint32_t i = 0; i < cpbCount && !b.overrun(); ++i) {
        b.ue();
        b.ue();
        b.u(1);
    }
    b.u(5);
    b.u(5);
    b.u(5);
    b.u(5);
    return !b.overrun();
}

}  // namespace

bool checkSequenceParameterSet(const uint8_t* bytes, size_t size, SequenceParameterSetInfo* info) {
    if (!bytes || size < 4 || (bytes[0] & 0x1F) != 7) return false;
    Bits b(bytes + 1, size - 1);
    const uint32_t profile = b.u(8);
    b.u(8);  // constraint flags and reserved bits
    b.u(8);  // level
    if (b.ue() > 31) return false;  // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    // Only these profiles carry the chroma format, bit depths and scaling lists. For the others
    // the format stays 1, which is 4:2:0.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        chromaFormat = b.ue();
        if (chromaFormat > 3) return false;
        if (chromaFormat == 3) b.u(1);
        if (b.ue() > 6 || b.ue() > 6) return false;  // bit depths
        b.u(1);
        if (b.u(1)) {  // seq_scaling_matrix_present_flag
            // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64. Only 4:4:4 has
            // all twelve.
            for (int i = 0; i < (chromaFormat != 3 ? 8 : 12) && !b.overrun(); ++i)
                if (b.u(1)) skipScalingList(b, i < 6 ? 16 : 64);
        }
    }
    if (b.ue() > 12) return false;  // log2_max_frame_num_minus4
    const uint32_t pocType = b.ue();
    if (pocType == 0) {
        if (b.ue() > 12) return false;
    } else if (pocType == 1) {
        b.u(1);
        b.se();
        b.se();
        const uint32_t cycle = b.ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && !b.overrun(); ++i) b.se();
    } else if (pocType != 2) {
        return false;
    }
    b.ue();  // max_num_ref_frames
    b.u(1);
    const uint32_t widthMbs = b.ue() + 1, heightUnits = b.ue() + 1;
    const uint32_t frameMbsOnly = b.u(1);
    if (!frameMbsOnly) b.u(1);
    b.u(1);                // direct_8x8_inference_flag
    if (b.u(1)) {          // frame_cropping_flag
        for (int i = 0; i < 4; ++i) b.ue();
    }
    if (b.u(1)) {  // vui_parameters_present_flag
        if (b.u(1) && b.u(8) == 255) {  // aspect ratio, extended
            b.u(16);
            b.u(16);
        }
        if (b.u(1)) b.u(1);  // overscan
        if (b.u(1)) {        // video signal type
            b.u(3);
            b.u(1);
            if (b.u(1)) {
                b.u(8);
                b.u(8);
                b.u(8);
            }
        }
        if (b.u(1)) {  // chroma location
            b.ue();
            b.ue();
        }
        if (b.u(1)) {  // timing
            b.u(32);
            b.u(32);
            b.u(1);
        }
        const uint32_t nalHrd = b.u(1);
        if (nalHrd && !hrd(b)) return false;
        const uint32_t vclHrd = b.u(1);
        if (vclHrd && !hrd(b)) return false;
        // This bit is present only if at least one of the two HRD blocks was, which is why both
        // flags are kept.
        if (nalHrd || vclHrd) b.u(1);
        b.u(1);  // pic_struct_present_flag
        if (b.u(1)) {  // bitstream restriction
            b.u(1);
            for (int i = 0; i < 6; ++i) b.ue();
        }
    }
    if (b.overrun() || !b.trailingBits()) return false;
    // Limits each count to 1024, so the products below stay far inside an int.
    if (widthMbs > 1024 || heightUnits > 1024) return false;
    if (info) {
        info->width = static_cast<int>(widthMbs * 16);
        // Without frame-only coding a height unit covers two macroblock rows: 34 units give 34 *
        // 16 * 2 = 1088, the same as 68 units with it.
        info->height = static_cast<int>(heightUnits * 16 * (frameMbsOnly ? 1 : 2));
    }
    return true;
}

}  // namespace platform::media::video_detail
