/*
 * Cuts a private copy of a byte stream into units. A frame is built from start-code data or from a
 * length-prefixed buffer whose prefix is first turned into a start code; nextNALUCopy then moves
 * position_ from one start code to the next.
 */
#include "app/Libraries/H264Decoder/VideoFrame.h"

#include <cstring>

namespace quendle {

namespace {
bool isStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }
}  // namespace

size_t findStartCode(const uint8_t* bytes, size_t from, size_t size) {
    // Look for the 01 that ends a start code, then at the three bytes before it.
    size_t at = from + 3;
    while (at < size) {
        const void* one = std::memchr(bytes + at, 1, size - at);
        if (!one) break;
        at = static_cast<size_t>(static_cast<const uint8_t*>(one) - bytes);
        // at is never below from + 3, so these look-backs stay inside the searched range.
        if (bytes[at - 1] == 0 && bytes[at - 2] == 0 && bytes[at - 3] == 0) return at - 3;
        ++at;
    }
    return size;
}

std::shared_ptr<VideoFrame> VideoFrame::frameWithStandardBuffer(const uint8_t* bytes, size_t size) {
    return std::make_shared<VideoFrame>(bytes && size ? platform::Data(bytes, bytes + size) : platform::Data{});
}

std::shared_ptr<VideoFrame> VideoFrame::firstFrameInBuffer(uint8_t* bytes, size_t size) {
    if (!bytes || size < 4) return nullptr;
    const auto length = static_cast<int32_t>((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                             (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]});
    // A first byte of 0x80 or more makes the signed length negative, so it is refused here.
    if (length < 0 || static_cast<uint64_t>(length) > size) return nullptr;
    bytes[0] = bytes[1] = bytes[2] = 0;
    bytes[3] = 1;
    return std::make_shared<VideoFrame>(platform::Data(bytes, bytes + length));
}

std::optional<NALU> VideoFrame::nextNALUCopy(bool copy) {
    const size_t size = data_.size();
    const auto position = static_cast<size_t>(position_);
    if (size - position < NALU::kMinimumSize) return std::nullopt;
    uint8_t* start = data_.data() + position;
    if (!isStartCode(start)) return std::nullopt;
    // The next start code, sought from one byte after this unit's start.
    const size_t next = findStartCode(data_.data(), position + 1, size);
    // For 00 00 00 01 67 AA followed by another start code, next is 6: the unit has 6 bytes and
    // position_ moves to 6.
    const auto unitSize = static_cast<int64_t>(next - position);
    auto unit = copy ? NALU::initWithBuffer(start, unitSize) : NALU::initWithBufferNoCopy(start, unitSize);
    // Two adjacent start codes give a 4-byte unit, which is refused; position_ then stays put and
    // later calls stop here too.
    if (unit) position_ += unitSize;
    return unit;
}

}  // namespace quendle
