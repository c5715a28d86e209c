// A small bounded reader of the EXIF orientation: TIFF header, first IFD, tag 0x0112.
#include "platform/graphics/Codecs.h"
#include "platform/graphics/HeaderReaders.h"

#include <cstring>

namespace platform::graphics {

namespace {

// Reads integers at offsets counted from the TIFF header, in the byte order its first two bytes
// declare. A read that would pass the end returns false and leaves v unset, so callers must test
// the result before using v.
struct Reader {
    Bytes tiff;
    bool bigEndian = false;
    bool u16(size_t at, uint32_t& v) const {
        // Checking at against the size first keeps the unsigned subtraction from wrapping for
        // offsets taken from the file.
        if (at > tiff.size() || tiff.size() - at < 2) return false;
        v = bigEndian ? (tiff[at] << 8 | tiff[at + 1]) : (tiff[at + 1] << 8 | tiff[at]);
        return true;
    }
    bool u32(size_t at, uint32_t& v) const {
        uint32_t hi, lo;
        // The half at the lower address is the high one only in big-endian data: 00 00 00 08 gives
        // hi 0 and lo 8.
        if (!u16(at, bigEndian ? hi : lo) || !u16(at + 2, bigEndian ? lo : hi)) return false;
        v = hi << 16 | lo;
        return true;
    }
};

}  // namespace

// Returns 1 to 8, or 0 when the tag is absent or anything before it is malformed.
int exifOrientationFromApp1(Bytes payload) {
    if (payload.size() < 6 || std::memcmp(payload.data(), "Exif\0\0", 6) != 0) return 0;
    Reader r{payload.subspan(6)};
    if (r.tiff.size() < 8) return 0;
    if (r.tiff[0] == 'M' && r.tiff[1] == 'M') r.bigEndian = true;
    else if (!(r.tiff[0] == 'I' && r.tiff[1] == 'I')) return 0;
    uint32_t magic, ifd, count;
    if (!r.u16(2, magic) || magic != 42 || !r.u32(4, ifd) || !r.u16(ifd, count)) return 0;
    // The orientation is in IFD0; a bounded count keeps hostile headers cheap.
    for (uint32_t i = 0; i < count && i < 512; ++i) {
        // Entries of 12 bytes follow a two-byte count, so with the directory at 8 the second entry
        // starts at 22.
        size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        uint32_t tag, type, n, value;
        if (!r.u16(entry, tag) || !r.u16(entry + 2, type) || !r.u32(entry + 4, n)) return 0;
        if (tag != 0x0112) continue;
        if (type != 3 || n != 1 || !r.u16(entry + 8, value)) return 0;  // SHORT, one value, inline
        return value >= 1 && value <= 8 ? int(value) : 0;
    }
    return 0;
}

int exifOrientationOfJpeg(Bytes jpeg) {
    int orientation = 0;
    detail::walkJpegSegments(jpeg, [&](uint8_t marker, Bytes payload) {
        // An APP1 segment of another kind yields 0, so the walk goes on until one gives an
        // orientation.
        if (marker == 0xE1) orientation = exifOrientationFromApp1(payload);
        return orientation == 0;
    });
    return orientation;
}

ImageOrientation orientationFromExif(int exif) {
    switch (exif) {
    case 2: return ImageOrientation::UpMirrored;
    case 3: return ImageOrientation::Down;
    case 4: return ImageOrientation::DownMirrored;
    case 5: return ImageOrientation::LeftMirrored;
    case 6: return ImageOrientation::Right;
    case 7: return ImageOrientation::RightMirrored;
    case 8: return ImageOrientation::Left;
    default: return ImageOrientation::Up;
    }
}

}  // namespace platform::graphics
