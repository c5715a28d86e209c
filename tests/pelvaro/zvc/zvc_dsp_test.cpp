// Sample arithmetic of the reconstruction: prediction, dequantisation, inverse transform and the
// luma filters, with values worked out by hand from the standard's equations.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <utility>
#include <cstring>
#include <vector>

#include "pelvaro/zvc/zvc_dsp.h"
#include "pelvaro/zvc/zvc_tables.h"

namespace {

constexpr ptrdiff_t kStride = 32;

// A 4x4 block at row 1, column 1 of a small plane, with neighbours p[-1,-1] = 5,
// p[0..7,-1] = 10, 20, ..., 80 and p[-1,0..3] = 15, 25, 35, 45.
struct Neighbourhood {
    std::array<uint8_t, 6 * kStride> mem{};
    uint8_t* block = mem.data() + kStride + 1;
    Neighbourhood() {
        block[-kStride - 1] = 5;
        for (int x = 0; x < 8; ++x) block[-kStride + x] = static_cast<uint8_t>(10 * (x + 1));
        for (int y = 0; y < 4; ++y) block[y * kStride - 1] = static_cast<uint8_t>(15 + 10 * y);
    }
    int at(int x, int y) const { return block[y * kStride + x]; }
};

struct PredCase {
    int mode, x, y, expected;
};

TEST(ZvcPred4x4, StandardEquationsOnAKnownNeighbourhood) {
    const PredCase cases[] = {
        {0, 0, 3, 10}, {0, 3, 0, 40},                                  // vertical
        {1, 3, 0, 15}, {1, 0, 3, 45},                                  // horizontal
        {2, 0, 0, 28}, {2, 3, 3, 28},                                  // DC of all eight
        {3, 0, 0, 20}, {3, 3, 0, 50}, {3, 0, 3, 50}, {3, 3, 3, 78},    // diagonal down-left
        {4, 0, 0, 9},  {4, 1, 0, 11}, {4, 0, 1, 15}, {4, 3, 3, 9},     // diagonal down-right
        {5, 0, 0, 8},  {5, 0, 1, 9},  {5, 0, 2, 15}, {5, 1, 1, 11},    // vertical-right
        {6, 0, 0, 10}, {6, 1, 0, 9},  {6, 2, 0, 11}, {6, 0, 1, 20},    // horizontal-down
        {7, 0, 0, 15}, {7, 3, 1, 50}, {7, 1, 2, 35}, {7, 3, 3, 60},    // vertical-left
        {8, 0, 0, 20}, {8, 1, 0, 25}, {8, 3, 1, 43}, {8, 0, 3, 45},    // horizontal-up
    };
    for (const PredCase& c : cases) {
        Neighbourhood n;
        zvc_pred4x4(c.mode, n.block, n.block - kStride + 4, kStride);
        EXPECT_EQ(n.at(c.x, c.y), c.expected) << "mode " << c.mode << " at (" << c.x << ", " << c.y << ")";
    }
}

// The standard's Intra_4x4 equations sample by sample, written apart from the decoder's routines.
int equationSample(int mode, int x, int y, int corner, const int top[8], const int left[4]) {
    auto T = [&](int i) { return i < 0 ? corner : top[i]; };
    auto L = [&](int i) { return i < 0 ? corner : left[i]; };
    switch (mode) {
        case 0: return T(x);
        case 1: return L(y);
        case 2: return (top[0] + top[1] + top[2] + top[3] + left[0] + left[1] + left[2] + left[3] + 4) >> 3;
        case 3:
            return (x == 3 && y == 3) ? (T(6) + 3 * T(7) + 2) >> 2 : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
        case 4:
            if (x > y) return (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
            if (x < y) return (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
            return (T(0) + 2 * corner + L(0) + 2) >> 2;
        case 5: {
            const int z = 2 * x - y;
            if (z >= 0 && z % 2 == 0) return (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
            if (z > 0) return (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
            if (z == -1) return (L(0) + 2 * corner + T(0) + 2) >> 2;
            return (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
        }
        case 6: {
            const int z = 2 * y - x;
            if (z >= 0 && z % 2 == 0) return (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
            if (z > 0) return (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
            if (z == -1) return (L(0) + 2 * corner + T(0) + 2) >> 2;
            return (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
        }
        case 7:
            if (y % 2 == 0) return (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
            return (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
        default: {
            const int z = x + 2 * y;
            if (z > 5) return L(3);
            if (z == 5) return (L(2) + 3 * L(3) + 2) >> 2;
            if (z % 2 == 0) return (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
            return (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
        }
    }
}

TEST(ZvcPred4x4, EveryModeFollowsTheEquationsOnRandomNeighbours) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 2000; ++trial) {
        std::array<uint8_t, 6 * kStride> mem;
        for (auto& v : mem) v = static_cast<uint8_t>(rng());
        uint8_t* block = mem.data() + kStride + 1;
        const uint8_t topright[4] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                     static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        int top[8], left[4];
        const int corner = block[-kStride - 1];
        for (int i = 0; i < 4; ++i) {
            top[i] = block[i - kStride];
            top[4 + i] = topright[i];
            left[i] = block[i * kStride - 1];
        }
        const int mode = trial % 9;
        zvc_dsp_best().pred4x4[mode](block, topright, kStride);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(block[y * kStride + x], equationSample(mode, x, y, corner, top, left))
                    << "mode " << mode << " at (" << x << ", " << y << ")";
    }
}

TEST(ZvcPred4x4, AboveRightSamplesComeFromTheGivenPointer) {
    Neighbourhood n;
    const uint8_t substitute[4] = {99, 99, 99, 99};
    zvc_pred4x4(3, n.block, substitute, kStride);
    EXPECT_EQ(n.at(3, 3), 99);
    EXPECT_EQ(n.at(0, 0), 20);  // uses only p[0..2, -1]
    // The table's members are the same routines.
    Neighbourhood m;
    zvc_dsp_c().pred4x4[7](m.block, substitute, kStride);
    EXPECT_EQ(m.at(3, 3), (99 + 2 * 99 + 99 + 2) >> 2);
}

struct DequantCase {
    int qp, position, coefficient, expected;
};

TEST(ZvcDequant4, BothBranchesWithWrapAndSaturation) {
    const DequantCase cases[] = {
        {24, 0, 1, 160},          // QP 24: no shift
        {0, 0, 1, 10},            // (160 + 8) >> 4
        {30, 2, 2, 640},          // row 2, column 0 is an even-even position; << 1
        {24, 5, -3, -768},        // odd-odd position
        {29, 4, 1, 368},          // QP 29: m = 5, odd-even position
        {63, 5, 1000, 24576},     // 1000 * 368 << 6, kept modulo 2^16
        {5, 0, 30000, 32767},     // saturates
        {5, 0, -30000, -32768},
        {12, 1, -7, -364},        // (-7 * 208 + 2) >> 2 rounds towards minus infinity
    };
    for (const DequantCase& c : cases) {
        int16_t block[16] = {};
        block[c.position] = static_cast<int16_t>(c.coefficient);
        zvc_dequant4(block, c.qp);
        EXPECT_EQ(block[c.position], c.expected) << "qp " << c.qp << " position " << c.position;
    }
}

TEST(ZvcIdct4Add, OddTermsAddRampsAlongRowsAndColumns) {
    std::array<uint8_t, 4 * kStride> plane;
    plane.fill(100);
    int16_t block[16] = {};
    block[1] = 512;  // row 1, column 0: varies from row to row
    zvc_idct4_add(plane.data(), block, kStride);
    const int rows[4] = {108, 104, 96, 92};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(plane[y * kStride + x], rows[y]);
    for (int16_t c : block) EXPECT_EQ(c, 0);  // cleared for the next group

    plane.fill(100);
    block[4] = 512;  // row 0, column 1: varies from column to column
    zvc_idct4_add(plane.data(), block, kStride);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(plane[y * kStride + x], rows[x]);
}

TEST(ZvcIdct4Add, ClipsToTheSampleRange) {
    std::array<uint8_t, 4 * kStride> plane;
    plane.fill(250);
    int16_t block[16] = {};
    block[0] = 640;  // +10 everywhere
    zvc_idct4_add(plane.data(), block, kStride);
    EXPECT_EQ(plane[0], 255);
    plane.fill(5);
    block[0] = -640;
    zvc_idct4_add(plane.data(), block, kStride);
    EXPECT_EQ(plane[3 * kStride + 3], 0);
}

TEST(ZvcIdctForms, EightAndSixteenPlaceTheirBlocks) {
    std::vector<uint8_t> plane(16 * kStride, 100);
    int16_t blocks[16][16] = {};
    uint8_t counts[16] = {};
    blocks[5][0] = 64;  // standard order block 5 is at column 3, row 0: +1
    counts[5] = 1;
    blocks[10][0] = -128;  // block 10: column 0, row 3: -2
    counts[10] = 1;
    zvc_idct16_add(plane.data(), blocks[0], kStride, counts);
    EXPECT_EQ(plane[0 * kStride + 12], 101);
    EXPECT_EQ(plane[12 * kStride + 0], 98);
    EXPECT_EQ(plane[0], 100);

    std::fill(plane.begin(), plane.end(), 100);
    int16_t chroma[4][16] = {};
    const uint8_t chroma_counts[4] = {0, 0, 1, 0};
    chroma[2][0] = 64;  // raster block 2: bottom-left
    zvc_idct8_add(plane.data(), chroma[0], kStride, chroma_counts);
    EXPECT_EQ(plane[4 * kStride + 0], 101);
    EXPECT_EQ(plane[4 * kStride + 4], 100);
}

// A vertical edge between flat p (60) and flat q (70) samples, 16 rows.
struct Edge {
    std::vector<uint8_t> mem = std::vector<uint8_t>(16 * kStride);
    uint8_t* q0 = mem.data() + 8;
    Edge() {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) mem[y * kStride + x] = x < 8 ? 60 : 70;
    }
    std::array<int, 8> row(int y) const {
        std::array<int, 8> r{};
        for (int i = 0; i < 8; ++i) r[i] = q0[y * kStride - 4 + i];
        return r;
    }
};

TEST(ZvcLumaFilters, StrongFilterSmoothsAStep) {
    Edge e;
    zvc_filter_luma_strong(e.q0, 1, kStride, zvc_alpha[40], zvc_beta[40]);
    const std::array<int, 8> expected = {60, 61, 63, 64, 66, 68, 69, 70};
    for (int y = 0; y < 16; ++y) EXPECT_EQ(e.row(y), expected);
}

TEST(ZvcLumaFilters, NormalFilterPerSegment) {
    Edge e;
    const int8_t tc0[4] = {zvc_tc0[40][2], -1, zvc_tc0[40][2], zvc_tc0[40][2]};
    zvc_filter_luma_v(e.q0, kStride, zvc_alpha[40], zvc_beta[40], tc0);
    const std::array<int, 8> filtered = {60, 60, 62, 64, 66, 67, 70, 70};
    const std::array<int, 8> untouched = {60, 60, 60, 60, 70, 70, 70, 70};
    EXPECT_EQ(e.row(0), filtered);
    EXPECT_EQ(e.row(4), untouched);  // tc0 -1: bS 0
    EXPECT_EQ(e.row(15), filtered);

    // Across a horizontal edge, the same step transposed.
    std::vector<uint8_t> t(16 * kStride);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) t[y * kStride + x] = y < 8 ? 60 : 70;
    zvc_filter_luma_h(t.data() + 8 * kStride, kStride, zvc_alpha[40], zvc_beta[40], tc0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t[(4 + i) * kStride + 0], filtered[i]);
    EXPECT_EQ(t[9 * kStride + 5], 70);
}

TEST(ZvcLumaFilters, NoThresholdsNoFiltering) {
    Edge e;
    const int8_t tc0[4] = {4, 4, 4, 4};
    zvc_filter_luma_v(e.q0, kStride, 0, 0, tc0);
    zvc_filter_luma_strong(e.q0, 1, kStride, zvc_alpha[15], zvc_beta[15]);
    EXPECT_EQ(e.row(3), (std::array<int, 8>{60, 60, 60, 60, 70, 70, 70, 70}));
}

TEST(ZvcDeblockTables, QpAbove51UsesTheValuesOf51) {
    EXPECT_EQ(zvc_alpha[15], 0);
    EXPECT_EQ(zvc_alpha[16], 4);
    EXPECT_EQ(zvc_beta[51], 18);
    for (int qp = 52; qp < 64; ++qp) {
        EXPECT_EQ(zvc_alpha[qp], zvc_alpha[51]);
        EXPECT_EQ(zvc_beta[qp], zvc_beta[51]);
        EXPECT_EQ(std::memcmp(zvc_tc0[qp], zvc_tc0[51], 4), 0);
    }
    EXPECT_EQ(zvc_tc0[51][3], 25);
    EXPECT_EQ(zvc_tc0[17][3], 1);
    for (const auto& row : zvc_tc0) EXPECT_EQ(row[0], -1);
}

}  // namespace

namespace {

// Every prediction mode of the table the decoder uses writes what the C reference writes, and
// nothing outside its block, on random and extreme neighbourhoods.
TEST(ZvcDspTables, BestPredictionMatchesTheCReference) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 9 * 3000; ++trial) {
        std::array<uint8_t, 6 * kStride> a;
        uint8_t topright[4];
        const int kind = (trial / 9) % 4;  // random, all 0, all 255, random extremes
        auto sample = [&]() -> uint8_t {
            switch (kind) {
                case 1: return 0;
                case 2: return 255;
                case 3: return (rng() & 1) ? 255 : 0;
                default: return static_cast<uint8_t>(rng());
            }
        };
        for (auto& v : a) v = sample();
        for (auto& v : topright) v = sample();
        auto b = a;
        const int mode = trial % 9;
        zvc_dsp_c().pred4x4[mode](a.data() + kStride + 1, topright, kStride);
        zvc_dsp_best().pred4x4[mode](b.data() + kStride + 1, topright, kStride);
        ASSERT_EQ(a, b) << "mode " << mode << " trial " << trial;
    }
}

// The one-step dequantisation and transform of the table the decoder uses gives what the two C
// reference steps give, at every QP, with coefficients that wrap and saturate.
TEST(ZvcDspTables, BestDequantTransformMatchesTheCReference) {
    std::mt19937 rng(29);
    for (int trial = 0; trial < 64 * 100; ++trial) {
        int16_t a[16], b[16];
        for (int k = 0; k < 16; ++k) {
            switch (rng() % 4) {
                case 0: a[k] = 0; break;
                case 1: a[k] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768); break;
                default: a[k] = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200); break;
            }
            b[k] = a[k];
        }
        std::array<uint8_t, 6 * kStride> pa;
        for (auto& v : pa) v = (trial % 3 == 0) ? static_cast<uint8_t>((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
        auto pb = pa;
        const int qp = trial % 64;
        zvc_dequant4(a, qp);
        zvc_idct4_add(pa.data() + kStride + 3, a, kStride);
        zvc_dsp_best().dequant_idct4_add(pb.data() + kStride + 3, b, kStride, qp);
        ASSERT_EQ(pa, pb) << "qp " << qp << " trial " << trial;
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);  // both cleared
    }
}

// The combined prediction-and-residual routines of every table (pred4x4_add, and pred4x4_mode where
// the table has it), for each mode and both coded states: the C reference prediction, then (coded)
// its dequantisation and transform; the block is cleared only where it was added. A wrong mode or
// a missing residual in the wiring shows here. Every third trial uses only the extreme samples 0
// and 255 and the widest coefficients, where a filter or the clipping would be off by one.
TEST(ZvcDspTables, PredictionWithResidualMatchesTheCReferenceSteps) {
    std::mt19937 rng(31);
    const std::pair<const char*, const zvc_dsp*> tables[] = {
        {"c", &zvc_dsp_c()}, {"sse2", &zvc_dsp_sse2()}, {"best", &zvc_dsp_best()}};
    std::printf("best table has the one-routine intra prediction: %s\n",
                zvc_dsp_best().pred4x4_mode != nullptr ? "yes" : "no");
    for (const auto& [name, table] : tables) {
        for (int form = 0; form < 2; ++form) {
            if (form == 1 && table->pred4x4_mode == nullptr) continue;
            for (int trial = 0; trial < 2 * 9 * 200; ++trial) {
                const int mode = trial % 9, coded = (trial / 9) % 2, qp = static_cast<int>(rng() % 52);
                const bool extreme = trial % 3 == 0;
                std::array<uint8_t, 6 * kStride> a;
                for (auto& v : a) v = extreme ? static_cast<uint8_t>((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
                uint8_t topright[4];
                for (auto& v : topright) v = static_cast<uint8_t>(rng());
                int16_t ca[16], cb[16];
                const int range = extreme ? 4001 : 61;
                for (int k = 0; k < 16; ++k)
                    ca[k] = cb[k] = static_cast<int16_t>(static_cast<int>(rng() % range) - range / 2);
                auto b = a;
                zvc_pred4x4(mode, a.data() + kStride + 1, topright, kStride);
                if (coded) zvc_dequant_idct4_add(a.data() + kStride + 1, ca, kStride, qp);
                if (form == 0) table->pred4x4_add[coded][mode](b.data() + kStride + 1, topright, kStride, cb, qp);
                else table->pred4x4_mode(b.data() + kStride + 1, topright, kStride, coded ? cb : nullptr, qp, mode);
                ASSERT_EQ(a, b) << name << " form " << form << " mode " << mode << " coded " << coded << " trial " << trial;
                ASSERT_EQ(std::memcmp(ca, cb, sizeof ca), 0) << name << " form " << form << " mode " << mode;
            }
        }
    }
}

// Every member of the table the decoder uses gives what the C reference gives, also where the
// 16-bit arithmetic wraps or saturates.
TEST(ZvcDspTables, BestMatchesTheCReference) {
    const zvc_dsp& c = zvc_dsp_c();
    const zvc_dsp& best = zvc_dsp_best();
    std::mt19937 rng(21);
    auto coefficient = [&]() -> int16_t {
        switch (rng() % 4) {
            case 0: return 0;
            case 1: return static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
            default: return static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
        }
    };
    for (int trial = 0; trial < 3000; ++trial) {
        int16_t a[16 * 16], b[16 * 16];
        for (int k = 0; k < 16 * 16; ++k) a[k] = b[k] = coefficient();
        const int qp = trial % 64;
        c.dequant4(a, qp);
        best.dequant4(b, qp);
        ASSERT_EQ(std::memcmp(a, b, 32), 0) << "dequant qp " << qp;

        std::vector<uint8_t> pa(16 * kStride), pb;
        for (auto& v : pa) v = static_cast<uint8_t>(rng());
        pb = pa;
        uint8_t counts[16];
        for (int n = 0; n < 16; ++n) {
            counts[n] = static_cast<uint8_t>(rng() % 3);
            if (counts[n] == 0) {  // as the parser leaves them: a block without a count is all zero
                std::memset(a + 16 * n, 0, 32);
                std::memset(b + 16 * n, 0, 32);
            }
        }
        switch (trial % 3) {
            case 0:
                c.idct4_add(pa.data() + 5, a, kStride);
                best.idct4_add(pb.data() + 5, b, kStride);
                break;
            case 1:
                c.idct8_add(pa.data() + 3, a, kStride, counts);
                best.idct8_add(pb.data() + 3, b, kStride, counts);
                break;
            default:
                c.idct16_add(pa.data(), a, kStride, counts);
                best.idct16_add(pb.data(), b, kStride, counts);
                break;
        }
        ASSERT_EQ(pa, pb) << "transform form " << trial % 3;
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);  // the same blocks cleared
    }
}

// Dequantisation and transform of eight or sixteen blocks in one call: the C form is dequant4 of
// each coded block and then the transform, and the SSE2 table and the table the decoder uses (with
// the AVX2 members where the processor has AVX2) give the same samples.
TEST(ZvcDspTables, DequantTransformOfBlockGroupsMatchesTheCReference) {
    const zvc_dsp& c = zvc_dsp_c();
    const std::pair<const char*, const zvc_dsp*> vectorised[] = {{"sse2", &zvc_dsp_sse2()},
                                                                 {"best", &zvc_dsp_best()}};
    std::printf("AVX2 %s\n", zvc_cpu_has_avx2() ? "present: checked" : "absent");
    std::mt19937 rng(34);
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t a[16 * 16], b[2][16 * 16], r[16 * 16];
        uint8_t counts[16];
        for (int n = 0; n < 16; ++n) {
            counts[n] = static_cast<uint8_t>(rng() % 3);
            for (int k = 0; k < 16; ++k) {
                const int v = trial % 4 == 0 ? static_cast<int>(rng() % 65536) - 32768 : static_cast<int>(rng() % 81) - 40;
                a[16 * n + k] = counts[n] == 0 ? 0 : static_cast<int16_t>(v);
            }
        }
        std::memcpy(b[0], a, sizeof a);
        std::memcpy(b[1], a, sizeof a);
        std::memcpy(r, a, sizeof a);
        const int qp = trial % 64;
        std::vector<uint8_t> pa(16 * kStride), pb[2], pr;
        for (auto& v : pa) v = static_cast<uint8_t>(rng());
        pb[0] = pb[1] = pr = pa;
        const int n_blocks = trial % 2 ? 16 : 4;
        for (int n = 0; n < n_blocks; ++n)
            if (counts[n] != 0) zvc_dequant4(r + 16 * n, qp);
        if (n_blocks == 16) {
            zvc_idct16_add(pr.data(), r, kStride, counts);
            c.dequant_idct16_add(pa.data(), a, kStride, counts, qp);
            for (int t = 0; t < 2; ++t)
                vectorised[t].second->dequant_idct16_add(pb[t].data(), b[t], kStride, counts, qp);
        } else {
            zvc_idct8_add(pr.data() + 4, r, kStride, counts);
            c.dequant_idct8_add(pa.data() + 4, a, kStride, counts, qp);
            for (int t = 0; t < 2; ++t)
                vectorised[t].second->dequant_idct8_add(pb[t].data() + 4, b[t], kStride, counts, qp);
        }
        ASSERT_EQ(pa, pr) << "C, qp " << qp;
        for (int t = 0; t < 2; ++t) {
            ASSERT_EQ(pb[t], pr) << vectorised[t].first << ", qp " << qp << ", blocks " << n_blocks;
            ASSERT_EQ(std::memcmp(b[t], r, sizeof r), 0) << vectorised[t].first;  // the same blocks cleared
        }
    }
}

}  // namespace
