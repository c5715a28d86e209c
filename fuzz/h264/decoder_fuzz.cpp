// Units into the decoder and its samples into a display layer and a decompression session: the
// input is cut at start codes, each unit goes to the decoder, each sample to the layer.
//
// What one input may make the decoder do is bounded, so that the target runs hundreds of inputs
// a second and spends them on the code rather than on pixels: a sequence parameter set that
// describes a picture larger than CIF (352 x 288) is passed over (a 4K picture took 0.4 s an input
// and 100 MB, without the sanitizers), and at most 64 units of an input are decoded.
#include <cstdint>
#include <memory>

#include "app/Libraries/H264Decoder/H264Decoder.h"
#include "app/Libraries/H264Decoder/VideoFrame.h"
#include "platform/media/video/SampleBufferDisplayLayer.h"
#include "platform/media/video/SequenceParameterSet.h"

namespace {

constexpr int kMaxUnits = 64;
constexpr int kMaxWidth = 352, kMaxHeight = 288;

bool tooLarge(const quendle::NALU& unit) {
    if (unit.naluType() != 7 || unit.spsSize() <= 0) return false;
    platform::media::video_detail::SequenceParameterSetInfo info;
    if (!platform::media::video_detail::checkSequenceParameterSet(unit.sps(), static_cast<size_t>(unit.spsSize()),
                                                                  &info))
        return false;  // refused by the decoder's own check, which is worth reaching
    return info.width > kMaxWidth || info.height > kMaxHeight;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quendle::H264Decoder decoder;
    quendle::H264Decoder pictures;
    auto layer = platform::media::SampleBufferDisplayLayer::make();
    auto frame = quendle::VideoFrame::frameWithStandardBuffer(data, size);
    int units = 0;
    while (auto unit = frame->nextNALU()) {
        if (++units > kMaxUnits) break;
        if (tooLarge(*unit)) continue;
        if (auto sample = decoder.decodeNALUToCMSampleBufferRef(*unit)) layer->enqueueSampleBuffer(sample);
        pictures.decodeNALUToCVPixelBuffer(*unit);
    }
    layer->waitUntilIdle();
    return 0;
}
