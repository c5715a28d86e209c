#pragma once
// Small H.264 tables the twin writer and the generator share.
#include <cstdint>

namespace zvcenc::h264 {

// QPc from qPI (clamped to 0..51).
int chromaQp(int qpi);
// codeNum of coded_block_pattern for Intra_4x4 and for inter macroblocks (4:2:0).
int intraCbpCode(int cbp);
int interCbpCode(int cbp);
// Zig-zag scan: scan index -> row * 4 + column.
inline constexpr uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// Which neighbours of 4x4 block k (standard order) of macroblock (mbX, mbY) H.264 treats as
// available in a one-slice picture widthMbs wide: left, above, above-right and above-left.
struct Neighbours {
    bool left, above, aboveRight, aboveLeft;
};
Neighbours neighbours(int mbX, int mbY, int widthMbs, int k);
// Whether Intra_4x4 `mode` of that block reconstructs in H.264 exactly what ZVC reconstructs,
// given equal samples around it: its inputs are available, and DC sees both neighbours or neither.
bool twinMode(const Neighbours& n, int mode);

// coded_block_pattern of each codeNum, exposed for the table tests.
extern const uint8_t kIntraCbp[48];
extern const uint8_t kInterCbp[48];

} // namespace zvcenc::h264
