// VideoFrame: a buffer of Annex-B H.264 data cut into NAL units at 4-byte start codes.
//
// Units are separated only by 00 00 00 01; the 3-byte form 00 00 01 stays inside a unit. A frame
// reads forward: once no further unit can be cut (end of data, fewer than 5 bytes, or no start code
// where the next unit should begin) it yields none from then on. A unit cut without a copy rewrites
// its own start code into its length inside the frame's data and borrows those bytes: it is valid
// while the frame lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/Libraries/H264Decoder/NALU.h"
#include "platform/core/Value.h"

namespace quendle {

class VideoFrame {
public:
    // A frame over a copy of an Annex-B buffer.
    static std::shared_ptr<VideoFrame> frameWithStandardBuffer(const uint8_t* bytes, size_t size);
    // A frame from a length-prefixed buffer: a big-endian 32-bit length L that counts the whole frame
    // (its own 4 bytes included), then the first unit's header byte and body, then further units
    // each behind a start code. The caller's first 4 bytes become a start code and the frame holds a
    // copy of the first L bytes. None (the buffer untouched) with fewer than 4 bytes, or when L is
    // negative or exceeds the bytes given.
    static std::shared_ptr<VideoFrame> firstFrameInBuffer(uint8_t* bytes, size_t size);

    std::optional<NALU> nextNALUCopy(bool copy);
    std::optional<NALU> nextNALU() { return nextNALUCopy(true); }
    std::optional<NALU> nextNALUNoCopy() { return nextNALUCopy(false); }

    bool parseCompleted() const { return position_ == static_cast<int64_t>(data_.size()); }
    int64_t length() const { return static_cast<int64_t>(data_.size()); }
    int64_t position() const { return position_; }
    const platform::Data& data() const { return data_; }

    explicit VideoFrame(platform::Data data) : data_(std::move(data)) {}

private:
    platform::Data data_;
    int64_t position_ = 0;
};

// The offset of the first 00 00 00 01 in [from, size) of `bytes`, or `size` when there is none.
size_t findStartCode(const uint8_t* bytes, size_t from, size_t size);

}  // namespace quendle
