// JPEG decoder and its EXIF reader on hostile bytes (the APP1 reader also on the raw input).
#include "fuzz/graphics/Seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::graphics;
    auto bytes = graphics_fuzz::input(data, size, {"orient6.jpg", "cmyk.jpg", "gray.jpg", "orient1.jpg"});
    decodeJpeg(bytes, nullptr, graphics_fuzz::limits());
    exifOrientationOfJpeg(bytes);
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), data, data + size);
    int o = exifOrientationFromApp1(app1);
    if (o < 0 || o > 8) __builtin_trap();
    return 0;
}
