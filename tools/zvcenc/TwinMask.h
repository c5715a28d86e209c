#pragma once
// Which samples of a ZVC picture its H.264 twin reconstructs identically, by construction:
// Intra_4x4 blocks whose mode H.264 sends with the same inputs, inter samples copied by whole-
// sample vectors from compared samples and given the same residual at the same QP, and I_PCM
// macroblocks. Everything else (intra chroma, chroma DC levels, unequal chroma QPs, sources
// outside the picture, the reference row ZVC zeroes) is left out, and so is everything predicted
// from it later. In deblocked pictures a filtered line is compared only where every sample the
// filter reads was; the columns ZVC filters against its grey border and H.264 leaves alone, and all
// chroma (H.264 filters it, ZVC does not), are left out.
#include <cstdint>
#include <vector>

#include "tools/zvcenc/Decisions.h"

namespace zvcenc {

class TwinMask {
public:
    TwinMask(int width, int height);

    // Follows one picture; `pcm` tells, per twin macroblock (raster), whether the twin sent it
    // as I_PCM.
    void update(const Picture& pic, const std::vector<uint8_t>& pcm);

    int width() const { return width_; }
    int height() const { return height_; }
    // 1 where compared; luma width x height, chroma half of each, row-major without padding.
    const std::vector<uint8_t>& plane(int p) const { return cur_[p]; }

    struct Coverage {
        uint64_t luma = 0, lumaTotal = 0, lumaRaw = 0;   // compared, all, compared inside I_PCM
        uint64_t chroma = 0, chromaTotal = 0, chromaRaw = 0;
    };
    // Of the latest picture.
    const Coverage& coverage() const { return coverage_; }

private:
    void intraBlocks(const Picture& pic, int mbX, int mbY, int qpTwin, int qpZvc);
    void inter(const Picture& pic, int mbX, int mbY, int qpTwin, int qpZvc, int chromaQpZvc);
    bool valid(int p, int x, int y) const;
    void deblockSpread(const Picture& pic, int mbX, int mbY);
    void reconstruct(const Picture& pic, const std::vector<uint8_t>& pcm, int mbX, int mbY);

    int width_, height_;
    std::vector<uint8_t> cur_[3], ref_[3];
    Coverage coverage_;
};

} // namespace zvcenc
