// h264gen: test streams for the platform-decoder path. Moving pictures that carry their own number
// as a bar code, encoded with libx264 through libavcodec (Constrained Baseline, an IDR picture every
// `idrInterval` pictures with its parameter sets in front, optionally several slices per picture).
// Test tooling only; never linked into the application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h264gen {

struct Options {
    int width = 320;  // even, 64 or more
    int height = 192;
    int frames = 60;
    int frameRate = 30;
    int idrInterval = 30;
    int slices = 1;
    int firstNumber = 0;  // the number the first picture carries
};

// The stream as Annex-B bytes (4-byte start codes); empty with `error` set when encoding failed.
std::vector<uint8_t> encode(const Options& options, std::string* error = nullptr);

// Bits of the picture number in the bar code.
inline constexpr int kBarcodeBits = 16;
// The number a picture's luma plane carries, or -1 when the bars cannot be read.
int readBarcode(const uint8_t* luma, int bytesPerRow, int width, int height);

}  // namespace h264gen
