// The image source over any of the three formats: count, every frame and its properties.
#include "fuzz/graphics/Seeds.h"
#include "platform/graphics/ImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::graphics;
    auto bytes = graphics_fuzz::input(data, size, {"disposal.gif", "orient5.jpg", "palette.png", "three.gif"});
    ImageSource source(bytes, graphics_fuzz::limits());
    source.typeIdentifier();
    for (size_t i = 0; i < source.count(); ++i) {
        auto frame = source.frame(i);
        auto props = source.properties(i);
        if (!frame || !props || props->pixelWidth != frame->width()) __builtin_trap();
    }
    decodeImage(bytes, 2.0, nullptr, graphics_fuzz::limits());
    return 0;
}
