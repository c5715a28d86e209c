/*
 * Draws the random coding decisions of one picture after another and keeps them within what both
 * stream writers can carry. A picture is built in raster order, in groups of four macroblocks: QPs
 * first, then intra or inter, then modes or vectors, then residual blocks shrunk until they meet
 * the bit and magnitude budgets. Two pieces of state steer the vectors: one entry per column,
 * fresh in each picture, and four slots that live on from group to group and picture to picture.
 * Pictures must therefore be requested in stream order, and the same seed, options and calls give
 * the same decisions.
 */
#include "tools/zvcenc/Generator.h"

#include <algorithm>
#include <cstdlib>

#include "tools/zvcenc/Cavlc.h"
#include "tools/zvcenc/H264Tables.h"

namespace zvcenc {
namespace {

// Rows are QP % 6. Columns are the position classes worked out in fit(): row and column both even,
// both odd, or mixed.
constexpr int kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                   {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// For (3, 9, 5) the smaller of the first two is 3 and the larger is cut to 5, so the result is 5.
int median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
// The double remainder makes negative values round down too, where plain % would leave a negative
// rest: -5 gives -8, and ceil8(-5) gives 0.
int floor8(int v) { return v - (((v % 8) + 8) % 8); }
int ceil8(int v) { return -floor8(-v); }

// Each share is a probability handed to chance(), so a picture meets it only on average.
struct Shape {
    double intra;         // share of intra macroblocks
    double luma;          // share of coded luma blocks
    double chroma;        // share of coded chroma blocks
    // Applied only when the slot already has the wanted type and, for inter, the resulting vector
    // is permitted.
    double repeat;        // share of mb_type 2/3 where it fits
};

Shape shapeOf(Content c) {
    switch (c) {
    case Content::Static: return {0.01, 0.02, 0.01, 0.05};
    case Content::Motion: return {0.03, 0.15, 0.08, 0.1};
    case Content::IntraHeavy: return {0.95, 0.5, 0.3, 0.1};
    case Content::Mixed: return {0.3, 0.3, 0.2, 0.15};
    case Content::ModeSweep: return {1.0, 0.3, 0.2, 0.1};
    case Content::LevelSweep: return {0.4, 0.9, 0.6, 0.05};
    case Content::EdgeVectors: return {0.1, 0.2, 0.2, 0.1};
    case Content::Repeats: return {0.3, 0.2, 0.1, 0.9};
    }
    // Reached only by a value outside the enumerators.
    return {0.3, 0.3, 0.2, 0.1};
}

// Inverse of kBlockX and kBlockY: (3, 0) gives 5 and (0, 3) gives 10. Both coordinates must be
// 0..3.
int blockAt(int bx, int by) {
    for (int k = 0; k < 16; ++k)
        if (kBlockX[k] == bx && kBlockY[k] == by) return k;
    return 0;
}

// Valid for macroblocks whose luma is in the standard 4x4 order, so callers rule out intra first:
// half-vertical intra blocks are stored in another order.
bool coded(const Macroblock& m, int bx, int by) { return nonzeroCount(m.luma[blockAt(bx, by)]) > 0; }

// The limit is one whole sample in quarter units. Vectors in the twin area are multiples of 8, so
// there this amounts to equality.
bool close(const Macroblock& a, const Macroblock& b) {
    return std::abs(a.mvX - b.mvX) < 4 && std::abs(a.mvY - b.mvY) < 4;
}

// Deblocking twin: whether an intra macroblock at (j, r) would read, in ZVC, only samples that
// deblocking has not changed by the time it is predicted (ZVC predicts from deblocked samples,
// H.264 from unfiltered ones). Its row above must be untouched along the bottom line (no filtered
// vertical edge crosses it there) and, when the macroblock to its left was deblocked before it (the
// first slot of a group), so must that macroblock's right column.
bool quietIsland(const Picture& pic, int j, int r, int rows, int columns) {
    if (r < 2 || r > rows - 2 || j < 1) return false;
    const Macroblock& above = pic.at(j, r - 1);
    const Macroblock& aboveLeft = pic.at(j - 1, r - 1);
    // A coded block on the far side of this edge needs no test of its own: next() then codes the
    // block on the near side as well, and the loop below finds it.
    if (above.intra || aboveLeft.intra || !close(above, aboveLeft)) return false;
    for (int bx = 0; bx < 4; ++bx)
        if (coded(above, bx, 3)) return false;
    // Same test for the edge on the right, which exists only inside the twin picture; columns is
    // the twin's width in macroblocks.
    if (j + 1 < columns) {
        const Macroblock& aboveRight = pic.at(j + 1, r - 1);
        if (aboveRight.intra || coded(aboveRight, 0, 3) || !close(aboveRight, above)) return false;
    }
    // Other slots have their left neighbour in the same group, so only slot 0 needs this. The
    // vectors are compared with the macroblock above the left one, because the horizontal edge
    // between those two crosses the right column.
    if (j % 4 == 0) {
        const Macroblock& left = pic.at(j - 1, r);
        if (left.intra || !close(left, aboveLeft)) return false;
        for (int by = 0; by < 4; ++by)
            if (coded(left, 3, by)) return false;
    }
    return true;
}

} // namespace

// Nothing but these draws is random, so adding, removing or reordering a draw changes the
// decisions that follow it for a given seed.
Generator::Generator(uint64_t seed, const SequenceOptions& options)
    : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull), seq_(options) {}

// SplitMix64: the state steps by an odd constant, so it runs through all 2^64 values before
// repeating, and the shifts and multiplications mix each step into an output.
uint64_t Generator::next64() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Both ends are included and hi must not be below lo. A draw is used up even when lo equals hi.
int Generator::uniform(int lo, int hi) {
    return lo + static_cast<int>(next64() % static_cast<uint64_t>(hi - lo + 1));
}

// The top 53 bits fill a double exactly and give a value in [0, 1), so p = 0 never succeeds and p
// = 1 always does.
bool Generator::chance(double p) { return static_cast<double>(next64() >> 11) * 0x1.0p-53 < p; }

// Never returns 0. Small magnitudes dominate, and the last 2 percent reach up to kMaxLevel so that
// the long level codes occur too.
int Generator::level() {
    int magnitude;
    int pick = uniform(0, 99);
    if (pick < 55) magnitude = 1;
    else if (pick < 80) magnitude = uniform(2, 3);
    else if (pick < 92) magnitude = uniform(4, 15);
    else if (pick < 98) magnitude = uniform(16, 200);
    else magnitude = uniform(201, cavlc::kMaxLevel);
    return chance(0.5) ? -magnitude : magnitude;
}

// Two passes: first the dequantised sum, then the bit count. The order is sound because shrinking
// only lowers magnitudes, so the second pass cannot break the limit met by the first.
void Generator::fit(CoefficientBlock& b, int qp) {
    // Halves the largest level, or drops a level of 1 when all are that small.
    auto shrink = [&] {
        int largest = 0;
        for (int i = 1; i < 16; ++i)
            if (std::abs(b[i]) > std::abs(b[largest])) largest = i;
        // Division truncates towards zero, so 7 becomes 3 and -7 becomes -3; a level above 1 never
        // vanishes here.
        if (std::abs(b[largest]) > 1) {
            b[largest] = static_cast<int16_t>(b[largest] / 2);
            return;
        }
        // A random start, wrapping at 16, keeps the dropped levels from always being the low
        // positions.
        int start = uniform(0, 15);
        for (int t = 0; t < 16; ++t) {
            int i = (start + t) & 15;
            if (b[i] != 0) {
                b[i] = 0;
                return;
            }
        }
    };
    for (;;) {
        int64_t sum = 0;
        for (int i = 0; i < 16; ++i) {
            // Bit 2 of i is the parity of the row and bit 0 that of the column: i = 0 is class 0,
            // i = 5 class 1 and i = 1 class 2.
            int cls = ((i >> 2) & 1) == 0 && (i & 1) == 0 ? 0 : ((i >> 2) & 1) == 1 && (i & 1) == 1 ? 1 : 2;
            // The factor 16 and the final shift cancel, leaving level * factor << (qp / 6). Level
            // 10 at QP 26 in class 0 gives 10 * 13 << 4 = 2080. At QP 63 the same position weighs
            // 14336 per unit, so a level of 2 fits the budget and a 3 does not. The sum needs 64
            // bits because unshrunk levels at high QPs can exceed 32.
            sum += (int64_t{std::abs(b[i])} * 16 * kNormAdjust[qp % 6][cls] << (qp / 6)) >> 4;
        }
        if (sum <= kDequantBudget) break;
        shrink();
    }
    int16_t scan[16];
    for (;;) {
        // Reads down each column in turn, so k = 1 is row 1, column 0. The bit count depends on
        // the order, so the budget is measured for this one.
        for (int k = 0; k < 16; ++k) scan[k] = b[(k & 3) * 4 + (k >> 2)];
        // The token's real length depends on nC, which is not known here, so the longest one is
        // assumed.
        if (cavlc::kMaxTokenBits + cavlc::bitsAfterToken(scan, 16) <= kBlockBitBudget) return;
        shrink();
    }
}

// Returns an empty block unless the density draw succeeds. QP must be the one the block is
// dequantised with, or the highest of several, as the budget check relies on it.
CoefficientBlock Generator::block(double density, int qp, bool allowDc, bool dense) {
    CoefficientBlock b{};
    if (!chance(density)) return b;
    int n = dense ? uniform(8, 16) : chance(0.7) ? uniform(1, 3) : uniform(1, 16);
    // Positions may repeat and the later level then overwrites the earlier one, so n is an upper
    // limit on the coded levels.
    for (int t = 0; t < n; ++t) {
        int pos = uniform(allowDc ? 0 : 1, 15);
        int v = level();
        if (dense && chance(0.3)) v = v > 0 ? 1 : -1;   // runs of trailing ones
        b[pos] = static_cast<int16_t>(v);
    }
    fit(b, qp);
    return b;
}

// Collects the modes permitted for block k, then picks one. The H.264 restriction applies only to
// macroblocks the twin codes natively; raw ones may use the full set.
int Generator::pickMode(const PictureOptions& o, const Geometry& g, int column, int row, int k, bool native) {
    uint8_t allowed[9];
    int n = 0;
    if (!g.halfOn) {
        // Half-vertical layout (half_mode 0): every mode but the two that read above-right samples
        // the layout leaves undefined (last column of each band, second column of band 1).
        bool undefinedAboveRight = k == 3 || k == 5 || k == 7;
        for (int m = 0; m <= 8; ++m)
            if (!(undefinedAboveRight && (m == 3 || m == 7))) allowed[n++] = static_cast<uint8_t>(m);
    } else if (seq_.twin && native) {
        h264::Neighbours nb = h264::neighbours(column, row, seq_.twinWidth / 16, k);
        for (int m = 0; m <= 8; ++m)
            if (h264::twinMode(nb, m)) allowed[n++] = static_cast<uint8_t>(m);
    } else {
        for (int m = 0; m <= 8; ++m) allowed[n++] = static_cast<uint8_t>(m);
    }
    // The counter runs on across blocks, macroblocks and pictures and takes no random draw. It
    // advances even when the caller rejects the mode, so a retry gets the next one.
    if (o.content == Content::ModeSweep) return allowed[sweep_++ % n];
    return allowed[uniform(0, n - 1)];
}

// The result is an inclusive range in quarter samples, relative to the macroblock's own position.
// It can be empty (lo above hi), which the caller must handle.
void Generator::vectorRange(const Geometry& g, int x0, int y0, bool twinArea, bool horizontal, int& lo,
                            int& hi) const {
    int origin = horizontal ? x0 : y0;
    if (twinArea) {
        // Whole samples, even ones (so the chroma vector is whole too), source inside the twin
        // picture; in full-size pictures it keeps off the last row, which the reference zeroes.
        int extent = horizontal ? seq_.twinWidth : seq_.twinHeight;
        bool lastRowZeroed = !(g.halfOn && g.halfDirection == 0);
        int last = extent - 16 - (!horizontal && lastRowZeroed ? 1 : 0);
        // With a twin width of 64 and x0 = 32, the last source position is 48, so the range is
        // -128..64: sources from 0 to 48.
        lo = ceil8(-4 * origin);
        hi = floor8(4 * (last - origin));
    } else {
        // Anywhere within 32 samples of the macroblock grid: inside the plane buffers.
        int extent = horizontal ? 16 * g.gridColumns : 16 * g.rows;
        // The upper end includes the three quarter-sample steps past the last whole position.
        lo = 4 * (-32 - origin);
        hi = 4 * (extent + 16 - origin) + 3;
    }
}

// Neighbours to the left and above are read back while the picture is built, by quietIsland() and
// by the edge marking, so macroblocks must be finished in raster order.
Picture Generator::next(const PictureOptions& o) {
    Picture pic;
    // The counter is 1 during the first picture, so its deblocking QP is 16 + 7 = 23. As 7 and 36
    // share no factor, 36 successive pictures take 36 different values.
    pic.first = pictures_++ == 0;
    PictureHeader& h = pic.header;
    h.codedWidth = static_cast<uint16_t>(seq_.codedWidth);
    h.codedHeight = static_cast<uint16_t>(seq_.codedHeight);
    h.halfMode = o.halfMode;
    h.halfDirection = o.halfDirection;
    h.deblockFlag = o.deblockFlag;
    h.displayWidth = static_cast<uint16_t>(o.displayWidth ? o.displayWidth : seq_.codedWidth);
    if (o.randomHeader) {
        h.logged1 = static_cast<uint8_t>(uniform(0, 3));
        h.logged2 = static_cast<uint8_t>(uniform(0, 1));
        h.reserved = static_cast<uint8_t>(uniform(0, 1));
        h.pictureQp = static_cast<uint8_t>(uniform(0, 63));
        h.ignored12 = static_cast<uint16_t>(uniform(0, 4095));
        h.ignored8 = static_cast<uint8_t>(uniform(0, 255));
        if (!pic.first) {
            for (auto& v : h.skipped) v = static_cast<uint16_t>(next64());
            // About 40 percent have no extension, 30 percent a short one and 30 percent a long
            // one.
            int length = chance(0.4) ? 0 : chance(0.5) ? uniform(1, 40) : uniform(41, 300);
            h.extension.resize(static_cast<size_t>(length));
            for (auto& bit : h.extension) bit = static_cast<uint8_t>(next64() & 1);
        }
    }

    const Geometry g = Geometry::of(seq_.codedWidth, seq_.codedHeight, h.displayWidth, h.halfMode, h.halfDirection);
    const bool halfLayout = h.halfMode == 0;
    // Deblocking twin: one QP for the whole picture (H.264 filters an edge at the average QP of its
    // two macroblocks, ZVC at the macroblock's own), inter macroblocks and quiet intra islands.
    const bool deblockTwin = seq_.twin && h.deblockFlag == 1;
    const int twinColumns = seq_.twinWidth / 16;
    // The QPs 16..51 where filtering happens, each within 36 pictures.
    const int deblockQp = deblockTwin ? 16 + (pictures_ * 7) % 36 : 0;
    const Shape shape = shapeOf(o.content);
    pic.columns = g.gridColumns;
    pic.rows = g.rows;
    pic.mbs.resize(static_cast<size_t>(pic.columns) * pic.rows);

    // The picture's vector prediction state, as a decoder keeps it.
    std::array<int, 124> columnX{}, columnY{};
    // Limit for the vertical predictor in quarter samples: 7 samples, or 3.5 when halfOn is false.
    const int range = g.halfOn ? 28 : 14;
    // One vector for the whole picture, so that panning and quiet macroblocks agree with their
    // neighbours.
    int panX = uniform(-48, 48), panY = uniform(-32, 32);
    if (seq_.twin) {
        panX = floor8(panX);
        panY = floor8(panY);
    }

    for (int r = 0; r < g.rows; ++r) {
        // These bounds clamp the predictor, not the final vector. They restart in each row: the
        // first macroblock's predictor cannot point left, and those of the first and last rows
        // cannot point up or down out of the picture.
        int xMin0 = 0;
        int xMax[4] = {28, 28, 28, 28};
        const int yMin = r == 0 ? 0 : -range, yMax = r == g.rows - 1 ? 0 : range;
        for (int c = 0; c < g.columns; c += 4) {
            // The zeros stay in xMax for the last group as well, since it is reset only at the
            // next row.
            if (g.excess >= 65 && c == g.columns - 8) std::fill(xMax, xMax + 4, 0);
            if (c == g.columns - 4) {
                if (g.widthsDiffer) std::fill(xMax, xMax + 4, 0);
                else xMax[3] = 0;
            }
            int qps[4];
            if (deblockTwin) {
                std::fill(qps, qps + 4, deblockQp);
            } else if (o.content == Content::Static) {
                std::fill(qps, qps + 4, uniform(20, 32));
            } else if (seq_.twin) {
                // The independent draws stop at 51, the highest QP H.264 has.
                if (chance(0.7)) std::fill(qps, qps + 4, uniform(13, 30));
                else for (int& q : qps) q = uniform(0, 51);
            } else {
                int style = uniform(0, 4);
                if (style < 2) std::fill(qps, qps + 4, uniform(0, 63));
                else if (style < 4) for (int& q : qps) q = uniform(0, 63);
                else for (int& q : qps) q = uniform(10, 40);
            }
            // The average rounds down: 30, 31, 31, 31 gives 30, and a chroma QP of 27 shared by
            // the whole group.
            const int avg = (qps[0] + qps[1] + qps[2] + qps[3]) >> 2;
            const int zvcChromaQp = std::clamp(avg - 3, 10, 27);

            for (int i = 0; i < 4; ++i) {
                const int j = c + i, x0 = 16 * j, y0 = 16 * r;
                Macroblock& mb = pic.at(j, r);
                Slot& slot = slots_[i];
                const bool twinArea = seq_.twin && x0 < seq_.twinWidth && y0 < seq_.twinHeight;
                mb.qp = static_cast<uint8_t>(qps[i]);
                // Without halfOn, luma is dequantised at the group's average, so the budget has to
                // be checked at that QP and not at the macroblock's own.
                const int lumaQp = g.halfOn ? mb.qp : avg;
                int chromaQp = zvcChromaQp;
                // Dequantised magnitudes grow with QP, so checking at the higher of the two chroma
                // QPs keeps the block within budget for both syntaxes.
                if (seq_.twin) chromaQp = std::max(chromaQp, h264::chromaQp(std::min(lumaQp, 51) - 3));

                // Entry j + 1 belongs to column j. Entry j was already overwritten in this row and
                // is the left neighbour, while j + 1 and j + 2 still hold the row above: above and
                // above right. Entry 0 stays zero as the left border. The highest index used
                // equals the column count, so the 124 entries serve up to 123 columns.
                const int ax = columnX[j], ay = columnY[j];
                const int bx = columnX[j + 1], by = columnY[j + 1];
                const bool hasC = j + 1 < g.columns && r > 0;
                const int cx = hasC ? columnX[j + 2] : 0, cy = hasC ? columnY[j + 2] : 0;
                // With left 8, above 16 and no above-right neighbour (0), the median is 8.
                const int px = std::clamp(median(ax, bx, cx), i == 0 ? xMin0 : -28, xMax[i]);
                const int py = std::clamp(median(ay, by, cy), yMin, yMax);

                const bool repeatWanted = chance(shape.repeat);
                bool wantIntra = chance(shape.intra);
                bool quiet = false;
                if (deblockTwin && twinArea) {
                    // Half-vertical intra would have to be sent raw in the twin, which deblocking
                    // rules out, so that layout gets no intra macroblocks here.
                    wantIntra = !halfLayout && quietIsland(pic, j, r, g.rows, twinColumns) && chance(0.3);
                    // Quiet macroblocks share the pan vector and draw no luma residual, which
                    // creates the surroundings quietIsland() looks for.
                    quiet = !wantIntra && chance(0.5);
                }
                if (wantIntra) {
                    mb.intra = true;
                    // Types 2 and 3 take intra or inter from the slot, so they give intra only if
                    // the last macroblock in this slot was intra.
                    mb.mbType = slot.intra && repeatWanted ? static_cast<uint8_t>(uniform(2, 3)) : 1;
                    bool native = true;
                    if (twinArea) {
                        // H.264 deblocks an I_PCM macroblock at QP 0: no raw macroblocks there.
                        bool raw = halfLayout || (o.content != Content::ModeSweep && !deblockTwin && chance(o.pcmShare));
                        mb.twin = raw ? TwinForm::Pcm : TwinForm::Native;
                        native = !raw;
                    }
                    int blocks = halfLayout ? 8 : 16;
                    for (int k = 0; k < blocks; ++k) {
                        // Block 5 of an island would read above-right samples the neighbour's
                        // deblocking may have changed.
                        do {
                            mb.modes[k] = static_cast<uint8_t>(pickMode(o, g, j, r, k, native));
                        } while (deblockTwin && k == 5 && (mb.modes[k] == 3 || mb.modes[k] == 7));
                    }
                    int qp = halfLayout ? avg : lumaQp;
                    for (int k = 0; k < blocks; ++k)
                        mb.luma[k] = block(shape.luma, qp, true, o.content == Content::LevelSweep);
                    for (auto& b : mb.chroma) b = block(shape.chroma, chromaQp, true, o.content == Content::LevelSweep);
                } else {
                    mb.intra = false;
                    int loX, hiX, loY, hiY;
                    vectorRange(g, x0, y0, twinArea, true, loX, hiX);
                    vectorRange(g, x0, y0, twinArea, false, loY, hiY);
                    auto inRange = [&](int vx, int vy) {
                        bool ok = vx >= loX && vx <= hiX && vy >= loY && vy <= hiY;
                        return ok && (!twinArea || (vx % 8 == 0 && vy % 8 == 0));
                    };
                    // A repeat uses the slot's last final vector as the difference: slot 16 with
                    // predictor 4 gives 20. In the twin area that is refused, as 20 is not a
                    // multiple of 8, and a written vector is used instead.
                    const int16_t repeatX = static_cast<int16_t>(slot.mvX + px);
                    const int16_t repeatY = static_cast<int16_t>(slot.mvY + py);
                    if (!slot.intra && repeatWanted && inRange(repeatX, repeatY)) {
                        mb.mbType = static_cast<uint8_t>(uniform(2, 3));
                        mb.mvdX = slot.mvX;
                        mb.mvdY = slot.mvY;
                        mb.mvX = repeatX;
                        mb.mvY = repeatY;
                    } else {
                        int vx, vy;
                        switch (quiet ? Content::Static : o.content) {
                        case Content::Static: vx = quiet ? panX : 0, vy = quiet ? panY : 0; break;
                        case Content::Motion:
                            vx = panX + (chance(0.3) ? uniform(-24, 24) : 0);
                            vy = panY + (chance(0.3) ? uniform(-24, 24) : 0);
                            break;
                        case Content::EdgeVectors:
                            // Far beyond any limit on purpose: the clamp below turns these into
                            // the ends of the range.
                            vx = chance(0.5) ? -1000 : 1000;
                            vy = chance(0.5) ? -1000 : 1000;
                            break;
                        default: vx = uniform(-120, 120); vy = uniform(-120, 120); break;
                        }
                        // Written differences reach 127 at most (Exp-Golomb codes of 7 leading zeros).
                        int lx = std::max(loX, px - 127), hx = std::min(hiX, px + 127);
                        int ly = std::max(loY, py - 127), hy = std::min(hiY, py + 127);
                        // Rounding inwards makes both limits multiples of 8 that are still
                        // permitted.
                        if (twinArea) {
                            lx = ceil8(lx), hx = floor8(hx), ly = ceil8(ly), hy = floor8(hy);
                        }
                        if (lx > hx || ly > hy) {
                            // No source fits (a one-row twin picture): stay still.
                            lx = hx = ly = hy = 0;
                        }
                        vx = std::clamp(vx, lx, hx);
                        vy = std::clamp(vy, ly, hy);
                        if (twinArea) {
                            // The clamped vector may lie between multiples of 8, for example 13,
                            // which becomes 8. As lx is itself a multiple, rounding down cannot
                            // pass it.
                            vx = std::max(floor8(vx), lx);
                            vy = std::max(floor8(vy), ly);
                        }
                        mb.mbType = 0;
                        mb.mvX = static_cast<int16_t>(vx);
                        mb.mvY = static_cast<int16_t>(vy);
                        mb.mvdX = static_cast<int16_t>(vx - px);
                        mb.mvdY = static_cast<int16_t>(vy - py);
                    }
                    for (auto& b : mb.luma)
                        b = quiet ? CoefficientBlock{} : block(shape.luma, lumaQp, true, o.content == Content::LevelSweep);
                    // Runs after the residual is drawn, so quiet macroblocks can gain levels here
                    // too. The left and above neighbours are already final, and marks made here
                    // are seen by the macroblocks to the right and below.
                    if (deblockTwin && twinArea && r >= 1 && r <= g.rows - 2) {
                        // ZVC's strength at a macroblock edge looks at this macroblock's block only,
                        // H.264's at both: code this side wherever the other side is coded.
                        auto mark = [&](int bx, int by) {
                            CoefficientBlock& b = mb.luma[blockAt(bx, by)];
                            // A single level of 1 at the highest frequency is enough to make the
                            // block coded. Only empty blocks are touched, so the budgets still
                            // hold without another fit().
                            if (nonzeroCount(b) == 0) b[15] = static_cast<int16_t>(chance(0.5) ? 1 : -1);
                        };
                        for (int by = 0; by < 4; ++by)
                            if (j >= 1 && !pic.at(j - 1, r).intra && coded(pic.at(j - 1, r), 3, by)) mark(0, by);
                        for (int bx = 0; bx < 4; ++bx)
                            if (!pic.at(j, r - 1).intra && coded(pic.at(j, r - 1), bx, 3)) mark(bx, 0);
                    }
                    for (auto& b : mb.chroma) {
                        // Inside the twin area a chroma DC level is rare, and absent when the
                        // option is off; elsewhere it is unrestricted.
                        bool dc = !twinArea || (o.chromaDc && chance(0.15));
                        b = block(shape.chroma, chromaQp, dc, o.content == Content::LevelSweep);
                    }
                }
                // Intra macroblocks leave a zero vector behind, for the slot as well as for the
                // prediction of their neighbours.
                slot.intra = mb.intra;
                slot.mvX = mb.intra ? 0 : mb.mvX;
                slot.mvY = mb.intra ? 0 : mb.mvY;
                // Replaces the entry of the macroblock above, which must happen after the
                // predictor was formed; from here on it serves as the left neighbour of column j +
                // 1.
                columnX[j + 1] = slot.mvX;
                columnY[j + 1] = slot.mvY;
            }
            // Only the row's first group is barred from a leftward predictor in slot 0.
            xMin0 = -28;
        }
    }
    return pic;
}

} // namespace zvcenc
