// Latency from the last packet of a picture to its planes being ready, through the whole library
// (link, stream units, FIFO, ZVC decoder, copy into the output planes), against the time the ZVC
// decoder alone takes for the same pictures from memory. Pictures are sent one at a time: each
// picture's packets carry its bytes plus the read-ahead the decoder needs to finish it (512 bytes,
// mostly the next picture's header), and the next picture leaves only once this one is ready.
#include "pelvaro/link/link_clock.h"
#include "pelvaro/render/gl_offscreen.h"
#include "pelvaro/stream/decoder.h"
#include "pelvaro/stream/vdp.h"
#include "pelvaro/zvc/zvc_decoder.h"
#include "sim/stream/StreamSender.h"
#include "tools/zvcenc/Generator.h"
#include "tools/zvcenc/ZvcWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kPictures = 100;
constexpr size_t kReadAhead = 512;

// The sender's transmission times and these are both on CLOCK_MONOTONIC.
int64_t monoUs() { return pelvaro_mono_us(); }

struct Sequence {
    Bytes stream;              // padded with kReadAhead zero bytes
    std::vector<size_t> ends;  // byte offset just past each picture (rounded up to a word)
};

const Sequence& sequence() {
    static const Sequence s = [] {
        Sequence out;
        zvcenc::SequenceOptions options;
        options.codedWidth = kWidth;
        options.codedHeight = kHeight;
        zvcenc::Generator generator(21, options);
        zvcenc::ZvcWriter writer;
        for (int n = 0; n < kPictures; ++n) {
            zvcenc::PictureOptions picture;
            picture.content = zvcenc::Content::Motion;
            picture.deblockFlag = 1;
            writer.writePicture(generator.next(picture));
            zvcenc::ZvcWriter copy = writer;
            out.ends.push_back(copy.finish().size());
        }
        out.stream = writer.finish();
        out.stream.resize(out.stream.size() + kReadAhead, 0);
        return out;
    }();
    return s;
}

int64_t percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

int64_t g_decodeP50 = 0;

// The reference: the same pictures decoded from memory, no transport.
void BM_DecodeOnly(benchmark::State& state) {
    const Sequence& s = sequence();
    static zvc_decoder decoder;
    zvc_decoder_open_memory(&decoder, s.stream.data(), s.stream.size());
    std::vector<int64_t> times;
    for (auto _ : state) {
        int32_t widths[3], heights[3];
        const int64_t start = monoUs();
        if (zvc_decode_frame(&decoder, widths, heights) < 0) {
            state.SkipWithError("decode failed");
            break;
        }
        const int64_t took = monoUs() - start;
        times.push_back(took);
        state.SetIterationTime(double(took) / 1e6);
    }
    zvc_decoder_close(&decoder);
    g_decodeP50 = percentile(times, 0.5);
    state.counters["p50_us"] = double(g_decodeP50);
    state.counters["p99_us"] = double(percentile(times, 0.99));
}

struct Ready {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int64_t> at = std::vector<int64_t>(kPictures + 8, 0);
    uint32_t pictures = 0;

    static void listener(void* self, uint32_t pictures) {
        auto* ready = static_cast<Ready*>(self);
        const int64_t now = monoUs();
        std::lock_guard<std::mutex> lock(ready->mutex);
        if (pictures < ready->at.size()) ready->at[pictures] = now;
        ready->pictures = pictures;
        ready->changed.notify_all();
    }
};

void BM_PictureLatency(benchmark::State& state) {
    const Sequence& s = sequence();
    gl_offscreen gl;
    gl_offscreen_open(&gl, 64, 36);
    static Ready ready;
    decoder_set_frame_listener(&Ready::listener, &ready);
    decoder_set_stream_port(0);
    decoder_open(0);
    while (vdp_local_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim::StreamSender::Options options;
    options.phonePort = vdp_local_port();
    options.ackPort = 0;
    sim::StreamSender sender(options);
    sender.open();
    vdp_set_ack_port(sender.ackPort());
    if (!sender.linkUp(3000)) state.SkipWithError("no link");

    std::vector<int64_t> latencies;
    int missingSendTimes = 0;
    size_t sentUpTo = 0;
    uint32_t picture = 0;
    for (auto _ : state) {
        if (picture >= uint32_t(kPictures)) {
            state.SkipWithError("out of pictures");
            break;
        }
        const size_t cut = std::min(s.stream.size(), s.ends[picture] + kReadAhead);
        sender.queueVideo(Bytes(s.stream.begin() + long(sentUpTo), s.stream.begin() + long(cut)));
        sentUpTo = cut;
        const int32_t lastSequence = sender.nextSequence() - 1;
        ++picture;
        {
            std::unique_lock<std::mutex> lock(ready.mutex);
            if (!ready.changed.wait_for(lock, std::chrono::seconds(5), [&] { return ready.pictures >= picture; })) {
                state.SkipWithError("picture did not arrive");
                break;
            }
        }
        // The first transmission of the picture's last packet; a picture whose record is missing
        // has no send time and is left out (a send time of 0 would make its latency the clock).
        std::optional<int64_t> lastSent;
        for (const auto& t : sender.transmissions()) {
            if (t.sequence != lastSequence) continue;
            if (!lastSent || t.attempt == 0 || t.sentUs < *lastSent) lastSent = t.sentUs;
            if (t.attempt == 0) break;
        }
        if (!lastSent) {
            ++missingSendTimes;
            state.SetIterationTime(0);
            continue;
        }
        const int64_t latency = ready.at[picture] - *lastSent;
        latencies.push_back(latency);
        state.SetIterationTime(double(latency) / 1e6);
    }
    decoder_close();
    decoder_set_frame_listener(nullptr, nullptr);
    vdp_set_ack_port(0);
    gl_offscreen_close(&gl);

    state.counters["pictures_without_send_time"] = missingSendTimes;
    if (latencies.empty()) {
        state.SkipWithError("no picture with a send time");
        return;
    }
    const int64_t p50 = percentile(latencies, 0.5);
    state.counters["p50_us"] = double(p50);
    state.counters["p99_us"] = double(percentile(latencies, 0.99));
    state.counters["p50/decode_p50"] = g_decodeP50 > 0 ? double(p50) / double(g_decodeP50) : 0;
}

BENCHMARK(BM_DecodeOnly)->UseManualTime()->Iterations(kPictures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureLatency)->UseManualTime()->Iterations(kPictures)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
