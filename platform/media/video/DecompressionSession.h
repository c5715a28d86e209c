// DecompressionSession: synchronous decoding of compressed samples into pixel buffers, bi-planar
// 4:2:0 in full range.
//
// Statuses as the platform gives them: 0 for a picture, kVideoDecoderBadDataErr for a sample the
// decoder refuses, kVideoDecoderInvalidSessionErr for a session that must be made again (only a
// test makes that happen here, through the status hook).
#pragma once

#include <functional>
#include <memory>

#include "platform/media/video/PixelBuffer.h"
#include "platform/media/video/SampleBuffer.h"
#include "platform/media/video/VideoFormatDescription.h"

namespace platform::media {

namespace video_detail {
class Decoder;
}

class DecompressionSession {
public:
    // None, with the status, when there is no description or the decoder cannot open with it.
    static std::shared_ptr<DecompressionSession> create(std::shared_ptr<const VideoFormatDescription> description,
                                                        OSStatus* status = nullptr);
    ~DecompressionSession();

    // Decodes one sample; on success `picture` holds the decoded picture, or none when the sample
    // finished no picture yet.
    OSStatus decodeFrame(const SampleBuffer& sample, std::shared_ptr<PixelBuffer>* picture);
    // Ends the session; every later decode answers kVideoDecoderInvalidSessionErr.
    void invalidate();

    // Tests: a hook asked before each decode; a non-zero answer is returned instead of decoding.
    static void setStatusHookForTesting(std::function<OSStatus()> hook);

private:
    DecompressionSession() = default;
    std::unique_ptr<video_detail::Decoder> decoder_;
};

}  // namespace platform::media
