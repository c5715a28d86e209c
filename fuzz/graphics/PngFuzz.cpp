// PNG decoder on hostile bytes; what decodes must encode and decode again to the same pixels.
#include <cstdlib>

#include "fuzz/graphics/Seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::graphics;
    auto bytes = graphics_fuzz::input(data, size, {"rgba.png", "rgba16.png", "interlaced.png", "palette.png", "gray16.png"});
    auto bitmap = decodePng(bytes, nullptr, graphics_fuzz::limits());
    if (bitmap) {
        auto again = decodePng(encodePng(*bitmap), nullptr, graphics_fuzz::limits());
        if (!again || !(*again == *bitmap)) std::abort();
    }
    return 0;
}
