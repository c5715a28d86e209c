// SSE2 versions of the transform, dequantisation and directional intra prediction routines. Every
// lane computes what the C reference computes: 16-bit wrapping adds and arithmetic shifts in the
// transform, a 16-bit product (or a saturated 32-bit one) in the dequantisation, the same byte
// averages in the prediction.
#include "pelvaro/zvc/zvc_dsp.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

#include "pelvaro/zvc/zvc_tables.h"

namespace {

inline __m128i load4x2(const int16_t* a, const int16_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

#define ZVC_VEC __m128i
#define ZVC_OP(name) _mm_##name
#include "pelvaro/zvc/zvc_dsp_simd.inc"
#undef ZVC_OP
#undef ZVC_VEC

// Residual rows of two 4x4 blocks side by side: out[i] holds row i, block a in lanes 0..3 and
// block b in lanes 4..7, already rounded and shifted ((r + 32) >> 6).
inline void transform_pair(const int16_t* a, const int16_t* b, __m128i out[4]) {
    // Columns of the coefficients (position k is row k % 4, column k / 4): lane i is row i.
    const __m128i c[4] = {load4x2(a, b), load4x2(a + 4, b + 4), load4x2(a + 8, b + 8), load4x2(a + 12, b + 12)};
    transform_columns(c, out);
}

inline void clear_block(int16_t* block) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8), _mm_setzero_si128());
}

// Adds two blocks' residual to an 8-wide area.
inline void add_pair(uint8_t* dst, ptrdiff_t stride, int16_t* a, int16_t* b) {
    __m128i res[4];
    transform_pair(a, b, res);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = dst + i * stride;
        const __m128i pixels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(_mm_add_epi16(pixels, res[i]), zero));
    }
    clear_block(a);
    clear_block(b);
}

alignas(16) const int16_t kZeroBlock[16] = {};

void idct4_add_sse2(uint8_t* dst, int16_t* block, ptrdiff_t stride) {
    __m128i res[4];
    transform_pair(block, kZeroBlock, res);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = dst + i * stride;
        int32_t word;
        std::memcpy(&word, p, 4);
        const __m128i pixels = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero);
        word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_add_epi16(pixels, res[i]), zero));
        std::memcpy(p, &word, 4);
    }
    clear_block(block);
}

void idct8_add_sse2(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4]) {
    if (counts[0] | counts[1]) add_pair(dst, stride, blocks, blocks + 16);
    if (counts[2] | counts[3]) add_pair(dst + 4 * stride, stride, blocks + 32, blocks + 48);
}

void idct16_add_sse2(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16]) {
    // Horizontal neighbours are consecutive in the standard order: (0,1) (4,5) on block row 0,
    // (2,3) (6,7) on row 1, (8,9) (12,13) on row 2, (10,11) (14,15) on row 3.
    static const uint8_t kPairs[8] = {0, 4, 2, 6, 8, 12, 10, 14};
#pragma GCC unroll 8
    for (int n = 0; n < 8; ++n) {
        const int b = kPairs[n];
        if ((counts[b] | counts[b + 1]) == 0) continue;
        const int x = ((b >> 2) & 1) * 8, y = (((b >> 3) & 1) * 2 + ((b >> 1) & 1)) * 4;
        add_pair(dst + y * stride + x, stride, blocks + 16 * b, blocks + 16 * (b + 1));
    }
}

// Eight coefficients times their scales, as zvc_dequant4 computes them.
inline __m128i dequant8(__m128i c, __m128i s, int q) { return dequant_lanes(c, s, q); }

void dequant4_sse2(int16_t* block, int qp) {
    const int16_t* scale = reinterpret_cast<const int16_t*>(zvc_level_scale[qp % 6]);
    const int q = qp / 6;
    for (int half = 0; half < 16; half += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + half));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + half), dequant8(c, s, q));
    }
}

// Dequantises two blocks in place; a block of zeros stays zeros, so both are taken as they come.
inline void dequant_pair(int16_t* a, int16_t* b, const int16_t* scale, int q) {
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8));
    int16_t* const blocks[2] = {a, b};
    for (int16_t* block : blocks) {
        __m128i* lo = reinterpret_cast<__m128i*>(block);
        __m128i* hi = reinterpret_cast<__m128i*>(block + 8);
        _mm_storeu_si128(lo, dequant8(_mm_loadu_si128(lo), s0, q));
        _mm_storeu_si128(hi, dequant8(_mm_loadu_si128(hi), s1, q));
    }
}

void dequant_idct8_add_sse2(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[4], int qp) {
    const int16_t* scale = reinterpret_cast<const int16_t*>(zvc_level_scale[qp % 6]);
    const int q = qp / 6;
    for (int row = 0; row < 2; ++row) {
        if ((counts[2 * row] | counts[2 * row + 1]) == 0) continue;
        int16_t* a = blocks + 32 * row;
        dequant_pair(a, a + 16, scale, q);
        add_pair(dst + 4 * row * stride, stride, a, a + 16);
    }
}

