/*
 * Turns a stream into facts that can be compared: each decoded picture is boiled down to its size,
 * its bar-code number and one hash per plane. The bytes go through the parser, what the parser
 * puts together goes to the decoder, and the decoder is drained after every accepted packet, so
 * pictures are listed in the order it hands them out. The hashing also works alone on a single
 * plane, and the unit splitter cuts a stream without decoding it.
 */
#include "tools/h264gen/Reference.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tools/h264gen/H264Gen.h"

namespace h264gen {

// Only `width` samples of each row count, so buffers with different strides but the same picture
// hash alike. An empty plane gives the starting value.
uint64_t hashSamples(const uint8_t* base, int bytesPerRow, int width, int height) {
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < height; ++y) {
        // Widened before multiplying, so the row offset of a large plane is not computed in int.
        const uint8_t* row = base + static_cast<ptrdiff_t>(y) * bytesPerRow;
        for (int x = 0; x < width; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    return hash;
}

// Bytes before the first start code are dropped, and a stream without one gives an empty list. For
// 00 00 00 01 67 00 00 00 01 68 the starts are 0 and 5, which makes two units of 5 bytes.
std::vector<std::vector<uint8_t>> splitUnits(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;
    // Written as i + 4 <= size because size() - 4 would wrap around for streams shorter than 4
    // bytes.
    for (size_t i = 0; i + 4 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1) starts.push_back(i);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<ptrdiff_t>(starts[k]),
                           stream.begin() + static_cast<ptrdiff_t>(end));
    }
    return units;
}

std::vector<ReferencePicture> decodeReference(
    const std::vector<uint8_t>& stream,
    const std::function<void(const uint8_t* const planes[3], const int strides[3], int width, int height)>&
        onPicture) {
    std::vector<ReferencePicture> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->thread_type = 0;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return pictures;
    }
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto collect = [&] {
        // One packet may yield no picture or several; the loop ends when the decoder wants more
        // input or has nothing left.
        while (avcodec_receive_frame(context, frame) >= 0) {
            ReferencePicture p;
            p.width = frame->width;
            p.height = frame->height;
            p.number = readBarcode(frame->data[0], frame->linesize[0], frame->width, frame->height);
            // Planes 1 and 2 are taken as 4:2:0 chroma, half size rounded up: a width of 321 gives
            // 161 samples.
            for (int i = 0; i < 3; ++i)
                p.planeHash[i] = hashSamples(frame->data[i], frame->linesize[i], i ? (frame->width + 1) / 2 : frame->width,
                                             i ? (frame->height + 1) / 2 : frame->height);
            // The plane pointers belong to the frame, which is released below, so a callback must
            // copy what it wants to keep.
            if (onPicture) {
                const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
                onPicture(planes, frame->linesize, frame->width, frame->height);
            }
            pictures.push_back(p);
            av_frame_unref(frame);
        }
    };
    std::vector<uint8_t> padded(stream);
    // libavcodec may read past the end of its input, hence the zeroed tail; `left` counts the
    // stream's own bytes only.
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* data = padded.data();
    int left = static_cast<int>(stream.size());
    while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, context, &out, &outSize, data, left, AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        data += used;
        left -= used;
        if (outSize > 0) {
            packet->data = out;
            packet->size = outSize;
            if (avcodec_send_packet(context, packet) >= 0) collect();
        }
    }
    uint8_t* out = nullptr;
    int outSize = 0;
    // The parser holds back the last picture until it sees the next one begin; empty input makes
    // it hand that picture over.
    av_parser_parse2(parser, context, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) {
        packet->data = out;
        packet->size = outSize;
        if (avcodec_send_packet(context, packet) >= 0) collect();
    }
    // A null packet starts draining, which releases pictures still held for reordering. It has to
    // come after the last real packet.
    avcodec_send_packet(context, nullptr);
    collect();
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&context);
    return pictures;
}

}  // namespace h264gen
