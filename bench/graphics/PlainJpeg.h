// The plain libjpeg references of the picture benchmarks: a decode to RGB rows in a buffer that is
// not cleared first (the decode writes every byte) and an encode of RGB rows through libjpeg's
// memory destination, both with the library's defaults.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace bench_jpeg {

struct Rgb {
    std::unique_ptr<uint8_t[]> pixels;
    int width = 0, height = 0;
};

inline Rgb decode(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    Rgb out{std::unique_ptr<uint8_t[]>(new uint8_t[size_t(d.output_width) * d.output_height * 3]),
            int(d.output_width), int(d.output_height)};
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.pixels.get() + size_t(d.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

inline std::vector<uint8_t> encode(const uint8_t* rgb, int width, int height, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(rgb + size_t(c.next_scanline) * width * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace bench_jpeg
