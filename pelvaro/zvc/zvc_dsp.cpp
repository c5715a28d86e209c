/*
 * Rebuilds blocks of samples in plain scalar code and hands the routines out through function
 * tables. A 4x4 block is predicted in place from the samples around it, its coefficients are
 * scaled, and the inverse transform adds them to the prediction and zeroes them; the group
 * routines do this for 8x8 and 16x16 areas, passing over blocks whose count is 0. The luma edge
 * filters work on finished samples and share one stepping scheme for both edge directions. Tables
 * are built in layers, C first, then SSE2 members, then AVX2 members, each built once on first
 * use.
 */
#include "pelvaro/zvc/zvc_dsp.h"

#include <cstdlib>
#include <cstring>

#include "pelvaro/zvc/zvc_tables.h"

namespace {

inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// Needs lo <= hi; callers pass a symmetric range -t..t with t >= 0, or the 16-bit limits.
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
// The transform keeps every intermediate in 16 bits, as a 16-bit-lane implementation does;
// for coefficients within H.264's ranges nothing wraps and the results are the standard's.
inline int16_t w16(int v) { return static_cast<int16_t>(v); }

}  // namespace

// Intra 4x4 prediction: the standard's equations over p[-1, -1], p[0..7, -1] and p[-1, 0..3],
// one routine per mode. No availability rules: every neighbour is whatever memory holds, and DC
// always averages all eight samples above and to the left.
namespace {

// The edge samples widened to int, gathered before the block is written.
struct Neighbours {
    int c;     // p[-1, -1]
    int t[8];  // p[0..7, -1]
    int l[4];  // p[-1, 0..3]
    Neighbours(const uint8_t* dst, const uint8_t* topright, ptrdiff_t stride, bool above_right) {
        c = dst[-stride - 1];
        for (int i = 0; i < 4; ++i) {
            t[i] = dst[i - stride];
            l[i] = dst[i * stride - 1];
        }
        // With above_right false, topright is not read and t[4..7] stay unset, so a mode may pass
        // false only if it uses nothing beyond t[3].
        if (above_right)
            for (int i = 0; i < 4; ++i) t[4 + i] = topright[i];
    }
};

// Both averages round halves up: avg2(10, 11) is 11, and avg3(10, 20, 31) is 83 >> 2 = 20.
inline int avg2(int a, int b) { return (a + b + 1) >> 1; }
inline int avg3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// No clipping is needed because each value is a sample or a rounded average of samples, so it is
// already within 0..255.
inline void put_rows(uint8_t* dst, ptrdiff_t stride, const int v[4][4]) {
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) dst[y * stride + x] = static_cast<uint8_t>(v[y][x]);
}

void pred_diagonal_down_left(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const Neighbours n(dst, topright, stride, true);
    int f[7];
    for (int k = 0; k < 6; ++k) f[k] = avg3(n.t[k], n.t[k + 1], n.t[k + 2]);
    // The last sample has no right neighbour, so it counts twice more: this is avg3(t[6], t[7],
    // t[7]).
    f[6] = (n.t[6] + 3 * n.t[7] + 2) >> 2;
    int v[4][4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) v[y][x] = f[x + y];
    put_rows(dst, stride, v);
}

void pred_diagonal_down_right(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const Neighbours n(dst, topright, stride, false);
    // The edge as one line, from the bottom of the left column up to the corner and then right
    // along the top. g[3] is centred on the corner and fills the main diagonal; x = 3, y = 0 takes
    // g[6], made of t[1..3], and x = 0, y = 3 takes g[0], made of l[3], l[2] and l[1].
    const int e[9] = {n.l[3], n.l[2], n.l[1], n.l[0], n.c, n.t[0], n.t[1], n.t[2], n.t[3]};
    int g[7];
    for (int k = 0; k < 7; ++k) g[k] = avg3(e[k], e[k + 1], e[k + 2]);
    int v[4][4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) v[y][x] = g[3 + x - y];
    put_rows(dst, stride, v);
}

