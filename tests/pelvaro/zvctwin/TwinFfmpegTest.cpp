// The twin proof: one set of coding decisions written as a ZVC stream and as an H.264 stream.
// libavcodec decodes the H.264 twin; the reference model and the ZVC decoder must give the same
// samples wherever the two formats reconstruct alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pelvaro/zvc/zvc_decoder.h"
#include "tests/pelvaro/zvctwin/TwinCompare.h"
#include "tools/zvcenc/Twin.h"
#include "tools/zvcenc/ffh264/FfmpegH264.h"

namespace {

using zvcenc::Content;
using zvcenc::TwinEncoder;
using zvcenc::TwinSetup;
using zvctest::firstDifference;
using zvctest::View;

// The same `setup` and `seed` build both encoder passes in `runTwin`, so a case replays identical
// decisions. `pictures` is the full-run length, which sanitizer builds cut down.
struct TwinCase {
    const char* name;
    TwinSetup setup;
    int pictures;
    uint64_t seed;
};

// Contents cycle through a sequence: both intra and inter, and the hand-written scenarios.
const Content kCycle[] = {Content::Mixed,      Content::Motion,     Content::IntraHeavy, Content::Motion,
                          Content::EdgeVectors, Content::Static,    Content::LevelSweep, Content::Repeats,
                          Content::ModeSweep,  Content::Motion,     Content::Mixed,      Content::Static};

// Sums over every case. The `All` fields count all samples and are the denominators in `report`
// and in the coverage checks at the end of the test.
struct Totals {
    int pictures = 0;
    uint64_t luma = 0, lumaAll = 0, lumaRaw = 0, chroma = 0, chromaAll = 0, chromaRaw = 0;
};

// Must return void, because the ASSERT macros leave the function with a bare return. The caller
// learns of that only by asking `HasFatalFailure`.
void runTwin(const TwinCase& c, Totals& totals) {
    SCOPED_TRACE(c.name);
    // With a divisor of 4, 60 pictures become 15, while 6 would become 1 and is raised to 3, so
    // that a short case still runs Mixed, Motion and IntraHeavy.
    const int pictures = std::max(c.pictures / zvctest::kRunDivisor, 3);
    auto contentOf = [](int n) { return kCycle[n % (sizeof kCycle / sizeof kCycle[0])]; };

    // The ZVC stream first (the decoder reads it from memory), then the same decisions again.
    std::vector<uint8_t> zvc;
    // Whole kilobits per picture, rounded down: 5000 bits give 4. `zvc_decode_frame` must return
    // the same number for that picture.
    std::vector<int32_t> kilobits;
    {
        TwinEncoder first(c.setup, c.seed);
        for (int n = 0; n < pictures; ++n) {
            first.generate(first.options(contentOf(n)));
            kilobits.push_back(static_cast<int32_t>(first.lastZvcPictureBits() / 1024));
        }
        zvc = first.zvcStream();
    }
    // A fresh encoder with the same setup and seed, asked for the same contents in the same order,
    // repeats the first pass. Any extra or missing `generate` or `options` call in one loop would
    // pair the decoder's pictures with other decisions.
    TwinEncoder enc(c.setup, c.seed);
    zvcenc::FfmpegH264 ff;
    std::vector<uint8_t> start = enc.h264Start();
    ASSERT_TRUE(ff.send(start.data(), start.size())) << ff.lastError();
    zvcenc::YuvFrame frame;
    // The opening grey picture has to be taken here. Left in the decoder, it would come out in
    // place of picture 0 and shift every later comparison by one.
    ASSERT_TRUE(ff.take(frame)) << "the grey picture was not output at once";

    zvc_decoder dec;
    ASSERT_EQ(zvc_decoder_open_memory(&dec, zvc.data(), zvc.size()), 0);
    // Closes the decoder on every way out, including a failed ASSERT in the loop. Being declared
    // after `zvc` and `dec`, it is destroyed before them, so the stream memory outlives the open
    // decoder.
    struct Closer {
        zvc_decoder* d;
        ~Closer() { zvc_decoder_close(d); }
    } closer{&dec};

    const int w = enc.width(), h = enc.height();
    for (int n = 0; n < pictures; ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        zvcenc::Picture pic = enc.generate(enc.options(contentOf(n)), false);
        std::vector<uint8_t> unit = enc.twin(pic);
        ASSERT_TRUE(ff.send(unit.data(), unit.size())) << ff.lastError();
        ASSERT_TRUE(ff.take(frame)) << "no picture out of the H.264 decoder";
        // libavcodec can conceal damage and still hand out a picture, so getting a frame is not
        // enough: the error count must stay at zero too.
        ASSERT_EQ(ff.errors(), 0) << ff.lastError();
        ASSERT_EQ(frame.width, w);
        ASSERT_EQ(frame.height, h);

        const zvcref::Model& model = enc.model();
        const zvcenc::TwinMask& mask = enc.mask();
        ASSERT_EQ(model.outputWidth(), w);
        ASSERT_EQ(model.outputHeight(), h);
        int32_t widths[3], heights[3];
        int32_t rc = zvc_decode_frame(&dec, widths, heights);
        ASSERT_GE(rc, 0) << "decoder status " << dec.status;
        EXPECT_EQ(rc, kilobits[static_cast<size_t>(n)]);
        ASSERT_EQ(widths[0], w);
        ASSERT_EQ(heights[0], h);
        for (int p = 0; p < 3; ++p) {
            // Chroma planes are half size both ways: 640x384 luma goes with 320x192. The shift
            // lets a failure name the right macroblock, as chroma x 100 is luma x 200, in column
            // 12.
            const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2, shift = p ? 1 : 0;
            const View ffView{frame.planes[p].data(), pw};
            const View modelView{model.plane(p), model.stride(p)};
            const View decView{dec.planes[p], dec.strides[p]};
            const uint8_t* compared = mask.plane(p).data();
            // The H.264 writer and the model on their own, then the decoder against both.
            std::string diff = firstDifference("model vs FFmpeg", p, modelView, ffView, pw, ph, compared, pic, shift);
            // Stopping here means the model and the H.264 twin already disagree, before the ZVC
            // decoder's samples are looked at.
            ASSERT_TRUE(diff.empty()) << diff;
            diff = firstDifference("decoder vs FFmpeg", p, decView, ffView, pw, ph, compared, pic, shift);
            ASSERT_TRUE(diff.empty()) << diff;
            // No mask this time: samples where the two formats reconstruct differently are checked
            // only here, against the model.
            diff = firstDifference("decoder vs model", p, decView, modelView, pw, ph, nullptr, pic, shift);
            ASSERT_TRUE(diff.empty()) << diff;
        }
        // Reached only once all three planes have matched, so a failed picture adds nothing to the
        // totals.
        const auto& cov = mask.coverage();
        totals.luma += cov.luma;
        totals.lumaAll += cov.lumaTotal;
        totals.lumaRaw += cov.lumaRaw;
        totals.chroma += cov.chroma;
        totals.chromaAll += cov.chromaTotal;
        totals.chromaRaw += cov.chromaRaw;
        ++totals.pictures;
    }
}

// The full run makes 268 pictures. Divided by 4, with the minimum of 3, it makes 71, above the 50
// the test then asks for.
const TwinCase kCases[] = {
    {"640x384 full size", {640, 384, 0, false, true}, 60, 11},
    {"640x384 half size", {640, 384, 0, true, true}, 60, 12},
    {"1280x736 full size", {1280, 736, 0, false, true}, 40, 13},
    {"1280x736 half size", {1280, 736, 0, true, true}, 40, 14},
    {"1360x768 shown 1344 wide, full size", {1360, 768, 1360, false, true}, 6, 15},
    {"1360x768 shown 1344 wide, half size", {1360, 768, 1360, true, true}, 6, 16},
    {"640x384 half size, deblocking", {640, 384, 0, true, true, true}, 36, 17},
    {"640x384 full size, deblocking", {640, 384, 0, false, true, true}, 12, 18},
    {"1280x736 half size, deblocking", {1280, 736, 0, true, true, true}, 8, 19},
};

// The I_PCM figures are shares of all samples, not of the compared ones. The totals must not be
// zero, which holds after any case has completed.
void report(const Totals& t) {
    std::printf("%d pictures; compared: luma %.1f%% of %llu samples (%.1f%% through I_PCM), chroma %.1f%% of %llu (%.1f%% I_PCM)\n",
                t.pictures, 100.0 * t.luma / t.lumaAll, static_cast<unsigned long long>(t.lumaAll), 100.0 * t.lumaRaw / t.lumaAll,
                100.0 * t.chroma / t.chromaAll, static_cast<unsigned long long>(t.chromaAll),
                100.0 * t.chromaRaw / t.chromaAll);
}

// libavcodec decodes the twin without an error; the reference model matches it on every compared
// sample, and the ZVC decoder matches it there too (and the model everywhere).
TEST(ZvcTwin, DecoderAndModelMatchFfmpeg) {
    Totals totals;
    for (const TwinCase& c : kCases) {
        runTwin(c, totals);
        // A fatal failure ends only `runTwin`, so the loop has to stop itself. A mere EXPECT
        // failure, such as a wrong kilobit count, lets the next case run.
        if (HasFatalFailure()) return;
    }
    report(totals);
    EXPECT_GE(totals.pictures, 200 / zvctest::kRunDivisor);
    // Keeps the masked comparisons meaningful: a mask that left out nearly everything would let
    // them pass with little compared. Over 90% of luma and over half of chroma must have been
    // checked.
    EXPECT_GT(totals.luma, totals.lumaAll * 9 / 10);
    EXPECT_GT(totals.chroma, totals.chromaAll / 2);
}

} // namespace
