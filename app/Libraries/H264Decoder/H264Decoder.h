// H264Decoder: turns the NAL units of a stream into samples for a display layer (the mirror page's
// path) or into pictures through a decompression session.
//
// It keeps the stream's sequence and picture parameter sets until the platform accepts them as a
// format description; from then on every coded slice becomes a sample of that description.
//
// A stream restarted with other parameter sets: once a description exists, a set that differs from
// the kept one is remembered, and the next picture parameter set completes the pair and makes a new
// description (identical sets change nothing). Without this the decoder would stay on the first
// description and the page would show nothing until reopened.
//
// Used from one thread at a time (the mirror page calls it on the receiver's delegate queue).
#pragma once

#include <memory>
#include <vector>

#include "app/Libraries/H264Decoder/NALU.h"
#include "platform/media/video/DecompressionSession.h"
#include "platform/media/video/PixelBuffer.h"
#include "platform/media/video/SampleBuffer.h"
#include "platform/media/video/VideoFormatDescription.h"

namespace quendle {

class H264Decoder {
public:
    H264Decoder() = default;
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // A sample for a slice, none for anything else (parameter sets are kept).
    std::shared_ptr<platform::media::SampleBuffer> decodeNALUToCMSampleBufferRef(const NALU& nalu);
    // A decoded picture for a slice, none otherwise.
    std::shared_ptr<platform::media::PixelBuffer> decodeNALUToCVPixelBuffer(const NALU& nalu);

    std::shared_ptr<platform::media::SampleBuffer> parseNALUToSampleBuffer(const std::vector<const NALU*>& nalus);
    std::shared_ptr<platform::media::PixelBuffer> parseNALUToPixelBuffer(const NALU& nalu);

    void initVideoFormatDescriptionWithNALU(const NALU& nalu);
    void initSequenceParameterSetWithNALU(const NALU& nalu);
    void initPictureParameterSetWithVideoPacet(const NALU& nalu);
    std::shared_ptr<const platform::media::VideoFormatDescription> createVideoFormatDescription();
    bool initDecoder();
    bool createDecompressionSession();

    void freeVideoFormatDescription();
    void freeDecompressionSession();
    void freeCMemory();

    bool isReady() const { return videoFormatDescription_ != nullptr; }
    const std::shared_ptr<const platform::media::VideoFormatDescription>& videoFormatDescription() const {
        return videoFormatDescription_;
    }
    const platform::Data& sps() const { return sps_; }
    const platform::Data& pps() const { return pps_; }
    bool hasDecompressionSession() const { return decompressSession_ != nullptr; }

private:
    // Stores a copy of the set unless it equals the kept one; true when it changed.
    static bool keep(platform::Data& kept, const uint8_t* bytes, int64_t size);

    platform::Data sps_, pps_;
    // A set differed from the kept one after the description was made.
    bool parameterSetsChanged_ = false;
    std::shared_ptr<platform::media::DecompressionSession> decompressSession_;
    std::shared_ptr<const platform::media::VideoFormatDescription> videoFormatDescription_;
};

}  // namespace quendle
