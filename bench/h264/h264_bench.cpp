// The platform-decoder path's speed, each figure against a reference measured in the same run.
//
// Decode rate: the whole path (units cut without a copy, the decoder's samples, the display
// layer's decoding and presentation) against libavcodec alone decoding the same pictures from
// memory, one thread each, at 1280x720 and 1920x1080. Goal: ratio at least 0.95.
//
// Glass to glass at 1280x720, 30 pictures per second on loopback: from the producer handing a
// picture's first datagram to its socket to the layer presenting that picture, against feeding the
// same pictures' units from memory to a decoder and layer of their own. Goal: p50 within 2 ms of
// the reference, p99 under 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app/Libraries/H264Decoder/H264Decoder.h"
#include "app/Libraries/H264Decoder/VideoFrame.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Libraries/VPU/UDPVideoReceiver.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "platform/core/Clock.h"
#include "platform/media/video/SampleBufferDisplayLayer.h"
#include "sim/box/VideoProducer.h"
#include "tools/h264gen/H264Gen.h"

namespace {

using quendle::H264Decoder;
using quendle::VideoFrame;
using platform::media::SampleBufferDisplayLayer;

// Encodes the test stream on first request for a size and keeps it in a function-local map, so
// encoding is paid once and later calls return at once. The returned reference stays valid for the
// rest of the process, since a std::map does not move its elements when others are added.
const std::vector<uint8_t>& stream(int width, int height, int frames) {
    static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
    auto& s = cache[{width, height}];
    if (s.empty()) {
        h264gen::Options o;
        o.width = width;
        o.height = height;
        o.frames = frames;
        s = h264gen::encode(o);
    }
    return s;
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// libavcodec alone: the pictures as Annex-B packets, decoded on this thread.
double referenceDecode(const std::vector<sim::VideoProducer::Picture>& pictures, size_t* count) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Thread settings only count if they are made before avcodec_open2; one thread and no
    // threading type keep the whole reference on the calling thread.
    context->thread_count = 1;
    context->thread_type = 0;
    avcodec_open2(context, codec, nullptr);
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& p : pictures) {
        std::vector<uint8_t> bytes;
        for (const auto& u : p.units) bytes.insert(bytes.end(), u.begin(), u.end());
        // libavcodec may read past the end of a packet, so it requires zeroed padding behind the
        // data. The padding is part of the vector but is subtracted again for packet->size, so the
        // decoder does not take it for stream bytes.
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packets.push_back(std::move(bytes));
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    *count = 0;
    // The clock starts after the packets are assembled, so joining units and adding padding does
    // not count against the reference.
    const double start = seconds();
    for (auto& bytes : packets) {
        packet->data = bytes.data();
        packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        // Each send is followed by receiving until the decoder reports a negative code (it wants
        // more input, or failed). Leaving frames unread could make a later send refuse its packet.
        avcodec_send_packet(context, packet);
        while (avcodec_receive_frame(context, frame) >= 0) ++*count;
    }
    // A null packet puts the decoder into draining, which releases the pictures it still holds
    // back for reordering; without it the count could fall short.
    avcodec_send_packet(context, nullptr);
    while (avcodec_receive_frame(context, frame) >= 0) ++*count;
    const double elapsed = seconds() - start;
    // The packet only borrows its data pointer from the vectors, so freeing it here leaves their
    // memory alone.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return elapsed;
}

// The path: units without a copy, decoder, samples into the layer (decoding on its own queue).
double pathDecode(const std::vector<uint8_t>& bytes, uint64_t* count) {
    H264Decoder decoder;
    auto layer = SampleBufferDisplayLayer::make();
    auto frame = VideoFrame::frameWithStandardBuffer(bytes.data(), bytes.size());
    const double start = seconds();
    // Ends when the frame has no unit left. A unit that gives no sample is passed over, not
    // treated as an error.
    while (auto unit = frame->nextNALUNoCopy())
        if (auto sample = decoder.decodeNALUToCMSampleBufferRef(*unit)) layer->enqueueSampleBuffer(sample);
    // Enqueuing returns before the layer has decoded, so the wait belongs inside the timed span:
    // without it the clock would stop early and presentedCount could miss the last pictures.
    layer->waitUntilIdle();
    const double elapsed = seconds() - start;
    *count = layer->presentedCount();
    return elapsed;
}

// Runs reference and path back to back in each iteration and sums their times separately, so a
// change in machine load tends to touch both.
void BM_DecodeRate(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto& s = stream(width, height, 120);
    const auto pictures = sim::VideoProducer::picturesOf(s);
    double path = 0, reference = 0;
    uint64_t shown = 0;
    size_t decoded = 0;
    for (auto _ : state) {
        reference += referenceDecode(pictures, &decoded);
        path += pathDecode(s, &shown);
    }
    // The picture count is the last iteration's, hence the factor of iterations against the summed
    // time: 120 pictures, 3 iterations and 0.6 s in total give 600 per second.
    state.counters["path_fps"] = static_cast<double>(shown) * state.iterations() / path;
    state.counters["libavcodec_fps"] = static_cast<double>(decoded) * state.iterations() / reference;
    // Dividing times gives the ratio of rates as long as both sides deliver the same number of
    // pictures: 0.57 s against 0.60 s is 0.95.
    state.counters["ratio"] = reference / path;  // rate of the path over the reference's
    state.counters["pictures"] = static_cast<double>(shown);
}
BENCHMARK(BM_DecodeRate)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->Iterations(3);

// Nearest-rank percentile on a sorted copy, so the caller's order is kept; no samples give 0. With
// 120 values, p = 0.99 gives 0.99 * 119 + 0.5 = 118.31, so index 118.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Turns each unit the receiver delivers into a sample for its own layer. The memory run uses a
// second instance, calling its decoder and layer directly, so the two runs share no decoder state.
struct Sink : quendle::BaseVideoPreprocessorDelegate {
    H264Decoder decoder;
    std::shared_ptr<SampleBufferDisplayLayer> layer = SampleBufferDisplayLayer::make();
    void videoPreprocessor(quendle::BaseVideoPreprocessor&, const quendle::NALU& nalu) override {
        if (auto sample = decoder.decodeNALUToCMSampleBufferRef(nalu)) layer->enqueueSampleBuffer(sample);
    }
};

void BM_GlassToGlass(benchmark::State& state) {
    const auto& s = stream(1280, 720, 150);
    const auto pictures = sim::VideoProducer::picturesOf(s);
    std::vector<double> network, memory;
    for (auto _ : state) {
        // The box on 127.0.0.1 with ephemeral ports, the receiver towards it.
        auto box = std::make_shared<sim::BoxContext>(sim::BoxProfile{});
        sim::VideoProducerOptions options;
        options.controlPort = 0;
        options.heartbeatPort = 0;
        options.stream = s;
        options.loop = false;
        auto producer = sim::VideoProducer::create(options);
        producer->start(box, nullptr);
        // The ports are known only once the producer has started, and the overrides are in place
        // before the receiver is created.
        quendle::AppSettings::setOverride(quendle::AppSettings::Key::VideoProducerPort,
                                          platform::Value(static_cast<int64_t>(producer->controlPort())));
        quendle::AppSettings::setOverride(quendle::AppSettings::Key::VideoHeartbeatPort,
                                          platform::Value(static_cast<int64_t>(producer->heartbeatPort())));
        const std::string json = R"({"serialnum":"BENCH"})";
        std::vector<uint8_t> reply;
        // Five big-endian 32-bit words precede the JSON, the last being its length. The text here
        // has 21 bytes, so that word goes out as 00 00 00 15 and the whole reply is 41 bytes.
        for (uint32_t word : {0x5A5AA5A5u, 1u, 0u, 0x00020001u, static_cast<uint32_t>(json.size())})
            for (int shift = 24; shift >= 0; shift -= 8) reply.push_back(static_cast<uint8_t>(word >> shift));
        reply.insert(reply.end(), json.begin(), json.end());
        quendle::BroadcastResponse response(reply, std::string("Bench"));
        response.setHost("127.0.0.1");
        quendle::Quendle::setCurrentQuendle(std::make_shared<quendle::Quendle>(response));

        auto sink = std::make_shared<Sink>();
        std::mutex mutex;
        std::map<int, double> presented;  // picture number -> up-time
        sink->layer->setPresentHandler([&](const std::shared_ptr<platform::media::PixelBuffer>& p, uint64_t) {
            // The time is taken before the barcode is read, so that reading does not count as
            // latency.
            const double now = platform::Clock::uptime();
            const int n = h264gen::readBarcode(p->baseAddress(0), p->bytesPerRow(0), p->width(), p->height());
            std::lock_guard lock(mutex);
            // emplace keeps the first time if a picture number turns up again.
            presented.emplace(n, now);
        });
        auto receiver = quendle::UDPVideoReceiver::create();
        receiver->setDelegate(sink);
        // The limit keeps a stalled stream from hanging the benchmark.
        const double deadline = seconds() + 10;
        while (producer->lastVideoSequence() < pictures.size() && seconds() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The producer's sequence tells what was sent, not what arrived; the pause lets the last
        // datagrams reach the layer before it is waited on.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sink->layer->waitUntilIdle();
        // Picture k (sequence k + 1): its first datagram's time.
        std::map<uint32_t, double> first;
        // Later datagrams of the same picture do not replace the first entry, so the earliest
        // listed send time stands.
        for (const auto& d : producer->sentDatagrams()) first.emplace(d.videoSequence, d.time);
        {
            std::lock_guard lock(mutex);
            // Picture 0 pairs with sequence 1. Negative numbers and pictures without a send time
            // are left out, and one never presented adds no sample. Both times must come from the
            // same clock for the difference to mean anything.
            for (const auto& [n, t] : presented)
                if (n >= 0 && first.count(static_cast<uint32_t>(n) + 1))
                    network.push_back((t - first[static_cast<uint32_t>(n) + 1]) * 1000);
        }
        // The network side is taken down before the memory run starts, so it does not compete with
        // it.
        receiver->setDelegate({});
        receiver.reset();
        producer->stop();
        quendle::Quendle::setCurrentQuendle(nullptr);

        // The same pictures from memory, at the same pace: first unit handed over -> presented.
        Sink local;
        std::map<int, double> shown;
        local.layer->setPresentHandler([&](const std::shared_ptr<platform::media::PixelBuffer>& p, uint64_t) {
            const double now = platform::Clock::uptime();
            const int n = h264gen::readBarcode(p->baseAddress(0), p->bytesPerRow(0), p->width(), p->height());
            std::lock_guard lock(mutex);
            shown.emplace(n, now);
        });
        std::vector<double> fed;
        quendle::UDPVideoReceiver* none = nullptr;
        (void)none;
        for (size_t k = 0; k < pictures.size(); ++k) {
            // Position k in this list is the picture number that the barcode later gives back.
            fed.push_back(platform::Clock::uptime());
            for (const auto& u : pictures[k].units) {
                // The copy is declared before the frame that reads it and so outlives it; its cost
                // falls inside the measured latency.
                auto copy = u;
                auto frame = VideoFrame::frameWithStandardBuffer(copy.data(), copy.size());
                while (auto unit = frame->nextNALUNoCopy()) {
                    if (auto sample = local.decoder.decodeNALUToCMSampleBufferRef(*unit))
                        local.layer->enqueueSampleBuffer(sample);
                }
            }
            // About 30 pictures per second; the time spent feeding comes on top of the sleep.
            std::this_thread::sleep_for(std::chrono::microseconds(33333));
        }
        // The handler writes to locals of this iteration, so the layer must be idle before they
        // are read and destroyed.
        local.layer->waitUntilIdle();
        std::lock_guard lock(mutex);
        for (const auto& [n, t] : shown)
            if (n >= 0 && static_cast<size_t>(n) < fed.size()) memory.push_back((t - fed[static_cast<size_t>(n)]) * 1000);
    }
    // Overrides are set outside this function's own state and would otherwise stay in force after
    // it.
    quendle::AppSettings::clearOverrides();
    state.counters["net_p50_ms"] = percentile(network, 0.5);
    state.counters["net_p99_ms"] = percentile(network, 0.99);
    state.counters["mem_p50_ms"] = percentile(memory, 0.5);
    state.counters["mem_p99_ms"] = percentile(memory, 0.99);
    // Counts network samples only, which shows how many pictures the net percentiles rest on.
    state.counters["pictures"] = static_cast<double>(network.size());
}
BENCHMARK(BM_GlassToGlass)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
