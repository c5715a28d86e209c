// The codecs' own readers of file structure, shared by the decoders and readImageHeader: they read
// only within the bytes given, allocate nothing and run a single pass over the segments or chunks.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/graphics/Codecs.h"

namespace platform::graphics::detail {

// A PNG's header and the chunks after it.
struct PngLayout {
    uint32_t width = 0, height = 0;
    uint8_t bitDepth = 0, colourType = 0, interlace = 0;
    uint64_t imageDataBytes = 0;  // all IDAT chunks together, as far as the bytes go
    // Chunks the decoder has no use for (text, colour profiles, private chunks): each may hold a
    // compressed block that the library would inflate into memory of its own.
    bool hasOtherChunks = false;
    // Bytes per row of the unfiltered image, and the whole of it: what the image data must inflate
    // to at least.
    uint64_t rowBytes() const;
    uint64_t inflatedBytes() const;
};
// None without a signature and an IHDR chunk first.
std::optional<PngLayout> readPngLayout(Bytes data);
// Whether the decoder hands this chunk type to the library.
bool pngChunkIsKept(const uint8_t type[4]);

// Calls visit(marker, payload) for each segment of a JPEG from the start of the image up to the
// first scan (or the end of the image), in order; visit returns false to stop. Fill bytes and the
// markers that carry no length are stepped over; a segment that runs past the bytes ends the walk.
template <class Visit>
void walkJpegSegments(Bytes jpeg, Visit visit) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
    size_t at = 2;
    while (at + 2 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return;
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return;  // image data or end
        if (at + 4 > jpeg.size()) return;
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return;
        if (!visit(marker, jpeg.subspan(at + 4, length - 2))) return;
        at += 2 + length;
    }
}

}  // namespace platform::graphics::detail
