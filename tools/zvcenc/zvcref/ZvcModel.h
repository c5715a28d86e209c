#pragma once
// Plain reference model of ZVC reconstruction: scalar, one macroblock at a time, driven by the
// coding decisions rather than by a bit stream. It keeps the decoder's picture memory as the
// format defines it (two sets of three plane buffers with borders, swapped at every picture), so
// that everything a decoder reads from that memory - borders, the grey band, stale samples of
// the picture before last - comes out the same.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/zvcenc/Decisions.h"

namespace zvcref {

class Model {
public:
    static constexpr size_t kPlaneBytes = 2478080;
    static constexpr size_t kOrigin = 122944;   // sample (0, 0) of every plane

    Model();
    // Back to the state of a new model (grey pictures, no coded size), keeping the buffers.
    void reset();

    // Reconstructs the next picture. The first picture fixes the coded size.
    void decode(const zvcenc::Picture& pic);

    // The latest picture: output size (W x H luma, half of each for chroma), its planes and
    // the macroblock grid that was reconstructed (which may reach past the output size).
    int outputWidth() const { return outWidth_; }
    int outputHeight() const { return outHeight_; }
    int gridColumns() const { return gridColumns_; }
    int gridRows() const { return gridRows_; }
    const uint8_t* plane(int p) const { return buffers_[current_][p].data() + kOrigin; }
    int stride(int p) const { return p == 0 ? lumaStride_ : chromaStride_; }

private:
    uint8_t* cur(int p) { return buffers_[current_][p].data() + kOrigin; }
    uint8_t* ref(int p) { return buffers_[current_ ^ 1][p].data() + kOrigin; }
    void prepareReference(int halfMode, int halfDirection);
    void lumaIntraFull(const zvcenc::Macroblock& mb, int x0, int y0, int qp);
    void lumaIntraHalf(const zvcenc::Macroblock& mb, int x0, int y0, int qp);
    void lumaInter(const zvcenc::Macroblock& mb, int x0, int y0, int qp);
    void chroma(const zvcenc::Macroblock& mb, int x0, int y0, int qp);
    void deblock(const zvcenc::Macroblock& mb, int x0, int y0, bool halfLayout, bool leftIntra,
                 int leftMvX, int leftMvY, bool aboveIntra, int aboveMvX, int aboveMvY);

    std::array<std::array<std::vector<uint8_t>, 3>, 2> buffers_;
    int current_ = 1;   // the first picture swaps to plane set 0
    bool sizeKnown_ = false;
    int codedWidth_ = 0, codedHeight_ = 0;
    int lumaStride_ = 0, chromaStride_ = 0;
    int prevHalfMode_ = -1;
    int outWidth_ = 0, outHeight_ = 0, gridColumns_ = 0, gridRows_ = 0;
    // Latest macroblock of each column (index column + 1; entry 0 is column -1).
    std::array<uint8_t, 124> columnIntra_{};
    std::array<int16_t, 124> columnMvX_{}, columnMvY_{};
    uint8_t work_[9 * 32];   // half-vertical work block: row above, then 8 rows; column 0 is the left
};

// Helpers shared with the tests: the arithmetic of one block, exactly as the model does it.
int16_t dequantise(int level, int qp, int row, int column);
// Adds the inverse transform of a dequantised block (index row * 4 + column) to 4x4 samples.
void inverseTransformAdd(uint8_t* dst, int stride, const int16_t coefficients[16]);
// Predicts a 4x4 block in place from the samples around it (no availability rules).
void predict4x4(uint8_t* dst, int stride, int mode);

} // namespace zvcref
