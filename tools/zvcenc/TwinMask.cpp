/*
 * Follows, picture by picture, which samples the two decoders are sure to agree on. update() turns
 * the latest mask into the reference mask, clears the current one and walks the macroblocks in
 * groups of four; reconstruct() then applies the raw, intra or inter rule. The intra and inter
 * rules carry a mark over from the samples a block is predicted from, so a lost sample also costs
 * what is built on it. Pictures must therefore arrive in coding order without gaps.
 */
#include "tools/zvcenc/TwinMask.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tools/zvcenc/H264Tables.h"

namespace zvcenc {

TwinMask::TwinMask(int width, int height) : width_(width), height_(height) {
    // The grey starting pictures are the same on both sides.
    for (int p = 0; p < 3; ++p) {
        // Chroma is halved both ways: 1280x720 gives 921600 luma entries and 230400 in each chroma
        // plane.
        size_t n = p == 0 ? static_cast<size_t>(width) * height : static_cast<size_t>(width / 2) * (height / 2);
        cur_[p].assign(n, 1);
        ref_[p].assign(n, 1);
    }
}

// The bounds are tested before the index, so callers may ask for x - 1 at the left border or x + 7
// past the right one. Without x < w such an index would land in the next row.
bool TwinMask::valid(int p, int x, int y) const {
    int w = p == 0 ? width_ : width_ / 2, h = p == 0 ? height_ : height_ / 2;
    return x >= 0 && y >= 0 && x < w && y < h && cur_[p][static_cast<size_t>(y) * w + x];
}

void TwinMask::update(const Picture& pic, const std::vector<uint8_t>& pcm) {
    // After the swap cur_ holds the mask from two pictures ago, stale until it is cleared below.
    for (int p = 0; p < 3; ++p) std::swap(cur_[p], ref_[p]);
    const bool halfOn = pic.header.halfMode != 0;
    const int dir = pic.header.halfDirection;
    // The same condition as in Model::prepareReference(). With the row cleared, whatever is copied
    // from it loses its mark too.
    if (!(halfOn && dir == 0)) {
        // ZVC zeroes the last row of the reference.
        std::fill_n(ref_[0].begin() + static_cast<ptrdiff_t>(height_ - 1) * width_, width_, 0);
    }
    // The block rules below may simply skip what they cannot vouch for, because every entry starts
    // at 0.
    for (auto& c : cur_) std::fill(c.begin(), c.end(), 0);
    coverage_ = Coverage{};

    const int widthMbs = width_ / 16, heightMbs = height_ / 16;
    const bool deblocked = pic.header.deblockFlag == 1;
    // In ZVC's order: a group's four macroblocks, then their deblocking.
    for (int mbY = 0; mbY < heightMbs; ++mbY) {
        for (int c = 0; c < widthMbs; c += 4) {
            for (int mbX = c; mbX < std::min(c + 4, widthMbs); ++mbX) reconstruct(pic, pcm, mbX, mbY);
            // The first and last macroblock rows go unfiltered, as in Model::decode(): of 45 rows,
            // 1 to 43 are visited.
            if (deblocked && mbY >= 1 && mbY <= heightMbs - 2)
                for (int mbX = c; mbX < std::min(c + 4, widthMbs); ++mbX) deblockSpread(pic, mbX, mbY);
        }
    }
    // These planes become the next reference, so later chroma copied from them drops out as well.
    if (deblocked)
        for (int p = 1; p < 3; ++p) std::fill(cur_[p].begin(), cur_[p].end(), 0);
    for (int p = 0; p < 3; ++p) {
        uint64_t n = static_cast<uint64_t>(std::count(cur_[p].begin(), cur_[p].end(), 1));
        if (p == 0) {
            coverage_.luma = n;
            coverage_.lumaTotal = cur_[p].size();
        } else {
            coverage_.chroma += n;
            coverage_.chromaTotal += cur_[p].size();
        }
    }
}

void TwinMask::reconstruct(const Picture& pic, const std::vector<uint8_t>& pcm, int mbX, int mbY) {
    const int widthMbs = width_ / 16;
    const bool halfOn = pic.header.halfMode != 0;
    const Macroblock& mb = pic.at(mbX, mbY);
    int sum = 0;
    // mbX & ~3 is the group's first macroblock: 6 gives 4, so the QPs of 4 to 7 are summed.
    for (int i = 0; i < 4; ++i) sum += pic.at((mbX & ~3) + i, mbY).qp;
    const int avg = sum >> 2;
    // The residual QP is the macroblock's own with half mode on and the group's average, rounded
    // down, with it off.
    const int qpZvc = halfOn ? mb.qp : avg;
    // ZVC's QP field has six bits while H.264 stops at 51. At 55 the twin gets 51, the QPs differ,
    // and blocks with coefficients can no longer match.
    const int qpTwin = std::min(qpZvc, 51);
    // Raw samples depend on no prediction, so this branch comes first and marks the macroblock
    // whatever its sources were. It is how a lost area recovers.
    if (pcm[static_cast<size_t>(mbY) * widthMbs + mbX]) {
        for (int y = 0; y < 16; ++y)
            std::fill_n(cur_[0].begin() + static_cast<ptrdiff_t>(16 * mbY + y) * width_ + 16 * mbX, 16, 1);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < 8; ++y)
                std::fill_n(cur_[p].begin() + static_cast<ptrdiff_t>(8 * mbY + y) * (width_ / 2) + 8 * mbX, 8, 1);
        coverage_.lumaRaw += 256;
        coverage_.chromaRaw += 128;
    } else if (mb.intra) {
        intraBlocks(pic, mbX, mbY, qpTwin, qpZvc);
    } else {
        // The last argument is ZVC's chroma QP, as in Model::decode(): an average of 28 gives 25,
        // 8 gives 10 and 40 gives 27.
        inter(pic, mbX, mbY, qpTwin, qpZvc, std::clamp(avg - 3, 10, 27));
    }
}