void pred_vertical_right(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const Neighbours n(dst, topright, stride, false);
    const int c = n.c, *t = n.t, *l = n.l;
    // Rows 2 and 3 are rows 0 and 1 moved one sample right, with a new first sample taken from the
    // left column. l[3] has no influence.
    const int v[4][4] = {
        {avg2(c, t[0]), avg2(t[0], t[1]), avg2(t[1], t[2]), avg2(t[2], t[3])},
        {avg3(l[0], c, t[0]), avg3(c, t[0], t[1]), avg3(t[0], t[1], t[2]), avg3(t[1], t[2], t[3])},
        {avg3(l[1], l[0], c), avg2(c, t[0]), avg2(t[0], t[1]), avg2(t[1], t[2])},
        {avg3(l[2], l[1], l[0]), avg3(l[0], c, t[0]), avg3(c, t[0], t[1]), avg3(t[0], t[1], t[2])},
    };
    put_rows(dst, stride, v);
}

void pred_horizontal_down(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const Neighbours n(dst, topright, stride, false);
    const int c = n.c, *t = n.t, *l = n.l;
    // Each row is the one above moved two samples right, with two new samples in front from
    // further down the left edge. t[3] has no influence.
    const int v[4][4] = {
        {avg2(c, l[0]), avg3(l[0], c, t[0]), avg3(t[1], t[0], c), avg3(t[2], t[1], t[0])},
        {avg2(l[0], l[1]), avg3(c, l[0], l[1]), avg2(c, l[0]), avg3(l[0], c, t[0])},
        {avg2(l[1], l[2]), avg3(l[0], l[1], l[2]), avg2(l[0], l[1]), avg3(c, l[0], l[1])},
        {avg2(l[2], l[3]), avg3(l[1], l[2], l[3]), avg2(l[1], l[2]), avg3(l[0], l[1], l[2])},
    };
    put_rows(dst, stride, v);
}

void pred_vertical_left(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const Neighbours n(dst, topright, stride, true);
    const int* t = n.t;
    int v[4][4];
    // Rows 0 and 1 interpolate along the top edge; rows 2 and 3 repeat them one sample further on.
    // The highest index reached is t[6], at x = 3.
    for (int x = 0; x < 4; ++x) {
        v[0][x] = avg2(t[x], t[x + 1]);
        v[1][x] = avg3(t[x], t[x + 1], t[x + 2]);
        v[2][x] = avg2(t[x + 1], t[x + 2]);
        v[3][x] = avg3(t[x + 1], t[x + 2], t[x + 3]);
    }
    put_rows(dst, stride, v);
}

void pred_horizontal_up(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const Neighbours n(dst, topright, stride, false);
    const int* l = n.l;
    // Samples depend on x + 2y only: even values take a two-tap average, odd ones a three-tap. At
    // 5 the filter runs off the left column and l[3] is repeated, which gives `last`; from 6 on
    // there is only l[3].
    const int last = (l[2] + 3 * l[3] + 2) >> 2;
    const int v[4][4] = {
        {avg2(l[0], l[1]), avg3(l[0], l[1], l[2]), avg2(l[1], l[2]), avg3(l[1], l[2], l[3])},
        {avg2(l[1], l[2]), avg3(l[1], l[2], l[3]), avg2(l[2], l[3]), last},
        {avg2(l[2], l[3]), last, l[3], l[3]},
        {l[3], l[3], l[3], l[3]},
    };
    put_rows(dst, stride, v);
}

using PredFn = void (*)(uint8_t*, const uint8_t*, ptrdiff_t);
// Indexed by mode number. The template arguments in make_c_table list the same routines and must
// stay in this order, or predicting alone and predicting with a residual would differ.
constexpr PredFn kPred4x4[9] = {zvc_pred_vertical,       zvc_pred_horizontal,      zvc_pred_dc,
                                pred_diagonal_down_left, pred_diagonal_down_right, pred_vertical_right,
                                pred_horizontal_down,    pred_vertical_left,       pred_horizontal_up};

}  // namespace

