#pragma once
// Writes the H.264 twin of ZVC pictures: a Constrained-Baseline Annex-B stream (SPS, PPS, one
// CAVLC slice per picture, deblocking disabled, chroma_qp_index_offset -3) made from the same
// coding decisions. It opens with a grey IDR picture, the twin of the ZVC decoder's grey initial
// reference, so every ZVC picture becomes a P picture (never P_Skip) that refers to the picture
// before it, just as in ZVC.
//
// A ZVC picture with deblocking on becomes three slices: the first and the last macroblock row
// without deblocking, the rows between with H.264's deblocking - the rows ZVC deblocks. It only
// matches ZVC under the generator's deblocking-twin rules (one QP, inter macroblocks, quiet intra
// islands; see Generator).
//
// Exact mode sends a macroblock with H.264's own tools where they reconstruct what ZVC does, and
// as I_PCM (samples taken from the reference model) where the decisions ask for it or H.264 has
// no equivalent. Approximate mode (benchmarks) never uses I_PCM: half-vertical intra macroblocks
// become Intra_4x4 macroblocks of the same modes and coefficient count.
#include <cstdint>
#include <vector>

#include "tools/zvcenc/BitWriter.h"
#include "tools/zvcenc/Decisions.h"

namespace zvcenc {

struct PlaneView {
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
};

class H264Writer {
public:
    // Picture size in samples, both multiples of 16.
    H264Writer(int width, int height, bool exact = true);

    // SPS, PPS and the grey IDR picture.
    std::vector<uint8_t> start();
    // The P picture twinning `pic`; `model` holds the reference model's reconstruction of it
    // (read for I_PCM macroblocks only; may be empty in approximate mode).
    std::vector<uint8_t> picture(const Picture& pic, const PlaneView& model);

    // Which macroblocks of the latest picture went as I_PCM (raster, 0 or 1).
    const std::vector<uint8_t>& pcmMap() const { return pcm_; }

private:
    struct MbInfo {
        bool inter = false;
        int16_t mvX = 0, mvY = 0;
    };
    void writeMacroblock(BitWriter& bw, const Picture& pic, int mbX, int mbY, const PlaneView& model);
    void writePcm(BitWriter& bw, int mbX, int mbY, const PlaneView& model);
    void writeIntra(BitWriter& bw, int mbX, int mbY, const uint8_t modes[16], const CoefficientBlock* luma[16], int qp);
    void writeInter(BitWriter& bw, const Macroblock& mb, int mbX, int mbY, int qp);
    void writeLuma(BitWriter& bw, int mbX, int mbY, const CoefficientBlock* luma[16], int cbp);
    void writeQpDelta(BitWriter& bw, int qp);
    int lumaNc(int bx, int by) const;
    int chromaNc(int plane, int cx, int cy) const;
    bool modeAllowed(int mbX, int mbY, int k, int mode) const;
    // Neighbours in another slice are not available.
    bool available(int mbX, int mbY) const {
        return mbX >= 0 && mbX < widthMbs_ && mbY >= sliceFirstRow_ && mbY < heightMbs_;
    }
    void writeSlice(BitWriter& bw, const Picture& pic, int firstRow, int rows, int sliceQp, bool deblock,
                    const PlaneView& model);
    std::vector<uint8_t> nal(int type, BitWriter& rbsp);

    int width_, height_, widthMbs_, heightMbs_;
    bool exact_;
    uint32_t frameNum_ = 0;
    int qpPrev_ = 26;
    int sliceFirstRow_ = 0;
    std::vector<uint8_t> pcm_;
    std::vector<uint8_t> lumaCounts_;      // TotalCoeff per 4x4 luma block of the picture
    std::vector<uint8_t> chromaCounts_[2]; // TotalCoeff per chroma AC block, per plane
    std::vector<int8_t> modes_;            // Intra_4x4 mode per 4x4 block, -1 elsewhere
    std::vector<MbInfo> mbs_;
};

} // namespace zvcenc