// Repeats the edge order and strengths of Model::deblock() on marks instead of samples. The
// macroblock above must exist, which update() ensures by starting at row 1.
void TwinMask::deblockSpread(const Picture& pic, int mbX, int mbY) {
    const Macroblock& mb = pic.at(mbX, mbY);
    if (mb.qp < 16) return;   // nothing is filtered on either side
    bool flags[4][4];
    for (int k = 0; k < 16; ++k) flags[kBlockY[k]][kBlockX[k]] = nonzeroCount(mb.luma[k]) > 0;
    const Macroblock* left = mbX > 0 ? &pic.at(mbX - 1, mbY) : nullptr;
    const Macroblock& above = pic.at(mbX, mbY - 1);
    // Vectors count quarter samples, so 4 is one whole sample: 8 against 5 is not apart, 8 against
    // 4 is.
    auto apart = [&](const Macroblock& o) { return std::abs(mb.mvX - o.mvX) >= 4 || std::abs(mb.mvY - o.mvY) >= 4; };
    const int x0 = 16 * mbX, y0 = 16 * mbY;
    for (int vertical = 1; vertical >= 0; --vertical) {
        for (int e = 0; e < 4; ++e) {
            // x0 is 0 here, so the three samples cleared in each line are q0 to q2, as far as the
            // filter writes.
            if (vertical && e == 0 && !left) {
                // ZVC filters the first column against its grey border; H.264 does not.
                for (int y = y0; y < y0 + 16; ++y) std::fill_n(cur_[0].begin() + static_cast<ptrdiff_t>(y) * width_, 3, 0);
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                bool q = vertical ? flags[k][e] : flags[e][k];
                bool p = e > 0 && (vertical ? flags[k][e - 1] : flags[e - 1][k]);
                int bS;
                if (e == 0) {
                    const Macroblock& other = vertical ? *left : above;
                    bS = mb.intra || other.intra ? 4 : q ? 2 : apart(other) ? 1 : 0;
                } else {
                    bS = mb.intra ? 3 : (p || q) ? 2 : 0;
                }
                if (bS == 0) continue;
                for (int line = 4 * k; line < 4 * k + 4; ++line) {
                    // Samples p3..q3 across the edge at offsets -4..3.
                    auto at = [&](int t) -> uint8_t& {
                        int x = vertical ? x0 + 4 * e + t : x0 + line;
                        int y = vertical ? y0 + line : y0 + 4 * e + t;
                        return cur_[0][static_cast<size_t>(y) * width_ + x];
                    };
                    // The filter reads eight samples but changes at most the inner six. If p3
                    // alone is unmarked, p2 to q2 are cleared while q3 keeps its mark.
                    bool all = true;
                    for (int t = -4; t < 4; ++t) all = all && at(t);
                    if (!all)
                        for (int t = -3; t < 3; ++t) at(t) = 0;
                }
            }
        }
    }
}