void dequant_idct16_add_sse2(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16], int qp) {
    const int16_t* scale = reinterpret_cast<const int16_t*>(zvc_level_scale[qp % 6]);
    const int q = qp / 6;
    static const uint8_t kPairs[8] = {0, 4, 2, 6, 8, 12, 10, 14};
#pragma GCC unroll 8
    for (int n = 0; n < 8; ++n) {
        const int b = kPairs[n];
        if ((counts[b] | counts[b + 1]) == 0) continue;
        const int x = ((b >> 2) & 1) * 8, y = (((b >> 3) & 1) * 2 + ((b >> 1) & 1)) * 4;
        dequant_pair(blocks + 16 * b, blocks + 16 * (b + 1), scale, q);
        add_pair(dst + y * stride + x, stride, blocks + 16 * b, blocks + 16 * (b + 1));
    }
}

#include "pelvaro/zvc/zvc_dsp_single.inc"

void dequant_idct4_add_sse2(uint8_t* dst, int16_t* block, ptrdiff_t stride, int qp) {
    __m128i q01, q32;
    residual_single(block, qp, q01, q32);
    const __m128i zero = _mm_setzero_si128();
    uint32_t w0, w1, w2, w3;
    std::memcpy(&w0, dst, 4);
    std::memcpy(&w1, dst + stride, 4);
    std::memcpy(&w2, dst + 2 * stride, 4);
    std::memcpy(&w3, dst + 3 * stride, 4);
    const __m128i p01 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(w0 | static_cast<uint64_t>(w1) << 32)), zero);
    const __m128i p32 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(w3 | static_cast<uint64_t>(w2) << 32)), zero);
    const uint64_t o01 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(_mm_add_epi16(p01, q01), zero)));
    const uint64_t o32 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(_mm_add_epi16(p32, q32), zero)));
    w0 = static_cast<uint32_t>(o01);
    w1 = static_cast<uint32_t>(o01 >> 32);
    w3 = static_cast<uint32_t>(o32);
    w2 = static_cast<uint32_t>(o32 >> 32);
    std::memcpy(dst, &w0, 4);
    std::memcpy(dst + stride, &w1, 4);
    std::memcpy(dst + 2 * stride, &w2, 4);
    std::memcpy(dst + 3 * stride, &w3, 4);
}

// ---- Intra 4x4 prediction, modes 3 to 8 ---------------------------------------------------------
// Each of these modes is a pattern of two filters over a line of edge samples: the two-tap
// average avg2(a, b) = (a + b + 1) >> 1 and the three-tap avg3(a, b, c) = (a + 2b + c + 2) >> 2.
// Both are computed for the whole line at once (avg3 exactly as floor((floor((a + c) / 2) + b + 1) / 2),
// which equals it for all byte values), and the block's rows are picked from the results.

struct EdgeFilters {
    alignas(16) uint8_t avg2[16];  // avg2(e[k], e[k + 1])
    alignas(16) uint8_t avg3[16];  // avg3(e[k], e[k + 1], e[k + 2])
    explicit EdgeFilters(__m128i e) {
        const __m128i b = _mm_srli_si128(e, 1), c = _mm_srli_si128(e, 2);
        const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(e, c), _mm_and_si128(_mm_xor_si128(e, c), _mm_set1_epi8(1)));
        _mm_store_si128(reinterpret_cast<__m128i*>(avg2), _mm_avg_epu8(e, b));
        _mm_store_si128(reinterpret_cast<__m128i*>(avg3), _mm_avg_epu8(ac, b));
    }
};

inline void put4(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 4); }

// The left column p[-1, 0..3].
inline uint32_t left_bytes(const uint8_t* dst, ptrdiff_t stride, int& l0, int& l1, int& l2, int& l3) {
    l0 = dst[-1];
    l1 = dst[stride - 1];
    l2 = dst[2 * stride - 1];
    l3 = dst[3 * stride - 1];
    return static_cast<uint32_t>(l0 | l1 << 8 | l2 << 16) | static_cast<uint32_t>(l3) << 24;
}

// e[0..8] = p[-1, 3], p[-1, 2], p[-1, 1], p[-1, 0], p[-1, -1], p[0..3, -1].
inline __m128i corner_edge(const uint8_t* dst, ptrdiff_t stride) {
    int l0, l1, l2, l3;
    left_bytes(dst, stride, l0, l1, l2, l3);
    uint32_t top;
    std::memcpy(&top, dst - stride, 4);
    const uint64_t low = static_cast<uint64_t>(l3 | l2 << 8 | l1 << 16) | static_cast<uint64_t>(l0) << 24 |
                         static_cast<uint64_t>(dst[-stride - 1]) << 32 | static_cast<uint64_t>(top & 0xFFFFFF) << 40;
    return _mm_set_epi64x(static_cast<int64_t>(top >> 24), static_cast<int64_t>(low));
}

