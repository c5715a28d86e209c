// NAL units and frame splitting: the start-code rewrite, the cut points, the length-prefixed frame.
#include <gtest/gtest.h>

#include "app/Libraries/H264Decoder/NALU.h"
#include "app/Libraries/H264Decoder/VideoFrame.h"
#include "tests/support/HexBytes.h"

namespace quendle {
namespace {

using testsupport::hexBytes;

// H.264 bytes are cut into units at four-byte start codes, and each start code is overwritten with
// a big-endian length, either in a copy or in the caller's own bytes. The splitting tests drain a
// frame through one helper that checks every prefix, so they compare just types and sizes. The
// remaining tests cover parameter sets, refused input, type names and the opposite rewrite, where
// a frame's length turns into a start code. Unit sizes include the four prefix bytes.
struct Cut {
    long type;
    int64_t size;
};

// Keeps plain numbers instead of units, so the result does not depend on the frame, which ends
// with this call.
std::vector<Cut> cutAll(const platform::Data& bytes, bool copy) {
    auto frame = VideoFrame::frameWithStandardBuffer(bytes.data(), bytes.size());
    std::vector<Cut> cuts;
    while (auto unit = frame->nextNALUCopy(copy)) {
        // Every unit begins with its own length, big-endian, where its start code was.
        const auto* b = unit->buffer();
        // Each byte is widened before its shift, so a high first byte cannot run into a sign bit.
        // A unit of 7 bytes reads as 3.
        const uint32_t length = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        EXPECT_EQ(length, static_cast<uint32_t>(unit->size() - 4));
        EXPECT_EQ(unit->needRelease(), copy);
        cuts.push_back({unit->naluType(), unit->size()});
    }
    EXPECT_FALSE(frame->nextNALUCopy(copy)) << "a frame that yielded none yields none again";
    return cuts;
}

TEST(VideoFrameSplitting, CutsAtFourByteStartCodesOnly) {
    struct Case {
        const char* name;
        const char* hex;
        std::vector<std::pair<long, int64_t>> units;
    };
    // Each pair is type and size. In the case with 00 00 01 inside, 4 + 2 + 3 + 2 bytes make one
    // unit of 11. A start code at the end closes the unit before it but yields none itself, and an
    // empty unit stops the cutting, so the 41 behind it is not reached.
    const Case cases[] = {
        {"three units", "00000001 67 AA BB  00000001 68 CC  00000001 65 DD EE FF", {{7, 7}, {8, 6}, {5, 8}}},
        {"no start code first", "00000101 67 AA 00000001 68 CC", {}},
        {"exactly four bytes", "00000001", {}},
        {"the 5-byte remainder", "00000001 41", {{1, 5}}},
        {"00 00 01 stays inside", "00000001 41 AA 000001 42 BB", {{1, 11}}},
        {"start code at the very end", "00000001 41 AA 00000001", {{1, 6}}},
        {"empty unit between codes", "00000001 00000001 41", {}},
    };
    for (const auto& c : cases) {
        for (bool copy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (copy ? " (copy)" : " (no copy)"));
            // The bytes are made anew for each pass, so a rewrite in one cannot alter the input of
            // the other.
            const auto cuts = cutAll(hexBytes(c.hex), copy);
            std::vector<std::pair<long, int64_t>> got;
            for (const auto& cut : cuts) got.emplace_back(cut.type, cut.size);
            EXPECT_EQ(got, c.units);
        }
    }
}

TEST(VideoFrameSplitting, ParameterSetsPointPastThePrefix) {
    const auto bytes = hexBytes("00000001 67 42 C0 1E  00000001 68 CE 3C 80  00000001 65 88");
    auto frame = VideoFrame::frameWithStandardBuffer(bytes.data(), bytes.size());
    auto sps = frame->nextNALU();
    auto pps = frame->nextNALU();
    auto idr = frame->nextNALU();
    ASSERT_TRUE(sps && pps && idr);
    // The size leaves out the prefix and counts from the header byte 67. Asked for the other kind
    // of set, a unit answers null or a size of 0.
    EXPECT_EQ(sps->spsSize(), 4);
    EXPECT_EQ(platform::Data(sps->sps(), sps->sps() + 4), hexBytes("67 42 C0 1E"));
    EXPECT_EQ(sps->pps(), nullptr);
    EXPECT_EQ(pps->ppsSize(), 4);
    EXPECT_EQ(platform::Data(pps->pps(), pps->pps() + 4), hexBytes("68 CE 3C 80"));
    EXPECT_TRUE(idr->isVideoCodingLayer());
    EXPECT_EQ(idr->spsSize(), 0);
    // Already true once the last unit is cut, without another call that comes back empty.
    EXPECT_TRUE(frame->parseCompleted());
}

TEST(NALUInitialisers, RefuseFewerThanFiveBytesAndRewriteInPlace) {
    auto four = hexBytes("00000001");
    // Five bytes are the least: a start code and the header byte that holds the type.
    EXPECT_FALSE(NALU::initWithBuffer(four.data(), 4));
    EXPECT_FALSE(NALU::initWithBufferNoCopy(four.data(), 4));
    EXPECT_FALSE(NALU::initWithBuffer(nullptr, 8));
    EXPECT_FALSE(NALU::initWithData(four, 2, 5));  // range outside the data
    EXPECT_EQ(four, hexBytes("00000001")) << "a refused unit writes nothing";

    auto bytes = hexBytes("00000001 65 01 02");
    {
        auto copied = NALU::initWithBuffer(bytes.data(), 7);
        ASSERT_TRUE(copied);
        EXPECT_EQ(bytes, hexBytes("00000001 65 01 02")) << "a copy leaves the caller's bytes alone";
    }
    auto borrowed = NALU::initWithBufferNoCopy(bytes.data(), 7);
    ASSERT_TRUE(borrowed);
    // A borrowed unit points into the caller's bytes, so they must outlive it.
    EXPECT_EQ(borrowed->buffer(), bytes.data());
    EXPECT_EQ(bytes, hexBytes("00000003 65 01 02"));
    EXPECT_EQ(borrowed->naluType(), 5);
    EXPECT_FALSE(borrowed->conetentData());
}

TEST(VideoFrameLengthPrefixed, TakesTheFrameOnlyWhenAllOfItIsThere) {
    // The frame's length counts its own four bytes, unlike a unit's: 4 + 2 + 4 + 1 is 11, or 0x0B.
    auto exact = hexBytes("0000000B 41 AA 00000001 42");
    auto frame = VideoFrame::firstFrameInBuffer(exact.data(), exact.size());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->length(), 11);
    EXPECT_EQ(exact, hexBytes("00000001 41 AA 00000001 42")) << "its length became a start code";
    const auto units = cutAll(frame->data(), true);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].size, 6);

    // In turn: 12 bytes announced with 11 there, the largest 32-bit length, and too few bytes to
    // hold a length.
    for (const char* hex : {"0000000C 41 AA 00000001 42", "FFFFFFFF 41 AA 00 00", "000000"}) {
        SCOPED_TRACE(hex);
        auto bytes = hexBytes(hex);
        const auto before = bytes;
        EXPECT_FALSE(VideoFrame::firstFrameInBuffer(bytes.data(), bytes.size()));
        EXPECT_EQ(bytes, before);
    }
}

TEST(NALUTypeNames, NamesAllThirtyTwoTypesAndNothingElse) {
    EXPECT_EQ(NALUTypeNames(17), "Reserved (non-VCL)");
    EXPECT_EQ(NALUTypeNames(6), "Supplemental enhancement information (SEI) (non-VCL)");
    EXPECT_EQ(NALUTypeNames(28), "FU-A Fragmentation unit (non-VCL)");
    EXPECT_EQ(NALUTypeNames(31), "Unspecified (non-VCL)");
    EXPECT_FALSE(NALUTypeNames(32));
    EXPECT_FALSE(NALUTypeNames(-1));
    // The type field has five bits, so 0 to 31 is its whole range, and just 1 to 5 carry coded
    // slices.
    for (long t = 0; t < 32; ++t) EXPECT_EQ(NALUIsVideoCodingLayer(t), t >= 1 && t <= 5) << t;
}

}  // namespace
}  // namespace quendle
