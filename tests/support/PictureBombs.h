// Pictures tiny on disk that hold or claim far more pixels than any use needs, for tests that show
// a decoder refuses them from their header and the process does not grow: honest PNGs of
// 8192x8192 (all-zero image data, a few KB to a few hundred KB once deflated), interlaced ones, a
// header that claims more than its data holds, text and colour-profile chunks that inflate to
// megabytes, JPEGs of 8192x8192 (baseline and progressive, one or two bits a block), one whose frame
// header comes after 256 KB of other segments, one turned by EXIF, and GIFs whose logical
// screen or frame is 8192x8192. Built in a few milliseconds: a megabyte of one byte value is
// deflated once and the block repeated. Needs zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/PeakMemory.h"

namespace testsupport {

// What taking one of them in may grow the process by, copies of its bytes on their way included:
// a few MB (more under the sanitizers, whose runtimes keep memory of their own).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kPictureBombAllowance = PeakMemory::kSlack;
#else
inline constexpr size_t kPictureBombAllowance = size_t(8) << 20;
#endif

struct PictureBomb {
    std::string name;
    std::vector<uint8_t> bytes;
    bool decodes = false;  // a small sound picture whose other chunks are the bomb
};

namespace bombs {

using Bytes = std::vector<uint8_t>;

inline void be32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
inline void be16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void le16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Raw deflate blocks (ending on a byte, the dictionary not used across them) for `n` bytes of `value`.
inline Bytes rawDeflated(size_t n, uint8_t value, bool last) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes plain(n, value), out(n / 256 + 64);
    z.next_in = plain.data();
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A zlib stream of `n` bytes of `value`: one megabyte's blocks repeated, then the rest, then the
// checksum.
inline Bytes zlibRepeated(uint64_t n, uint8_t value = 0) {
    constexpr size_t kChunk = size_t(1) << 20;
    constexpr uint64_t kBase = 65521;
    Bytes out = {0x78, 0xDA};
    const Bytes chunk = rawDeflated(kChunk, value, false);
    for (uint64_t i = 0; i < n / kChunk; ++i) out.insert(out.end(), chunk.begin(), chunk.end());
    const Bytes rest = rawDeflated(size_t(n % kChunk), value, true);
    out.insert(out.end(), rest.begin(), rest.end());
    // Adler-32 of n equal bytes: a = 1 + n v, b = n + v n (n + 1) / 2.
    const uint64_t a = (1 + (n % kBase) * value) % kBase;
    const uint64_t half = n % 2 == 0 ? (n / 2) % kBase * ((n + 1) % kBase) : (n % kBase) * (((n + 1) / 2) % kBase);
    const uint64_t triangle = half % kBase;
    const uint64_t b = (n % kBase + value * triangle) % kBase;
    be32(out, uint32_t(b << 16 | a));
    return out;
}

inline void pngChunk(Bytes& out, const char* type, const Bytes& data) {
    be32(out, uint32_t(data.size()));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(out, uint32_t(crc32(0, out.data() + at, uInt(out.size() - at))));
}

// colourType 0 grey, 2 RGB, 6 RGBA; the image data inflates to all-zero rows (filter byte 0).
inline Bytes png(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType, bool interlaced = false,
                 const Bytes& extraChunks = {}, const Bytes* imageData = nullptr) {
    const int samples = colourType == 2 ? 3 : colourType == 6 ? 4 : colourType == 4 ? 2 : 1;
    auto rowBytes = [&](uint64_t cols) { return (cols * samples * depth + 7) / 8; };
    uint64_t raw = 0;
    if (!interlaced) {
        raw = h * (1 + rowBytes(w));
    } else {
        static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass) {
            const uint64_t cols = w > uint32_t(p[0]) ? (w - p[0] + p[2] - 1) / p[2] : 0;
            const uint64_t rows = h > uint32_t(p[1]) ? (h - p[1] + p[3] - 1) / p[3] : 0;
            if (cols && rows) raw += rows * (1 + rowBytes(cols));
        }
    }
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, uint8_t(interlaced)});
    pngChunk(out, "IHDR", ihdr);
    out.insert(out.end(), extraChunks.begin(), extraChunks.end());
    pngChunk(out, "IDAT", imageData ? *imageData : zlibRepeated(raw));
    pngChunk(out, "IEND", {});
    return out;
}

// A zTXt chunk whose text inflates to `n` letters (libpng inflates up to 8,000,000 bytes, and
// keeps the text up to its first NUL).
inline Bytes textChunk(int index, uint64_t n) {
    Bytes data;
    const std::string key = "k" + std::to_string(index);
    data.insert(data.end(), key.begin(), key.end());
    data.insert(data.end(), {0, 0});  // end of keyword, deflate
    const Bytes z = zlibRepeated(n, 'a');
    data.insert(data.end(), z.begin(), z.end());
    Bytes out;
    pngChunk(out, "zTXt", data);
    return out;
}

