// Internal to platform/media/video: a syntax check of an H.264 sequence parameter set, strict where
// the decoder is lenient: every field must be present (no read past the end, the VUI included) and
// the set must end with its stop bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::media::video_detail {

struct SequenceParameterSetInfo {
    int width = 0, height = 0;  // coded size in samples (before cropping)
};

// `bytes` is the set without a prefix, header byte first. False when the set is cut short or a
// field is out of range.
bool checkSequenceParameterSet(const uint8_t* bytes, size_t size, SequenceParameterSetInfo* info = nullptr);

}  // namespace platform::media::video_detail
