#pragma once
// Fixed tables of the coding tools that ZVC takes from H.264: CAVLC code tables, the luma
// deblocking thresholds and the dequantisation scale.
#include <cstdint>

// coeff_token, indexed [table][TotalCoeff * 4 + TrailingOnes]; table 0: nC 0..1, 1: nC 2..3,
// 2: nC 4..7, 3: nC 8 and more. Length 0 marks a combination that has no code.
extern const uint8_t zvc_coeff_token_len[4][17 * 4];
extern const uint8_t zvc_coeff_token_code[4][17 * 4];
// total_zeros for 4x4 blocks, indexed [TotalCoeff - 1][total_zeros].
extern const uint8_t zvc_total_zeros_len[15][16];
extern const uint8_t zvc_total_zeros_code[15][16];
// run_before, indexed [min(zerosLeft, 7) - 1][run_before].
extern const uint8_t zvc_run_before_len[7][15];
extern const uint8_t zvc_run_before_code[7][15];

// Deblocking thresholds by QP 0..63 (QP 52..63 use the values of 51); tc0 by [QP][bS] with
// column 0 (bS 0) holding -1, which tells the filter to leave the segment alone.
extern const uint8_t zvc_alpha[64];
extern const uint8_t zvc_beta[64];
extern const int8_t zvc_tc0[64][4];

// LevelScale4x4 with flat scaling lists, indexed [QP % 6][position] for coefficient position k
// (row k % 4, column k / 4).
extern const uint16_t zvc_level_scale[6][16];
