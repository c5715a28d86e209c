// Speed of the Lumo SDK's HTTP path, each against a plain reference in the same run:
//   - the policy GET through KavrinRequest on the main run loop (build, send, deliver, decode)
//     against a bare libcurl GET of the same URL on the same loopback server (goal: p99 within
//     1.3x);
//   - decoding a 1 MiB JSON reply with the request's reply decoder against the JSON library alone
//     (goal: median within 1.2x).
// Counters: figure and reference in milliseconds, ratio, goal_max.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/console/Console.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sim/lumoserver/LumoServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double millis(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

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
        figures.push_back(millis(t0));

        // A connection of its own per GET, as each request of the SDK has.
        const auto r0 = Clock::now();
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        references.push_back(millis(r0));
    }
    const double figure = percentile(figures, 0.99), reference = percentile(references, 0.99);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = 1.3;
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
        figures.push_back(millis(t0));
        if (!decoded) state.SkipWithError("not decoded");

        const auto r0 = Clock::now();
        auto plain = platform::Value::fromJSON(text);
        references.push_back(millis(r0));
        benchmark::DoNotOptimize(plain);
    }
    const double figure = percentile(figures, 0.5), reference = percentile(references, 0.5);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = 1.2;
    state.SetLabel("1 MiB JSON reply through the reply decoder vs the JSON library");
}
BENCHMARK(BM_JsonReply1MiB)->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
