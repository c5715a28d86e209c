// Differential test: the ZVC decoder against the reference model over thousands of generated
// pictures of the whole format - deblocking, every half mode and direction and the switches
// between them, display widths narrower than the coded width, vectors reaching past the picture,
// repeated macroblock types, every intra mode, QPs up to 63 - at small sizes so that it runs fast.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "pelvaro/zvc/zvc_decoder.h"
#include "tests/pelvaro/zvctwin/TwinCompare.h"
#include "tools/zvcenc/Generator.h"
#include "tools/zvcenc/Geometry.h"
#include "tools/zvcenc/ZvcWriter.h"
#include "tools/zvcenc/zvcref/ZvcModel.h"

namespace {

using zvcenc::Content;
using zvcenc::PictureOptions;

constexpr Content kContents[] = {Content::Static,     Content::Motion,     Content::IntraHeavy, Content::Mixed,
                                 Content::ModeSweep,  Content::LevelSweep, Content::EdgeVectors, Content::Repeats};

struct Expected {
    zvcenc::Picture pic;          // kept for the diagnostics
    int width = 0, height = 0;    // output size
    int screenWidth = 0, screenHeight = 0;  // the size before a half mode halved it
    int gridWidth = 0, gridHeight = 0;
    int32_t kilobits = 0;
    std::vector<uint8_t> planes[3];   // the macroblock grid, rows without padding
};

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    int uniform(int lo, int hi) {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return lo + static_cast<int>((s_ >> 33) % static_cast<uint64_t>(hi - lo + 1));
    }

private:
    uint64_t s_;
};

struct Sequence {
    int codedWidth, codedHeight;
    std::vector<PictureOptions> pictures;
};

// Runs one sequence through the writer and the model, then through the decoder, and compares.
// Returns the number of pictures compared.
int runSequence(const Sequence& seq, uint64_t seed) {
    zvcenc::SequenceOptions so;
    so.codedWidth = seq.codedWidth;
    so.codedHeight = seq.codedHeight;
    zvcenc::Generator gen(seed, so);
    zvcenc::ZvcWriter writer;
    // One model and one decoder for every sequence: a reopened decoder starts over as a new one.
    static zvcref::Model model;
    static zvc_decoder dec;
    model.reset();
    std::vector<Expected> expected;
    for (const PictureOptions& o : seq.pictures) {
        Expected e;
        e.pic = gen.next(o);
        writer.writePicture(e.pic);
        model.decode(e.pic);
        e.kilobits = static_cast<int32_t>(writer.lastPictureBits() / 1024);
        e.width = model.outputWidth();
        e.height = model.outputHeight();
        const zvcenc::Geometry full = zvcenc::Geometry::of(seq.codedWidth, seq.codedHeight, e.pic.header.displayWidth, 0, 0);
        e.screenWidth = full.outWidth;
        e.screenHeight = full.outHeight;
        e.gridWidth = 16 * model.gridColumns();
        e.gridHeight = 16 * model.gridRows();
        for (int p = 0; p < 3; ++p) {
            int w = p ? e.gridWidth / 2 : e.gridWidth, h = p ? e.gridHeight / 2 : e.gridHeight;
            e.planes[p].resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                std::copy_n(model.plane(p) + static_cast<ptrdiff_t>(y) * model.stride(p), w,
                            e.planes[p].begin() + static_cast<ptrdiff_t>(y) * w);
        }
        expected.push_back(std::move(e));
    }
    std::vector<uint8_t> stream = writer.finish();
    EXPECT_LE(writer.maxRefillWindow(), 1024u) << "the encoder wrote more than a decoder holds ahead";

    EXPECT_EQ(zvc_decoder_open_memory(&dec, stream.data(), stream.size()), 0);
    int compared = 0;
    for (size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE("picture " + std::to_string(n));
        const Expected& e = expected[n];
        const zvcenc::PictureHeader& h = e.pic.header;
        SCOPED_TRACE("half_mode " + std::to_string(h.halfMode) + " half_direction " + std::to_string(h.halfDirection) +
                     " deblock " + std::to_string(h.deblockFlag) + " display_width " + std::to_string(h.displayWidth));
        int32_t widths[3], heights[3];
        int32_t rc = zvc_decode_frame(&dec, widths, heights);
        if (rc < 0) {
            ADD_FAILURE() << "decoder refused the picture, status " << dec.status;
            break;
        }
        EXPECT_EQ(rc, e.kilobits);
        EXPECT_EQ(widths[0], e.width);
        EXPECT_EQ(heights[0], e.height);
        EXPECT_EQ(widths[1], e.width / 2);
        EXPECT_EQ(heights[1], e.height / 2);
        // Whatever the half mode, the picture shows the same screen: one shape to draw it at.
        EXPECT_EQ(dec.screen_width, e.screenWidth);
        EXPECT_EQ(dec.screen_height, e.screenHeight);
        bool same = true;
        for (int p = 0; p < 3 && same; ++p) {
            int gw = p ? e.gridWidth / 2 : e.gridWidth, gh = p ? e.gridHeight / 2 : e.gridHeight;
            // The output first, then the rest of the macroblock grid (read again by later pictures).
            int ow = p ? e.width / 2 : e.width, oh = p ? e.height / 2 : e.height;
            zvctest::View want{e.planes[p].data(), gw};
            zvctest::View got{dec.planes[p], dec.strides[p]};
            std::string diff = zvctest::firstDifference("decoder vs model, output", p, got, want, std::min(ow, gw),
                                                        std::min(oh, gh), nullptr, e.pic, p ? 1 : 0);
            if (diff.empty())
                diff = zvctest::firstDifference("decoder vs model, grid", p, got, want, gw, gh, nullptr, e.pic, p ? 1 : 0);
            EXPECT_TRUE(diff.empty()) << diff;
            same = diff.empty();
        }
        if (!same || ::testing::Test::HasFailure()) break;
        ++compared;
    }
    zvc_decoder_close(&dec);
    return compared;
}

