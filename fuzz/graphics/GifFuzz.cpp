// GIF decoder on hostile bytes: frames of any claimed size and place, any disposal.
#include "fuzz/graphics/Seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::graphics;
    auto bytes = graphics_fuzz::input(data, size, {"disposal.gif", "three.gif", "interlaced.gif"});
    auto gif = decodeGif(bytes, nullptr, graphics_fuzz::limits(), 64);
    if (gif)
        for (const auto& f : gif->frames)
            if (f.bitmap.width() != gif->width || f.bitmap.height() != gif->height) __builtin_trap();
    return 0;
}
