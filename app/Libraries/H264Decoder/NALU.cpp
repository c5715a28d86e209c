/*
 * Converts units that begin with a 4-byte start code into length-prefixed ones, and supplies type
 * names for logging. The factories check the pointer and size, then the private constructor has
 * initThePacket overwrite the first four bytes and read the type. The copying form hands its
 * allocation to the unit, while the borrowing form passes no owner and so writes into the caller's
 * memory. The first four bytes are replaced whatever they hold, so the caller must pass bytes that
 * begin with a start code.
 */
#include "app/Libraries/H264Decoder/NALU.h"

#include <array>
#include <cstring>

namespace quendle {

std::optional<std::string_view> NALUTypeNames(long type) {
    // Filled on first use and kept for the process's life.
    static const std::array<std::string_view, 32> names = [] {
        std::array<std::string_view, 32> n{};
        n[0] = n[30] = n[31] = "Unspecified (non-VCL)";
        n[1] = "Coded slice of a non-IDR picture (VCL)";
        n[2] = "Coded slice data partition A (VCL)";
        n[3] = "Coded slice data partition B (VCL)";
        n[4] = "Coded slice data partition C (VCL)";
        n[5] = "Coded slice of an IDR picture (VCL)";
        n[6] = "Supplemental enhancement information (SEI) (non-VCL)";
        n[7] = "Sequence parameter set (non-VCL)";
        n[8] = "Picture parameter set (non-VCL)";
        n[9] = "Access unit delimiter (non-VCL)";
        n[10] = "End of sequence (non-VCL)";
        n[11] = "End of stream (non-VCL)";
        n[12] = "Filler data (non-VCL)";
        n[13] = "Sequence parameter set extension (non-VCL)";
        n[14] = "Prefix NAL unit (non-VCL)";
        n[15] = "Subset sequence parameter set (non-VCL)";
        n[16] = n[17] = n[18] = n[22] = n[23] = "Reserved (non-VCL)";
        n[19] = "Coded slice of an auxiliary coded picture without partitioning (non-VCL)";
        n[20] = "Coded slice extension (non-VCL)";
        n[21] = "Coded slice extension for depth view components (non-VCL)";
        n[24] = "STAP-A Single-time aggregation packet (non-VCL)";
        n[25] = "STAP-B Single-time aggregation packet (non-VCL)";
        n[26] = "MTAP16 Multi-time aggregation packet (non-VCL)";
        n[27] = "MTAP24 Multi-time aggregation packet (non-VCL)";
        n[28] = "FU-A Fragmentation unit (non-VCL)";
        n[29] = "FU-B Fragmentation unit (non-VCL)";
        return n;
    }();
    // Checked before the cast, which would turn a negative type into a huge index.
    if (type < 0 || type > 31) return std::nullopt;
    return names[static_cast<size_t>(type)];
}

// Needs at least kMinimumSize bytes at buffer. For an owned unit buffer_ points into owned_, and
// stays valid when the unit is moved because the heap block does not move.
NALU::NALU(uint8_t* buffer, int64_t size, std::unique_ptr<uint8_t[]> owned)
    : owned_(std::move(owned)), buffer_(buffer), size_(size) {
    initThePacket();
}

// A 10-byte unit gets the prefix 00 00 00 06, as the length leaves out the prefix itself. The low
// five bits of the header byte are the type: 0x67 & 0x1F is 7.
void NALU::initThePacket() {
    const auto length = static_cast<uint32_t>(static_cast<uint64_t>(size_ - 4) & 0xFFFFFFFFu);
    buffer_[0] = static_cast<uint8_t>(length >> 24);
    buffer_[1] = static_cast<uint8_t>(length >> 16);
    buffer_[2] = static_cast<uint8_t>(length >> 8);
    buffer_[3] = static_cast<uint8_t>(length);
    type_ = buffer_[4] & 0x1F;
}

std::optional<NALU> NALU::initWithBuffer(const uint8_t* bytes, int64_t size) {
    if (!bytes || size < kMinimumSize) return std::nullopt;
    auto copy = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
    std::memcpy(copy.get(), bytes, static_cast<size_t>(size));
    // Taken before the move, because the order in which arguments are evaluated is not fixed.
    uint8_t* raw = copy.get();
    return NALU(raw, size, std::move(copy));
}

std::optional<NALU> NALU::initWithBufferNoCopy(uint8_t* bytes, int64_t size) {
    if (!bytes || size < kMinimumSize) return std::nullopt;
    return NALU(bytes, size, nullptr);
}

std::optional<NALU> NALU::initWithData(const platform::Data& data, size_t location, size_t length) {
    // Testing location first keeps the subtraction from wrapping. With 10 bytes, location 8 and
    // length 3, the second test is 3 > 2 and the range is refused.
    if (location > data.size() || length > data.size() - location) return std::nullopt;
    return initWithBuffer(data.data() + location, static_cast<int64_t>(length));
}

}  // namespace quendle
