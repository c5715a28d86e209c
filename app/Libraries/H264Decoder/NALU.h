// NALU: one H.264 NAL unit in the length-prefixed form that the decoder takes.
//
// On creation the unit's 4-byte Annex-B start code (00 00 00 01) is rewritten into the unit's
// length (size - 4, big-endian), its type is read from the header byte, and for parameter sets the
// bytes after the prefix are pointed at. A unit owns a copy of its bytes, or borrows the caller's
// bytes (the no-copy form, whose rewrite happens in the caller's buffer: the caller keeps them
// alive while the unit is used).
//
// Every initialiser refuses fewer than 5 bytes: a unit needs its prefix and its header byte, and
// the bytes come from the network.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/Value.h"

namespace quendle {

// Type names of H.264 NAL units (with the packetisation types 24 to 29), for log lines; none for a
// number outside 0 to 31.
std::optional<std::string_view> NALUTypeNames(long type);
// True for the coded slice types 1 to 5.
inline bool NALUIsVideoCodingLayer(long type) { return static_cast<unsigned long>(type) - 1 < 5; }

class NALU {
public:
    static constexpr int64_t kMinimumSize = 5;

    // A unit over a copy of the bytes.
    static std::optional<NALU> initWithBuffer(const uint8_t* bytes, int64_t size);
    // A unit over the caller's bytes, whose first four become the length.
    static std::optional<NALU> initWithBufferNoCopy(uint8_t* bytes, int64_t size);
    // A copying unit over `length` bytes of `data` from `location`; none when the range is outside.
    static std::optional<NALU> initWithData(const platform::Data& data, size_t location, size_t length);

    NALU(NALU&&) noexcept = default;
    NALU& operator=(NALU&&) noexcept = default;
    NALU(const NALU&) = delete;
    NALU& operator=(const NALU&) = delete;

    bool needRelease() const { return owned_ != nullptr; }
    const uint8_t* buffer() const { return buffer_; }
    int64_t size() const { return size_; }
    long naluType() const { return type_; }
    const uint8_t* sps() const { return type_ == 7 ? buffer_ + 4 : nullptr; }
    int64_t spsSize() const { return type_ == 7 ? size_ - 4 : 0; }
    const uint8_t* pps() const { return type_ == 8 ? buffer_ + 4 : nullptr; }
    int64_t ppsSize() const { return type_ == 8 ? size_ - 4 : 0; }
    bool isVideoCodingLayer() const { return NALUIsVideoCodingLayer(type_); }
    // Nothing sets it: always none.
    std::optional<platform::Data> conetentData() const { return std::nullopt; }

private:
    NALU(uint8_t* buffer, int64_t size, std::unique_ptr<uint8_t[]> owned);
    void initThePacket();

    std::unique_ptr<uint8_t[]> owned_;
    uint8_t* buffer_ = nullptr;
    int64_t size_ = 0;
    long type_ = 0;
};

}  // namespace quendle
