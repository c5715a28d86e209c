// VideoFormatDescription: what an H.264 stream's samples need to be decoded — its sequence and
// picture parameter sets, carried as the decoder's configuration record (avcC) with 4-byte NAL unit
// lengths.
//
// A description is made only when the decoder opens with the two sets under strict error checking:
// sets that the decoder would not accept give no description and a non-zero status.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/Value.h"

namespace platform::media {

using OSStatus = int32_t;
inline constexpr OSStatus kStatusOK = 0;
// Format description errors.
inline constexpr OSStatus kFormatDescriptionErrorInvalidParameter = -12710;
// Block and sample buffer errors.
inline constexpr OSStatus kSampleBufferErrorInvalidParameter = -12730;
// Decoder errors.
inline constexpr OSStatus kVideoDecoderBadDataErr = -12909;
inline constexpr OSStatus kVideoDecoderInvalidSessionErr = -12903;
inline constexpr OSStatus kVideoDecoderNotAvailableErr = -12913;

class VideoFormatDescription {
public:
    // From the parameter sets without any prefix. `nalUnitHeaderLength` must be 4 (the only length
    // prefix the samples carry here).
    static std::shared_ptr<const VideoFormatDescription> createFromH264ParameterSets(
        const uint8_t* sps, size_t spsSize, const uint8_t* pps, size_t ppsSize, int nalUnitHeaderLength,
        OSStatus* status = nullptr);

    const platform::Data& sps() const { return sps_; }
    const platform::Data& pps() const { return pps_; }
    // The configuration record handed to the decoder.
    const platform::Data& extradata() const { return extradata_; }
    int nalUnitHeaderLength() const { return 4; }
    // Same parameter sets.
    bool equals(const VideoFormatDescription& other) const {
        return sps_ == other.sps_ && pps_ == other.pps_;
    }

    VideoFormatDescription(platform::Data sps, platform::Data pps, platform::Data extradata)
        : sps_(std::move(sps)), pps_(std::move(pps)), extradata_(std::move(extradata)) {}

private:
    platform::Data sps_, pps_, extradata_;
};

}  // namespace platform::media