// mode must be 0..8, as it indexes the table directly. The AVX2 setup also calls this to derive
// its shuffles, so a changed prediction carries over to them.
void zvc_pred4x4(int mode, uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    kPred4x4[mode](dst, topright, stride);
}

// The standard's scaling of a residual 4x4 block with flat scaling lists. At QP 24 and above the
// product is shifted up and kept modulo 2^16; below it is rounded down and saturated to 16 bits.
void zvc_dequant4(int16_t* block, int qp) {
    // qp % 6 picks the row of scale factors and qp / 6 the power of two: QP 30 uses row 0 with a
    // left shift of 1, QP 6 uses row 0 with a right shift of 3.
    const uint16_t* scale = zvc_level_scale[qp % 6];
    const int q = qp / 6;
    if (q >= 4) {
        const int shift = q - 4;
        for (int k = 0; k < 16; ++k) {
            // Unsigned arithmetic keeps the left shift of a negative product well defined; the low
            // 16 bits are the same either way.
            const uint32_t product = static_cast<uint32_t>(block[k] * scale[k]);
            block[k] = static_cast<int16_t>(static_cast<uint16_t>(product << shift));
        }
    } else {
        const int shift = 4 - q;
        const int round = 1 << (3 - q);
        for (int k = 0; k < 16; ++k) {
            // At QP 6 a product of 100 gives (100 + 4) >> 3 = 13 and -100 gives -12. Even the
            // largest 16-bit factors plus the rounding term fit in an int.
            const int v = (block[k] * scale[k] + round) >> shift;
            block[k] = static_cast<int16_t>(clip3(-32768, 32767, v));
        }
    }
}

// block[k] holds row k % 4, column k / 4. Rows first, then columns, with the halving of odd terms.
void zvc_idct4_add(uint8_t* dst, int16_t* block, ptrdiff_t stride) {
    int16_t m[4][4];  // [row][column]
    for (int i = 0; i < 4; ++i) {
        // Because storage is by columns, the four coefficients of row i lie 4 apart.
        const int16_t d0 = block[i], d1 = block[4 + i], d2 = block[8 + i], d3 = block[12 + i];
        const int16_t e0 = w16(d0 + d2), e1 = w16(d0 - d2);
        const int16_t e2 = w16((d1 >> 1) - d3), e3 = w16(d1 + (d3 >> 1));
        m[i][0] = w16(e0 + e3);
        m[i][1] = w16(e1 + e2);
        m[i][2] = w16(e1 - e2);
        m[i][3] = w16(e0 - e3);
    }
    for (int j = 0; j < 4; ++j) {
        const int16_t d0 = m[0][j], d1 = m[1][j], d2 = m[2][j], d3 = m[3][j];
        const int16_t e0 = w16(d0 + d2), e1 = w16(d0 - d2);
        const int16_t e2 = w16((d1 >> 1) - d3), e3 = w16(d1 + (d3 >> 1));
        // A lone block[0] of 64 becomes 64 in all of m[0], then 64 in every r, and (64 + 32) >> 6
        // raises each of the 16 samples by 1.
        const int16_t r[4] = {w16(e0 + e3), w16(e1 + e2), w16(e1 - e2), w16(e0 - e3)};
        for (int i = 0; i < 4; ++i) {
            uint8_t* p = dst + i * stride + j;
            *p = clip_pixel(*p + (w16(r[i] + 32) >> 6));
        }
    }
    // Leaves the buffer zeroed for the next use, which keeps the rule that a block with count 0
    // holds only zeros.
    std::memset(block, 0, 16 * sizeof(int16_t));
}