void TwinMask::intraBlocks(const Picture& pic, int mbX, int mbY, int qpTwin, int qpZvc) {
    const Macroblock& mb = pic.at(mbX, mbY);
    // Blocks go in coding order, since later ones look up marks set by earlier ones in this
    // macroblock.
    for (int k = 0; k < 16; ++k) {
        const int x = 16 * mbX + 4 * kBlockX[k], y = 16 * mbY + 4 * kBlockY[k];
        const int mode = mb.modes[k];
        h264::Neighbours n = h264::neighbours(mbX, mbY, width_ / 16, k);
        // Without coefficients nothing is added to the prediction, so unequal QPs do no harm.
        bool ok = h264::twinMode(n, mode) && (nonzeroCount(mb.luma[k]) == 0 || qpTwin == qpZvc);
        auto above = [&](int count) {
            for (int i = 0; i < count; ++i) ok = ok && valid(0, x + i, y - 1);
        };
        auto left = [&]() {
            for (int j = 0; j < 4; ++j) ok = ok && valid(0, x - 1, y + j);
        };
        // Each mode asks for the samples it reads; 3 and 7 also need the four above and to the
        // right. Mode 2 checks its eight samples when both neighbours exist and otherwise relies
        // on the test above.
        switch (mode) {
        case 0: above(4); break;
        case 1: case 8: left(); break;
        case 2:
            if (n.left && n.above) {
                above(4);
                left();
            }
            break;
        case 3: case 7: above(8); break;
        default:
            above(4);
            left();
            ok = ok && valid(0, x - 1, y - 1);
            break;
        }
        if (!ok) continue;
        for (int j = 0; j < 4; ++j) std::fill_n(cur_[0].begin() + static_cast<ptrdiff_t>(y + j) * width_ + x, 4, 1);
    }
}

void TwinMask::inter(const Picture& pic, int mbX, int mbY, int qpTwin, int qpZvc, int chromaQpZvc) {
    const Macroblock& mb = pic.at(mbX, mbY);
    bool lumaCoded = false;
    for (const auto& b : mb.luma) lumaCoded |= nonzeroCount(b) > 0;
    // The model drops the fraction of a vector where H.264 interpolates, so only whole samples
    // agree: 8 passes as two samples, 6 fails.
    const bool lumaOk = mb.mvX % 4 == 0 && mb.mvY % 4 == 0 && (!lumaCoded || qpTwin == qpZvc);
    if (lumaOk) {
        const int dx = mb.mvX / 4, dy = mb.mvY / 4;
        for (int y = 16 * mbY; y < 16 * mbY + 16; ++y)
            for (int x = 16 * mbX; x < 16 * mbX + 16; ++x) {
                int sx = x + dx, sy = y + dy;
                // Outside the picture H.264 repeats the border samples, while the model reads
                // whatever its plane margin holds.
                bool ok = sx >= 0 && sy >= 0 && sx < width_ && sy < height_ && ref_[0][static_cast<size_t>(sy) * width_ + sx];
                cur_[0][static_cast<size_t>(y) * width_ + x] = ok;
            }
    }
    // The same vector counts eighths of a chroma sample. A component of 4 passes for luma but
    // falls halfway between chroma samples, so chroma stays unmarked.
    if (mb.mvX % 8 != 0 || mb.mvY % 8 != 0) return;
    const bool qpEqual = h264::chromaQp(qpTwin - 3) == chromaQpZvc;
    const int cw = width_ / 2, ch = height_ / 2;
    const int dx = mb.mvX / 8, dy = mb.mvY / 8;
    for (int p = 1; p < 3; ++p) {
        for (int b = 0; b < 4; ++b) {
            const CoefficientBlock& levels = mb.chroma[(p - 1) * 4 + b];
            // A coded block passes only with a zero first level, because H.264 sends the chroma DC
            // levels through a transform of their own.
            if (!(nonzeroCount(levels) == 0 || (levels[0] == 0 && qpEqual))) continue;
            int bx = 8 * mbX + 4 * (b & 1), by = 8 * mbY + 4 * (b >> 1);
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) {
                    int sx = x + dx, sy = y + dy;
                    bool ok = sx >= 0 && sy >= 0 && sx < cw && sy < ch && ref_[p][static_cast<size_t>(sy) * cw + sx];
                    cur_[p][static_cast<size_t>(y) * cw + x] = ok;
                }
        }
    }
}

} // namespace zvcenc
