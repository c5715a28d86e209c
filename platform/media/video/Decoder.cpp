/*
 * Wraps libavcodec's H.264 decoder and turns its frames into PixelBuffers. openH264Context
 * configures a codec context from the stream's extradata; Decoder owns that context and one
 * reusable packet, taking samples in through send and giving frames out through receive. A
 * received frame belongs to the caller. wrapFrame takes it over without copying pixels, while
 * convertToBiPlanarFullRange copies them and leaves the frame for the caller to free.
 */
#include <cstring>

#include "platform/media/video/detail_Decoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace platform::media {

PixelBuffer::Impl::~Impl() {
    // Set for wrapped frames, whose plane pointers lead into the frame's own memory. Converted
    // pictures keep their pixels in storage and have no frame.
    if (frame) av_frame_free(&frame);
}

namespace video_detail {

AVCodecContext* openH264Context(const platform::Data& extradata, std::string* why) {
    // Broken streams are the layer's and the caller's to report; libavcodec's own lines stay quiet.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    (void)quiet;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        if (why) *why = "no H.264 decoder";
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return nullptr;
    // Frame threading would hold pictures back by several samples, whereas decodeFrame looks for
    // its picture straight after each send.
    context->thread_count = 1;
    context->thread_type = 0;
    // Slices of one picture arrive as separate samples; a picture is finished with its last row.
    context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Detected stream errors make the decode call fail, which is what lets decodeFrame report bad
    // data.
    context->err_recognition = AV_EF_EXPLODE;
    // libavcodec requires zeroed padding after the extradata. The buffer must come from its own
    // allocator because avcodec_free_context frees it, on the failure path below as well.
    context->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) {
        avcodec_free_context(&context);
        return nullptr;
    }
    std::memcpy(context->extradata, extradata.data(), extradata.size());
    context->extradata_size = static_cast<int>(extradata.size());
    const int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        if (why) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(result, text, sizeof text);
            *why = text;
        }
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

std::unique_ptr<Decoder> Decoder::open(const VideoFormatDescription& description, std::string* why) {
    AVCodecContext* context = openH264Context(description.extradata(), why);
    if (!context) return nullptr;
    // From here the Decoder owns the codec context, and its destructor frees it.
    std::unique_ptr<Decoder> decoder(new Decoder);
    decoder->context_ = context;
    decoder->packet_ = av_packet_alloc();
    // A copy of its own, so the decoder does not depend on how long the caller's description
    // lives.
    decoder->description_ = std::make_shared<const VideoFormatDescription>(description);
    return decoder;
}

Decoder::~Decoder() {
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

namespace {
// Release callback for borrowed bytes: the sample still owns them, so dropping the last reference
// must free nothing.
void releaseNothing(void*, uint8_t*) {}
}  // namespace

int Decoder::send(const SampleBuffer& sample) {
    // The packet borrows the sample's bytes (padded); the sample outlives the call.
    AVBufferRef* ref = av_buffer_create(const_cast<uint8_t*>(sample.data()),
                                        static_cast<int>(sample.dataLength() + AV_INPUT_BUFFER_PADDING_SIZE),
                                        releaseNothing, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!ref) return AVERROR(ENOMEM);
    packet_->buf = ref;
    packet_->data = ref->data;
    // The size leaves out the padding that the buffer reference covers; counting it would feed the
    // padding to the decoder as stream data.
    packet_->size = static_cast<int>(sample.dataLength());
    int result = avcodec_send_packet(context_, packet_);
    // Drops the packet's reference whether or not the send succeeded, leaving packet_ blank for
    // the next sample.
    av_packet_unref(packet_);
    return result;
}

// Null stands for both "no picture ready" and a decoding error. Otherwise the caller must free the
// frame or pass it to wrapFrame.
AVFrame* Decoder::receive() {
    AVFrame* frame = av_frame_alloc();
    if (avcodec_receive_frame(context_, frame) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

// Discards buffered pictures and reference frames, so decoding should resume from a keyframe.
void Decoder::flush() { avcodec_flush_buffers(context_); }

// Takes ownership of the frame: the planes point into it, and Impl's destructor frees it along
// with the buffer.
std::shared_ptr<PixelBuffer> wrapFrame(AVFrame* frame) {
    auto impl = std::make_unique<PixelBuffer::Impl>();
    impl->format = PixelFormat::YUV420Planar;
    impl->width = frame->width;
    impl->height = frame->height;
    impl->frame = frame;
    // Full range can be signalled by the colour range field or by the older J variant of the pixel
    // format, so either one counts.
    impl->full = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
    for (int i = 0; i < 3; ++i) {
        impl->planes[i] = frame->data[i];
        impl->strides[i] = frame->linesize[i];
    }
    return std::make_shared<PixelBuffer>(std::move(impl));
}

std::shared_ptr<PixelBuffer> convertToBiPlanarFullRange(const AVFrame* frame) {
    // Only 8-bit planar 4:2:0 is accepted; other layouts, such as 4:2:2 or 10-bit, give null.
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return nullptr;
    const int w = frame->width, h = frame->height;
    auto impl = std::make_unique<PixelBuffer::Impl>();
    impl->format = PixelFormat::YUV420BiPlanarFullRange;
    impl->width = w;
    impl->height = h;
    // Chroma is half size, rounded up for odd dimensions. A 5x3 picture has 3x2 chroma samples, so
    // storage is 15 luma bytes plus 3 * 2 * 2 = 12 chroma bytes, 27 in all.
    const int chromaW = (w + 1) / 2, chromaH = (h + 1) / 2;
    impl->storage.resize(static_cast<size_t>(w) * h + static_cast<size_t>(chromaW) * 2 * chromaH);
    uint8_t* y = impl->storage.data();
    uint8_t* uv = y + static_cast<size_t>(w) * h;
    impl->planes[0] = y;
    impl->planes[1] = uv;
    impl->strides[0] = w;
    // U and V bytes alternate in one plane, so a row is twice the chroma width.
    impl->strides[1] = chromaW * 2;
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    if (!sws) return nullptr;
    const int srcFull = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // The source range follows the frame and the destination is marked full (1). Brightness 0 with
    // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the picture
    // unadjusted.
    sws_setColorspaceDetails(sws, coefficients, srcFull, coefficients, 1, 0, 1 << 16, 1 << 16);
    uint8_t* dst[4] = {y, uv, nullptr, nullptr};
    int dstStride[4] = {impl->strides[0], impl->strides[1], 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
    return std::make_shared<PixelBuffer>(std::move(impl));
}

}  // namespace video_detail
}  // namespace platform::media
