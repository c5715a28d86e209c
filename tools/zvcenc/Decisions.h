#pragma once
// The coding decisions of one ZVC picture: everything the stream writers and the reference model
// need, and nothing that either of them derives (predicted vectors, predicted intra modes, nC,
// coded-block patterns and the like are each writer's own business).
//
// Coefficient blocks hold quantised levels as a 4x4 matrix, index row * 4 + column (row = vertical
// frequency). Each syntax decides on its own in which order it sends them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvcenc {

// How the H.264 twin carries a macroblock: with the same coding tools, or as raw samples (I_PCM)
// copied from the reference model's reconstruction where H.264 has no equivalent.
enum class TwinForm : uint8_t { Native, Pcm };

using CoefficientBlock = std::array<int16_t, 16>;

struct Macroblock {
    uint8_t mbType = 1;                // ZVC mb_type as written: 0 inter, 1 intra, 2 or 3 repeat the slot
    bool intra = true;                 // what the macroblock is after mb_type is applied
    int16_t mvdX = 0, mvdY = 0;        // the difference written with mb_type 0
    int16_t mvX = 0, mvY = 0;          // the final vector in quarter samples (inter macroblocks)
    uint8_t qp = 26;                   // mb_qp, 0..63
    // Intra 4x4 modes 0..8. Full layout: the 16 blocks in the standard 4x4 order. Half-vertical
    // layout: 8 blocks in the half-vertical order (band, column) (0,0) (0,1) (1,0) (1,1) (0,2)
    // (0,3) (1,2) (1,3).
    std::array<uint8_t, 16> modes{};
    // Luma blocks in the same order as the modes (inter macroblocks: the 16 blocks in standard order).
    std::array<CoefficientBlock, 16> luma{};
    std::array<CoefficientBlock, 8> chroma{};   // Cb blocks 0..3, then Cr 0..3, raster in the 8x8
    TwinForm twin = TwinForm::Native;
};

struct PictureHeader {
    uint16_t codedWidth = 0;           // written by the first picture only (12 bits each)
    uint16_t codedHeight = 0;
    uint8_t halfDirection = 0;         // 2 bits
    uint8_t logged1 = 0;               // 2 bits, ignored by a decoder
    uint8_t logged2 = 0;               // 1 bit, ignored by a decoder
    uint8_t reserved = 0;              // 1 bit
    uint8_t deblockFlag = 0;           // 1 bit
    uint8_t pictureQp = 26;            // 6 bits
    uint8_t halfMode = 0;              // 2 bits
    uint16_t displayWidth = 0;         // 12 bits
    uint16_t ignored12 = 0;
    uint8_t ignored8 = 0;
    std::array<uint16_t, 128> skipped{};   // later pictures: the 2048-bit block
    std::vector<uint8_t> extension;        // later pictures: the extension, one bit per entry
};

struct Picture {
    bool first = false;                // the first picture of the stream (carries the coded size)
    PictureHeader header;
    int columns = 0;                   // macroblocks coded per row: the groups of 4 times 4
    int rows = 0;
    std::vector<Macroblock> mbs;       // rows * columns, raster order

    Macroblock& at(int column, int row) { return mbs[static_cast<size_t>(row) * columns + column]; }
    const Macroblock& at(int column, int row) const {
        return mbs[static_cast<size_t>(row) * columns + column];
    }
};

// The standard 4x4 block order: position of block k in 4x4 units.
inline constexpr uint8_t kBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr uint8_t kBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
// The half-vertical order: band and column of block k.
inline constexpr uint8_t kHalfBand[8] = {0, 0, 1, 1, 0, 0, 1, 1};
inline constexpr uint8_t kHalfColumn[8] = {0, 1, 0, 1, 2, 3, 2, 3};

inline int nonzeroCount(const CoefficientBlock& b) {
    int n = 0;
    for (int16_t v : b) n += v != 0;
    return n;
}

} // namespace zvcenc
