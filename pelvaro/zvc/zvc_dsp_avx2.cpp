// AVX2 versions of the block-group dequantisation and transforms: each 128-bit half of a register
// does what one SSE2 register does in zvc_dsp_sse2.cpp (two blocks side by side), so a band of
// four blocks (16 samples wide) takes one pass. Every lane computes what the C reference computes.
// Only the code between the target pragmas is compiled for AVX2; the table takes these routines when
// the processor has it (asked at run time), so the library still runs on SSE2-only processors.
#include "pelvaro/zvc/zvc_dsp.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "pelvaro/zvc/zvc_tables.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

#define ZVC_VEC __m256i
#define ZVC_OP(name) _mm256_##name
#include "pelvaro/zvc/zvc_dsp_simd.inc"
#undef ZVC_OP
#undef ZVC_VEC

// Four blocks a, b (lower half) and c, d (upper half): dequantised, transformed and rounded; out[i]
// holds row i of a, b, c and d in that order. The blocks are cleared.
inline void transform_quad(int16_t* a, int16_t* b, int16_t* c, int16_t* d, __m256i scale, int q, __m256i out[4]) {
    __m256i* const blocks[4] = {reinterpret_cast<__m256i*>(a), reinterpret_cast<__m256i*>(b),
                                reinterpret_cast<__m256i*>(c), reinterpret_cast<__m256i*>(d)};
    // Each block register holds its columns (position k is row k % 4, column k / 4): (c0, c1 | c2, c3).
    __m256i v[4];
    for (int n = 0; n < 4; ++n) {
        v[n] = dequant_lanes(_mm256_loadu_si256(blocks[n]), scale, q);
        _mm256_storeu_si256(blocks[n], _mm256_setzero_si256());
    }
    const __m256i ab02 = _mm256_unpacklo_epi64(v[0], v[1]), ab13 = _mm256_unpackhi_epi64(v[0], v[1]);
    const __m256i cd02 = _mm256_unpacklo_epi64(v[2], v[3]), cd13 = _mm256_unpackhi_epi64(v[2], v[3]);
    // Column j of the four blocks: (a, b | c, d), lane i is row i.
    const __m256i c0 = _mm256_permute2x128_si256(ab02, cd02, 0x20), c2 = _mm256_permute2x128_si256(ab02, cd02, 0x31);
    const __m256i c1 = _mm256_permute2x128_si256(ab13, cd13, 0x20), c3 = _mm256_permute2x128_si256(ab13, cd13, 0x31);
    const __m256i columns[4] = {c0, c1, c2, c3};
    transform_columns(columns, out);
}

// Adds 16 residual samples to 16 pixels with clipping.
inline __m128i add_row(__m128i pixels, __m256i residual) {
    const __m256i sum = _mm256_add_epi16(_mm256_cvtepu8_epi16(pixels), residual);
    return _mm_packus_epi16(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
}

void dequant_idct16_add_avx2(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t counts[16], int qp) {
    const __m256i scale = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zvc_level_scale[qp % 6]));
    const int q = qp / 6;
    // Block rows of the standard order: (0, 1, 4, 5), (2, 3, 6, 7), (8, 9, 12, 13), (10, 11, 14, 15).
    // Bit n of `coded`: block n has a count.
    const unsigned coded = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts)), _mm_setzero_si128()))) &
                           0xffff;
    static const uint8_t kBands[4] = {0, 2, 8, 10};
#pragma GCC unroll 4
    for (int band = 0; band < 4; ++band) {
        const int b = kBands[band];
        if ((coded & (0x33u << b)) == 0) continue;
        __m256i res[4];
        transform_quad(blocks + 16 * b, blocks + 16 * (b + 1), blocks + 16 * (b + 4), blocks + 16 * (b + 5), scale, q,
                       res);
        uint8_t* row = dst + 4 * band * stride;
        for (int i = 0; i < 4; ++i) {
            __m128i* p = reinterpret_cast<__m128i*>(row + i * stride);
            _mm_storeu_si128(p, add_row(_mm_loadu_si128(p), res[i]));
        }
    }
}

// Both 4 x 8 halves of an 8x8 area in one pass: blocks 0, 1 (rows 0..3) and 2, 3 (rows 4..7). The
// caller has a coded block in the area; empty blocks are zeros and add nothing.
void dequant_idct8_add_avx2(uint8_t* dst, int16_t* blocks, ptrdiff_t stride, const uint8_t* /*counts*/, int qp) {
    const __m256i scale = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zvc_level_scale[qp % 6]));
    __m256i res[4];
    transform_quad(blocks, blocks + 16, blocks + 32, blocks + 48, scale, qp / 6, res);
    for (int i = 0; i < 4; ++i) {
        uint8_t* upper = dst + i * stride;
        uint8_t* lower = upper + 4 * stride;
        const __m128i pixels = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower)));
        const __m128i sum = add_row(pixels, res[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(upper), sum);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lower), _mm_unpackhi_epi64(sum, sum));
    }
}

}  // namespace

#pragma GCC pop_options

bool zvc_cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

void zvc_dsp_init_avx2(zvc_dsp* d) {
    if (!zvc_cpu_has_avx2()) return;
    d->dequant_idct8_add = dequant_idct8_add_avx2;
    d->dequant_idct16_add = dequant_idct16_add_avx2;
}

#else

bool zvc_cpu_has_avx2() { return false; }
void zvc_dsp_init_avx2(zvc_dsp*) {}

#endif
