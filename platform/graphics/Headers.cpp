// Picture headers read without decoding: what a caller's limits are checked against before any
// library sees the bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/graphics/HeaderReaders.h"

namespace platform::graphics {

namespace detail {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

uint64_t PngLayout::rowBytes() const {
    int samples = 1;
    switch (colourType) {
    case 2: samples = 3; break;
    case 4: samples = 2; break;
    case 6: samples = 4; break;
    default: break;  // grey and palette
    }
    return (uint64_t(width) * samples * bitDepth + 7) / 8;
}

// Each row starts with its filter byte; interlaced images have a few more rows, never fewer bytes.
uint64_t PngLayout::inflatedBytes() const { return uint64_t(height) * (1 + rowBytes()); }

bool pngChunkIsKept(const uint8_t type[4]) {
    static const char* const kKept[] = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM", "sRGB", "sBIT", "bKGD"};
    for (const char* k : kKept)
        if (std::memcmp(type, k, 4) == 0) return true;
    return false;
}

std::optional<PngLayout> readPngLayout(Bytes d) {
    if (sniffImageType(d) != ImageType::Png || d.size() < 8 + 8 + 13) return std::nullopt;
    if (be32(&d[8]) != 13 || std::memcmp(&d[12], "IHDR", 4) != 0) return std::nullopt;
    PngLayout layout;
    layout.width = be32(&d[16]);
    layout.height = be32(&d[20]);
    layout.bitDepth = d[24];
    layout.colourType = d[25];
    layout.interlace = d[28];
    for (size_t at = 8; d.size() - at >= 8;) {
        const uint64_t length = be32(&d[at]);
        const uint8_t* type = &d[at + 4];
        const uint64_t available = std::min<uint64_t>(length, d.size() - at - 8);
        if (std::memcmp(type, "IDAT", 4) == 0) layout.imageDataBytes += available;
        else if (!pngChunkIsKept(type)) layout.hasOtherChunks = true;
        if (std::memcmp(type, "IEND", 4) == 0 || length > d.size() - at - 8) break;
        at += 8 + length + std::min<size_t>(4, d.size() - at - 8 - length);  // and the CRC
    }
    return layout;
}

}  // namespace detail

namespace {

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

uint16_t le16(Bytes d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }

bool readJpeg(Bytes data, ImageHeader& header, std::string* error) {
    bool found = false;
    detail::walkJpegSegments(data, [&](uint8_t marker, Bytes payload) {
        // Start-of-frame markers: every coding process (C0-CF but for DHT, JPG and DAC).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) return true;
        if (payload.size() >= 5) {
            header.height = payload[1] << 8 | payload[2];
            header.width = payload[3] << 8 | payload[4];
            found = true;
        }
        return false;
    });
    return found || fail(error, "jpeg: no frame header before the image data");
}

bool readGif(Bytes d, ImageHeader& header, std::string* error) {
    if (d.size() < 13) return fail(error, "gif: no logical screen");
    header.width = le16(d, 6);
    header.height = le16(d, 8);
    if (header.width > 0 && header.height > 0) return true;
    // An empty screen takes the first frame's extent, as the decoder does.
    size_t at = 13;
    if (d[10] & 0x80) at += size_t(3) << ((d[10] & 7) + 1);
    while (at < d.size()) {
        if (d[at] == 0x21) {  // extension: label, then sub-blocks up to an empty one
            at += 2;
            while (at < d.size()) {
                const size_t n = d[at];
                at += 1 + n;
                if (n == 0) break;
            }
            continue;
        }
        if (d[at] != 0x2C || d.size() - at < 9) break;
        header.width = le16(d, at + 1) + le16(d, at + 5);
        header.height = le16(d, at + 3) + le16(d, at + 7);
        return true;
    }
    return fail(error, "gif: no frame");
}

}  // namespace

std::optional<ImageHeader> readImageHeader(Bytes data, std::string* error) {
    ImageHeader header;
    header.type = sniffImageType(data);
    switch (header.type) {
    case ImageType::Png:
        if (auto layout = detail::readPngLayout(data)) {
            // Sizes from 2^31 on are not PNG sizes; they read as the largest int, beyond any limit.
            header.width = int(std::min<uint32_t>(layout->width, INT32_MAX));
            header.height = int(std::min<uint32_t>(layout->height, INT32_MAX));
            return header;
        }
        fail(error, "png: no IHDR chunk");
        break;
    case ImageType::Jpeg:
        if (readJpeg(data, header, error)) return header;
        break;
    case ImageType::Gif:
        if (readGif(data, header, error)) return header;
        break;
    case ImageType::Unknown: fail(error, "unknown image type"); break;
    }
    return std::nullopt;
}

}  // namespace platform::graphics
