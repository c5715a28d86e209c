#pragma once
// Seeded coding decisions for ZVC pictures: random within the format's legal ranges, shaped by a
// content kind, and optionally kept to the twin subset (where an H.264 Constrained-Baseline
// stream reconstructs the same samples). The generator follows the ZVC vector prediction itself,
// so that every difference it writes is in range and every final vector lands where it meant.
//
// Twin pictures with deblock_flag 1 follow the deblocking-twin rules: one QP per picture (swept
// over 16..51), inter macroblocks whose coded blocks make ZVC's and H.264's edge strengths agree,
// and intra macroblocks only where deblocking has not touched the samples they predict from.
#include <array>
#include <cstdint>

#include "tools/zvcenc/Decisions.h"
#include "tools/zvcenc/Geometry.h"

namespace zvcenc {

enum class Content : uint8_t {
    Static,       // still picture: zero vectors, almost no residual
    Motion,       // a moving picture: panning vectors with local motion, moderate residual
    IntraHeavy,   // nearly every macroblock intra, dense residual
    Mixed,        // a bit of everything
    ModeSweep,    // intra only, every permitted 4x4 mode in turn at every position
    LevelSweep,   // dense blocks with level magnitudes across every level code length
    EdgeVectors,  // vectors at the ends of what is permitted (picture edges, difference range)
    Repeats,      // mb_type 2 and 3 wherever they mean what is wanted
};

struct SequenceOptions {
    int codedWidth = 0;
    int codedHeight = 0;
    // Keep to the twin subset over the top-left twinWidth x twinHeight samples of the output.
    bool twin = false;
    int twinWidth = 0;
    int twinHeight = 0;
};

struct PictureOptions {
    Content content = Content::Mixed;
    uint8_t halfMode = 0;
    uint8_t halfDirection = 0;
    uint8_t deblockFlag = 0;
    uint16_t displayWidth = 0;     // 0: the coded width
    bool randomHeader = true;      // random values in the fields a decoder ignores
    double pcmShare = 0.25;        // twin, full layout: intra macroblocks sent raw in the H.264 twin
    bool chromaDc = true;          // twin: let some inter chroma blocks carry a DC level
};

class Generator {
public:
    Generator(uint64_t seed, const SequenceOptions& options);
    Picture next(const PictureOptions& options);

    // Largest bits one residual block may take, so that four of them and the syntax around them
    // stay within the 1024 bits a decoder holds ahead at each refill point.
    static constexpr int kBlockBitBudget = 240;
    // Largest sum of dequantised magnitudes in one block: keeps every stage of the inverse
    // transform inside 16 bits.
    static constexpr int kDequantBudget = 30000;

private:
    struct Slot {
        bool intra = true;
        int16_t mvX = 0, mvY = 0;
    };
    uint64_t next64();
    int uniform(int lo, int hi);
    bool chance(double p);
    int level();
    CoefficientBlock block(double density, int qp, bool allowDc, bool dense);
    void fit(CoefficientBlock& b, int qp);
    int pickMode(const PictureOptions& o, const Geometry& g, int column, int row, int k, bool native);
    // Final vectors (one component) whose source the decisions may use: inside the twin picture
    // in whole even samples, or within the plane buffers.
    void vectorRange(const Geometry& g, int x0, int y0, bool twinArea, bool horizontal, int& lo, int& hi) const;

    uint64_t state_;
    SequenceOptions seq_;
    std::array<Slot, 4> slots_{};
    uint32_t sweep_ = 0;
    int pictures_ = 0;
};

} // namespace zvcenc