void zvc_dequant_idct4_add(uint8_t* dst, int16_t* block, ptrdiff_t stride, int qp) {
    zvc_dequant4(block, qp);
    zvc_idct4_add(dst, block, stride);
}

void zvc_idct8_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4]) {
    for (int b = 0; b < 4; ++b) {
        if (counts[b] != 0) zvc_idct4_add(dst + (b >> 1) * 4 * stride + (b & 1) * 4, blocks + 16 * b, stride);
    }
}

void zvc_idct16_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16]) {
    for (int b = 0; b < 16; ++b) {
        if (counts[b] == 0) continue;
        // The bits of b alternate between x and y: bits 0 and 2 form the column, bits 1 and 3 the
        // row. Block 6 gives x = 2, y = 1, so it lands 8 samples right and 4 rows down.
        const int x = ((b >> 2) & 1) * 2 + (b & 1);
        const int y = ((b >> 3) & 1) * 2 + ((b >> 1) & 1);
        zvc_idct4_add(dst + y * 4 * stride + x * 4, blocks + 16 * b, stride);
    }
}

// Scaling must come first, since the transform consumes and clears the coefficients; both passes
// use the same counts, so they touch the same blocks.
void zvc_dequant_idct8_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4], int qp) {
    for (int b = 0; b < 4; ++b) {
        if (counts[b] != 0) zvc_dequant4(blocks + 16 * b, qp);
    }
    zvc_idct8_add(dst, blocks, stride, counts);
}

void zvc_dequant_idct16_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16], int qp) {
    for (int b = 0; b < 16; ++b) {
        if (counts[b] != 0) zvc_dequant4(blocks + 16 * b, qp);
    }
    zvc_idct16_add(dst, blocks, stride, counts);
}

void zvc_copy_block(int width, uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int rows) {
    // memcpy requires that a source row and its destination row do not overlap.
    for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, static_cast<size_t>(width));
}

