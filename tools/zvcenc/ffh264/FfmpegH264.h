#pragma once
// libavcodec's H.264 decoder, single-threaded, fed whole access units from memory. Used as the
// independent reference for the twin streams and as the benchmark's yardstick.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace zvcenc {

struct YuvFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> planes[3];   // I420, rows without padding
};

class FfmpegH264 {
public:
    // keepFrames false: frames are counted and dropped (benchmarks).
    explicit FfmpegH264(bool keepFrames = true);
    ~FfmpegH264();
    FfmpegH264(const FfmpegH264&) = delete;
    FfmpegH264& operator=(const FfmpegH264&) = delete;

    // Decodes the NAL units in `data`. False when the decoder reports an error.
    bool send(const uint8_t* data, size_t size);
    // Drains the decoder at the end of the stream.
    bool flush();
    // The oldest decoded frame not taken yet.
    bool take(YuvFrame& out);
    uint64_t framesDecoded() const { return frames_; }
    // Errors the decoder logged or returned since it was made; the latest message.
    int errors() const;
    std::string lastError() const;

private:
    bool drain();

    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool keep_;
    uint64_t frames_ = 0;
    int errorsAtStart_ = 0;
    int failures_ = 0;
    std::deque<YuvFrame> queue_;
};

} // namespace zvcenc
