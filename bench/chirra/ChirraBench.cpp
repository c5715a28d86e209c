// Speed of a Chirra image share with 10 MiB of data on a newer platform: the SDK's writer, the
// binary property list, the general pasteboard and the simulated messenger's read of it, against
// libplist writing the same dictionary plus one atomic file write of the result, in the same run
// (goal: at most 1.5x). Peak memory of the share (the process's high-water mark above its size
// before the share, measured by resetting it through /proc/self/clear_refs) against the data size
// (goal: under 3x).
// Counters: figure, reference and iteration in milliseconds (medians), ratio, goal_max, peak_over_data.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/apps/ApplicationDirectory.h"
#include "platform/console/Console.h"
#include "platform/device/Device.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"
#include "sdk/chirra/Api/ZQApi.h"
#include "sim/messenger/ChirraMessenger.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kData = 10485760;
constexpr const char* kAppId = "wxbench";

double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::shared_ptr<chirra::SendMessageToZQReq> share() {
    auto req = std::make_shared<chirra::SendMessageToZQReq>();
    req->message = chirra::ZQMediaMessage::message();
    req->message->title = "score";
    auto image = chirra::ZQImageObject::object();
    image->imageData = platform::Data(kData, 0x42);
    req->message->mediaObject = image;
    return req;
}

// libplist: the same keys and values as the SDK's message, written as a binary property list, then
// one atomic file write (temporary file, fsync-free, rename) as the pasteboard's own write does.
void referenceWrite(const std::string& folder, const platform::Data& data) {
    plist_t message = plist_new_dict();
    for (auto [k, v] : {std::pair{"command", "1010"}, {"returnFromApp", "0"}, {"result", "1"}, {"sdkver", "1.6.1"},
                        {"title", "score"}, {"objectType", "2"}, {"scene", "0"}})
        plist_dict_set_item(message, k, plist_new_string(v));
    plist_dict_set_item(message, "fileData", plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, kAppId, message);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    const std::string tmp = folder + "/ref.tmp", path = folder + "/ref.plist";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(fd, bin, length);
    ::close(fd);
    std::rename(tmp.c_str(), path.c_str());
    std::free(bin);
    plist_free(root);
}

void BM_ImageShare10MiB(benchmark::State& state) {
    platform::Console::setSink([](const std::string&) {});
    platform::testing::TestEnvironment env({.virtualClock = false});
    platform::TemporaryAppContainer container;
    auto identity = platform::Device::defaultIdentity();
    identity.systemVersion = "8.4";
    platform::Device::setIdentity(identity);
    chirra::ChirraApiUtil::resetCachedPlatformFacts();
    auto app = platform::ui::Application::shared();
    app->launch(std::make_shared<platform::ui::ApplicationDelegate>());
    platform::apps::attachApplication(app, {"com.quendle.bench", {kAppId}}, false);
    auto directory = platform::apps::ApplicationDirectory::shared();
    sim::ChirraMessenger messenger({.answer = false}, {});
    directory->installInProcess({"com.chirra.messenger", {"chirra"}},
                                [&](const std::string& url, const std::string& sender) { messenger.handleURL(url, sender); });
    chirra::ZQApi::registerApp(std::string(kAppId));
    const platform::Data data(kData, 0x42);

    std::vector<double> figures, references, iterations;
    double peakOverData = 0;
    for (auto _ : state) {
        const auto i0 = Clock::now();
        auto req = share();
        const long before = statusKb("VmRSS:");
        resetPeak();
        const auto t0 = Clock::now();
        const bool sent = chirra::ZQApi::sendReq(req);
        env.runPending();  // the messenger reads the message
        const auto t1 = Clock::now();
        const long peak = statusKb("VmHWM:");
        const auto read = messenger.lastReceived();
        if (!sent || !read || !read->message) state.SkipWithError("not read");
        // The messenger must have read the picture's bytes themselves, not only a message.
        const auto file = read && read->message ? read->message->find("fileData") : decltype(read->message->end()){};
        if (read && read->message && (file == read->message->end() || !file->second.dataIf() || *file->second.dataIf() != data))
            state.SkipWithError("the message's fileData is not the picture");
        figures.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        peakOverData = std::max(peakOverData, (peak - before) * 1024.0 / kData);
        req.reset();
        app->enterForeground();

        const auto r0 = Clock::now();
        referenceWrite(container.root(), data);
        references.push_back(std::chrono::duration<double, std::milli>(Clock::now() - r0).count());
        iterations.push_back(std::chrono::duration<double, std::milli>(Clock::now() - i0).count());
    }
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    // The whole loop body (request built, share, clean-up, reference): work the share leaves behind
    // for later (freeing, write-back) shows here and not in the figure.
    state.counters["iteration"] = median(iterations);
    state.counters["goal_max"] = 1.5;
    state.counters["peak_over_data"] = peakOverData;
    state.SetLabel("10 MiB image share, written and read, vs libplist + atomic write");
    platform::apps::ApplicationDirectory::resetShared();
    platform::ui::Application::resetShared();
    platform::Device::resetIdentity();
    platform::Console::setSink({});
}
BENCHMARK(BM_ImageShare10MiB)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
