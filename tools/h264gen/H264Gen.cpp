/*
 * Makes numbered test pictures, encodes them as an H.264 byte stream through libavcodec's libx264,
 * and reads the number back from a picture's luma. encode() draws each picture into one reused
 * frame, sends it to the encoder, drains the finished packets into one buffer and finally
 * lengthens the start codes. drawPicture() and readBarcode() are two halves of one format: they
 * must agree on the number of bands, the order of the bits and the height of the bar.
 */
#include "tools/h264gen/H264Gen.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace h264gen {

namespace {

// The bar code: kBarcodeBits bands between a white start band and a black stop band, in the top
// quarter of the picture; a 1 bit is white.
constexpr int kBands = kBarcodeBits + 2;

// The background shifts with the number, so successive pictures differ. The bar code is drawn last
// and overwrites whatever lies in the top quarter.
void drawPicture(AVFrame* frame, int number) {
    const int w = frame->width, h = frame->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(64 + ((x + y + 3 * number) & 127));
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
            for (int x = 0; x < w / 2; ++x)
                row[x] = static_cast<uint8_t>(plane == 1 ? 96 + ((x + 2 * number) & 63) : 160 - ((y + number) & 63));
        }
    }
    // A square that moves across the lower half.
    const int side = std::max(8, h / 6);
    // At 640x480 the side is 80, so the square sits at row 320, moves 4 pixels per picture and
    // starts again at the left after 140 pictures.
    const int sx = (number * 4) % std::max(1, w - side), sy = h / 2 + (h / 2 - side) / 2;
    for (int y = sy; y < sy + side; ++y)
        std::memset(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0] + sx, 220, side);
    // Band b covers [b * w / kBands, (b + 1) * w / kBands): the bands fill the width at any scale.
    const int barHeight = h / 4;
    for (int band = 0; band < kBands; ++band) {
        bool white;
        if (band == 0) {
            white = true;
        } else if (band == kBands - 1) {
            white = false;
        } else {
            // Band 1 carries the highest bit and band kBarcodeBits the lowest. Bits above
            // kBarcodeBits are not drawn, so a larger number would read back without them.
            white = (number >> (kBarcodeBits - band)) & 1;
        }
        const int left = band * w / kBands, right = (band + 1) * w / kBands;
        for (int y = 0; y < barHeight; ++y)
            std::memset(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0] + left, white ? 235 : 16,
                        right - left);
        // Chroma 128 is neutral, which leaves the bars plain white and black. Halving both edges
        // before subtracting keeps neighbouring bands joined when an edge is odd.
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < barHeight / 2; ++y)
                std::memset(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane] + left / 2, 128,
                            right / 2 - left / 2);
    }
}

// Appends every packet that is ready. EAGAIN means the encoder wants another frame and EOF that it
// has been flushed; both are a normal end, and other errors give false.
bool drain(AVCodecContext* context, AVPacket* packet, std::vector<uint8_t>& out) {
    for (;;) {
        const int result = avcodec_receive_packet(context, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return false;
        out.insert(out.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

// Every unit behind a 4-byte start code (the encoder writes the short form inside a picture). The
// emulation prevention of H.264 keeps 00 00 01 out of a unit's bytes, so each one is a start code.
std::vector<uint8_t> longStartCodes(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    out.reserve(in.size() + in.size() / 64);
    for (size_t i = 0; i < in.size(); ++i) {
        if (i + 2 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
            // 00 00 01 gains a zero in front, while 00 00 00 01 stays as it is: its first zero was
            // copied as an ordinary byte, and the match one position later sees it.
            if (!(i > 0 && in[i - 1] == 0)) out.push_back(0);
            out.insert(out.end(), {0, 0, 1});
            i += 2;
            continue;
        }
        out.push_back(in[i]);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> encode(const Options& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::vector<uint8_t>{};
    };
    // In 4:2:0 each chroma plane has half the width and height, so both must be even.
    if (options.width < 64 || options.height < 64 || options.width % 2 || options.height % 2)
        return fail("the picture size must be at least 64x64 and even");
    // The log level belongs to the whole process; it is only ever lowered here, so a quieter
    // setting of the caller stays.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail("libavcodec has no libx264 encoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = options.width;
    context->height = options.height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, options.frameRate};
    context->framerate = AVRational{options.frameRate, 1};
    context->gop_size = options.idrInterval;
    context->keyint_min = options.idrInterval;
    context->max_b_frames = 0;
    context->thread_count = 1;
    context->slices = std::max(1, options.slices);
    // Three bits per pixel of one picture, per second whatever the frame rate: 640x480 gives
    // 921600 bits a second.
    context->bit_rate = static_cast<int64_t>(options.width) * options.height * 3;
    av_opt_set(context->priv_data, "profile", "baseline", 0);
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    // Without scene cut detection, key pictures follow the interval and not the content. Repeated
    // headers put the parameter sets before each key picture, so decoding can start at any of
    // them.
    av_opt_set(context->priv_data, "x264-params", "scenecut=0:repeat-headers=1:sliced-threads=0", 0);
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return fail("libx264 does not open with these options");
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = options.width;
    frame->height = options.height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> out;
    bool ok = true;
    for (int i = 0; i < options.frames && ok; ++i) {
        // The encoder may still hold a reference to the buffer of the last picture; this call
        // gives the frame a buffer of its own before it is drawn over.
        av_frame_make_writable(frame);
        drawPicture(frame, options.firstNumber + i);
        frame->pts = i;
        ok = avcodec_send_frame(context, frame) >= 0 && drain(context, packet, out);
    }
    // A null frame tells the encoder that no more will come, and the drain then collects what it
    // still holds until EOF.
    ok = ok && avcodec_send_frame(context, nullptr) >= 0 && drain(context, packet, out);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (!ok) return fail("encoding failed");
    return longStartCodes(out);
}

// Gives -1 for missing luma, for less than 4 pixels per band, or when the outer bands do not look
// like the start and stop. Row height / 8 is the middle of the bar, which takes up the top quarter
// at any scale.
int readBarcode(const uint8_t* luma, int bytesPerRow, int width, int height) {
    const int y = height / 8;
    if (width < kBands * 4 || !luma) return -1;
    // The middle half of each band, away from the edges that scaling and coding blur.
    auto sample = [&](int band) {
        const int left = band * width / kBands, right = (band + 1) * width / kBands;
        // A band from 0 to 4 is averaged over pixels 1 and 2.
        const int from = left + (right - left) / 4, to = right - (right - left) / 4;
        const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * bytesPerRow;
        int sum = 0;
        for (int x = from; x < to; ++x) sum += row[x];
        return sum / std::max(1, to - from);
    };
    // The bands are drawn at 235 and 16, so these limits leave room for changes made by coding and
    // scaling.
    if (sample(0) < 160 || sample(kBands - 1) > 96) return -1;
    int number = 0;
    // Highest bit first, as drawn; 128 lies about midway between the two drawn levels.
    for (int band = 1; band <= kBarcodeBits; ++band) number = (number << 1) | (sample(band) >= 128 ? 1 : 0);
    return number;
}

}  // namespace h264gen
