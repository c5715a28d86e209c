// Speed of the head-picture cut, against a plain reference in the same run, for a 3264x2448
// camera picture (the editor's size limit):
//   - figure: what the SDK does with the picture the application hands it: cap it to 2048 on the
//     longer side, cut the square under the frame at the editor's first zoom and offset, redraw it
//     at 640x640 and encode it as the upload does (PNG when that is at most 102400 bytes, else JPEG
//     at 0.5);
//   - reference: a plain libjpeg decode of the picture's JPEG file, a crop (copy) of the same
//     square of its pixels and a libjpeg encode of that at quality 50.
// Goal: median within 1.3x. Counters: figure and reference in milliseconds, ratio, goal_max, and
// with_decode: the figure with the platform's decode of the same file added, over the reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/graphics/PlainJpeg.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/Image.h"
#include "sdk/lumo/KavrinOpenApi/HeadImageGeometry.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/SetHeadImageViewController.h"

namespace {

namespace g = platform::graphics;
using Clock = std::chrono::steady_clock;
using lumo::SetHeadImageViewController;

constexpr int kWidth = 3264, kHeight = 2448;
constexpr double kBand = 80;  // a 320x480 phone

double millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A photograph-like picture: smooth light over the frame with fine grain, as a camera gives.
std::vector<uint8_t> cameraJpeg() {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    std::mt19937 random(11);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            const int grain = int(random() % 17) - 8;
            p[0] = uint8_t(std::clamp(int(200 * u + 40 * std::sin(v * 9)) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(160 * v + 50 * std::cos(u * 7)) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(120 + 90 * std::sin((u + v) * 5)) + grain, 0, 255));
            p[3] = 255;
        }
    return g::encodeJpeg(*g::Bitmap::fromStraightRgba(rgba.data(), kWidth, kHeight), 0.9);
}

// The square the editor cuts at its first zoom and offset, in the capped picture's pixels.
lumo::headimage::Cut firstCut(g::Size capped) {
    const auto fit = lumo::headimage::fit(capped, float(kBand));
    return lumo::headimage::cutAt(fit.minZoom, fit.contentOffset, float(kBand));
}

g::Image decoded(const std::vector<uint8_t>& jpeg) {
    auto image = g::decodeJpeg(jpeg);
    return image ? g::Image(std::move(image->bitmap), 1.0) : g::Image();
}

size_t editorCut(const g::Image& picture) {
    const g::Size capped = lumo::headimage::cappedSize(picture.size());
    const g::Image held = capped == picture.size() ? picture : SetHeadImageViewController::imageWithImage(picture, capped);
    const auto cut = firstCut(held.size());
    const g::Image square = SetHeadImageViewController::cutPicture(held, cut.rect, cut.scaleTo640);
    return lumo::KavrinOAuth::headPictureBytes(square).size();
}

size_t plainCut(const std::vector<uint8_t>& jpeg, const g::Rect& square) {
    const bench_jpeg::Rgb rgb = bench_jpeg::decode(jpeg);
    const int x0 = int(square.origin.x), y0 = int(square.origin.y), side = int(square.size.width);
    std::unique_ptr<uint8_t[]> crop(new uint8_t[size_t(side) * side * 3]);
    for (int y = 0; y < side; ++y)
        std::memcpy(crop.get() + size_t(y) * side * 3, rgb.pixels.get() + (size_t(y0 + y) * rgb.width + x0) * 3,
                    size_t(side) * 3);
    return bench_jpeg::encode(crop.get(), side, side, 50).size();
}

void BM_HeadPictureCut(benchmark::State& state) {
    const std::vector<uint8_t> jpeg = cameraJpeg();
    // The same square in the original's pixels.
    const double toOriginal = double(kWidth) / lumo::headimage::cappedSize({kWidth, kHeight}).width;
    const g::Rect inCapped = firstCut(lumo::headimage::cappedSize({kWidth, kHeight})).rect;
    const g::Rect inOriginal(std::floor(inCapped.origin.x * toOriginal), std::floor(inCapped.origin.y * toOriginal),
                             std::floor(inCapped.size.width * toOriginal), std::floor(inCapped.size.width * toOriginal));
    std::vector<double> decodes, figures, references;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const g::Image picture = decoded(jpeg);
        decodes.push_back(millis(t0));
        t0 = Clock::now();
        benchmark::DoNotOptimize(editorCut(picture));
        figures.push_back(millis(t0));
        t0 = Clock::now();
        benchmark::DoNotOptimize(plainCut(jpeg, inOriginal));
        references.push_back(millis(t0));
    }
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = 1.3;
    state.counters["with_decode"] = (median(decodes) + figure) / reference;
}
BENCHMARK(BM_HeadPictureCut)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
