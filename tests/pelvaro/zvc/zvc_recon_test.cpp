// The decoding steps one at a time on a prepared decoder state: vector prediction and its clamps,
// reference preparation, inter copies, the half-vertical intra layout and the deblocking decisions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pelvaro/zvc/zvc_internal.h"
#include "pelvaro/zvc/zvc_tables.h"

namespace {

class DecoderState : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zvc_decoder_open_memory(&dec, nullptr, 0), 0); }
    void TearDown() override { zvc_decoder_close(&dec); }
    void size(int width, int height) {
        zvc_set_coded_size(&dec, width, height);
        ctx = dec.ctx;
        ctx->display_width = width;
    }
    uint8_t* current(int p) { return ctx->plane[ctx->current][p]; }
    uint8_t* reference(int p) { return ctx->plane[1 - ctx->current][p]; }
    uint8_t& at(uint8_t* plane, int p, int x, int y) { return plane[y * ctx->stride[p] + x]; }

    zvc_decoder dec;
    zvc_context* ctx = nullptr;
};

struct PredictCase {
    const char* name;
    int half_mode;
    int rows, row;
    int columns, column, slot;
    int excess;
    bool widths_differ;
    int above[2], above_right[2];
    int diff[2];
    int expected[2];
};

class MotionPrediction : public DecoderState, public ::testing::WithParamInterface<PredictCase> {};

// The slot under test is inter; the slots before it are intra, so its left neighbour is (0, 0) and
// the predictor is the median of 0 and the two vectors above.
TEST_P(MotionPrediction, PredictorIsClampedToTheRanges) {
    const PredictCase& c = GetParam();
    size(64 * 4, 16 * 4);
    ctx->half_mode = c.half_mode;
    const zvc_geometry g{c.rows, c.columns, c.excess, c.widths_differ, 0, 0};
    zvc_begin_row(ctx, c.row, c.rows);
    for (int col = 0; col <= c.column; col += 4) {
        zvc_begin_group(ctx, col, g);
        if (col < c.column) zvc_store_group_modes(ctx, col);
    }
    const int j = c.column + c.slot;
    ctx->column_mv[j + 1][0] = static_cast<int16_t>(c.above[0]);
    ctx->column_mv[j + 1][1] = static_cast<int16_t>(c.above[1]);
    ctx->column_mv[j + 2][0] = static_cast<int16_t>(c.above_right[0]);
    ctx->column_mv[j + 2][1] = static_cast<int16_t>(c.above_right[1]);
    for (int i = 0; i < 4; ++i) ctx->slot_intra[i] = i == c.slot ? 0 : 1;
    ctx->slot_mv[c.slot][0] = static_cast<int16_t>(c.diff[0]);
    ctx->slot_mv[c.slot][1] = static_cast<int16_t>(c.diff[1]);
    zvc_predict_motion(ctx, c.column, c.columns);
    EXPECT_EQ(ctx->slot_mv[c.slot][0], c.expected[0]);
    EXPECT_EQ(ctx->slot_mv[c.slot][1], c.expected[1]);
    EXPECT_EQ(ctx->column_mv[j + 1][0], c.expected[0]);  // the column now holds the final vector
    EXPECT_EQ(ctx->column_intra[j + 1], 0);
    EXPECT_EQ(ctx->above_mv[c.slot][0], c.above[0]);      // kept for deblocking
}

