// Speed of the Lumo SDK's HTTP path, each against a plain reference in the same run:
//   - the policy GET through KavrinRequest on the main run loop (build, send, deliver, decode)
//     against a bare libcurl GET of the same URL on the same loopback server (goal: p99 within
//     1.3x);
//   - decoding a 1 MiB JSON reply with the request's reply decoder against the JSON library alone
//     (goal: median within 1.2x);
//   - a 5 MiB image share (the share URL, the large-data archive and its pasteboard) against the
//     property-list library building and writing the same archive plus one atomic file write of it
//     (goal: median within 1.5x);
//   - the 140x140 preview the SDK uploads, made from a 4000x3000 JPEG (decode, scale, encode at
//     0.8), against a plain libjpeg decode, box-filter scale and encode (goal: median within 1.2x).
// Counters: figure and reference in milliseconds, ratio, goal_max.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "bench/graphics/PlainJpeg.h"
#include "platform/console/Console.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Codecs.h"
#include "platform/graphics/ImageSource.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiMessage.h"
#include "sdk/lumo/LumoApi/LumoApiObject.h"
#include "sdk/lumo/LumoApi/LumoApiTask.h"
#include "sdk/lumo/LumoApi/LumoApiURL.h"
#include "sim/lumoserver/LumoServer.h"

namespace {

using bench_common::Clock;
using bench_common::millisSince;
using bench_common::percentile;
using bench_common::reportRatio;

struct Done : lumo::KavrinRequestDelegate {
    bool finished = false;
    void didLoad(lumo::KavrinRequest&, const platform::Value&, const platform::Data&) override { finished = true; }
    void didFailWithError(lumo::KavrinRequest&, const platform::Error&) override { finished = true; }
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_PolicyGet(benchmark::State& state) {
    platform::Console::setSink([](const std::string&) {});
    platform::testing::TestEnvironment env({.virtualClock = false});
    lumoserver::LumoServer server;
    if (!server.start(0)) {
        state.SkipWithError("no server");
        return;
    }
    const std::string base = server.url() + lumoserver::LumoServer::kPolicyPath;
    const platform::Value::Dictionary params{{"appid", "100000000"}, {"sdkv", "2.9"}, {"sdkp", "i"}};
    const std::string url = lumo::KavrinRequest::serializeURL(base, params);
    std::vector<double> figures, references;
    for (auto _ : state) {
        auto done = std::make_shared<Done>();
        const auto t0 = Clock::now();
        auto request = lumo::KavrinRequest::getRequestWithParams(params, "GET", done, base);
        request->connect();
        env.runUntil([&] { return done->finished; }, 10.0);
        figures.push_back(millisSince(t0));

        // A connection of its own per GET, as each request of the SDK has.
        const auto r0 = Clock::now();
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        references.push_back(millisSince(r0));
    }
    const double figure = percentile(figures, 0.99), reference = percentile(references, 0.99);
    reportRatio(state, figure, reference, 1.3);
    state.counters["median_ratio"] = percentile(figures, 0.5) / percentile(references, 0.5);
    state.SetLabel("policy GET through KavrinRequest vs bare libcurl, p99");
    server.stop();
    platform::Console::setSink({});
}
BENCHMARK(BM_PolicyGet)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_JsonReply1MiB(benchmark::State& state) {
    std::string text = "{\"ret\":0,\"items\":[";
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
                ",\"name\":\"item number " + std::to_string(i) + "\",\"ok\":true,\"score\":" +
                std::to_string(i * 0.25) + "}";
    text += "]}";
    const platform::Data data(text.begin(), text.end());
    std::vector<double> figures, references;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        platform::Error error;
        auto decoded = lumo::KavrinRequest::parseJsonResponse(data, &error);
        figures.push_back(millisSince(t0));
        if (!decoded) state.SkipWithError("not decoded");

        const auto r0 = Clock::now();
        auto plain = platform::Value::fromJSON(text);
        references.push_back(millisSince(r0));
        benchmark::DoNotOptimize(plain);
    }
    const double figure = percentile(figures, 0.5), reference = percentile(references, 0.5);
    reportRatio(state, figure, reference, 1.2);
    state.SetLabel("1 MiB JSON reply through the reply decoder vs the JSON library");
}
BENCHMARK(BM_JsonReply1MiB)->Iterations(21)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> noiseBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (auto& b : out) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return out;
}