// The standard's filtering for bS 4 on 16 lines.
void zvc_filter_luma_strong(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta) {
    for (int line = 0; line < 16; ++line, pix += along) {
        const int p0 = pix[-across], p1 = pix[-2 * across], p2 = pix[-3 * across], p3 = pix[-4 * across];
        const int q0 = pix[0], q1 = pix[across], q2 = pix[2 * across], q3 = pix[3 * across];
        // An edge stronger than the thresholds is taken as picture detail and left alone. With
        // alpha or beta 0 no line passes.
        if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) continue;
        // With alpha 40 the step must be below 12 for the long filter. Flat sides of 10 and 14
        // with beta 10 then turn 10 10 10 | 14 14 14 into 11 11 12 | 13 13 14.
        const bool small_step = std::abs(p0 - q0) < ((alpha >> 2) + 2);
        if (small_step && std::abs(p2 - p0) < beta) {
            pix[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            pix[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
            pix[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            pix[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        // Each side chooses its filter separately, from the values read before either side was
        // written.
        if (small_step && std::abs(q2 - q0) < beta) {
            pix[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            pix[across] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
            pix[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
    }
}

namespace {

// The standard's filtering for bS below 4, four segments of four lines.
void filter_luma_normal(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                        const int8_t tc0[4]) {
    // Only a shortcut: the tests below would reject every line, as no absolute difference is less
    // than 0.
    if (alpha == 0 || beta == 0) return;
    for (int seg = 0; seg < 4; ++seg) {
        const int tc_base = tc0[seg];
        if (tc_base < 0) {
            // A skipped segment must still advance pix by its four lines, or later segments would
            // filter the wrong place.
            pix += 4 * along;
            continue;
        }
        for (int line = 0; line < 4; ++line, pix += along) {
            const int p0 = pix[-across], p1 = pix[-2 * across], p2 = pix[-3 * across];
            const int q0 = pix[0], q1 = pix[across], q2 = pix[2 * across];
            if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) continue;
            const bool ap = std::abs(p2 - p0) < beta;
            const bool aq = std::abs(q2 - q0) < beta;
            // Each smooth side widens the limit by 1, so a tc0 of 0 can still change p0 and q0 by
            // up to 2.
            const int tc = tc_base + ap + aq;
            // With p1 = p0 = 10 and q0 = q1 = 14 this is (16 - 4 + 4) >> 3 = 2; if tc allows it,
            // both edge samples become 12.
            const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
            pix[-across] = clip_pixel(p0 + delta);
            pix[0] = clip_pixel(q0 - delta);
            // Limited by tc_base, not the widened tc, and computed from the unfiltered p0 and q0.
            // The result lies between p1 and an average of samples, so it needs no clipping.
            if (ap) pix[-2 * across] = static_cast<uint8_t>(p1 + clip3(-tc_base, tc_base, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
            if (aq) pix[across] = static_cast<uint8_t>(q1 + clip3(-tc_base, tc_base, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
        }
    }
}

// A width known at compile time lets memcpy become a few fixed-size moves instead of a library
// call.
template <int W>
void copy_fixed(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int rows) {
#pragma GCC unroll 4
    for (int r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, W);
}

zvc_dsp make_c_table() {
    // Zeroing matters: pred4x4_mode is not set here and must stay null so that callers fall back
    // to pred4x4_add.
    zvc_dsp d{};
    for (int mode = 0; mode < 9; ++mode) d.pred4x4[mode] = kPred4x4[mode];
    d.dequant4 = zvc_dequant4;
    d.idct4_add = zvc_idct4_add;
    d.dequant_idct4_add = zvc_dequant_idct4_add;
    zvc_set_pred4x4_add<zvc_dequant_idct4_add, zvc_pred_vertical, zvc_pred_horizontal, zvc_pred_dc,
                        pred_diagonal_down_left, pred_diagonal_down_right, pred_vertical_right, pred_horizontal_down,
                        pred_vertical_left, pred_horizontal_up>(&d);
    d.idct8_add = zvc_idct8_add;
    d.idct16_add = zvc_idct16_add;
    d.dequant_idct8_add = zvc_dequant_idct8_add;
    d.dequant_idct16_add = zvc_dequant_idct16_add;
    d.copy_block[0] = copy_fixed<4>;
    d.copy_block[1] = copy_fixed<8>;
    d.copy_block[2] = copy_fixed<16>;
    d.filter_luma_strong = zvc_filter_luma_strong;
    d.filter_luma_h = zvc_filter_luma_h;
    d.filter_luma_v = zvc_filter_luma_v;
    return d;
}

}  // namespace

// Crossing a horizontal edge means stepping by whole rows, so across is the stride and along is 1;
// the vertical case swaps them.
void zvc_filter_luma_h(uint8_t* pixels, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]) {
    filter_luma_normal(pixels, stride, 1, alpha, beta, tc0);
}

void zvc_filter_luma_v(uint8_t* pixels, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]) {
    filter_luma_normal(pixels, 1, stride, alpha, beta, tc0);
}

const zvc_dsp& zvc_dsp_c() {
    // A function-local static is initialised once even if several threads make the first call
    // together.
    static const zvc_dsp table = make_c_table();
    return table;
}

const zvc_dsp& zvc_dsp_sse2() {
    static const zvc_dsp table = [] {
        // Starts from a full C table so that members without a vector version keep a working
        // routine.
        zvc_dsp d = make_c_table();
        zvc_dsp_init_sse2(&d);
        return d;
    }();
    return table;
}

const zvc_dsp& zvc_dsp_best() {
    static const zvc_dsp table = [] {
        // Works on a copy, leaving the SSE2 table unchanged; without AVX2 on the processor, the
        // copy stays equal to it.
        zvc_dsp d = zvc_dsp_sse2();
        zvc_dsp_init_avx2(&d);
        return d;
    }();
    return table;
}
