// libavcodec's own decode of a stream (one thread, the stream cut by its parser), for comparing
// what the application's path shows against what the decoder alone makes of the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace h264gen {

struct ReferencePicture {
    int width = 0, height = 0;
    int number = -1;  // the bar code's number, -1 when unreadable
    uint64_t planeHash[3] = {0, 0, 0};
};

// Every picture of the stream, in output order. `onPicture` (optional) sees each decoded picture's
// planes as they come (Y, U, V base addresses and strides).
std::vector<ReferencePicture> decodeReference(
    const std::vector<uint8_t>& stream,
    const std::function<void(const uint8_t* const planes[3], const int strides[3], int width, int height)>&
        onPicture = nullptr);

// The same hash the pixel buffer gives (FNV-1a over the visible samples, row by row).
uint64_t hashSamples(const uint8_t* base, int bytesPerRow, int width, int height);

// Annex-B units of a stream, each with its 4-byte start code, cut at 4-byte start codes.
std::vector<std::vector<uint8_t>> splitUnits(const std::vector<uint8_t>& stream);
// The type of a unit with its start code (byte 4's low 5 bits).
inline int unitType(const std::vector<uint8_t>& unit) { return unit.size() > 4 ? unit[4] & 0x1F : -1; }

}  // namespace h264gen
