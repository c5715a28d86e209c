/*
 * Answers the H.264 lookups needed to code a macroblock: chroma QP, coded_block_pattern numbers,
 * and which neighbours a 4x4 block may predict from. The functions keep no state; the result of
 * neighbours() is the input twinMode() judges a prediction mode by.
 */
#include "tools/zvcenc/H264Tables.h"

#include <algorithm>

namespace zvcenc::h264 {

const uint8_t kIntraCbp[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
const uint8_t kInterCbp[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                               14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                               17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

int chromaQp(int qpi) {
    static constexpr uint8_t kHigh[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                          36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    // Below 30 the value maps to itself; from there chroma QP grows more slowly, so 30 gives 29
    // and 51 gives 39.
    qpi = std::clamp(qpi, 0, 51);
    return qpi < 30 ? qpi : kHigh[qpi - 30];
}

Neighbours neighbours(int mbX, int mbY, int widthMbs, int k) {
    // Where the above-right samples of each block lie: 1 the macroblock above, 2 an earlier block
    // of this macroblock, 3 the macroblock above and to the right, 0 a block not decoded yet.
    static constexpr int8_t kAboveRight[16] = {1, 1, 2, 0, 1, 3, 2, 0, 2, 2, 2, 0, 2, 0, 2, 0};
    static constexpr uint8_t kX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
    static constexpr uint8_t kY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
    Neighbours n;
    n.left = kX[k] > 0 || mbX > 0;
    n.above = kY[k] > 0 || mbY > 0;
    n.aboveLeft = n.left && n.above;
    switch (kAboveRight[k]) {
    case 1: n.aboveRight = mbY > 0; break;
    case 2: n.aboveRight = true; break;
    // The last macroblock of a row has nothing to its upper right, so block 5 loses these samples
    // there even when a row above exists.
    case 3: n.aboveRight = mbY > 0 && mbX + 1 < widthMbs; break;
    default: n.aboveRight = false; break;
    }
    return n;
}

bool twinMode(const Neighbours& n, int mode) {
    switch (mode) {
    case 0: return n.above;
    case 1: case 8: return n.left;
    // With one neighbour missing, H.264 averages the other alone.
    case 2: return n.left == n.above;
    case 3: case 7: return n.above && n.aboveRight;
    default: return n.left && n.above && n.aboveLeft;
    }
}

namespace {
// Inverts a table by linear search: pattern 15 is codeNum 2 for intra and 11 for inter. A pattern
// outside 0..47 gives -1.
int codeOf(const uint8_t* table, int cbp) {
    for (int i = 0; i < 48; ++i)
        if (table[i] == cbp) return i;
    return -1;
}
} // namespace

int intraCbpCode(int cbp) { return codeOf(kIntraCbp, cbp); }
int interCbpCode(int cbp) { return codeOf(kInterCbp, cbp); }

} // namespace zvcenc::h264
