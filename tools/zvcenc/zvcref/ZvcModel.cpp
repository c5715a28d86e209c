/*
 * Decodes pictures straight from their coding decisions, without a bitstream, into one of two
 * plane buffers that take turns as picture and reference. decode() settles the sizes, has
 * prepareReference() adjust the older picture, and then rebuilds the macroblocks in groups of
 * four: luma, chroma, deblocking. Both prediction and filtering work in place on the planes and
 * their margins, so the order of these steps is part of the result. A changed order gives
 * different samples even where each step is right by itself.
 */
#include "tools/zvcenc/zvcref/ZvcModel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zvcref {
namespace {

using zvcenc::kBlockX;
using zvcenc::kBlockY;
using zvcenc::kHalfBand;
using zvcenc::kHalfColumn;
using zvcenc::Macroblock;

// Rows go by QP modulo 6, columns by the position class worked out in dequantise().
constexpr int kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                   {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// Luma deblocking thresholds by QP 0..51.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   4,  4,
                                5,  6,  7,  8,  9,  10, 12, 13, 15,  17,  20,  22,  25,  28,  32,  36,  40, 45,
                                50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
// Bounds the step between neighbours on the same side of an edge. Like alpha it is 0 below QP 16,
// where no difference can be smaller and nothing is filtered.
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  2,  2,
                               2, 3, 3, 3, 3, 4, 4, 4, 6, 6,  7,  7,  8,  8,  9,  9,  10, 10,
                               11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Indexed by QP and strength minus 1: QP 40 with strength 2 gives 5. Strength 4 uses no such limit
// and has no column.
constexpr uint8_t kTc0[52][3] = {
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},  {0, 0, 1},  {0, 1, 1},  {0, 1, 1},  {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},  {1, 1, 2},  {1, 1, 2},  {1, 1, 2},  {1, 2, 3},
    {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},  {2, 3, 4},  {3, 3, 5},  {3, 4, 6},  {3, 4, 6},
    {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10}, {6, 8, 11}, {6, 8, 13}, {7, 10, 14}, {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

uint8_t clip1(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }

// Both sizes must match: a width of 720 becomes 704 at a coded height of 480 and stays 720 at any
// other.
int adjustedDisplayWidth(int displayWidth, int codedHeight) {
    if (displayWidth == 680 && codedHeight == 768) return 672;
    if (displayWidth == 700 && codedHeight == 1050) return 672;
    if (displayWidth == 720 && codedHeight == 480) return 704;
    if (displayWidth == 840 && codedHeight == 1050) return 832;
    if (displayWidth == 1360 && codedHeight == 768) return 1344;
    return displayWidth;
}

// Dequantises and adds one coded block (levels index row * 4 + column) to 4x4 samples.
void addResidual(uint8_t* dst, int stride, const zvcenc::CoefficientBlock& levels, int qp) {
    int16_t d[16];
    // Index 6 is row 1, column 2.
    for (int i = 0; i < 16; ++i) d[i] = dequantise(levels[i], qp, i >> 2, i & 3);
    inverseTransformAdd(dst, stride, d);
}

// A block of zeros would add nothing, so callers skip it; deblocking also takes its strengths from
// this test.
bool coded(const zvcenc::CoefficientBlock& b) {
    for (int16_t v : b)
        if (v != 0) return true;
    return false;
}

// One line of samples across an edge: q0 at `q`, p0 at q - step, further samples step apart.
void filterLine(uint8_t* q, int step, int bS, int alpha, int beta, int tc0) {
    // All eight samples are read before the first is written, so each result rests on unfiltered
    // values.
    int p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step], p3 = q[-4 * step];
    int q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
    // Larger steps are taken for picture content and left alone.
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (bS < 4) {
        // A smooth side widens the limit by one. At QP 30 with strength 2, 60 on the p side and 68
        // on the q side give tc 3 and delta 3; the line becomes 60 61 63 | 65 67 68.
        int tc = tc0 + (ap < beta) + (aq < beta);
        int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        q[-step] = clip1(p0 + delta);
        q[0] = clip1(q0 - delta);
        if (ap < beta) q[-2 * step] = static_cast<uint8_t>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        if (aq < beta) q[step] = static_cast<uint8_t>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        return;
    }
    // With alpha 25 the gap must be below 8. The step from 60 to 68 just misses that, so each side
    // changes one sample, to 62 and 66.
    bool smallGap = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    // Each side chooses for itself between changing three samples and one; p3 is read but keeps
    // its value.
    if (ap < beta && smallGap) {
        q[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq < beta && smallGap) {
        q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

} // namespace

// Scales a level by a factor that doubles with every six QP steps. Level 3 at QP 28, row 0, column
// 0 gives 3 * 256 = 768; at QP 10, row 1, column 1 it gives (3 * 400 + 4) >> 3 = 150.
int16_t dequantise(int level, int qp, int row, int column) {
    if (level == 0) return 0;
    // Class 0 is even row and even column, class 1 both odd, class 2 the mixed positions.
    int cls = (row & 1) == 0 && (column & 1) == 0 ? 0 : (row & 1) == 1 && (column & 1) == 1 ? 1 : 2;
    int64_t ls = 16 * kNormAdjust[qp % 6][cls];
    int q6 = qp / 6;
    // Large products wrap here instead of saturating: level 200 at QP 51 in position (0, 0) gives
    // 716800, which is kept as -4096. The cast to unsigned comes before the shift so that negative
    // levels wrap the same way.
    if (qp >= 24) {
        // The product is kept modulo 2^16.
        uint64_t v = static_cast<uint64_t>(level * ls) << (q6 - 4);
        return static_cast<int16_t>(static_cast<uint16_t>(v & 0xffff));
    }
    // Below QP 24 the shift goes right, with half a unit added for rounding, and the result is
    // limited to 16 bits.
    int64_t v = (level * ls + (int64_t{1} << (3 - q6))) >> (4 - q6);
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Transforms the rows, then the columns, and adds the result to the prediction already in dst. The
// halvings lose a bit, so the passes cannot be exchanged freely. A lone first coefficient of 768
// adds (768 + 32) >> 6 = 12 to all sixteen samples.
void inverseTransformAdd(uint8_t* dst, int stride, const int16_t c[16]) {
    int t[16];
    for (int i = 0; i < 4; ++i) {
        const int16_t* d = c + 4 * i;
        int e0 = d[0] + d[2], e1 = d[0] - d[2];
        int e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
        t[4 * i + 0] = e0 + e3;
        t[4 * i + 1] = e1 + e2;
        t[4 * i + 2] = e1 - e2;
        t[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        int g0 = t[j], g1 = t[4 + j], g2 = t[8 + j], g3 = t[12 + j];
        int e0 = g0 + g2, e1 = g0 - g2;
        int e2 = (g1 >> 1) - g3, e3 = g1 + (g3 >> 1);
        int r[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
        for (int i = 0; i < 4; ++i) {
            uint8_t& s = dst[i * stride + j];
            // Rounding and clipping come once, at the end; the intermediate sums stay in int.
            s = clip1(s + ((r[i] + 32) >> 6));
        }
    }
}

// Fills a block from the row above and the column to the left. There is no test for missing
// neighbours: callers must make sure the memory around dst is readable and holds what the format
// expects. Samples above and to the right that belong to a block decoded later still have the
// buffer's older content.
void predict4x4(uint8_t* dst, int stride, int mode) {
    // P(x, -1) for x = -1..7 and P(-1, y) for y = -1..3, read from memory as they stand.
    auto P = [&](int x, int y) -> int { return dst[y * stride + x]; };
    uint8_t out[4][4];
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            int v = 0;
            switch (mode) {
            case 0: v = P(x, -1); break;
            case 1: v = P(-1, y); break;
            case 2: {
                // The sum starts at 4 to round: four samples of 100 above and four of 50 to the
                // left give 604 >> 3 = 75.
                int s = 4;
                for (int k = 0; k < 4; ++k) s += P(k, -1) + P(-1, k);
                v = s >> 3;
                break;
            }
            // The last sample would need P(8, -1), which is beyond the row, so P(7, -1) counts
            // three times instead.
            case 3:
                v = x == 3 && y == 3 ? (P(6, -1) + 3 * P(7, -1) + 2) >> 2
                                     : (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
                break;
            // Samples on one diagonal share a value: right of the main one it comes from the row
            // above, left of it from the left column, and on it from around the corner.
            case 4:
                if (x > y) v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
                else if (x < y) v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
                else v = (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
                break;
            case 5: {
                // z tells where the steep direction meets the border: even values average two
                // samples above, odd ones weigh three, -1 lies at the corner, and lower ones use
                // the left column. For x = 0, y = 3, z is -3 and rows 2, 1 and 0 of that column
                // are used.
                int z = 2 * x - y;
                if (z >= 0 && (z & 1) == 0) v = (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
                else if (z >= 0) v = (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
                else if (z == -1) v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
                else v = (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
                break;
            }
            case 6: {
                // Mode 5 with the axes exchanged.
                int z = 2 * y - x;
                if (z >= 0 && (z & 1) == 0) v = (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
                else if (z >= 0) v = (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
                else if (z == -1) v = (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
                else v = (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
                break;
            }
            case 7:
                // Even rows average two samples, odd rows weigh three. The farthest one read is
                // P(6, -1).
                if ((y & 1) == 0) v = (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
                else v = (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
                break;
            case 8: {
                // From z = 5 on the direction runs past the end of the left column, so its last
                // sample P(-1, 3) is repeated.
                int z = x + 2 * y;
                if (z < 5 && (z & 1) == 0) v = (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
                else if (z < 5) v = (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
                else if (z == 5) v = (P(-1, 2) + 3 * P(-1, 3) + 2) >> 2;
                else v = P(-1, 3);
                break;
            }
            default: throw std::invalid_argument("intra 4x4 mode beyond 8");
            }
            out[y][x] = static_cast<uint8_t>(v);
        }
    }
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * stride, out[y], 4);
}

Model::Model() { reset(); }

// Makes everything grey and forgets the size, so the next picture must be a first one. The
// previous half mode of -1 matches no real mode and keeps prepareReference() from folding a
// picture that was not decoded.
void Model::reset() {
    for (auto& set : buffers_)
        for (auto& p : set) p.assign(kPlaneBytes, 128);
    std::memset(work_, 128, sizeof work_);
    current_ = 1;
    sizeKnown_ = false;
    codedWidth_ = codedHeight_ = lumaStride_ = chromaStride_ = 0;
    prevHalfMode_ = -1;
    outWidth_ = outHeight_ = gridColumns_ = gridRows_ = 0;
}

// Changes the reference in place before any macroblock reads it. The effects last: the same buffer
// is written over only one picture later.
void Model::prepareReference(int halfMode, int halfDirection) {
    const int cw = codedWidth_, ch = codedHeight_;
    const bool halfOn = halfMode != 0;
    // On a change from half mode 0 to 1 with direction 0, every second row is kept so that the
    // full-height reference fits the lower picture: row 2 moves to 1, row 4 to 2. Going downwards,
    // each source row is read before it is overwritten.
    if (halfMode == 1 && prevHalfMode_ == 0 && halfDirection == 0) {
        for (int p = 0; p < 3; ++p) {
            uint8_t* pl = ref(p);
            int s = stride(p), width = p == 0 ? cw : cw / 2;
            for (int i = 0; i < ch / 2; ++i) std::memmove(pl + i * s, pl + 2 * i * s, width);
        }
    }
    // Vectors pointing below the picture should find grey. The luma band starts under the rows in
    // use, at 360 instead of 720 in direction 0; the chroma band starts at ch / 2 in both cases.
    int lumaStart = halfOn && halfDirection == 0 ? ch / 2 : ch;
    std::memset(ref(0) + static_cast<size_t>(lumaStart) * lumaStride_, 128, 32 * static_cast<size_t>(lumaStride_));
    for (int p = 1; p < 3; ++p)
        std::memset(ref(p) + static_cast<size_t>(ch / 2) * chromaStride_, 128, 16 * static_cast<size_t>(chromaStride_));
    // In direction 1 just the left half of the row is cleared, the part that the half-width
    // picture occupies. TwinMask::update() follows the same condition.
    if (!(halfOn && halfDirection == 0)) {
        int n = halfOn && halfDirection == 1 ? cw / 2 : cw;
        std::memset(ref(0) + static_cast<size_t>(ch - 1) * lumaStride_, 0, n);
    }
}

void Model::decode(const zvcenc::Picture& pic) {
    const zvcenc::PictureHeader& h = pic.header;
    // The size is taken once and holds until reset(); sizes in later headers are not looked at.
    if (!sizeKnown_) {
        if (!pic.first) throw std::invalid_argument("the first picture must carry the coded size");
        codedWidth_ = h.codedWidth;
        codedHeight_ = h.codedHeight;
        // The extra 128 bytes in each row leave a margin for vectors and for the grey samples left
        // of column 0.
        lumaStride_ = codedWidth_ + 128;
        chromaStride_ = codedWidth_ / 2 + 128;
        sizeKnown_ = true;
    }
    const int cw = codedWidth_, ch = codedHeight_;
    const int dw = adjustedDisplayWidth(h.displayWidth, ch);
    const bool halfOn = h.halfMode != 0;
    const int dir = h.halfDirection;
    outWidth_ = halfOn && dir == 1 ? dw / 2 : dw;
    outHeight_ = halfOn && dir == 0 ? ch / 2 : ch;
    // Columns are rounded up to whole groups of 64 samples: 1280 gives 80 and 1300 gives 84. A
    // height of 720 gives 45 rows, or 23 in direction 0.
    int columns = (cw + 63) / 64 * 4, rows = (ch + 15) / 16;
    if (halfOn && dir == 1) columns = (columns + 1) / 2;
    if (halfOn && dir == 0) rows = (rows + 1) / 2;
    // Halving may leave a part of a group, as 84 gives 42. The grid goes up to 44 so that the loop
    // below can read four macroblocks in every group.
    gridColumns_ = (columns + 3) / 4 * 4;
    gridRows_ = rows;
    if (pic.columns != gridColumns_ || pic.rows != gridRows_)
        throw std::invalid_argument("decisions do not cover the macroblock grid");
    // The coded width that is not shown, in the scale of the current mode; it decides below where
    // filtering stops.
    const int excess = halfOn && dir == 1 ? cw / 2 - dw / 2 : cw - dw;
    const bool widthsDiffer = cw != dw;

    // The picture decoded last becomes the reference and the older buffer is overwritten.
    current_ ^= 1;
    // Must run before prevHalfMode_ is updated, since it compares the two modes.
    prepareReference(h.halfMode, dir);
    prevHalfMode_ = h.halfMode;
    // Entry j + 1 belongs to column j. Entry 0 stands for the border and keeps these values, so
    // the left picture edge is filtered as if next to an intra macroblock.
    columnIntra_.fill(1);
    columnMvX_.fill(0);
    columnMvY_.fill(0);
    const bool halfLayout = h.halfMode == 0;

    for (int r = 0; r < rows; ++r) {
        // Intra blocks in column 0 predict from this margin. It has to be renewed because
        // filtering the left edge in an earlier picture may have changed it.
        for (int line = 0; line < 16; ++line) std::memset(cur(0) + (16 * r + line) * lumaStride_ - 8, 128, 8);
        for (int p = 1; p < 3; ++p)
            for (int line = 0; line < 8; ++line) std::memset(cur(p) + (8 * r + line) * chromaStride_ - 8, 128, 8);
        bool deblockRow = h.deblockFlag == 1 && r != 0 && r != rows - 1;
        for (int c = 0; c < columns; c += 4) {
            // Once cleared, the flag stays off for the rest of the row. With 80 columns, an excess
            // of 65 or more stops filtering at column 72, and any smaller difference in widths at
            // column 76.
            if (excess >= 65 && c == columns - 8) deblockRow = false;
            if (c == columns - 4 && widthsDiffer) deblockRow = false;
            const Macroblock* mbs[4];
            bool aboveIntra[4], leftIntra[4];
            int aboveMv[4][2], leftMv[4][2];
            int qpSum = 0;
            for (int i = 0; i < 4; ++i) {
                int j = c + i;
                mbs[i] = &pic.at(j, r);
                qpSum += mbs[i]->qp;
                // Before it is overwritten below, entry j + 1 still describes the macroblock
                // above. Entry j has already been replaced in this row and describes the one to
                // the left, so reads and writes must stay interleaved like this.
                aboveIntra[i] = columnIntra_[j + 1];
                aboveMv[i][0] = columnMvX_[j + 1];
                aboveMv[i][1] = columnMvY_[j + 1];
                leftIntra[i] = columnIntra_[j];
                leftMv[i][0] = columnMvX_[j];
                leftMv[i][1] = columnMvY_[j];
                columnIntra_[j + 1] = mbs[i]->intra;
                // Intra macroblocks leave a zero vector, so no stale one is compared later.
                columnMvX_[j + 1] = mbs[i]->intra ? 0 : mbs[i]->mvX;
                columnMvY_[j + 1] = mbs[i]->intra ? 0 : mbs[i]->mvY;
            }
            const int avg = qpSum >> 2;
            const int chromaQp = std::clamp(avg - 3, 10, 27);
            // Blocks within the group predict from unfiltered samples, while the next group sees
            // this one's filtered right edge. Merging these loops or filtering later would change
            // the intra prediction.
            for (int i = 0; i < 4; ++i) {
                const Macroblock& mb = *mbs[i];
                int x0 = 16 * (c + i), y0 = 16 * r;
                int lumaQp = halfOn ? mb.qp : avg;
                if (!mb.intra) lumaInter(mb, x0, y0, lumaQp);
                else if (halfLayout) lumaIntraHalf(mb, x0, y0, avg);
                else lumaIntraFull(mb, x0, y0, lumaQp);
            }
            for (int i = 0; i < 4; ++i) chroma(*mbs[i], 8 * (c + i), 8 * r, chromaQp);
            if (deblockRow) {
                for (int i = 0; i < 4; ++i)
                    deblock(*mbs[i], 16 * (c + i), 16 * r, halfLayout, leftIntra[i], leftMv[i][0], leftMv[i][1],
                            aboveIntra[i], aboveMv[i][0], aboveMv[i][1]);
            }
        }
    }
}

// Each residual is added at once, because the following blocks predict from the finished samples.
void Model::lumaIntraFull(const Macroblock& mb, int x0, int y0, int qp) {
    for (int k = 0; k < 16; ++k) {
        uint8_t* dst = cur(0) + (y0 + 4 * kBlockY[k]) * lumaStride_ + x0 + 4 * kBlockX[k];
        predict4x4(dst, lumaStride_, mb.modes[k]);
        if (coded(mb.luma[k])) addResidual(dst, lumaStride_, mb.luma[k], qp);
    }
}

// Builds the macroblock as 16x8 samples in work_ and then writes each row twice. Predicting
// directly in the picture would make the vertical neighbours the doubled rows.
void Model::lumaIntraHalf(const Macroblock& mb, int x0, int y0, int qp) {
    const uint8_t* pic = cur(0);
    uint8_t* w = work_ + 32 + 1;   // work sample (0, 0); row -1 and column -1 around it
    // Every second picture row takes part, so the row above is y0 - 2 and the left column comes
    // from y0, y0 + 2 and so on to y0 + 14. Columns 16 to 19 are not loaded: blocks at the right
    // edge find the grey that reset() put there.
    for (int x = 0; x < 16; ++x) w[-32 + x] = pic[(y0 - 2) * lumaStride_ + x0 + x];
    w[-33] = pic[(y0 - 2) * lumaStride_ + x0 - 1];
    for (int k = 0; k < 8; ++k) w[k * 32 - 1] = pic[(y0 + 2 * k) * lumaStride_ + x0 - 1];
    for (int i = 0; i < 8; ++i) {
        uint8_t* dst = w + 4 * kHalfBand[i] * 32 + 4 * kHalfColumn[i];
        predict4x4(dst, 32, mb.modes[i]);
        if (coded(mb.luma[i])) addResidual(dst, 32, mb.luma[i], qp);
    }
    uint8_t* out = cur(0);
    for (int k = 0; k < 8; ++k) {
        std::memcpy(out + (y0 + 2 * k) * lumaStride_ + x0, w + k * 32, 16);
        std::memcpy(out + (y0 + 2 * k + 1) * lumaStride_ + x0, w + k * 32, 16);
    }
}

namespace {
// The source block must lie inside the plane buffer; the decisions promise it.
void checkSource(const uint8_t* base, const uint8_t* first, const uint8_t* last) {
    // The limits are those of the whole buffer, so the margins around a picture are legal sources.
    // Addresses rise through a block, which is why testing its first and last sample is enough.
    const uint8_t* begin = base - Model::kOrigin;
    if (first < begin || last >= begin + Model::kPlaneBytes)
        throw std::out_of_range("motion vector reaches outside the plane buffer");
}
} // namespace

void Model::lumaInter(const Macroblock& mb, int x0, int y0, int qp) {
    // The shift drops the quarter-sample fraction and rounds down: 7 moves by 1 and -3 by -1.
    // Nothing is interpolated.
    const uint8_t* src = ref(0) + (y0 + (mb.mvY >> 2)) * lumaStride_ + x0 + (mb.mvX >> 2);
    checkSource(ref(0), src, src + 15 * lumaStride_ + 15);
    uint8_t* dst = cur(0) + y0 * lumaStride_ + x0;
    // The whole prediction is copied first; residuals are then added on top of it.
    for (int y = 0; y < 16; ++y) std::memcpy(dst + y * lumaStride_, src + y * lumaStride_, 16);
    for (int k = 0; k < 16; ++k)
        if (coded(mb.luma[k]))
            addResidual(dst + 4 * kBlockY[k] * lumaStride_ + 4 * kBlockX[k], lumaStride_, mb.luma[k], qp);
}

void Model::chroma(const Macroblock& mb, int x0, int y0, int qp) {
    for (int p = 1; p < 3; ++p) {
        uint8_t* dst = cur(p) + y0 * chromaStride_ + x0;
        // Intra chroma has no prediction from neighbours and starts from flat grey.
        if (mb.intra) {
            for (int y = 0; y < 8; ++y) std::memset(dst + y * chromaStride_, 128, 8);
        } else {
            // Chroma rounds to the nearest sample instead of down: 3 gives 0, 4 gives 1, -4 gives
            // 0 and -5 gives -1.
            const uint8_t* src = ref(p) + (y0 + ((mb.mvY + 4) >> 3)) * chromaStride_ + x0 + ((mb.mvX + 4) >> 3);
            checkSource(ref(p), src, src + 7 * chromaStride_ + 7);
            for (int y = 0; y < 8; ++y) std::memcpy(dst + y * chromaStride_, src + y * chromaStride_, 8);
        }
        for (int b = 0; b < 4; ++b) {
            // Blocks 0 to 3 belong to plane 1 and 4 to 7 to plane 2, each in rows of two.
            const auto& levels = mb.chroma[(p - 1) * 4 + b];
            if (coded(levels)) addResidual(dst + 4 * (b >> 1) * chromaStride_ + 4 * (b & 1), chromaStride_, levels, qp);
        }
    }
}

// Filters the left and upper edge of the macroblock and its three inner edges each way. It also
// changes up to three samples inside the left and upper neighbours, which must be rebuilt by then.
void Model::deblock(const Macroblock& mb, int x0, int y0, bool halfLayout, bool leftIntra, int leftMvX,
                    int leftMvY, bool aboveIntra, int aboveMvX, int aboveMvY) {
    if (mb.qp < 16) return;
    // QPs above 51 use the last table entry.
    const int index = std::min<int>(mb.qp, 51);
    const int alpha = kAlpha[index], beta = kBeta[index];
    // Which 4x4 blocks carry coefficients, [y][x].
    bool flags[4][4] = {};
    // Each of the eight blocks covers two rows of flags, as its samples were doubled: one in band
    // 1 sets rows 2 and 3.
    if (mb.intra && halfLayout) {
        for (int i = 0; i < 8; ++i)
            if (coded(mb.luma[i])) flags[2 * kHalfBand[i]][kHalfColumn[i]] = flags[2 * kHalfBand[i] + 1][kHalfColumn[i]] = true;
    } else {
        for (int k = 0; k < 16; ++k) flags[kBlockY[k]][kBlockX[k]] = coded(mb.luma[k]);
    }
    auto vectorsDiffer = [&](int ax, int ay) { return std::abs(mb.mvX - ax) >= 4 || std::abs(mb.mvY - ay) >= 4; };
    uint8_t* base = cur(0) + y0 * lumaStride_ + x0;
    // All vertical edges come before the horizontal ones, which then work on samples already
    // filtered.
    for (int vertical = 1; vertical >= 0; --vertical) {
        for (int e = 0; e < 4; ++e) {
            int bS[4];
            for (int k = 0; k < 4; ++k) {
                // Segment k: blocks on either side of edge e.
                bool q = vertical ? flags[k][e] : flags[e][k];
                // At the macroblock's own border p stays false: coefficients in the neighbour do
                // not raise the strength.
                bool p = e > 0 && (vertical ? flags[k][e - 1] : flags[e - 1][k]);
                if (e == 0) {
                    bool otherIntra = vertical ? leftIntra : aboveIntra;
                    if (mb.intra || otherIntra) bS[k] = 4;
                    else if (q) bS[k] = 2;
                    else bS[k] = (vertical ? vectorsDiffer(leftMvX, leftMvY) : vectorsDiffer(aboveMvX, aboveMvY)) ? 1 : 0;
                } else {
                    // Inner edges share one vector, so without intra or coefficients there is
                    // nothing to smooth.
                    bS[k] = mb.intra ? 3 : (p || q) ? 2 : 0;
                }
            }
            for (int line = 0; line < 16; ++line) {
                int k = line >> 2;
                if (bS[k] == 0) continue;
                int tc0 = bS[k] < 4 ? kTc0[index][bS[k] - 1] : 0;
                // The step runs across the edge: one sample for vertical edges, one row for
                // horizontal ones.
                if (vertical) filterLine(base + line * lumaStride_ + 4 * e, 1, bS[k], alpha, beta, tc0);
                else filterLine(base + 4 * e * lumaStride_ + line, lumaStride_, bS[k], alpha, beta, tc0);
            }
        }
    }
}

} // namespace zvcref
