// AVX2 versions of the block-group dequantisation and transforms: each 128-bit half of a register
// does what one SSE2 register does in zvc_dsp_sse2.cpp (two blocks side by side), so a band of
// four blocks (16 samples wide) takes one pass. Every lane computes what the C reference computes.
// Only the code between the target pragmas is compiled for AVX2; the table takes these routines when
// the processor has it (asked at run time), so the library still runs on SSE2-only processors.
#include "pelvaro/zvc/zvc_dsp.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "pelvaro/zvc/zvc_tables.h"

// Clang ignores GCC's target pragma; it gives every function of the region the target instead.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

#define ZVC_VEC __m256i
#define ZVC_OP(name) _mm256_##name
#include "pelvaro/zvc/zvc_dsp_simd.inc"
#undef ZVC_OP
#undef ZVC_VEC
// The 128-bit forms too (overloads by register type), for the one-block intra residual.
#define ZVC_VEC __m128i
#define ZVC_OP(name) _mm_##name
#include "pelvaro/zvc/zvc_dsp_simd.inc"
#undef ZVC_OP
#undef ZVC_VEC
#include "pelvaro/zvc/zvc_dsp_single.inc"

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

// ---- Intra 4x4 prediction, every mode by one routine --------------------------------------------
// The edge samples in one register, e = p[-1, 3] twice, p[-1, 2..0], p[-1, -1], p[0..7, -1],
// p[7, -1] again and the DC value; every predicted sample of every mode is one byte of e, of
// avg2(e[k], e[k + 1]) or of avg3(e[k], e[k + 1], e[k + 2]), so a mode is three byte shuffles
// (one per source, 0x80 where another source gives the sample) ORed together.
struct ModeShuffles {
    alignas(16) uint8_t pick[9][3][16];  // [mode][edge, avg2, avg3][row * 4 + column]
};
ModeShuffles g_mode_shuffles;

inline __m128i mode_edge(const uint8_t* dst, const uint8_t* topright, ptrdiff_t stride) {
    uint32_t top, right;
    std::memcpy(&top, dst - stride, 4);
    std::memcpy(&right, topright, 4);
    // p[0..7, -1] into bytes 6..13, then the left column, the corner and p[7, -1] again.
    __m128i e = _mm_slli_si128(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(top)),
                                                  _mm_cvtsi32_si128(static_cast<int>(right))), 6);
    const int l3 = dst[3 * stride - 1];
    e = _mm_insert_epi16(e, l3 * 0x101, 0);
    e = _mm_insert_epi8(e, dst[2 * stride - 1], 2);
    e = _mm_insert_epi8(e, dst[stride - 1], 3);
    e = _mm_insert_epi8(e, dst[-1], 4);
    e = _mm_insert_epi8(e, dst[-stride - 1], 5);
    e = _mm_insert_epi8(e, static_cast<int>(right >> 24), 14);
    // DC: the four left and four above samples (bytes 1..4 and 6..9) summed.
    const __m128i sad = _mm_sad_epu8(_mm_and_si128(e, _mm_set_epi8(0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, -1, -1, -1, -1, 0)),
                                     _mm_setzero_si128());
    const int dc = (_mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4) + 4) >> 3;
    return _mm_insert_epi8(e, dc, 15);
}

void pred4x4_mode_avx2(uint8_t* dst, const uint8_t* topright, ptrdiff_t stride, int16_t* block, int qp, int mode) {
    const __m128i e = mode_edge(dst, topright, stride);
    const __m128i b = _mm_srli_si128(e, 1), c = _mm_srli_si128(e, 2);
    const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(e, c), _mm_and_si128(_mm_xor_si128(e, c), _mm_set1_epi8(1)));
    const __m128i avg2 = _mm_avg_epu8(e, b), avg3 = _mm_avg_epu8(ac, b);
    const __m128i* pick = reinterpret_cast<const __m128i*>(g_mode_shuffles.pick[mode]);
    __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(e, _mm_load_si128(pick)),
                                            _mm_shuffle_epi8(avg2, _mm_load_si128(pick + 1))),
                               _mm_shuffle_epi8(avg3, _mm_load_si128(pick + 2)));
    if (block != nullptr) {
        // The residual added to the prediction while it is still in a register.
        __m128i r01, r32;
        residual_single(block, qp, r01, r32);
        const __m128i zero = _mm_setzero_si128();
        const __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi8(out, zero), r01);
        const __m128i p23 = _mm_add_epi16(_mm_unpackhi_epi8(out, zero), _mm_shuffle_epi32(r32, 0x4E));
        out = _mm_packus_epi16(p01, p23);
    }
    const int rows[4] = {_mm_cvtsi128_si32(out), _mm_extract_epi32(out, 1), _mm_extract_epi32(out, 2),
                         _mm_extract_epi32(out, 3)};
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * stride, &rows[y], 4);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

