#pragma once
// Picture geometry of a ZVC picture, as the encoder side sees it.
#include <cstdint>

namespace zvcenc {

struct Geometry {
    int codedWidth = 0, codedHeight = 0;
    int displayWidth = 0;        // after the display-width table
    bool halfOn = false;         // half_mode nonzero
    int halfDirection = 0;
    int outWidth = 0, outHeight = 0;
    int columns = 0, rows = 0;   // macroblock grid of the picture
    int gridColumns = 0;         // columns rounded up to whole groups
    int excess = 0;
    bool widthsDiffer = false;

    static Geometry of(int codedWidth, int codedHeight, int displayWidth, int halfMode, int halfDirection);
};

int adjustDisplayWidth(int displayWidth, int codedHeight);

// Whether a coded size and display width fit the decoder's buffers and tables.
bool sizeFits(int codedWidth, int codedHeight, int displayWidth);

} // namespace zvcenc