// e[0..8] = p[0..7, -1], p[7, -1].
inline __m128i top_edge(const uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    uint32_t top, right;
    std::memcpy(&top, dst - stride, 4);
    std::memcpy(&right, topright, 4);
    return _mm_set_epi64x(static_cast<int64_t>(right >> 24), static_cast<int64_t>(top | static_cast<uint64_t>(right) << 32));
}

void pred_diagonal_down_left_sse2(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const EdgeFilters f(top_edge(dst, topright, stride));
    for (int y = 0; y < 4; ++y) put4(dst + y * stride, f.avg3 + y);
}

void pred_vertical_left_sse2(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    const EdgeFilters f(top_edge(dst, topright, stride));
    put4(dst, f.avg2);
    put4(dst + stride, f.avg3);
    put4(dst + 2 * stride, f.avg2 + 1);
    put4(dst + 3 * stride, f.avg3 + 1);
}

void pred_diagonal_down_right_sse2(uint8_t* dst, const uint8_t*, ptrdiff_t stride) {
    const EdgeFilters f(corner_edge(dst, stride));
    for (int y = 0; y < 4; ++y) put4(dst + y * stride, f.avg3 + 3 - y);
}

void pred_vertical_right_sse2(uint8_t* dst, const uint8_t*, ptrdiff_t stride) {
    const EdgeFilters f(corner_edge(dst, stride));
    put4(dst, f.avg2 + 4);
    put4(dst + stride, f.avg3 + 3);
    dst[2 * stride] = f.avg3[2];
    std::memcpy(dst + 2 * stride + 1, f.avg2 + 4, 3);
    dst[3 * stride] = f.avg3[1];
    std::memcpy(dst + 3 * stride + 1, f.avg3 + 3, 3);
}

void pred_horizontal_down_sse2(uint8_t* dst, const uint8_t*, ptrdiff_t stride) {
    const __m128i e = corner_edge(dst, stride);
    const EdgeFilters f(e);
    // Rows 1 to 3 alternate the two filters: avg2[k], avg3[k], avg2[k + 1], avg3[k + 1].
    alignas(16) uint8_t mixed[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(mixed),
                    _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(f.avg2)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(f.avg3))));
    std::memcpy(dst, mixed + 6, 2);
    std::memcpy(dst + 2, f.avg3 + 4, 2);
    put4(dst + stride, mixed + 4);
    put4(dst + 2 * stride, mixed + 2);
    put4(dst + 3 * stride, mixed);
}

void pred_horizontal_up_sse2(uint8_t* dst, const uint8_t*, ptrdiff_t stride) {
    int l0, l1, l2, l3;
    const uint32_t left = left_bytes(dst, stride, l0, l1, l2, l3);
    // e = p[-1, 0..3] followed by p[-1, 3] repeated.
    const uint64_t repeated = 0x0101010101010101ull * static_cast<uint64_t>(l3);
    const EdgeFilters f(_mm_set_epi64x(static_cast<int64_t>(repeated), static_cast<int64_t>(left | (repeated << 32))));
    alignas(16) uint8_t mixed[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(mixed),
                    _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(f.avg2)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(f.avg3))));
    for (int y = 0; y < 4; ++y) put4(dst + y * stride, mixed + 2 * y);
}

}  // namespace

void zvc_dsp_init_sse2(zvc_dsp* d) {
    d->pred4x4[3] = pred_diagonal_down_left_sse2;
    d->pred4x4[4] = pred_diagonal_down_right_sse2;
    d->pred4x4[5] = pred_vertical_right_sse2;
    d->pred4x4[6] = pred_horizontal_down_sse2;
    d->pred4x4[7] = pred_vertical_left_sse2;
    d->pred4x4[8] = pred_horizontal_up_sse2;
    d->dequant4 = dequant4_sse2;
    d->idct4_add = idct4_add_sse2;
    d->dequant_idct4_add = dequant_idct4_add_sse2;
    zvc_set_pred4x4_add<dequant_idct4_add_sse2, zvc_pred_vertical, zvc_pred_horizontal, zvc_pred_dc,
                        pred_diagonal_down_left_sse2, pred_diagonal_down_right_sse2, pred_vertical_right_sse2,
                        pred_horizontal_down_sse2, pred_vertical_left_sse2, pred_horizontal_up_sse2>(d);
    d->idct8_add = idct8_add_sse2;
    d->idct16_add = idct16_add_sse2;
    d->dequant_idct8_add = dequant_idct8_add_sse2;
    d->dequant_idct16_add = dequant_idct16_add_sse2;
}

#else

void zvc_dsp_init_sse2(zvc_dsp*) {}

#endif