INSTANTIATE_TEST_SUITE_P(
    Zvc, MotionPrediction,
    ::testing::Values(
        // First macroblock of a row: x no lower than 0; first row: y no lower than 0.
        PredictCase{"first_of_first_row", 0, 3, 0, 16, 0, 0, 0, false, {-20, -10}, {-20, -10}, {1, 2}, {1, 2}},
        PredictCase{"second_slot_middle_row", 0, 3, 1, 16, 0, 1, 0, false, {-20, -10}, {-20, -10}, {0, 0}, {-20, -10}},
        PredictCase{"y_range_full_size", 0, 3, 1, 16, 4, 1, 0, false, {0, 20}, {0, 20}, {0, 0}, {0, 14}},
        PredictCase{"y_range_half_mode", 1, 3, 1, 16, 4, 1, 0, false, {0, 20}, {0, 20}, {0, 0}, {0, 20}},
        PredictCase{"last_row", 0, 3, 2, 16, 4, 1, 0, false, {0, 10}, {0, 10}, {0, 0}, {0, 0}},
        PredictCase{"x_maximum", 0, 3, 1, 16, 4, 1, 0, false, {40, 0}, {40, 0}, {0, 0}, {28, 0}},
        PredictCase{"slot0_after_first_group", 0, 3, 1, 16, 4, 0, 0, false, {-40, 0}, {-40, 0}, {0, 0}, {-28, 0}},
        PredictCase{"last_group_slot3", 0, 3, 1, 8, 4, 3, 0, false, {20, 0}, {20, 0}, {0, 0}, {0, 0}},
        PredictCase{"last_group_slot2", 0, 3, 1, 8, 4, 2, 0, false, {20, 0}, {20, 0}, {0, 0}, {20, 0}},
        PredictCase{"cropped_last_group", 0, 3, 1, 8, 4, 1, 10, true, {20, 0}, {20, 0}, {0, 0}, {0, 0}},
        PredictCase{"wide_crop_before_last", 0, 3, 1, 12, 4, 1, 65, true, {20, 0}, {20, 0}, {0, 0}, {0, 0}},
        PredictCase{"narrow_crop_before_last", 0, 3, 1, 12, 4, 1, 64, true, {20, 0}, {20, 0}, {0, 0}, {20, 0}},
        PredictCase{"above_right_past_last_column", 0, 3, 1, 6, 4, 1, 0, false, {20, 0}, {20, 0}, {0, 0}, {0, 0}},
        PredictCase{"difference_wraps_16_bits", 0, 3, 1, 16, 4, 1, 0, false, {20, 0}, {20, 0}, {32760, 0}, {-32756, 0}}),
    [](const ::testing::TestParamInfo<PredictCase>& info) { return std::string(info.param.name); });

TEST_F(DecoderState, DeblockingFlagsByRowAndGroup) {
    size(128, 48);
    ctx->deblock_flag = 1;
    const zvc_geometry g{3, 8, 0, false, 0, 0};
    const uint8_t on[4] = {1, 1, 1, 1}, off[4] = {0, 0, 0, 0};
    zvc_begin_row(ctx, 0, 3);
    EXPECT_EQ(std::memcmp(ctx->deblock, off, 4), 0);
    zvc_begin_row(ctx, 1, 3);
    EXPECT_EQ(std::memcmp(ctx->deblock, on, 4), 0);
    zvc_begin_row(ctx, 2, 3);
    EXPECT_EQ(std::memcmp(ctx->deblock, off, 4), 0);

    zvc_begin_row(ctx, 1, 3);
    zvc_begin_group(ctx, 4, zvc_geometry{3, 8, 3, true, 0, 0});  // cropped last group
    EXPECT_EQ(std::memcmp(ctx->deblock, off, 4), 0);
    zvc_begin_row(ctx, 1, 3);
    zvc_begin_group(ctx, 4, g);
    EXPECT_EQ(std::memcmp(ctx->deblock, on, 4), 0);
    ctx->deblock_flag = 0;
    zvc_begin_row(ctx, 1, 3);
    EXPECT_EQ(std::memcmp(ctx->deblock, off, 4), 0);
}

