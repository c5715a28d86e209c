/*
 * Feeds H.264 data to libavcodec and collects the decoded pictures. send() and flush() hand over a
 * packet and then call drain(), which takes out every frame that is ready and queues a copy for
 * take(). Errors come from two sources, return codes counted per object and log messages counted
 * for the whole process, and errors() adds them up.
 */
#include "tools/zvcenc/ffh264/FfmpegH264.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace zvcenc {
namespace {

// libavutil has one log callback per process, so these are shared: errors logged for one decoder
// also show up in another that is alive at the time.
std::atomic<int> gErrors{0};
std::mutex gMessageLock;
std::string gMessage;

// Counts what the decoder logs at error level, so that a stream it merely conceals is a failure.
void logCallback(void* avcl, int level, const char* fmt, va_list args) {
    // Lower levels are more severe, so this keeps errors and anything worse.
    if (level > AV_LOG_ERROR) return;
    char line[512];
    va_list copy;
    // Formatting uses up an argument list; working on a copy leaves the caller's intact.
    va_copy(copy, args);
    std::vsnprintf(line, sizeof line, fmt, copy);
    va_end(copy);
    (void)avcl;
    ++gErrors;
    std::lock_guard<std::mutex> lock(gMessageLock);
    gMessage = line;
}

} // namespace

FfmpegH264::FfmpegH264(bool keepFrames) : keep_(keepFrames) {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
    // Errors logged before this object existed are subtracted in errors().
    errorsAtStart_ = gErrors.load();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("libavcodec has no H.264 decoder");
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->thread_count = 1;
    ctx_->thread_type = 0;
    // Asks the decoder to give up on damaged data instead of carrying on.
    ctx_->err_recognition = AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) throw std::runtime_error("cannot open the H.264 decoder");
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
}

FfmpegH264::~FfmpegH264() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

bool FfmpegH264::send(const uint8_t* data, size_t size) {
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(size);
    int rc = avcodec_send_packet(ctx_, packet_);
    if (rc < 0) {
        ++failures_;
        return false;
    }
    return drain();
}

bool FfmpegH264::flush() {
    // A null packet starts draining. The decoder accepts no further data after it, so this belongs
    // at the very end.
    if (avcodec_send_packet(ctx_, nullptr) < 0) {
        ++failures_;
        return false;
    }
    return drain();
}

bool FfmpegH264::drain() {
    for (;;) {
        int rc = avcodec_receive_frame(ctx_, frame_);
        // Needing more input and having reached the end are both normal ways to stop.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            ++failures_;
            return false;
        }
        ++frames_;
        // A damaged frame raises the error count but is still counted and queued, and the call
        // still returns true.
        if (frame_->decode_error_flags != 0) ++failures_;
        if (keep_) {
            YuvFrame f;
            f.width = frame_->width;
            f.height = frame_->height;
            for (int p = 0; p < 3; ++p) {
                int w = p == 0 ? f.width : f.width / 2, h = p == 0 ? f.height : f.height / 2;
                f.planes[p].resize(static_cast<size_t>(w) * h);
                // Rows are copied one by one because linesize may exceed the width.
                for (int y = 0; y < h; ++y)
                    std::memcpy(f.planes[p].data() + static_cast<size_t>(y) * w,
                                frame_->data[p] + static_cast<ptrdiff_t>(y) * frame_->linesize[p], w);
            }
            queue_.push_back(std::move(f));
        }
        av_frame_unref(frame_);
    }
}

bool FfmpegH264::take(YuvFrame& out) {
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

// One fault can count twice, once as logged and once as returned, so the total tells whether
// something failed rather than how often.
int FfmpegH264::errors() const { return gErrors.load() - errorsAtStart_ + failures_; }

std::string FfmpegH264::lastError() const {
    std::lock_guard<std::mutex> lock(gMessageLock);
    return gMessage;
}

} // namespace zvcenc
