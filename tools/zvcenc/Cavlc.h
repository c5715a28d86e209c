#pragma once
// CAVLC residual block coding (coeff_token, trailing-one signs, levels, total_zeros, run_before)
// with the code tables of H.264, shared by the ZVC and the H.264 writers.
#include <cstdint>

namespace zvcenc {

class BitWriter;

namespace cavlc {

// Writes one block whose levels are given in scan order (`count` of them: 16 for 4x4 blocks, 15
// for chroma AC, 4 for chroma DC). nC selects the coeff_token table: -1 is the chroma DC table
// (only an empty block is supported there), 0..1, 2..3, 4..7 and 8 or more the 4x4 tables.
// Returns TotalCoeff.
int writeBlock(BitWriter& bw, const int16_t* scan, int count, int nC);

// Exact bits of everything a block writes after its coeff_token (count 15 or 16).
int bitsAfterToken(const int16_t* scan, int count);
// The longest coeff_token of any table.
inline constexpr int kMaxTokenBits = 16;
// Largest level magnitude that every suffix length can carry without a level_prefix above 15.
inline constexpr int kMaxLevel = 2063;

// Code tables, exposed for the table sanity tests.
struct Code {
    uint8_t length;
    uint16_t bits;
};
// coeff_token for table t (0: nC 0..1, 1: 2..3, 2: 4..7, 3: 8 or more), TotalCoeff, TrailingOnes.
Code coeffToken(int table, int totalCoeff, int trailingOnes);
// total_zeros of 4x4 blocks for TotalCoeff 1..15.
Code totalZeros(int totalCoeff, int zeros);
// run_before for zerosLeft 1..6 and 7 or more.
Code runBefore(int zerosLeft, int run);

} // namespace cavlc
} // namespace zvcenc