TEST_F(DecoderState, ReferencePreparation) {
    size(64, 32);
    auto pattern = [&] {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 56; ++y)
                for (int x = 0; x < ctx->stride[p]; ++x) at(reference(p), p, x, y) = static_cast<uint8_t>(y);
    };
    // A half-height picture after a full one: even rows move up; luma's grey band starts at 16.
    pattern();
    ctx->previous_half_mode = 0;
    ctx->half_mode = 1;
    ctx->half_direction = 0;
    zvc_prepare_reference(ctx);
    EXPECT_EQ(ctx->previous_half_mode, 1);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(at(reference(0), 0, 5, y), 2 * y);
        EXPECT_EQ(at(reference(1), 1, 5, y), 2 * y);  // chroma moves as many rows as luma
    }
    EXPECT_EQ(at(reference(0), 0, 63, 15), 30);
    EXPECT_EQ(at(reference(0), 0, 64, 15), 15);   // rows are moved coded_width samples wide
    EXPECT_EQ(at(reference(1), 1, 32, 3), 3);     // and chroma half as wide
    for (int y = 16; y < 48; ++y) EXPECT_EQ(at(reference(0), 0, 70, y), 128);
    EXPECT_EQ(at(reference(0), 0, 0, 48), 48);
    for (int y = 16; y < 32; ++y) EXPECT_EQ(at(reference(2), 2, 9, y), 128);

    // Full size: no decimation, the band below the picture and a black last row.
    pattern();
    ctx->half_mode = 0;
    zvc_prepare_reference(ctx);
    EXPECT_EQ(at(reference(0), 0, 5, 7), 7);
    EXPECT_EQ(at(reference(0), 0, 63, 31), 0);
    EXPECT_EQ(at(reference(0), 0, 64, 31), 31);
    EXPECT_EQ(at(reference(0), 0, 5, 32), 128);
    EXPECT_EQ(at(reference(1), 1, 5, 15), 15);
    EXPECT_EQ(at(reference(1), 1, 5, 16), 128);

    // Half width: half of the last row turns black; a half-height picture after a half-height one
    // is not decimated again.
    pattern();
    ctx->half_mode = 1;
    ctx->half_direction = 1;
    zvc_prepare_reference(ctx);
    EXPECT_EQ(at(reference(0), 0, 31, 31), 0);
    EXPECT_EQ(at(reference(0), 0, 32, 31), 31);
    pattern();
    ctx->half_direction = 0;
    zvc_prepare_reference(ctx);
    EXPECT_EQ(at(reference(0), 0, 5, 7), 7);
}

TEST_F(DecoderState, InterCopiesAtTheWholeSampleVector) {
    size(64, 64);
    for (int p = 0; p < 3; ++p)
        for (int y = -8; y < 40; ++y)
            for (int x = -8; x < 40; ++x) at(reference(p), p, x, y) = static_cast<uint8_t>(x + 5 * y + 40 * p + 60);
    ctx->slot_intra[1] = 0;
    ctx->slot_mv[1][0] = -5;
    ctx->slot_mv[1][1] = 6;
    zvc_reconstruct_inter_luma(ctx, 1, &at(current(0), 0, 16, 16), 16, 16, 26);
    zvc_reconstruct_chroma(ctx, 1, 16, 16, 26);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(at(current(0), 0, 16 + x, 16 + y), at(reference(0), 0, 14 + x, 17 + y));
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(at(current(p), p, 8 + x, 8 + y), at(reference(p), p, 7 + x, 9 + y));

    ctx->slot_intra[1] = 1;  // intra chroma without coefficients: grey
    zvc_reconstruct_chroma(ctx, 1, 16, 16, 26);
    EXPECT_EQ(at(current(1), 1, 8, 8), 128);
    EXPECT_EQ(at(current(2), 2, 15, 15), 128);
}

TEST(ZvcSourceLimits, RectanglesStayInsideTheBuffer) {
    for (int stride : {192, 768, 1088, 2048}) {
        for (int block : {8, 16}) {
            const zvc_source_limits l = zvc_source_limits_for(stride, block);
            // What valid vectors reach (about 39 samples beyond the picture) is inside the limits.
            EXPECT_LE(l.x_min, -39);
            EXPECT_GE(l.x_max, stride - 128 + 39);
            EXPECT_LE(l.y_min, -39);
            EXPECT_GE(l.y_max, 1088 + 39);
            for (int x : {l.x_min, l.x_max}) {
                for (int y : {l.y_min, l.y_max}) {
                    const ptrdiff_t first = kPlaneOrigin + static_cast<ptrdiff_t>(y) * stride + x;
                    const ptrdiff_t last = kPlaneOrigin + static_cast<ptrdiff_t>(y + block - 1) * stride + x + block - 1;
                    EXPECT_GE(first, 0);
                    EXPECT_LT(last, static_cast<ptrdiff_t>(kPlaneBufferBytes));
                }
            }
        }
    }
}

