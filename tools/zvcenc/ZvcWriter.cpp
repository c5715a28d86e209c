/*
 * Turns a picture's decisions into bits. writePicture() emits the header and then calls
 * writeGroup() for each four macroblocks, which sends types and vectors, QPs, intra modes, luma
 * levels and chroma levels, each for all four before the next kind. Mode prediction runs through
 * modeCache_ within a group and aboveModes_ between rows, so groups must be written left to right
 * and top to bottom. refillPoint() is called along the way to measure the longest stretch of bits.
 */
#include "tools/zvcenc/ZvcWriter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "tools/zvcenc/Cavlc.h"

namespace zvcenc {
namespace {

// Levels of a block in ZVC order: position k is row k mod 4, column k div 4.
void zvcScan(const CoefficientBlock& b, int16_t out[16]) {
    // A transposition: out[1] is b[4], one row down, and out[4] is b[1].
    for (int k = 0; k < 16; ++k) out[k] = b[(k & 3) * 4 + (k >> 2)];
}

} // namespace

// Each call closes the stretch begun by the one before, so a new syntax element of any length
// needs a call ahead of it to keep the maximum honest.
void ZvcWriter::refillPoint() {
    uint64_t now = bw_.bitCount();
    maxWindow_ = std::max(maxWindow_, now - lastRefill_);
    lastRefill_ = now;
}

void ZvcWriter::writePicture(const Picture& pic) {
    const PictureHeader& h = pic.header;
    refillPoint();
    if (pic.first) {
        bw_.put(h.codedWidth, 12);
        bw_.put(h.codedHeight, 12);
    } else {
        // These words alone take 2048 bits, twice the decoder's look-ahead, hence a point at every
        // eighth word.
        for (int i = 0; i < 128; ++i) {
            if (i % 8 == 0) refillPoint();
            bw_.put(h.skipped[static_cast<size_t>(i)], 16);
        }
        // The length goes out in 16 bits, so the extension may hold at most 65535 one-bit entries.
        bw_.put(static_cast<uint32_t>(h.extension.size()), 16);
        for (size_t i = 0; i < h.extension.size(); ++i) {
            if (i % 32 == 0) refillPoint();
            bw_.put(h.extension[i], 1);
        }
    }
    refillPoint();
    // Counting starts after the size or the skipped words, which lastBits_ therefore leaves out.
    uint64_t start = bw_.bitCount();
    bw_.put(h.halfDirection, 2);
    bw_.put(h.logged1, 2);
    bw_.put(h.logged2, 1);
    bw_.put(h.reserved, 1);
    bw_.put(h.deblockFlag, 1);
    bw_.put(h.pictureQp, 6);
    bw_.put(h.halfMode, 2);
    bw_.put(h.displayWidth, 12);
    bw_.put(h.ignored12, 12);
    bw_.put(h.ignored8, 8);

    // Mode 2 stands in for neighbours outside the picture. Resetting it here keeps one picture's
    // modes from predicting the next.
    aboveModes_.assign(static_cast<size_t>(pic.columns) * 4, 2);
    for (int r = 0; r < pic.rows; ++r)
        for (int c = 0; c < pic.columns; c += 4) writeGroup(pic, r, c);
    lastBits_ = bw_.bitCount() - start;
}

void ZvcWriter::writeModes(const Macroblock& mb, int slot, bool halfLayout) {
    const int base = 1 + 4 * slot;   // cache column of the slot's first block column
    // Sends no bits, but the cells must still be set, since intra neighbours predict from them.
    if (!mb.intra) {
        for (int y = 1; y <= 4; ++y)
            for (int x = 0; x < 4; ++x) modeCache_[y][base + x] = 2;
        return;
    }
    auto send = [&](int mode, int predicted) {
        if (mode == predicted) {
            bw_.put(1, 1);
        } else {
            bw_.put(0, 1);
            // The predicted mode is ruled out by the first bit, so modes above it move down by one
            // and nine modes fit three bits: with 2 predicted, 1 is sent as 1 and 8 as 7.
            bw_.put(static_cast<uint32_t>(mode < predicted ? mode : mode - 1), 3);
        }
    };
    if (halfLayout) {
        for (int i = 0; i < 8; ++i) {
            if (i % 4 == 0) refillPoint();
            // A block here spans two cache rows. Band 1 looks above in row 2 and left in row 3,
            // then fills rows 3 and 4, so full-size neighbours find a mode in each row.
            int b = kHalfBand[i], x = kHalfColumn[i];
            int above = modeCache_[2 * b][base + x];
            int left = modeCache_[2 * b + 1][base + x - 1];
            send(mb.modes[i], std::min(above, left));
            modeCache_[2 * b + 1][base + x] = mb.modes[i];
            modeCache_[2 * b + 2][base + x] = mb.modes[i];
        }
    } else {
        for (int k = 0; k < 16; ++k) {
            if (k % 4 == 0) refillPoint();
            int x = kBlockX[k], y = kBlockY[k];
            int above = modeCache_[y][base + x];
            int left = modeCache_[y + 1][base + x - 1];
            send(mb.modes[k], std::min(above, left));
            modeCache_[y + 1][base + x] = mb.modes[k];
        }
    }
}

void ZvcWriter::writeGroup(const Picture& pic, int row, int column) {
    const bool halfLayout = pic.header.halfMode == 0;
    const Macroblock* mbs[4];
    for (int i = 0; i < 4; ++i) mbs[i] = &pic.at(column + i, row);

    // Group context: left modes from the previous group's last block column, top from the row above.
    refillPoint();
    // Column 16 still holds the previous group's last modes; they must be saved before
    // writeModes() overwrites them.
    for (int y = 1; y <= 4; ++y) modeCache_[y][0] = column == 0 ? 2 : modeCache_[y][16];
    for (int x = 0; x < 16; ++x) modeCache_[0][1 + x] = aboveModes_[static_cast<size_t>(column) * 4 + x];

    for (const Macroblock* mb : mbs) {
        bw_.put(mb->mbType, 2);
        if (mb->mbType == 0) {
            assert(mb->mvdX >= -127 && mb->mvdX <= 127 && mb->mvdY >= -127 && mb->mvdY <= 127);
            bw_.se(mb->mvdX);
            bw_.se(mb->mvdY);
        }
    }
    for (const Macroblock* mb : mbs) bw_.put(mb->qp, 6);
    for (int i = 0; i < 4; ++i) writeModes(*mbs[i], i, halfLayout);

    std::memset(counts_, 0, sizeof counts_);
    int counter = 0;
    int16_t scan[16];
    for (const Macroblock* mb : mbs) {
        int blocks = mb->intra && halfLayout ? 8 : 16;
        for (int j = 0; j < blocks; ++j) {
            if (j % 4 == 0) refillPoint();
            // The counter is not reset between macroblocks: after an intra macroblock of eight
            // blocks the next one starts at cell 8 and sees its counts.
            int x = kBlockX[counter], y = kBlockY[counter];
            // The rounded mean of the left and upper counts: 3 and 4 give 4. Row 0 and column 0
            // stay 0, so neighbours beyond the map count as empty.
            int nC = (counts_[y + 1][x] + counts_[y][x + 1] + 1) >> 1;
            zvcScan(mb->luma[j], scan);
            counts_[y + 1][x + 1] = static_cast<uint8_t>(cavlc::writeBlock(bw_, scan, 16, nC));
            counter = (counter + 1) & 15;
        }
    }
    for (const Macroblock* mb : mbs) {
        for (int b = 0; b < 8; ++b) {
            if (b % 4 == 0) refillPoint();
            zvcScan(mb->chroma[b], scan);
            // Chroma is coded with a fixed nC of 0 and leaves no counts behind.
            cavlc::writeBlock(bw_, scan, 16, 0);
        }
    }
    for (int x = 0; x < 16; ++x) aboveModes_[static_cast<size_t>(column) * 4 + x] = modeCache_[4][1 + x];
}

std::vector<uint8_t> ZvcWriter::finish() {
    // The loop below appends at most three bytes: 6 bytes grow to 8.
    std::vector<uint8_t> out = bw_.finish();
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

} // namespace zvcenc
