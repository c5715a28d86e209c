// What the SDK benchmarks share: sample statistics, the summary counters that every benchmark of
// a figure against a reference reports, and a main bundle of the application's identifier in a
// temporary container.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

namespace bench_common {

using Clock = std::chrono::steady_clock;

// The sample at rank p (0..1) of the sorted samples; the upper middle one for p = 0.5.
inline double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())))];
}

inline double median(std::vector<double> samples) { return percentile(std::move(samples), 0.5); }

inline double millisSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The summary table's counters: figure and reference in milliseconds, their ratio and its goal.
inline void reportRatio(benchmark::State& state, double figure, double reference, double goalMax) {
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = goalMax;
}

// Makes "Bench.app" in the container, with the companion's bundle identifier, the main bundle.
inline void installMainBundle(const platform::TemporaryAppContainer& container) {
    const std::string bundle = container.container().root() + "/Bench.app";
    platform::createDirectoryAtPath(bundle, true);
    platform::PropertyList::writePropertyList(
        platform::Value(platform::Value::Dictionary{{"CFBundleIdentifier", "com.quendle.companion"}}),
        bundle + "/Info.plist", platform::PropertyListFormat::XML);
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));
}

}  // namespace bench_common