// The work block of the half-vertical layout takes its top row from two lines above the
// macroblock and its left column from the even lines; work rows become line pairs.
TEST_F(DecoderState, HalfVerticalLayoutNeighboursAndLineDoubling) {
    size(64, 48);
    uint8_t* y0 = current(0);
    const int mx = 16, my = 16;
    for (int x = -1; x < 36; ++x) {
        at(y0, 0, mx + x, my - 2) = static_cast<uint8_t>(x < 16 ? 10 + 10 * (x % 4) : 250);
        at(y0, 0, mx + x, my - 1) = 200;
    }
    for (int line = 0; line < 16; ++line) at(y0, 0, mx - 1, my + line) = static_cast<uint8_t>(line % 2 ? 222 : 20 + line);

    ctx->slot_intra[0] = 1;
    std::memset(ctx->modes[0], 0, 8);  // vertical
    zvc_reconstruct_intra_half(ctx, 0, &at(y0, 0, mx, my), 26);
    for (int line = 0; line < 16; ++line) EXPECT_EQ(at(y0, 0, mx + 5, my + line), 20);  // line my - 2, x 5

    std::memset(ctx->modes[0], 1, 8);  // horizontal: each work row from the sample left of line 2k
    zvc_reconstruct_intra_half(ctx, 0, &at(y0, 0, mx, my), 26);
    for (int line = 0; line < 16; ++line) EXPECT_EQ(at(y0, 0, mx + 9, my + line), 20 + 2 * (line / 2));

    // Block (band 0, column 3) in mode 3: its above-right samples repeat p[3, -1] (40), never the
    // picture's 250s beyond the work block.
    std::memset(ctx->modes[0], 2, 8);
    ctx->modes[0][5] = 3;
    zvc_reconstruct_intra_half(ctx, 0, &at(y0, 0, mx, my), 26);
    EXPECT_EQ(at(y0, 0, mx + 12, my), 20);        // (10 + 2 * 20 + 30 + 2) >> 2
    EXPECT_EQ(at(y0, 0, mx + 15, my + 7), 40);    // (40 + 3 * 40 + 2) >> 2
    EXPECT_EQ(at(y0, 0, mx + 15, my + 6), 40);
}

TEST(ZvcEdgeStrength, Table) {
    const int16_t zero[2] = {0, 0}, four_x[2] = {4, 0}, three[2] = {3, 3}, minus_four_y[2] = {0, -4};
    EXPECT_EQ(zvc_edge_strength_mb(true, false, false, zero, zero), 4);
    EXPECT_EQ(zvc_edge_strength_mb(false, true, false, zero, zero), 4);
    EXPECT_EQ(zvc_edge_strength_mb(false, false, true, zero, zero), 2);
    EXPECT_EQ(zvc_edge_strength_mb(false, false, false, zero, four_x), 1);
    EXPECT_EQ(zvc_edge_strength_mb(false, false, false, zero, minus_four_y), 1);
    EXPECT_EQ(zvc_edge_strength_mb(false, false, false, zero, three), 0);
    EXPECT_EQ(zvc_edge_strength_inner(true, false, false), 3);
    EXPECT_EQ(zvc_edge_strength_inner(false, true, false), 2);
    EXPECT_EQ(zvc_edge_strength_inner(false, false, true), 2);
    EXPECT_EQ(zvc_edge_strength_inner(false, false, false), 0);
}

class Deblocking : public DecoderState {
protected:
    // Macroblock at column 1, row 1 (slot 1 of the first group), on a step: 60 left of x = 16,
    // 70 from it on.
    void SetUp() override {
        DecoderState::SetUp();
        size(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = -8; x < 64; ++x) at(current(0), 0, x, y) = x < 16 ? 60 : 70;
        ctx->slot_intra[1] = 0;
        ctx->slot_mv[1][0] = ctx->slot_mv[1][1] = 0;
        ctx->column_intra[1] = 0;  // column 0
        ctx->above_intra[1] = 0;
        ctx->above_mv[1][0] = ctx->above_mv[1][1] = 0;
        std::memset(ctx->count_cache, 0, sizeof ctx->count_cache);
    }
    void run(int qp) {
        ctx->mb_qp[1] = static_cast<uint8_t>(qp);
        zvc_deblock_mb(ctx, 1, 1, &at(current(0), 0, 16, 16));
    }
    std::vector<int> row(int y) {
        std::vector<int> r;
        for (int x = 12; x < 20; ++x) r.push_back(at(current(0), 0, x, y));
        return r;
    }
};

