/*
 * Works out a picture's output size, macroblock grid and surplus width from its header values.
 * Geometry::of first passes the display width through a table keyed by display width and coded
 * height, then halves one dimension if half mode is on. sizeFits checks sizes separately; of()
 * does not call it.
 */
#include "tools/zvcenc/Geometry.h"

namespace zvcenc {

int adjustDisplayWidth(int w, int h) {
    struct Entry {
        int width, height, becomes;
    };
    static constexpr Entry kTable[] = {
        {680, 768, 672}, {700, 1050, 672}, {720, 480, 704}, {840, 1050, 832}, {1360, 768, 1344}};
    for (const Entry& e : kTable)
        if (e.width == w && e.height == h) return e.becomes;
    return w;
}

Geometry Geometry::of(int codedWidth, int codedHeight, int displayWidth, int halfMode, int halfDirection) {
    Geometry g;
    g.codedWidth = codedWidth;
    g.codedHeight = codedHeight;
    g.displayWidth = adjustDisplayWidth(displayWidth, codedHeight);
    g.halfOn = halfMode != 0;
    g.halfDirection = halfDirection;
    g.outWidth = g.displayWidth;
    g.outHeight = codedHeight;
    // Columns are counted in whole groups of four macroblocks: a coded width of 720 gives 12
    // groups, so 48 columns where 45 would cover it.
    g.columns = (codedWidth + 63) / 64 * 4;
    g.rows = (codedHeight + 15) / 16;
    if (g.halfOn && halfDirection == 1) {
        g.outWidth /= 2;
        g.columns = (g.columns + 1) / 2;
    }
    if (g.halfOn && halfDirection == 0) {
        g.outHeight /= 2;
        g.rows = (g.rows + 1) / 2;
    }
    g.gridColumns = (g.columns + 3) / 4 * 4;
    // Both widths are halved before subtracting: 720 coded and 704 shown leave 8.
    g.excess = g.halfOn && halfDirection == 1 ? codedWidth / 2 - g.displayWidth / 2 : codedWidth - g.displayWidth;
    g.widthsDiffer = codedWidth != g.displayWidth;
    return g;
}

bool sizeFits(int codedWidth, int codedHeight, int displayWidth) {
    return codedWidth >= 16 && codedHeight >= 16 && codedWidth <= 1920 && codedHeight <= 1088 &&
           displayWidth <= codedWidth && displayWidth >= 1;
}

} // namespace zvcenc
