// Reading the committed codec fixtures (made by tests/platform/graphics/fixtures/make-fixtures.sh
// with ImageMagick and exiftool) and small pixel helpers shared by the graphics tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "tests/support/TestPaths.h"

namespace graphics_test {

inline std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream in(testsupport::testPath("GRAPHICS_FIXTURES") + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Straight RGBA of one pixel, as 0xRRGGBBAA for readable failures.
inline uint32_t rgbaAt(const platform::graphics::Bitmap& b, int x, int y) {
    uint8_t r, g, bl, a;
    platform::graphics::unpremultiply(b.pixel(x, y), r, g, bl, a);
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(bl) << 8 | a;
}

// Largest difference of any straight component.
inline int channelDistance(uint32_t rgbaA, uint32_t rgbaB) {
    int d = 0;
    for (int s = 0; s < 32; s += 8) d = std::max(d, std::abs(int((rgbaA >> s) & 0xFF) - int((rgbaB >> s) & 0xFF)));
    return d;
}

}  // namespace graphics_test