// One atomic file write as the pasteboard makes it: a temporary file renamed over the old one
// (pasteboards are not synced to disk).
void atomicWrite(const std::string& path, const char* bytes, size_t size) {
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
    std::rename(temp.c_str(), path.c_str());
}

// The reference: the large-data dictionary as the keyed archive lays it out, built as a
// property-list library tree (the data copied in, as the library takes it), written in binary form
// and then to a file.
void libraryArchiveToFile(const platform::Data& file, const platform::Data& preview, const std::string& path) {
    auto uid = [](uint64_t v) { return plist_new_uid(v); };
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t dict = plist_new_dict();
    plist_t keys = plist_new_array(), values = plist_new_array();
    plist_array_append_item(keys, uid(2));
    plist_array_append_item(keys, uid(3));
    plist_array_append_item(values, uid(4));
    plist_array_append_item(values, uid(5));
    plist_dict_set_item(dict, "NS.keys", keys);
    plist_dict_set_item(dict, "NS.objects", values);
    plist_dict_set_item(dict, "$class", uid(6));
    plist_array_append_item(objects, dict);
    plist_array_append_item(objects, plist_new_string("file_data"));
    plist_array_append_item(objects, plist_new_string("previewimagedata"));
    plist_array_append_item(objects, plist_new_data(reinterpret_cast<const char*>(file.data()), file.size()));
    plist_array_append_item(objects, plist_new_data(reinterpret_cast<const char*>(preview.data()), preview.size()));
    plist_t cls = plist_new_dict();
    plist_t names = plist_new_array();
    plist_array_append_item(names, plist_new_string("NSDictionary"));
    plist_array_append_item(names, plist_new_string("NSObject"));
    plist_dict_set_item(cls, "$classes", names);
    plist_dict_set_item(cls, "$classname", plist_new_string("NSDictionary"));
    plist_array_append_item(objects, cls);
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", uid(1));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$objects", objects);
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    atomicWrite(path, bytes, length);
    std::free(bytes);
}

void BM_ImageShare5MiB(benchmark::State& state) {
    platform::Console::setSink([](const std::string&) {});
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    bench_common::installMainBundle(container);
    platform::ui::Application::resetShared();
    auto& store = lumo::LumoApiDatastore::instance();
    store.resetForTesting();

    const platform::Data file = noiseBytes(5u << 20, 7), preview = noiseBytes(32u << 10, 9);
    const auto object = lumo::LumoApiImageObject::objectWithData(file, preview, std::nullopt, std::nullopt);
    const std::string referencePath = container.container().root() + "/reference.plist";
    std::vector<double> figures, references;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto url = lumo::LumoApiMessageAndUrlConverter::urlWithMessage(lumo::LumoApiMessage::messageWithObject(object, 5));
        figures.push_back(millisSince(t0));
        if (!url) state.SkipWithError("no share URL");

        const auto r0 = Clock::now();
        libraryArchiveToFile(file, preview, referencePath);
        references.push_back(millisSince(r0));
    }
    const auto written = store.getApiLargeData();
    if (!(written["file_data"] == platform::Value(file)) || !(written["previewimagedata"] == platform::Value(preview)))
        state.SkipWithError("the large data does not read back as given");
    const double figure = percentile(figures, 0.5), reference = percentile(references, 0.5);
    reportRatio(state, figure, reference, 1.5);
    state.SetLabel("ms");
    store.resetForTesting();
    platform::ui::Application::resetShared();
    platform::Bundle::setMainBundle(nullptr);
    platform::Console::setSink({});
}
BENCHMARK(BM_ImageShare5MiB)->Iterations(11)->Unit(benchmark::kMillisecond);

