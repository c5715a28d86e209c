#pragma once
// Writes ZVC pictures from coding decisions: the picture header, then the macroblocks in groups
// of four, each group in its five passes. The writer owns only what the syntax itself derives:
// the predicted intra modes and the group-based nC of luma blocks.
#include <cstdint>
#include <vector>

#include "tools/zvcenc/BitWriter.h"
#include "tools/zvcenc/Decisions.h"

namespace zvcenc {

class ZvcWriter {
public:
    void writePicture(const Picture& pic);
    // Bits written so far (where the next picture begins).
    uint64_t bitCount() const { return bw_.bitCount(); }
    // Bits of the latest picture's common header fields and macroblocks (what a decoder counts).
    uint64_t lastPictureBits() const { return lastBits_; }
    // The most bits written between two of the points where a decoder refills its look-ahead of
    // 1024 bits (a stream is only valid when this stays within 1024).
    uint64_t maxRefillWindow() const { return maxWindow_; }
    // The stream so far, padded with zero bits to a whole number of 32-bit words.
    std::vector<uint8_t> finish();

private:
    void writeGroup(const Picture& pic, int row, int column);
    void writeModes(const Macroblock& mb, int slot, bool halfLayout);
    void refillPoint();

    BitWriter bw_;
    uint64_t lastBits_ = 0;
    uint64_t lastRefill_ = 0, maxWindow_ = 0;
    std::vector<uint8_t> aboveModes_;   // bottom row of modes of the row above, 4 per column
    uint8_t modeCache_[5][20] = {};     // row 0 above, column 0 left, then 4 columns per slot
    uint8_t counts_[5][5] = {};         // TotalCoeff cells for the group's luma nC
};

} // namespace zvcenc
