// Decode throughput of the ZVC decoder against libavcodec's H.264 decoder (one thread each,
// streams in memory) on the H.264 twin of the same pictures: the same coding decisions written in
// both syntaxes. Each benchmark times the decoders in the same run and reports frames per second
// of each ("figure": ZVC, "reference": libavcodec) and their ratio ("ratio" above 1: ZVC is
// faster; "goal" is what it should reach): the ZVC decoder as it runs (with the vectorised block
// routines this machine has) and with its C reference routines only (the same names + "_c").
//
// The twins are approximate where ZVC has no H.264 equivalent: full-size intra macroblocks (ZVC's
// half-vertical layout, 8 blocks) become Intra_4x4 macroblocks with the same modes and the same
// coded blocks; nothing is sent as I_PCM. Both streams code every macroblock (no skipped ones).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pelvaro/zvc/zvc_decoder.h"
#include "pelvaro/zvc/zvc_internal.h"
#include "tools/zvcenc/Twin.h"
#include "tools/zvcenc/ffh264/FfmpegH264.h"

namespace {

// CPU time of this thread: both decoders run on it one after the other, and on a machine loaded by
// other work the time spent waiting for a processor would otherwise swamp the ratio.
struct Clock {
    static std::chrono::duration<double> now() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::duration<double>(static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9);
    }
};
using zvcenc::Content;

constexpr int kPictures = 30;
// ZVC fps over libavcodec fps that the decoder is to reach on every row.
constexpr double kGoal = 1.5;

struct Streams {
    std::vector<uint8_t> zvc;
    std::vector<uint8_t> h264Start;
    std::vector<std::vector<uint8_t>> h264Units;
    size_t h264Bytes = 0;
};

struct Key {
    int width, height, display;
    Content content;
    bool operator<(const Key& o) const {
        return std::tie(width, height, display, content) < std::tie(o.width, o.height, o.display, o.content);
    }
};

const Streams& streams(const Key& k) {
    static std::map<Key, std::unique_ptr<Streams>> cache;
    auto& slot = cache[k];
    if (!slot) {
        slot = std::make_unique<Streams>();
        zvcenc::TwinSetup setup{k.width, k.height, static_cast<uint16_t>(k.display), false, false};
        zvcenc::TwinEncoder enc(setup, 2026);
        slot->h264Start = enc.h264Start();
        for (int n = 0; n < kPictures; ++n) {
            zvcenc::Picture pic = enc.generate(enc.options(k.content));
            slot->h264Units.push_back(enc.twin(pic));
            slot->h264Bytes += slot->h264Units.back().size();
        }
        slot->zvc = enc.zvcStream();
    }
    return *slot;
}

// Seconds the ZVC decoder takes for the whole stream; `scalar` swaps in the C block routines.
double zvcSeconds(const Streams& s, bool scalar, benchmark::State& state) {
    zvc_decoder dec;
    if (zvc_decoder_open_memory(&dec, s.zvc.data(), s.zvc.size()) != 0) {
        state.SkipWithError("ZVC decoder did not open");
        return 0;
    }
    if (scalar) dec.ctx->dsp = &zvc_dsp_c();
    int32_t widths[3], heights[3];
    auto t0 = Clock::now();
    for (int n = 0; n < kPictures; ++n) benchmark::DoNotOptimize(zvc_decode_frame(&dec, widths, heights));
    auto t1 = Clock::now();
    zvc_decoder_close(&dec);
    return std::chrono::duration<double>(t1 - t0).count();
}

void decode(benchmark::State& state, Key key) {
    const Streams& s = streams(key);
    double zvc = 0, zvcC = 0, h264 = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        zvc += zvcSeconds(s, false, state);
        zvcC += zvcSeconds(s, true, state);

        zvcenc::FfmpegH264 ff(false);
        ff.send(s.h264Start.data(), s.h264Start.size());   // parameter sets and the grey picture, untimed
        auto t2 = Clock::now();
        for (const auto& unit : s.h264Units) ff.send(unit.data(), unit.size());
        auto t3 = Clock::now();
        if (ff.errors() != 0 || ff.framesDecoded() != static_cast<uint64_t>(kPictures) + 1) {
            state.SkipWithError("the H.264 twin did not decode cleanly");
            return;
        }
        h264 += std::chrono::duration<double>(t3 - t2).count();
        frames += kPictures;
    }
    // In the common form of scripts/bench.sh's summary: ZVC fps (figure) against libavcodec fps
    // (reference), as it runs and with the C routines only (suffix _c).
    state.counters["figure"] = frames / zvc;
    state.counters["reference"] = frames / h264;
    state.counters["ratio"] = h264 / zvc;
    state.counters["goal"] = kGoal;
    state.counters["figure_c"] = frames / zvcC;
    state.counters["reference_c"] = frames / h264;
    state.counters["ratio_c"] = h264 / zvcC;
    state.counters["goal_c"] = kGoal;
    state.SetLabel("fps");
    state.counters["zvc_kB_per_frame"] = s.zvc.size() / 1024.0 / kPictures;
    state.counters["h264_kB_per_frame"] = s.h264Bytes / 1024.0 / kPictures;
}

void registerAll() {
    struct Size {
        const char* name;
        int width, height, display;
    };
    // 1344x768 is what the decoder shows for a 1360x768 stream; 1080p is coded as 1920x1088.
    const Size kSizes[] = {
        {"1280x720", 1280, 720, 0}, {"1344x768", 1360, 768, 1360}, {"1920x1088", 1920, 1088, 0}};
    const std::pair<const char*, Content> kContents[] = {
        {"static", Content::Static}, {"moderate_motion", Content::Motion}, {"intra_heavy", Content::IntraHeavy}};
    for (const Size& size : kSizes)
        for (const auto& [name, content] : kContents)
            benchmark::RegisterBenchmark((std::string("ZvcVsH264/") + size.name + "/" + name).c_str(), decode,
                                         Key{size.width, size.height, size.display, content})
                ->Unit(benchmark::kMillisecond);
}

const int kRegistered = (registerAll(), 0);

} // namespace

BENCHMARK_MAIN();
