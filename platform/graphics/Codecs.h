// Image codecs over outside bytes: PNG (read and write), JPEG (read and write, with the EXIF
// orientation), GIF (read: every frame composed onto the logical screen). Decoders never trust a
// header: sizes are checked against the caller's limits before any pixel buffer is allocated (the
// refusal's text names the size and the limits), and truncated or corrupt data gives an error
// text, never a crash or an abort of the process. The libraries' own memory is bounded too: PNG
// chunks other than the image's (texts, colour profiles, private ones, each a possible compressed
// block) never reach libpng, image data that could not inflate to the size the header claims is
// refused before decoding, and libjpeg may use no more memory than the limits' pixels need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"

namespace platform::graphics {

using Bytes = std::span<const uint8_t>;

enum class ImageType { Unknown, Png, Jpeg, Gif };
// By the first bytes.
ImageType sniffImageType(Bytes data);

struct ImageHeader {
    ImageType type = ImageType::Unknown;
    int width = 0, height = 0;  // pixels as stored, before any EXIF turn
};
// The type and pixel size from the header alone, before anything is decoded: PNG's IHDR, a JPEG's
// frame header (after however many other segments come first), GIF's logical screen (the first
// frame's extent when the screen is empty). Nothing is allocated. None, with the reason, when no
// header can be read.
std::optional<ImageHeader> readImageHeader(Bytes data, std::string* error = nullptr);

// Palette, grey, 16-bit, interlaced and transparent PNGs all decode to a premultiplied Rgba bitmap.
std::optional<Bitmap> decodePng(Bytes data, std::string* error = nullptr, const PixelLimits& limits = {});
// Rgba bitmaps are written as 8-bit RGBA, Gray as 8-bit grey, Alpha as grey plus alpha (black).
// Empty on failure.
std::vector<uint8_t> encodePng(const Bitmap& bitmap);
// An Rgba bitmap as an RGBA PNG written for speed (zlib level 1, the "sub" filter) when that takes
// at most `limit` bytes; otherwise nothing, with `*over` set when the limit was passed (left false
// when the encoder failed or the bitmap is not Rgba). It stops as soon as its output passes the
// limit: a photograph is known to be too large after a part of its rows.
std::optional<std::vector<uint8_t>> encodePngWithin(const Bitmap& bitmap, size_t limit, bool* over);

struct JpegImage {
    Bitmap bitmap;  // Rgba, opaque (grey and CMYK files are converted)
    int exifOrientation = 0;  // 1-8 from the EXIF data; 0 when there is none or it is invalid
};
std::optional<JpegImage> decodeJpeg(Bytes data, std::string* error = nullptr, const PixelLimits& limits = {});
// quality 0-1 (values outside are clamped). Transparent pixels land on black, as the premultiplied
// colour is written without its alpha. Gray bitmaps give a grey JPEG. Empty on failure.
std::vector<uint8_t> encodeJpeg(const Bitmap& bitmap, double quality);

// The orientation tag (0x0112) of an APP1 payload that starts with "Exif\0\0"; 0 when absent,
// malformed or outside 1-8. Reads only within the payload and follows no more than a fixed number
// of entries.
int exifOrientationFromApp1(Bytes payload);
// The same, searching the JPEG's markers up to the start of the image data.
int exifOrientationOfJpeg(Bytes jpeg);
// EXIF orientation 1-8 to the platform's value (Up for anything else).
ImageOrientation orientationFromExif(int exif);

struct GifFrame {
    Bitmap bitmap;  // the whole logical screen after this frame was drawn
    double delay = 0;  // seconds
    bool hasDelay = false;  // a graphic control extension gave the delay
};
struct GifImage {
    int width = 0, height = 0;
    std::vector<GifFrame> frames;
};
// Frames are composed with their disposal methods and transparent index; parts of a frame outside
// the logical screen are clipped. maxFrames bounds the work on hostile files; the total count of
// composed pixels (all frames together) is bounded by limits.maxPixels.
std::optional<GifImage> decodeGif(Bytes data, std::string* error = nullptr, const PixelLimits& limits = {},
                                  size_t maxFrames = 4096);

}  // namespace platform::graphics