// A photograph-like 4000x3000 picture: smooth shading with some grain, at quality 0.9.
std::vector<uint8_t> photo() {
    constexpr int w = 4000, h = 3000;
    auto bitmap = platform::graphics::Bitmap::makeForOverwrite(w, h, platform::graphics::PixelFormat::Rgba);
    uint32_t seed = 3;
    for (int y = 0; y < h; ++y) {
        auto* row = bitmap->row(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t grain = (seed = seed * 1664525u + 1013904223u) >> 28;
            row[x * 4 + 0] = static_cast<uint8_t>((x * 255 / w + grain) & 0xFF);
            row[x * 4 + 1] = static_cast<uint8_t>((y * 255 / h + grain) & 0xFF);
            row[x * 4 + 2] = static_cast<uint8_t>(((x + y) / 30 + grain) & 0xFF);
            row[x * 4 + 3] = 255;
        }
    }
    return platform::graphics::encodeJpeg(*bitmap, 0.9);
}

// The reference: libjpeg decodes the picture, a box filter brings the centre square (the part the
// SDK keeps) to 140x140, and libjpeg encodes that at quality 80.
size_t plainPreview(const std::vector<uint8_t>& jpeg) {
    const auto rgb = bench_jpeg::decode(jpeg);
    const int w = rgb.width, h = rgb.height;
    constexpr int side = 140;
    const int square = std::min(w, h), x0 = (w - square) / 2, y0 = (h - square) / 2;
    std::vector<uint8_t> small(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y) {
        const int sy0 = y0 + y * square / side, sy1 = y0 + (y + 1) * square / side;
        for (int x = 0; x < side; ++x) {
            const int sx0 = x0 + x * square / side, sx1 = x0 + (x + 1) * square / side;
            uint32_t sum[3] = {0, 0, 0};
            for (int sy = sy0; sy < sy1; ++sy) {
                const uint8_t* p = rgb.pixels.get() + (size_t(sy) * w + sx0) * 3;
                for (int sx = sx0; sx < sx1; ++sx, p += 3) sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
            }
            const uint32_t n = uint32_t(sy1 - sy0) * uint32_t(sx1 - sx0);
            for (int c = 0; c < 3; ++c) small[(size_t(y) * side + x) * 3 + c] = uint8_t(sum[c] / n);
        }
    }
    return bench_jpeg::encode(small.data(), side, side, 80).size();
}

void BM_Preview140From4000x3000(benchmark::State& state) {
    namespace g = platform::graphics;
    const auto jpeg = photo();
    std::vector<double> figures, references, decodes;
    for (auto _ : state) {
        // The steps of the preview upload task, up to the bytes it posts.
        const auto t0 = Clock::now();
        const auto image = g::decodeImage(g::Bytes(jpeg.data(), jpeg.size()));
        decodes.push_back(millisSince(t0));
        const auto scaled = lumo::LumoApiScaleImageToMaxSize(image, 140, 140);
        const auto bytes = scaled.isNull() ? std::vector<uint8_t>() : g::encodeJpeg(*scaled.bitmap(), 0.8);
        figures.push_back(millisSince(t0));
        if (bytes.empty() || scaled.pixelWidth() != 140 || scaled.pixelHeight() != 140)
            state.SkipWithError("no 140x140 preview");

        const auto r0 = Clock::now();
        benchmark::DoNotOptimize(plainPreview(jpeg));
        references.push_back(millisSince(r0));
    }
    const double figure = percentile(figures, 0.5), reference = percentile(references, 0.5);
    state.counters["picture_bytes"] = double(jpeg.size());
    state.counters["figure_decode"] = percentile(decodes, 0.5);  // the part of the figure the decode takes
    reportRatio(state, figure, reference, 1.2);
    state.SetLabel("ms");
}
BENCHMARK(BM_Preview140From4000x3000)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
