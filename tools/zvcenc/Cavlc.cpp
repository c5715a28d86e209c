/*
 * Codes one block of scanned coefficients as CAVLC bits. writeBlock picks a coeff_token table from
 * nC, and parse splits the block into levels and runs, which emitBody then sends in a fixed order:
 * trailing-one signs, other levels, total zeros, runs. bitsAfterToken takes the same path without
 * a writer, so a count cannot drift from what would be written. The tables hold a length and a
 * right-aligned value at matching positions.
 */
#include "tools/zvcenc/Cavlc.h"

#include <cassert>
#include <cstdlib>

#include "tools/zvcenc/BitWriter.h"

namespace zvcenc::cavlc {
namespace {

// coeff_token lengths and code values, index TotalCoeff * 4 + TrailingOnes.
constexpr uint8_t kTokenLength[4][68] = {
    {1,  0,  0,  0,  6,  2,  0,  0,  8,  6,  3,  0,  9,  8,  7,  5,  10, 9,  8,  6,  11, 10, 9,
     7,  13, 11, 10, 8,  13, 13, 11, 9,  13, 13, 13, 10, 14, 14, 13, 11, 14, 14, 14, 13, 15, 15,
     14, 14, 15, 15, 15, 14, 16, 15, 15, 15, 16, 16, 16, 15, 16, 16, 16, 16, 16, 16, 16, 16},
    {2,  0,  0,  0,  6,  2,  0,  0,  6,  5,  3,  0,  7,  6,  6,  4,  8,  6,  6,  4,  8,  7,  7,
     5,  9,  8,  8,  6,  11, 9,  9,  6,  11, 11, 11, 7,  12, 11, 11, 9,  12, 12, 12, 11, 12, 12,
     12, 11, 13, 13, 13, 12, 13, 13, 13, 13, 13, 14, 13, 13, 14, 14, 14, 13, 14, 14, 14, 14},
    {4,  0,  0,  0,  6,  4,  0,  0,  6,  5,  4,  0,  6,  5,  5,  4,  7,  5,  5,  4,  7,  5,  5,
     4,  7,  6,  6,  4,  7,  6,  6,  4,  8,  7,  7,  5,  8,  8,  7,  6,  9,  8,  8,  7,  9,  9,
     8,  8,  9,  9,  9,  8,  10, 9,  9,  9,  10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
    {6, 0, 0, 0, 6, 6, 0, 0, 6, 6, 6, 0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
     6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
};
// Leading zeros exist only through the length at the same index. In table 0, five coefficients
// with three trailing ones are index 23: value 4 in 7 bits, sent as 0000100. Length 0 marks
// impossible pairs, such as more trailing ones than coefficients.
constexpr uint8_t kTokenBits[4][68] = {
    {1,  0,  0,  0,  5,  1, 0, 0, 7, 4, 1,  0, 7,  6,  5,  3, 7,  6,  5,  3, 7,  6,  5,
     4,  15, 6,  5,  4,  11, 14, 5, 4, 8, 10, 13, 4, 15, 14, 9, 4, 11, 10, 13, 12, 15, 14,
     9,  12, 11, 10, 13, 8,  15, 1, 9, 12, 11, 14, 13, 8, 7, 10, 9, 12, 4, 6, 5, 8},
    {3,  0,  0,  0,  11, 2,  0,  0,  7,  7,  3,  0,  7,  10, 9,  5,  7,  6,  5,  4,  4,  6,  5,
     6,  7,  6,  5,  8,  15, 6,  5,  4,  11, 14, 13, 4,  15, 10, 9,  4,  11, 14, 13, 12, 8,  10,
     9,  8,  15, 14, 13, 12, 11, 10, 9,  12, 7,  11, 6,  8,  9,  8,  10, 1,  7,  6,  5,  4},
    {15, 0,  0,  0,  15, 14, 0,  0,  11, 15, 13, 0,  8,  12, 14, 12, 15, 10, 11, 11, 11, 8,  9,
     10, 9,  14, 13, 9,  8,  10, 9,  8,  15, 14, 13, 13, 11, 14, 10, 12, 15, 10, 13, 12, 11, 14,
     9,  12, 8,  10, 13, 8,  13, 7,  9,  12, 9,  12, 11, 10, 5,  8,  7,  6,  1,  4,  3,  2},
    {3,  0,  0,  0,  0,  1,  0,  0,  4,  5,  6,  0,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
     42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
};

// total_zeros of 4x4 blocks, [TotalCoeff - 1][total_zeros].
constexpr uint8_t kZerosLength[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9}, {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},       {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},             {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},                   {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},                         {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},                               {4, 4, 2, 1, 3},
    {3, 3, 1, 2},                                     {2, 2, 1},
    {1, 1},
};
// A row for n coefficients has 17 - n real entries, since a block of 16 has no room for more
// zeros. The rest are zero-filled and would send nothing.
constexpr uint8_t kZerosBits[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1}, {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},       {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},             {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},                   {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},                         {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},                               {0, 1, 1, 1, 1},
    {0, 1, 1, 1},                                     {0, 1, 1},
    {0, 1},
};

// run_before, [min(zerosLeft, 7) - 1][run_before].
constexpr uint8_t kRunLength[7][15] = {
    {1, 1},          {1, 2, 2},          {2, 2, 2, 2},      {2, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3},
    {2, 3, 3, 3, 3, 3, 3}, {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};
// The last row serves every zerosLeft from 7 up, hence its 15 entries for runs 0 to 14.
constexpr uint8_t kRunBits[7][15] = {
    {1, 0},          {1, 1, 0},          {3, 2, 1, 0},      {3, 2, 1, 1, 0}, {3, 2, 3, 2, 1, 0},
    {3, 0, 1, 3, 2, 5, 4}, {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

bool empty(const int16_t* scan, int count) {
    int16_t any = 0;
    for (int k = 0; k < count; ++k) any |= scan[k];
    return any == 0;
}

// Expects nC of 0 or more; writeBlock deals with negative values before it calls this.
int tableFor(int nC) {
    if (nC < 2) return 0;
    if (nC < 4) return 1;
    if (nC < 8) return 2;
    return 3;
}

// The block taken apart: levels from the highest-frequency coefficient down, with runs.
struct Parsed {
    int totalCoeff = 0;
    int trailingOnes = 0;
    int totalZeros = 0;
    int levels[16];
    int runs[16];
};

// Takes at most 16 coefficients, the size of the arrays. The scan 0, 3, 0, 1, -1, -1, 0, 1
// followed by zeros gives levels 1, -1, -1, 1, 3, runs 1, 0, 0, 1, 1, three trailing ones and
// totalZeros 3.
Parsed parse(const int16_t* scan, int count) {
    Parsed p;
    int pos[16];
    for (int k = count - 1; k >= 0; --k) {
        if (scan[k] != 0) {
            p.levels[p.totalCoeff] = scan[k];
            pos[p.totalCoeff] = k;
            ++p.totalCoeff;
        }
    }
    // Without a coefficient pos[0] is never set, so the lines below must not run.
    if (p.totalCoeff == 0) return p;
    // Counts only zeros below the highest nonzero position: 7 + 1 - 5 = 3 in the example.
    p.totalZeros = pos[0] + 1 - p.totalCoeff;
    for (int i = 0; i < p.totalCoeff; ++i)
        p.runs[i] = i + 1 < p.totalCoeff ? pos[i] - pos[i + 1] - 1 : pos[i];
    // Stops at three even if more ones follow; a fourth is coded as an ordinary level.
    while (p.trailingOnes < 3 && p.trailingOnes < p.totalCoeff && std::abs(p.levels[p.trailingOnes]) == 1)
        ++p.trailingOnes;
    return p;
}

// Emits (or only counts, with bw null) everything after the coeff_token.
int emitBody(BitWriter* bw, const Parsed& p, int count) {
    int bits = 0;
    auto put = [&](uint32_t v, int n) {
        if (bw) bw->put(v, n);
        bits += n;
    };
    int suffixLength = p.totalCoeff > 10 && p.trailingOnes < 3 ? 1 : 0;
    for (int i = 0; i < p.totalCoeff; ++i) {
        int level = p.levels[i];
        if (i < p.trailingOnes) {
            put(level < 0 ? 1 : 0, 1);
            continue;
        }
        int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
        // With fewer than three trailing ones, the next level cannot be 1 or -1, or parse would
        // have counted it. Codes therefore start at 2, and the shift moves them to 0: level 2 goes
        // from 2 to 0, and -2 from 3 to 1.
        if (i == p.trailingOnes && p.trailingOnes < 3) levelCode -= 2;
        int prefix, suffix = 0, suffixSize = 0;
        if (suffixLength == 0) {
            if (levelCode < 14) {
                prefix = levelCode;
            } else if (levelCode < 30) {
                prefix = 14;
                suffix = levelCode - 14;
                suffixSize = 4;
            } else {
                prefix = 15;
                suffix = levelCode - 30;
                suffixSize = 12;
            }
        } else if (levelCode < (15 << suffixLength)) {
            // With suffixLength 1, level 3 has code 4: prefix 2 and suffix 0, written 0010.
            prefix = levelCode >> suffixLength;
            suffix = levelCode & ((1 << suffixLength) - 1);
            suffixSize = suffixLength;
        } else {
            prefix = 15;
            suffix = levelCode - (15 << suffixLength);
            suffixSize = 12;
        }
        assert(suffix < (1 << 12) && "level beyond what level_prefix 15 carries");
        put(1, prefix + 1);   // prefix zeros, then the one bit
        put(static_cast<uint32_t>(suffix), suffixSize);
        // The order matters: a first level of 4 raises the length from 0 to 1 here and, being
        // above 3, to 2 on the next line. Later limits are 6, 12, 24 and 48, and the length stops
        // at 6.
        if (suffixLength == 0) suffixLength = 1;
        if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }
    // A full block has no zeros to announce, so the code is left out.
    if (p.totalCoeff < count) {
        assert(count >= 15);
        Code z = totalZeros(p.totalCoeff, p.totalZeros);
        put(z.bits, z.length);
    }
    int zerosLeft = p.totalZeros;
    // The run of the lowest coefficient is never sent, because it is whatever zeros remain. The
    // example sends 10, 1, 1, 01 and leaves one zero over.
    for (int i = 0; i + 1 < p.totalCoeff && zerosLeft > 0; ++i) {
        Code r = runBefore(zerosLeft, p.runs[i]);
        put(r.bits, r.length);
        zerosLeft -= p.runs[i];
    }
    return bits;
}

} // namespace

Code coeffToken(int table, int totalCoeff, int trailingOnes) {
    int i = totalCoeff * 4 + trailingOnes;
    return {kTokenLength[table][i], kTokenBits[table][i]};
}

Code totalZeros(int totalCoeff, int zeros) {
    return {kZerosLength[totalCoeff - 1][zeros], kZerosBits[totalCoeff - 1][zeros]};
}

// zerosLeft must be at least 1, which emitBody's loop condition ensures; 0 would index before the
// table.
Code runBefore(int zerosLeft, int run) {
    int t = zerosLeft > 7 ? 6 : zerosLeft - 1;
    return {kRunLength[t][run], kRunBits[t][run]};
}

// Returns the number of nonzero coefficients. A negative nC has its own two-bit empty token, 01,
// and requires an all-zero block.
int writeBlock(BitWriter& bw, const int16_t* scan, int count, int nC) {
    if (empty(scan, count)) {
        Code t = nC < 0 ? Code{2, 1} : coeffToken(tableFor(nC), 0, 0);
        bw.put(t.bits, t.length);
        return 0;
    }
    Parsed p = parse(scan, count);
    if (nC < 0) {
        // Chroma DC: the twin never sends DC coefficients, so only the empty token is needed.
        assert(p.totalCoeff == 0);
        bw.put(1, 2);
        return 0;
    }
    Code t = coeffToken(tableFor(nC), p.totalCoeff, p.trailingOnes);
    bw.put(t.bits, t.length);
    if (p.totalCoeff > 0) emitBody(&bw, p, count);
    return p.totalCoeff;
}

// Leaves out the token because its length depends on nC, which is not known here.
int bitsAfterToken(const int16_t* scan, int count) {
    if (empty(scan, count)) return 0;
    Parsed p = parse(scan, count);
    return p.totalCoeff > 0 ? emitBody(nullptr, p, count) : 0;
}

} // namespace zvcenc::cavlc
