// Internal to platform/media/video: one libavcodec H.264 decoder (one thread) opened from a format
// description's configuration record, and the pixel buffer's planes.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/media/video/PixelBuffer.h"
#include "platform/media/video/SampleBuffer.h"
#include "platform/media/video/VideoFormatDescription.h"

namespace platform::media {

struct PixelBuffer::Impl {
    PixelFormat format = PixelFormat::YUV420Planar;
    int width = 0, height = 0;
    // The decoder's frame (planar pictures, shared with its pool) or planes of our own.
    AVFrame* frame = nullptr;
    std::vector<uint8_t> storage;
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    int full = 0;  // the planar picture's range: 1 full, 0 limited
    ~Impl();
};

namespace video_detail {

// Decodes samples of one description. Not thread-safe: one owner, one thread.
class Decoder {
public:
    // None when libavcodec cannot open with the description (strict error checking).
    static std::unique_ptr<Decoder> open(const VideoFormatDescription& description, std::string* why = nullptr);
    ~Decoder();

    // Sends one sample; 0, or a libavcodec error.
    int send(const SampleBuffer& sample);
    // The next finished picture (a new reference), or none.
    AVFrame* receive();
    void flush();
    const VideoFormatDescription& description() const { return *description_; }
    bool sameDescription(const VideoFormatDescription& other) const { return description_->equals(other); }

private:
    Decoder() = default;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::shared_ptr<const VideoFormatDescription> description_;
};

// Opens a context for H.264 with `extradata` (configuration record), one thread, whole slices as
// they come, strict error checking. None when it does not open.
AVCodecContext* openH264Context(const platform::Data& extradata, std::string* why);

// A planar pixel buffer that takes over the decoder's frame reference.
std::shared_ptr<PixelBuffer> wrapFrame(AVFrame* frame);
// A bi-planar full-range copy of a decoded frame; none when the frame's format is not 4:2:0.
std::shared_ptr<PixelBuffer> convertToBiPlanarFullRange(const AVFrame* frame);

}  // namespace video_detail
}  // namespace platform::media
