// The router list's cost for a box that sees 200 networks: filtering out boxes' access points,
// ordering (the selected network first, the rest by name), storing and reloading the table with
// its visible rows, against a bare std::stable_sort by name of the same entries in the same run.
// Goal: within 3x of the reference.
//
//   reference:   copy the 200 entries, stable-sort them by "ssid"
//   router list: filterRoutersWithRouters + reloadData + the layout pass that fills visible rows
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "app/Controllers/Connection/Screens/NSDictionary+ConnectSetting.h"
#include "app/Controllers/Connection/Screens/RouterListViewController.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace {

using platform::Value;

Value networks() {
    std::mt19937 rng(7);
    Value::Array list;
    for (int i = 0; i < 200; ++i) {
        std::string name =
            (i % 10 == 0 ? "quendle_" : (i % 10 == 1 ? "Quendle-" : "Net-")) + std::to_string(rng() % 100000);
        list.push_back(Value(Value::Dictionary{{"ssid", name},
                                               {"mac", "A0:00:00:00:" + std::to_string(i)},
                                               {"security", static_cast<int64_t>(i % 3)},
                                               {"IsConfig", static_cast<int64_t>(i % 7 == 0)}}));
    }
    return Value(std::move(list));
}

void BM_StableSortReference(benchmark::State& state) {
    const Value list = networks();
    for (auto _ : state) {
        Value::Array copy = *list.arrayIf();
        std::stable_sort(copy.begin(), copy.end(),
                         [](const Value& a, const Value& b) { return quendle::ssid(a) < quendle::ssid(b); });
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StableSortReference);

void BM_RouterListFilterOrderReload(benchmark::State& state) {
    platform::testing::TestEnvironment env;
    platform::ui::Application::resetShared();
    auto window = platform::ui::Window::make({0, 0, 375, 667});
    window->makeKeyAndVisible();
    auto screen = std::make_shared<quendle::RouterListViewController>();
    window->setRootViewController(screen);
    window->layoutIfNeeded();
    const Value list = networks();
    // A selected network among them, as after a choice.
    screen->setSelectedRouter((*list.arrayIf())[57]);
    for (auto _ : state) {
        screen->filterRoutersWithRouters(list);
        auto table = screen->tableView();
        table->reloadData();
        table->layoutIfNeeded();
        benchmark::DoNotOptimize(table.get());
    }
    window->setRootViewController(nullptr);
}
BENCHMARK(BM_RouterListFilterOrderReload);

void BM_OrderOnly(benchmark::State& state) {
    const Value list = networks();
    const auto selected = quendle::ssid((*list.arrayIf())[57]);
    for (auto _ : state) benchmark::DoNotOptimize(quendle::orderedRouters(list, selected).data());
}
BENCHMARK(BM_OrderOnly);

}  // namespace

BENCHMARK_MAIN();
