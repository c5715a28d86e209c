#include "platform/media/video/VideoFormatDescription.h"

#include "platform/media/video/SequenceParameterSet.h"
#include "platform/media/video/detail_Decoder.h"

namespace platform::media {

std::shared_ptr<const VideoFormatDescription> VideoFormatDescription::createFromH264ParameterSets(
    const uint8_t* sps, size_t spsSize, const uint8_t* pps, size_t ppsSize, int nalUnitHeaderLength,
    OSStatus* status) {
    auto fail = [&] {
        if (status) *status = kFormatDescriptionErrorInvalidParameter;
        return nullptr;
    };
    // The record copies profile, compatibility and level from the set's bytes 1 to 3; its lengths
    // are 16 bits wide.
    if (!sps || !pps || spsSize < 4 || ppsSize < 1 || spsSize > 0xFFFF || ppsSize > 0xFFFF ||
        nalUnitHeaderLength != 4)
        return fail();
    // The decoder accepts a set cut short in its last part; the phone's decoder does not.
    if (!video_detail::checkSequenceParameterSet(sps, spsSize)) return fail();
    platform::Data record{1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    record.push_back(static_cast<uint8_t>(spsSize >> 8));
    record.push_back(static_cast<uint8_t>(spsSize));
    record.insert(record.end(), sps, sps + spsSize);
    record.push_back(1);
    record.push_back(static_cast<uint8_t>(ppsSize >> 8));
    record.push_back(static_cast<uint8_t>(ppsSize));
    record.insert(record.end(), pps, pps + ppsSize);

    AVCodecContext* context = video_detail::openH264Context(record, nullptr);
    if (!context) return fail();
    avcodec_free_context(&context);
    if (status) *status = kStatusOK;
    return std::make_shared<const VideoFormatDescription>(platform::Data(sps, sps + spsSize),
                                                          platform::Data(pps, pps + ppsSize), std::move(record));
}

}  // namespace platform::media
