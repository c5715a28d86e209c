// Seeds for the image decoder fuzz targets. Random bytes seldom get past a file signature, so an
// input that does not start with one of the formats' signatures is read as edits of a committed
// fixture: byte 0 picks the fixture, bytes 1-2 cut its length, and each following triple
// (offset high, offset low, value) overwrites one byte. Inputs that carry a signature are decoded as
// they are, which is what a corpus-driven fuzzer produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/graphics/Codecs.h"
#include "tests/support/TestPaths.h"

namespace graphics_fuzz {

inline const std::vector<std::vector<uint8_t>>& seeds(const std::vector<std::string>& names) {
    static const std::vector<std::vector<uint8_t>> loaded = [&] {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& n : names) {
            std::ifstream in(testsupport::testPath("GRAPHICS_FIXTURES") + "/" + n, std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return loaded;
}

inline std::vector<uint8_t> input(const uint8_t* data, size_t size, const std::vector<std::string>& names) {
    std::vector<uint8_t> bytes(data, data + size);
    if (platform::graphics::sniffImageType(bytes) != platform::graphics::ImageType::Unknown || size < 3) return bytes;
    const auto& all = seeds(names);
    std::vector<uint8_t> out = all[data[0] % all.size()];
    if (out.empty()) return bytes;
    size_t cut = size_t(data[1]) << 8 | data[2];
    if (cut && cut < out.size()) out.resize(cut);
    for (size_t i = 3; i + 2 < size; i += 3) {
        size_t at = (size_t(data[i]) << 8 | data[i + 1]) % out.size();
        out[at] = data[i + 2];
    }
    return out;
}

// Small limits keep every input's memory bounded and the runs fast.
inline platform::graphics::PixelLimits limits() { return {2048, 1 << 20}; }

}  // namespace graphics_fuzz