// An iCCP chunk whose profile claims and inflates to `n` bytes, with a header that looks like one.
inline Bytes profileChunk(uint32_t n) {
    Bytes profile;
    be32(profile, n);
    profile.resize(8, 0);
    be32(profile, 0x02100000);  // version 2.1
    for (const char* field : {"mntr", "RGB ", "XYZ "}) profile.insert(profile.end(), field, field + 4);
    profile.resize(36, 0);  // and the date
    profile.insert(profile.end(), {'a', 'c', 's', 'p'});
    profile.resize(n, 0);  // no tags
    uLongf size = compressBound(uLong(profile.size()));
    Bytes z(size);
    compress2(z.data(), &size, profile.data(), uLong(profile.size()), 9);
    z.resize(size);
    Bytes data = {'p', 0, 0};  // name, end of name, deflate
    data.insert(data.end(), z.begin(), z.end());
    Bytes out;
    pngChunk(out, "iCCP", data);
    return out;
}

// A grey JPEG whose every block is a zero DC difference and an end of block, each a one-bit code:
// two bits a block (one for a progressive file's DC scan, its only scan). `dataBytes` cuts the
// entropy-coded data short (a header that lies about its data); `before` goes after SOI.
inline Bytes jpeg(uint16_t w, uint16_t h, bool progressive = false, const Bytes& before = {},
                  long dataBytes = -1) {
    Bytes out = {0xFF, 0xD8};
    out.insert(out.end(), before.begin(), before.end());
    out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, uint8_t(progressive ? 0xC2 : 0xC0), 0x00, 0x0B, 0x08});
    be16(out, h);
    be16(out, w);
    out.insert(out.end(), {0x01, 0x01, 0x11, 0x00});
    for (uint8_t table : {uint8_t(0x00), uint8_t(0x10)}) {
        if (progressive && table) break;
        out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x14, table, 0x01});
        out.insert(out.end(), 15, 0);
        out.push_back(0x00);  // the one symbol: DC category 0, or AC end of block
    }
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, uint8_t(progressive ? 0 : 63), 0x00});
    const uint64_t blocks = uint64_t((w + 7) / 8) * ((h + 7) / 8);
    const uint64_t bytes = (blocks * (progressive ? 1 : 2) + 7) / 8;
    out.insert(out.end(), dataBytes < 0 ? bytes : uint64_t(dataBytes), 0);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// `count` application segments of the largest size, not EXIF.
inline Bytes appSegments(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), {0xFF, 0xE1, 0xFF, 0xFF});
        out.insert(out.end(), 0xFFFD, 'x');
    }
    return out;
}

// An APP1 EXIF segment with the orientation tag.
inline Bytes exifOrientation(uint16_t value) {
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0};
    tiff.insert(tiff.end(), {uint8_t(value), 0, 0, 0, 0, 0, 0, 0});
    Bytes out = {0xFF, 0xE1};
    be16(out, uint16_t(2 + 6 + tiff.size()));
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

// A GIF with a logical screen of `screenW` x `screenH` and one frame of `frameW` x `frameH` whose
// image data is a single pixel (a frame that claims more than its data holds).
inline Bytes gif(uint16_t screenW, uint16_t screenH, uint16_t frameW, uint16_t frameH) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    le16(out, screenW);
    le16(out, screenH);
    out.insert(out.end(), {0x80, 0x00, 0x00, 0, 0, 0, 255, 255, 255});  // two colours
    out.push_back(0x2C);
    le16(out, 0);
    le16(out, 0);
    le16(out, frameW);
    le16(out, frameH);
    out.insert(out.end(), {0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});  // clear, 0, end of data
    return out;
}

}  // namespace bombs

// Every bomb: none is more than a few hundred KB, and each would cost tens or hundreds of MB if its
// header or its chunks were trusted. The two small PNGs with inflating chunks (`decodes`) are
// pictures a preview may show: only their chunks must not be inflated.
inline std::vector<PictureBomb> pictureBombs() {
    using namespace bombs;
    const Bytes fewBytes = zlibRepeated(16);
    Bytes texts, segments = appSegments(4);
    for (int i = 0; i < 40; ++i) {
        const Bytes t = textChunk(i, 7900000);
        texts.insert(texts.end(), t.begin(), t.end());
    }
    return {
        {"png 8192x8192 grey 1-bit", png(8192, 8192, 1, 0)},
        {"png 8192x8192 RGBA", png(8192, 8192, 8, 6)},
        {"png 8192x8192 interlaced", png(8192, 8192, 1, 0, true)},
        {"png header of 4096x2048 over a few bytes of data", png(4096, 2048, 8, 6, false, {}, &fewBytes)},
        {"png 16x16 with 40 texts of 7.9 MB", png(16, 16, 8, 6, false, texts), true},
        {"png 16x16 with a colour profile of 7.9 MB", png(16, 16, 8, 6, false, profileChunk(7900000)), true},
        {"jpeg 8192x8192 baseline", jpeg(8192, 8192)},
        {"jpeg 8192x8192 progressive", jpeg(8192, 8192, true)},
        {"jpeg frame header after 256 KB of segments", jpeg(8192, 8192, false, segments, 16)},
        {"jpeg 8192x4096 turned by EXIF", jpeg(8192, 4096, false, exifOrientation(6), 16)},
        {"jpeg header of 8192x8192 over 2 bytes of data", jpeg(8192, 8192, false, {}, 2)},
        {"gif screen 8192x8192", gif(8192, 8192, 1, 1)},
        {"gif empty screen, frame 8192x8192", gif(0, 0, 8192, 8192)},
    };
}

}  // namespace testsupport