PictureOptions randomPicture(Rng& rng, int codedWidth, uint16_t displayWidth) {
    PictureOptions o;
    o.content = kContents[rng.uniform(0, 7)];
    int pick = rng.uniform(0, 9);
    o.halfMode = static_cast<uint8_t>(pick < 4 ? 0 : pick < 8 ? 1 : pick - 6);
    o.halfDirection = static_cast<uint8_t>(rng.uniform(0, 9) < 6 ? 0 : rng.uniform(1, 3));
    o.deblockFlag = static_cast<uint8_t>(rng.uniform(0, 2) != 0);
    o.displayWidth = displayWidth;
    if (rng.uniform(0, 9) == 0) o.displayWidth = static_cast<uint16_t>(rng.uniform(1, codedWidth));
    return o;
}

TEST(ZvcDifferential, DecoderMatchesModel) {
    Rng rng(20261214);
    int pictures = 0, sequences = 0;
    for (int s = 0; s < 140 / zvctest::kRunDivisor && !HasFailure(); ++s) {
        Sequence seq;
        seq.codedWidth = rng.uniform(0, 5) == 0 ? rng.uniform(16, 480) : rng.uniform(16, 240);
        seq.codedHeight = rng.uniform(0, 5) == 0 ? rng.uniform(16, 288) : rng.uniform(16, 144);
        int shrink = rng.uniform(0, 2) == 0 ? rng.uniform(0, std::min(seq.codedWidth - 1, 160)) : 0;
        uint16_t displayWidth = static_cast<uint16_t>(seq.codedWidth - shrink);
        int count = rng.uniform(4, 40);
        for (int n = 0; n < count; ++n) seq.pictures.push_back(randomPicture(rng, seq.codedWidth, displayWidth));
        SCOPED_TRACE("sequence " + std::to_string(s) + ": " + std::to_string(seq.codedWidth) + "x" +
                     std::to_string(seq.codedHeight));
        pictures += runSequence(seq, 1000 + s);
        ++sequences;
    }
    std::printf("%d pictures in %d sequences\n", pictures, sequences);
    EXPECT_GE(pictures, 2000 / zvctest::kRunDivisor);
}

// The display widths the decoder adjusts, at the coded sizes that trigger them.
TEST(ZvcDifferential, AdjustedDisplayWidths) {
    struct Size {
        int width, height, display;
    };
    const Size kSizes[] = {{680, 768, 680}, {720, 1050, 700}, {720, 480, 720}, {848, 1050, 840}, {1360, 768, 1360}};
    Rng rng(7);
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        Sequence seq{s.width, s.height, {}};
        for (int n = 0; n < 3; ++n) seq.pictures.push_back(randomPicture(rng, s.width, static_cast<uint16_t>(s.display)));
        runSequence(seq, 77);
        if (HasFailure()) return;
    }
}

// Widths where two readings of the geometry could part: an odd coded width one sample wider than
// the display width (equal when halved), half-width pictures whose halved column count is not a
// whole number of groups, and an excess of 65 or more in both directions.
TEST(ZvcDifferential, GeometryCorners) {
    struct Size {
        int width, height, display;
        uint8_t halfMode, halfDirection;
    };
    const Size kSizes[] = {{201, 64, 200, 1, 1}, {201, 64, 200, 0, 0}, {176, 48, 176, 1, 1}, {176, 48, 100, 1, 1},
                           {400, 48, 260, 1, 1}, {400, 48, 320, 0, 0}, {336, 80, 200, 2, 1}, {64, 16, 1, 1, 0}};
    Rng rng(9);
    for (const Size& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " shown " + std::to_string(s.display));
        Sequence seq{s.width, s.height, {}};
        for (int n = 0; n < 6; ++n) {
            PictureOptions o = randomPicture(rng, s.width, static_cast<uint16_t>(s.display));
            o.displayWidth = static_cast<uint16_t>(s.display);
            o.halfMode = s.halfMode;
            o.halfDirection = s.halfDirection;
            o.deblockFlag = 1;
            o.content = n % 2 ? Content::Motion : Content::Mixed;
            seq.pictures.push_back(o);
        }
        runSequence(seq, 99);
        if (HasFailure()) return;
    }
}

} // namespace
