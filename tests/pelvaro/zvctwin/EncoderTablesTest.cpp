// The test encoder's own code tables: a slip in one would make both streams agree on a wrong
// code, so each table is checked for what the standard's tables are by construction.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/zvcenc/BitWriter.h"
#include "tools/zvcenc/Cavlc.h"
#include "tools/zvcenc/H264Tables.h"

namespace {

using zvcenc::cavlc::Code;

std::string bits(Code c) {
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) s += (c.bits >> i) & 1 ? '1' : '0';
    return s;
}

// No code is a prefix of another, and the Kraft sum says how much of the code space is used.
void expectPrefixFree(const std::vector<Code>& codes, bool complete) {
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        kraft += 1.0 / (1u << codes[i].length);
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i == j) continue;
            std::string a = bits(codes[i]), b = bits(codes[j]);
            ASSERT_FALSE(b.compare(0, a.size(), a) == 0) << a << " is a prefix of " << b;
        }
    }
    EXPECT_LE(kraft, 1.0);
    if (complete) {
        EXPECT_DOUBLE_EQ(kraft, 1.0);
    }
}

TEST(ZvcEncoderTables, CoeffTokenTablesArePrefixFree) {
    for (int t = 0; t < 4; ++t) {
        std::vector<Code> codes;
        for (int tc = 0; tc <= 16; ++tc)
            for (int t1 = 0; t1 <= std::min(tc, 3); ++t1) codes.push_back(zvcenc::cavlc::coeffToken(t, tc, t1));
        SCOPED_TRACE(t);
        expectPrefixFree(codes, false);
        EXPECT_EQ(codes.size(), 62u);
    }
    // Spot values from the standard's table.
    EXPECT_EQ(bits(zvcenc::cavlc::coeffToken(0, 0, 0)), "1");
    EXPECT_EQ(bits(zvcenc::cavlc::coeffToken(0, 3, 3)), "00011");
    EXPECT_EQ(bits(zvcenc::cavlc::coeffToken(1, 1, 1)), "10");
    EXPECT_EQ(bits(zvcenc::cavlc::coeffToken(2, 0, 0)), "1111");
    EXPECT_EQ(bits(zvcenc::cavlc::coeffToken(3, 0, 0)), "000011");
    EXPECT_EQ(bits(zvcenc::cavlc::coeffToken(3, 16, 3)), "111111");
}

TEST(ZvcEncoderTables, TotalZerosAndRunBeforeArePrefixFree) {
    for (int tc = 1; tc <= 15; ++tc) {
        std::vector<Code> codes;
        for (int z = 0; z <= 16 - tc; ++z) codes.push_back(zvcenc::cavlc::totalZeros(tc, z));
        SCOPED_TRACE(tc);
        expectPrefixFree(codes, tc > 1);   // TotalCoeff 1 leaves 000000000 unused
    }
    for (int zerosLeft = 1; zerosLeft <= 7; ++zerosLeft) {
        std::vector<Code> codes;
        for (int run = 0; run <= (zerosLeft < 7 ? zerosLeft : 14); ++run)
            codes.push_back(zvcenc::cavlc::runBefore(zerosLeft, run));
        SCOPED_TRACE(zerosLeft);
        expectPrefixFree(codes, zerosLeft < 7);
    }
}

TEST(ZvcEncoderTables, CodedBlockPatternTablesArePermutations) {
    std::set<int> intra(zvcenc::h264::kIntraCbp, zvcenc::h264::kIntraCbp + 48);
    std::set<int> inter(zvcenc::h264::kInterCbp, zvcenc::h264::kInterCbp + 48);
    EXPECT_EQ(intra.size(), 48u);
    EXPECT_EQ(inter.size(), 48u);
    EXPECT_EQ(*intra.rbegin(), 47);
    EXPECT_EQ(*inter.rbegin(), 47);
    EXPECT_EQ(zvcenc::h264::interCbpCode(0), 0);
    EXPECT_EQ(zvcenc::h264::intraCbpCode(47), 0);
}

TEST(ZvcEncoderTables, ExpGolombCodes) {
    zvcenc::BitWriter bw;
    bw.ue(0);      // 1
    bw.ue(3);      // 00100
    bw.se(-2);     // codeNum 4: 00101
    bw.se(127);    // codeNum 253: 0000000 1 11111110
    EXPECT_EQ(bw.bitCount(), 1u + 5 + 5 + 15);
    EXPECT_EQ(zvcenc::seBits(-127), 15);
    EXPECT_EQ(zvcenc::seBits(128), 17);   // 8 leading zeros: beyond what ZVC differences may use
    std::vector<uint8_t> out = bw.finish();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 0b10010000);
    EXPECT_EQ(out[1], 0b10100000);
    EXPECT_EQ(out[2], 0b00111111);
    EXPECT_EQ(out[3], 0b10000000);
}

} // namespace