TEST_F(Deblocking, VectorStepOfOneSampleFiltersTheLeftEdge) {
    ctx->column_mv[1][0] = 4;
    run(40);
    EXPECT_EQ(row(16), (std::vector<int>{60, 60, 62, 64, 66, 67, 70, 70}));
    EXPECT_EQ(row(31), row(16));
    EXPECT_EQ(row(15), (std::vector<int>{60, 60, 60, 60, 70, 70, 70, 70}));  // outside the macroblock
}

TEST_F(Deblocking, SmallVectorStepLeavesTheEdge) {
    ctx->column_mv[1][0] = 3;
    ctx->column_mv[1][1] = 3;
    run(40);
    EXPECT_EQ(row(20), (std::vector<int>{60, 60, 60, 60, 70, 70, 70, 70}));
}

TEST_F(Deblocking, CoefficientsOfThisMacroblockGiveStrengthTwo) {
    ctx->count_cache[1][4] = 3;  // slot 1, block row 1, column 0
    run(40);
    // Only the left edge changes the p side; its segment 1 has bS 2, segment 0 bS 0.
    const std::vector<int> coded = row(20), uncoded = row(16);
    EXPECT_EQ(std::vector<int>(coded.begin(), coded.begin() + 4), (std::vector<int>{60, 60, 62, 64}));
    EXPECT_EQ(std::vector<int>(uncoded.begin(), uncoded.begin() + 4), (std::vector<int>{60, 60, 60, 60}));
}

TEST_F(Deblocking, BelowQp16NothingIsFiltered) {
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) at(current(0), 0, x, y) = x < 16 ? 60 : 62;
    ctx->slot_intra[1] = 1;
    run(15);
    EXPECT_EQ(row(20), (std::vector<int>{60, 60, 60, 60, 62, 62, 62, 62}));
    run(16);  // alpha 4, beta 2: the step of 2 is filtered
    EXPECT_NE(row(20), (std::vector<int>{60, 60, 60, 60, 62, 62, 62, 62}));
}

TEST_F(Deblocking, QpAbove51FiltersLike51) {
    std::mt19937 rng(3);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) at(current(0), 0, x, y) = static_cast<uint8_t>(100 + rng() % 40);
    ctx->slot_intra[1] = 1;
    const std::vector<uint8_t> before(ctx->buffer[ctx->current][0], ctx->buffer[ctx->current][0] + kPlaneBufferBytes);
    run(51);
    const std::vector<uint8_t> at51(ctx->buffer[ctx->current][0], ctx->buffer[ctx->current][0] + kPlaneBufferBytes);
    std::memcpy(ctx->buffer[ctx->current][0], before.data(), kPlaneBufferBytes);
    run(60);
    EXPECT_EQ(std::memcmp(ctx->buffer[ctx->current][0], at51.data(), kPlaneBufferBytes), 0);
    EXPECT_NE(std::memcmp(before.data(), at51.data(), kPlaneBufferBytes), 0);
}

// Left of the first column counts as intra: the picture's first columns are filtered against the
// grey border.
TEST_F(Deblocking, FirstColumnFiltersAgainstTheBorder) {
    for (int y = 16; y < 32; ++y) {
        for (int x = -8; x < 0; ++x) at(current(0), 0, x, y) = 128;
        for (int x = 0; x < 16; ++x) at(current(0), 0, x, y) = 120;
    }
    ctx->slot_intra[0] = 0;
    ctx->column_intra[0] = 1;
    ctx->above_intra[0] = 0;
    ctx->mb_qp[0] = 30;
    zvc_deblock_mb(ctx, 0, 0, &at(current(0), 0, 0, 16));
    EXPECT_NE(at(current(0), 0, 0, 20), 120);
    EXPECT_NE(at(current(0), 0, -1, 20), 128);
}

}  // namespace
