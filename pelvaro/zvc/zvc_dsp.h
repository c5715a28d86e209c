#pragma once
// Block routines of the ZVC reconstruction. The decoder calls them through one table so that
// vectorised versions can replace the C reference routines member by member; every replacement
// must give the same samples as the reference for every input.
#include <cstddef>
#include <cstdint>
#include <cstring>

using zvc_pred4x4_fn = void (*)(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride);
using zvc_dequant_idct4_add_fn = void (*)(uint8_t* dst, int16_t* block, ptrdiff_t stride, int qp);
using zvc_pred4x4_add_fn = void (*)(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride, int16_t* block, int qp);

struct zvc_dsp {
    // Intra 4x4 prediction, modes 0 to 8, in place at dst. The above-right samples p[4..7, -1] come
    // from `topright` so that a caller can substitute them; the others are read around dst.
    void (*pred4x4[9])(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride);
    // pred4x4[mode] followed, for a coded block (first index 1), by dequant_idct4_add of its
    // coefficients: one call per intra block, chosen by (coded, mode), with no branch on whether the
    // block is coded (a coin toss on intra-heavy content). Entries [0] only predict.
    zvc_pred4x4_add_fn pred4x4_add[2][9];
    // What pred4x4_add[block != null][mode] does (block null: prediction only), by one routine
    // without a branch or a call on the mode; null where the table has none (the caller then goes
    // through pred4x4_add). On intra-heavy content the next block's mode is close to random, so a
    // call through pred4x4_add mostly misses the processor's target prediction; this one never does.
    void (*pred4x4_mode)(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride, int16_t* block, int qp, int mode);
    // Dequantises 16 coefficients in place at qp 0..63.
    void (*dequant4)(int16_t* block, int qp);
    // Inverse transform of one block added to dst with clipping; clears the block afterwards.
    void (*idct4_add)(uint8_t* dst, int16_t* block, ptrdiff_t stride);
    // dequant4 and idct4_add of one block in one step.
    void (*dequant_idct4_add)(uint8_t* dst, int16_t* block, ptrdiff_t stride, int qp);
    // Four blocks in raster order of an 8x8 area. Blocks whose count is 0 must be all zero; they add
    // nothing and may be skipped.
    void (*idct8_add)(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4]);
    // Sixteen blocks in the standard's 4x4 block order of a 16x16 area, the same way.
    void (*idct16_add)(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16]);
    // idct8_add and idct16_add of blocks that dequant4 has not yet seen: each coded block is
    // dequantised at qp first.
    void (*dequant_idct8_add)(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4], int qp);
    void (*dequant_idct16_add)(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16], int qp);
    // Copies `rows` rows 4, 8 or 16 samples wide (index 0, 1, 2).
    void (*copy_block[3])(uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride, int rows);
    // Strong (bS 4) luma filter on 16 lines; `across` steps over the edge, `along` along it.
    void (*filter_luma_strong)(uint8_t* pixels, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
    // bS 1..3 luma filter across a horizontal edge (pixels = first q0 sample, 16 columns) and across
    // a vertical edge (16 rows); one tc0 per segment of four lines, negative skips the segment.
    void (*filter_luma_h)(uint8_t* pixels, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]);
    void (*filter_luma_v)(uint8_t* pixels, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]);
};

// The C reference routines.
// Prediction modes 0 to 2 (vertical, horizontal, DC), shared by every table and defined here so
// that the combined routines of pred4x4_add inline them.
inline void zvc_pred_vertical(uint8_t* dst, const uint8_t*, ptrdiff_t stride) {
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * stride, dst - stride, 4);
}
inline void zvc_pred_horizontal(uint8_t* dst, const uint8_t*, ptrdiff_t stride) {
    for (int y = 0; y < 4; ++y) std::memset(dst + y * stride, dst[y * stride - 1], 4);
}
inline void zvc_pred_dc(uint8_t* dst, const uint8_t*, ptrdiff_t stride) {
    int sum = 4;
    for (int i = 0; i < 4; ++i) sum += dst[i - stride] + dst[i * stride - 1];
    for (int y = 0; y < 4; ++y) std::memset(dst + y * stride, sum >> 3, 4);
}
void zvc_pred4x4(int mode, uint8_t* dst, const uint8_t* topright, ptrdiff_t stride);
void zvc_dequant4(int16_t* block, int qp);
void zvc_idct4_add(uint8_t* dst, int16_t* block, ptrdiff_t stride);
void zvc_dequant_idct4_add(uint8_t* dst, int16_t* block, ptrdiff_t stride, int qp);
void zvc_idct8_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4]);
void zvc_idct16_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16]);
void zvc_dequant_idct8_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4], int qp);
void zvc_dequant_idct16_add(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16], int qp);
void zvc_copy_block(int width, uint8_t* dst, ptrdiff_t dst_stride, const uint8_t* src, ptrdiff_t src_stride,
                    int rows);
void zvc_filter_luma_strong(uint8_t* pixels, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void zvc_filter_luma_h(uint8_t* pixels, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]);
void zvc_filter_luma_v(uint8_t* pixels, ptrdiff_t stride, int alpha, int beta, const int8_t tc0[4]);

// The table of C reference routines, and the table the decoder uses (the best this machine runs:
// the SSE2 table with the AVX2 members where the processor has them).
const zvc_dsp& zvc_dsp_c();
const zvc_dsp& zvc_dsp_best();
// The C table with the SSE2 members (the baseline of every x86-64 processor).
const zvc_dsp& zvc_dsp_sse2();
// Replaces the members that have SSE2 versions (nothing where the compiler targets no SSE2).
void zvc_dsp_init_sse2(zvc_dsp* d);
// Replaces the members that have AVX2 versions when this processor has AVX2 (asked at run time).
void zvc_dsp_init_avx2(zvc_dsp* d);
bool zvc_cpu_has_avx2();

// One member of pred4x4_add: Pred, then Add where the block is coded (Add null: prediction only).
template <zvc_pred4x4_fn Pred, zvc_dequant_idct4_add_fn Add>
void zvc_pred4x4_then_add(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride, int16_t* block, int qp) {
    Pred(dst, topright, stride);
    if constexpr (Add != nullptr) Add(dst, block, stride, qp);
}

// Fills pred4x4_add from a table's nine prediction routines (modes 0 to 8) and its
// dequant_idct4_add; they must be the same routines as its pred4x4 and dequant_idct4_add members.
template <zvc_dequant_idct4_add_fn Add, zvc_pred4x4_fn... Preds>
void zvc_set_pred4x4_add(zvc_dsp* d) {
    static_assert(sizeof...(Preds) == 9);
    const zvc_pred4x4_add_fn only[9] = {zvc_pred4x4_then_add<Preds, nullptr>...};
    const zvc_pred4x4_add_fn coded[9] = {zvc_pred4x4_then_add<Preds, Add>...};
    for (int mode = 0; mode < 9; ++mode) {
        d->pred4x4_add[0][mode] = only[mode];
        d->pred4x4_add[1][mode] = coded[mode];
    }
}