// The shuffles are worked out from the C reference routines rather than written by hand: each
// predicted sample is matched against every byte of the three sources over a set of random edges,
// and the byte that always matches is taken. If any sample matched none, the routine is not used.
bool build_mode_shuffles(ModeShuffles* m) {
    constexpr ptrdiff_t kStride = 16;
    constexpr int kTrials = 8;
    uint32_t seed = 2026;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    // candidates[mode][sample]: bit (source * 16 + k) set while that byte has matched every trial.
    uint64_t candidates[9][16];
    for (auto& mode : candidates)
        for (uint64_t& c : mode) c = (uint64_t{1} << 48) - 1;
    for (int trial = 0; trial < kTrials; ++trial) {
        uint8_t picture[5 * kStride] = {};
        for (uint8_t& v : picture) v = next();
        uint8_t* dst = picture + kStride + 4;
        const uint8_t* topright = dst - kStride + 4;
        uint8_t e[18] = {};
        e[0] = e[1] = dst[3 * kStride - 1];
        e[2] = dst[2 * kStride - 1];
        e[3] = dst[kStride - 1];
        e[4] = dst[-1];
        e[5] = dst[-kStride - 1];
        for (int i = 0; i < 8; ++i) e[6 + i] = i < 4 ? dst[i - kStride] : topright[i - 4];
        e[14] = e[13];
        int sum = 4;
        for (int i = 0; i < 4; ++i) sum += dst[i - kStride] + dst[i * kStride - 1];
        e[15] = static_cast<uint8_t>(sum >> 3);
        uint8_t sources[3][16];
        for (int k = 0; k < 16; ++k) {
            sources[0][k] = e[k];
            sources[1][k] = static_cast<uint8_t>((e[k] + e[k + 1] + 1) >> 1);
            sources[2][k] = static_cast<uint8_t>((e[k] + 2 * e[k + 1] + e[k + 2] + 2) >> 2);
        }
        for (int mode = 0; mode < 9; ++mode) {
            uint8_t copy[5 * kStride];
            std::memcpy(copy, picture, sizeof copy);
            uint8_t* d = copy + kStride + 4;
            zvc_pred4x4(mode, d, d - kStride + 4, kStride);
            for (int n = 0; n < 16; ++n) {
                const uint8_t v = d[(n / 4) * kStride + n % 4];
                uint64_t match = 0;
                for (int s = 0; s < 3; ++s)
                    for (int k = 0; k < 16; ++k)
                        if (sources[s][k] == v) match |= uint64_t{1} << (s * 16 + k);
                candidates[mode][n] &= match;
            }
        }
    }
    for (int mode = 0; mode < 9; ++mode) {
        for (int n = 0; n < 16; ++n) {
            const uint64_t c = candidates[mode][n];
            if (c == 0) return false;
            const int bit = __builtin_ctzll(c);
            for (int s = 0; s < 3; ++s) m->pick[mode][s][n] = s == bit / 16 ? static_cast<uint8_t>(bit % 16) : 0x80;
        }
    }
    return true;
}

}  // namespace

bool zvc_cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

void zvc_dsp_init_avx2(zvc_dsp* d) {
    if (!zvc_cpu_has_avx2()) return;
    d->dequant_idct8_add = dequant_idct8_add_avx2;
    d->dequant_idct16_add = dequant_idct16_add_avx2;
    static const bool shuffles = build_mode_shuffles(&g_mode_shuffles);
    if (shuffles) d->pred4x4_mode = pred4x4_mode_avx2;
}

#else

bool zvc_cpu_has_avx2() { return false; }
void zvc_dsp_init_avx2(zvc_dsp*) {}

#endif
