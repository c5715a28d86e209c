// Speed of a Lumo picture share handed off from the box: a 4 MiB JPEG picture in the box's share
// message (target 1, no record), from the message's bytes as the control channel delivers them -
// read and the picture decoded, the image object's JPEG and its preview made, the share URL, the
// large-data archive on the general pasteboard - to the simulated Lumo messenger's receipt of the
// decoded share; against a plain libjpeg decode and two encodes of the same picture (quality 100),
// in the same run (goal: the hand-off adds at most 20%, ratio at most 1.2).
// Counters: figure and reference in milliseconds (medians), ratio, goal_max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/Models/Communication/ApplicationCommunicationManager.h"
#include "bench/common/BenchSupport.h"
#include "bench/graphics/PlainJpeg.h"
#include "app/Models/Communication/MessengerMessages.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/console/Console.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Codecs.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/LumoApi/LumoApi.h"
#include "sim/boxcontrol/ByteMessage.h"
#include "sim/messenger/LumoMessenger.h"

namespace {

using bench_common::Clock;
using bench_common::millisSince;
constexpr size_t kPictureBytes = 4u << 20;

// A noisy JPEG of about 4 MiB at quality 100.
std::vector<uint8_t> picture() {
    int side = 1400;
    for (;;) {
        auto bitmap = platform::graphics::Bitmap::make(side, side, platform::graphics::PixelFormat::Rgba);
        uint32_t seed = 5;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side * 4; ++x)
                bitmap->row(y)[x] = x % 4 == 3 ? 255 : static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
        auto jpeg = platform::graphics::encodeJpeg(*bitmap, 1.0);
        if (jpeg.size() >= kPictureBytes || side > 4000) return jpeg;
        side += 40;
    }
}

// The reference: libjpeg alone.
size_t reference(const std::vector<uint8_t>& jpeg) {
    const auto rgb = bench_jpeg::decode(jpeg);
    return bench_jpeg::encode(rgb.pixels.get(), rgb.width, rgb.height, 100).size() +
           bench_jpeg::encode(rgb.pixels.get(), rgb.width, rgb.height, 100).size();
}

void BM_LumoPictureShareHandOff(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    platform::TemporaryAppContainer container;
    platform::Console::setSink([](const std::string&) {});
    bench_common::installMainBundle(container);
    lumo::LumoSettings::set({.connectBase = "", .shareBase = "", .reportBase = "", .cgiBase = "", .checkBase = ""});
    lumo::ConfigManager::GetInstance()->updateServerSDKWebLumoShare(2);
    lumo::LumoApi::registerPluginWithId("Lumo05F5E100");
    platform::ui::Application::resetShared();
    platform::apps::ApplicationDirectory::resetShared();
    auto app = platform::ui::Application::shared();
    app->launch(nullptr);
    platform::apps::attachApplication(app, {"com.quendle.companion", {"Lumo05F5E100"}}, false);
    auto directory = platform::apps::ApplicationDirectory::shared();
    sim::LumoMessenger messenger(
        {.version = 2, .capabilities = {"mlumoapi", "mlumoopensdkapiV2"}},
        [directory](const std::string& sender, const std::string& url) { return directory->openFrom(sender, url); });
    directory->installInProcess({messenger.bundleId(), messenger.schemes()},
                                [&](const std::string& url, const std::string& sender) { messenger.handleURL(url, sender); });
    auto manager = quendle::ApplicationCommunicationManager::make();

    const auto jpeg = picture();
    const auto bytes = sim::control::share(1, "", jpeg, platform::Value());
    std::vector<double> figure, ref;
    bool received = true;
    for (auto _ : state) {
        const size_t before = messenger.received().size();
        auto start = Clock::now();
        quendle::ShareMessage message(bytes);
        manager->shareWithMessage(message);
        received = received && env.runUntil([&] {
            auto r = messenger.received();
            return r.size() > before && r.back().share && r.back().share->dataBytes > 0;
        }, 30);
        figure.push_back(millisSince(start));
        start = Clock::now();
        benchmark::DoNotOptimize(reference(jpeg));
        ref.push_back(millisSince(start));
    }
    if (!received) state.SkipWithError("the messenger did not receive the share");
    state.counters["picture_bytes"] = double(jpeg.size());
    bench_common::reportRatio(state, bench_common::median(figure), bench_common::median(ref), 1.2);
    state.SetLabel("ms");
    manager.reset();
    platform::apps::ApplicationDirectory::resetShared();
    platform::ui::Application::resetShared();
    platform::Bundle::setMainBundle(nullptr);
    lumo::ConfigManager::resetForTesting();
    lumo::LumoSettings::reset();
    platform::Console::setSink({});
}
BENCHMARK(BM_LumoPictureShareHandOff)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
